// The goods sources' buttons in the running program: each "采集" and "导入"
// reaches its run, and the window stays live while it goes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QProgressBar>
#include <QTest>
#include <chrono>
#include <thread>

#include "velmora/application/application.h"
#include "velmora/common/files.h"
#include "velmora/form/operation_log.h"
#include "velmora/tools/fake_http.h"

namespace velmora {
namespace {

class SourcesWiringTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The vendor's site is a scripted server on loopback; the platform's
        // host is switched off, so no other request leaves the machine.
        ASSERT_TRUE(vendor.start());
        vendor.on(
            "/m/caiji_user-1-4376-1.html",
            tools::CannedResponse{200,
                                  {},
                                  "标题：杯子<br>\n推荐理由：好<br>\n优惠券链接：https://c.test/"
                                  "?a=1&amp;b=2<br>\n商品链接：https://i.test/1<br>\n",
                                  "text/html;charset=utf-8"});
        ASSERT_TRUE(
            writeFileAtomic(home.path() / "velmora.ini",
                            "[endpoints]\nPUBLISHER_HOST=\nVENDOR_COLLECT_HOST=collect.test\n"
                            "[network]\nconnect_to=collect.test:80:127.0.0.1:" +
                                std::to_string(vendor.port()) + "\n"));
        ApplicationOptions options;
        options.home = home.path();
        options.makeServices = [this] {
            platform::Services services = platform::makeSimulatedServices();
            auto sheets = std::make_unique<platform::SimulatedSpreadsheets>();
            platform::SimulatedSpreadsheets::Rows rows{{"商品id"}};
            for (int i = 2; i <= 300; ++i)
                rows.push_back({std::to_string(600000 + i), "商品" + std::to_string(i)});
            sheets->put(sheetPath, rows);
            services.spreadsheets = std::move(sheets);
            return services;
        };
        options.dialogs = &dialogs;
        app = std::make_unique<Application>(options);
        app->show();
        settle();
    }

    static void settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // Keeps the window's thread serving its events until the condition holds.
    bool serveUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            settle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        settle();
        return true;
    }

    void click(form::ControlId id) {
        auto* button = qobject_cast<QAbstractButton*>(app->window().controlWidget(id));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    std::string lastLogLine() const {
        const auto lines = form::logMessages(app->form().text(ctl::编辑框_运行日志));
        return lines.empty() ? std::string() : lines.back();
    }

    std::string sheetPath = "/sheets/daily.xls";
    tools::FakeHttpServer vendor;
    tools::TempDir home;
    form::ScriptedDialogs dialogs;
    std::unique_ptr<Application> app;
};

TEST_F(SourcesWiringTest, TheVendorCollectButtonFillsTheCollectionList) {
    click(ctl::按钮_Velmora采集);
    ASSERT_TRUE(serveUntil([&] { return lastLogLine() == "Velmora采集结束，共添加1条商品"; }));
    ASSERT_TRUE(serveUntil([&] { return app->form().enabled(ctl::按钮_Velmora采集); }));
    EXPECT_EQ(app->form().list(ctl::超级列表框_采集).rowAt(0)->cells[1],
              "杯子\r\n优惠券：https://c.test/?a=1&b=2\r\n下单：https://i.test/1\r\n好");
    auto* bar = qobject_cast<QProgressBar*>(app->window().controlWidget(ctl::进度条_Velmora采集));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->maximum(), 1);
    EXPECT_EQ(bar->value(), 1);
}

TEST_F(SourcesWiringTest, TheSearchButtonStartsTheSearch) {
    app->form().setText(ctl::编辑框_搜索关键词_阿里, "杯子");
    click(ctl::按钮_阿里后台采集);
    // The platform's host is off in this home: the run says so and ends.
    ASSERT_TRUE(serveUntil([&] { return lastLogLine() == "未配置PUBLISHER_HOST，无法采集"; }));
    ASSERT_TRUE(serveUntil([&] { return app->form().enabled(ctl::按钮_阿里后台采集); }));
}

TEST_F(SourcesWiringTest, BrowseAndImportFillTheDataList) {
    dialogs.setNextFile(sheetPath);
    click(ctl::按钮_浏览);
    settle();
    EXPECT_EQ(app->form().text(ctl::编辑框_文件路径), sheetPath);
    click(ctl::按钮_导入);
    ASSERT_TRUE(serveUntil([&] { return lastLogLine() == "大数据导入结束，共导入199条商品"; }));
    ASSERT_TRUE(serveUntil([&] { return app->form().enabled(ctl::按钮_导入); }));
    EXPECT_EQ(app->form().list(ctl::超级列表框_大数据).rowCount(), 199u);
    auto* bar = qobject_cast<QProgressBar*>(app->window().controlWidget(ctl::进度条_导入));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->value(), 199);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// "云端选款" opens one more window each time, and closing one shows the
// sending page.
TEST_F(SourcesWiringTest, TheCloudPicksButtonOpensAWindowEachTime) {
    vendor.on("/list-1.html", tools::CannedResponse{200, {}, "<html><body>云端</body></html>",
                                                    "text/html;charset=utf-8"});
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            QByteArray::fromStdString("--no-sandbox --disable-gpu --no-proxy-server "
                                      "\"--host-resolver-rules=MAP collect.test 127.0.0.1:" +
                                      std::to_string(vendor.port()) + "\""));
    auto cloudWindows = [] {
        std::vector<QWidget*> found;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->windowTitle() == QStringLiteral("Velmora云端爆款"))
                found.push_back(w);
        }
        return found;
    };
    click(ctl::按钮_手动采集);
    click(ctl::按钮_手动采集);
    ASSERT_TRUE(serveUntil([&] { return cloudWindows().size() == 2; }));
    ASSERT_TRUE(serveUntil([&] {
        for (const tools::RecordedRequest& r : vendor.requests()) {
            if (r.path == "/list-1.html")
                return true;
        }
        return false;
    }));
    EXPECT_EQ(cloudWindows().front()->size(), QSize(1277, 760));
    cloudWindows().front()->close();
    ASSERT_TRUE(serveUntil([&] { return cloudWindows().size() == 1; }));
    EXPECT_EQ(app->form().page(ctl::选择夹1), 5);
}

}  // namespace
}  // namespace velmora
