#include "velmora/application/application.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>
#include <algorithm>
#include <filesystem>
#include <regex>

#include "velmora/common/files.h"
#include "velmora/form/log_file.h"
#include "velmora/form/operation_log.h"
#include "velmora/form/pages.h"
#include "velmora/tools/fake_http.h"

namespace velmora {
namespace {

void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// The program as the marketer starts it, in a fresh home, on the offscreen
// platform, with message boxes answered by the test.
class ApplicationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // No request leaves the machine: the platform's host is switched off.
        ASSERT_TRUE(writeFileAtomic(home.path() / "velmora.ini", "[endpoints]\nPUBLISHER_HOST=\n"));
        ApplicationOptions options;
        options.home = home.path();
        options.makeServices = [] { return platform::makeSimulatedServices(); };
        options.dialogs = &dialogs;
        app = std::make_unique<Application>(options);
        app->show();
        settle();
    }

    template <typename W = QWidget>
    W* widget(form::ControlId id) {
        return qobject_cast<W*>(app->window().controlWidget(id));
    }

    tools::TempDir home;
    form::ScriptedDialogs dialogs;
    std::unique_ptr<Application> app;
};

TEST_F(ApplicationTest, FirstStartLogsTheReadyLineAndShowsPageZeroFullWidth) {
    const auto* log = widget<QPlainTextEdit>(ctl::编辑框_运行日志);
    ASSERT_NE(log, nullptr);
    const std::string text = log->toPlainText().toStdString();
    const std::regex ready(
        R"(\[\d\d:\d\d:\d\d\] >>>> 系统启动完毕，等待操作，本次登录IP为：127\.0\.0\.1)");
    EXPECT_TRUE(std::regex_search(text, ready)) << text;
    EXPECT_EQ(app->form().page(ctl::选择夹1), 0);
    EXPECT_EQ(widget(ctl::选择夹1)->width(), 1034);
    for (auto list :
         {ctl::超级列表框_待推送列表, ctl::超级列表框_采集, ctl::超级列表框_微信群_模拟})
        EXPECT_EQ(app->form().list(list).rowCount(), 0u);
}

// The title strip's "数据统计" opens one statistics window, over the home's
// data/stats.db, which the program made at its start.
TEST_F(ApplicationTest, TheStatisticsButtonOpensOneStatisticsWindow) {
    auto* button = widget<QAbstractButton>(ctl::按钮_数据统计);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("数据统计"));
    const auto statsWindows = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += w->objectName() == QStringLiteral("statsWindow") && w->isVisible();
        return n;
    };
    button->click();
    button->click();
    settle();
    EXPECT_EQ(statsWindows(), 1);
    app.reset();
    EXPECT_TRUE(std::filesystem::exists(home.path() / "data" / "stats.db"));
}

// "窗口已就绪" comes once, after the restored lists; the log box's lines are
// also in the day's log file once the program has ended.
TEST_F(ApplicationTest, ReadyLineOnceAndTheLogGoesToTheDayFile) {
    app->show();
    settle();
    const std::string shown = app->form().text(ctl::编辑框_运行日志);
    const auto lines = form::logMessages(shown);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "窗口已就绪"), 1) << shown;
    const auto started = std::find(lines.begin(), lines.end(),
                                   "系统启动完毕，等待操作，本次登录IP为：127.0.0.1");
    EXPECT_LT(started, std::find(lines.begin(), lines.end(), "窗口已就绪"));

    app.reset();
    Bytes written;
    const std::filesystem::path day =
        home.path() / "data" / "log" / form::logFileName(systemClock().localNow());
    ASSERT_TRUE(readFileBytes(day, written));
    EXPECT_TRUE(written.starts_with(shown)) << written;
}

TEST_F(ApplicationTest, PictureButtonTwoShowsTheSendingPage) {
    auto* button = widget<QAbstractButton>(ctl::图形按钮2);
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
    EXPECT_EQ(app->form().page(ctl::选择夹1), 5);
    EXPECT_EQ(widget(ctl::选择夹1)->width(), 584);
    EXPECT_FALSE(widget(ctl::图形按钮2)->isVisible());
    for (auto other :
         {ctl::图形按钮1, ctl::图形按钮3, ctl::图形按钮4, ctl::图形按钮5, ctl::图形按钮6})
        EXPECT_TRUE(widget(other)->isVisible()) << form::info(other).name;
}

TEST_F(ApplicationTest, TheSavedSettingsDefaultsAreInTheControlsOnAFirstStart) {
    struct EditCase {
        form::ControlId id;
        const char* text;
    };
    const EditCase edits[] = {
        {ctl::编辑框_单条间隔, "300"},    {ctl::编辑框_图文间隔, "2"},
        {ctl::编辑框_群消息间隔, "2"},    {ctl::编辑框_尾巴间隔条数, "5"},
        {ctl::编辑框_价格低_群发, "1"},   {ctl::编辑框_价格高_群发, "9999"},
        {ctl::编辑框_券面值比例, "10"},   {ctl::编辑框_DSR不低于, "4.7"},
        {ctl::编辑框_销量大于, "50"},     {ctl::编辑框_佣金大于, "10"},
        {ctl::编辑框_优惠券张数, "10"},   {ctl::编辑框_页数_阿里, "1"},
        {ctl::编辑框_价格高_阿里, "100"}, {ctl::编辑框_价格低_阿里, "5"},
        {ctl::编辑框_最低销量, "100"},    {ctl::编辑框_最低佣金_阿里, "5"},
        {ctl::编辑框_Velmora页数, "1"},   {ctl::编辑框_起始数, "1"},
        {ctl::编辑框_结尾数, "200"},      {ctl::编辑框_排除关键词, "多个词用逗号,隔开"},
    };
    for (const auto& e : edits) {
        auto* box = widget<QLineEdit>(e.id);
        ASSERT_NE(box, nullptr) << form::info(e.id).name;
        EXPECT_EQ(box->text().toStdString(), e.text) << form::info(e.id).name;
    }
    const form::ControlId ticked[] = {ctl::选择框_微信群发送, ctl::选择框_快捷登录,
                                      ctl::选择框_pid,        ctl::选择框_群对接自动推送,
                                      ctl::单选框_联盟搜索,   ctl::单选框_优惠券直播,
                                      ctl::单选框_Enter键发送};
    for (auto id : ticked) {
        EXPECT_TRUE(widget<QAbstractButton>(id)->isChecked()) << form::info(id).name;
    }
    const form::ControlId unticked[] = {
        ctl::选择框_QQ群发送, ctl::选择框_乱序发布, ctl::选择框_启动定时,    ctl::选择框_清除过滤,
        ctl::单选框_鹊桥搜索, ctl::单选框_精选推荐, ctl::单选框_CEnter键发送};
    for (auto id : unticked) {
        EXPECT_FALSE(widget<QAbstractButton>(id)->isChecked()) << form::info(id).name;
    }
}

TEST_F(ApplicationTest, SaveButtonWritesTheSettingsAndClosingWithNoLeavesThemAlone) {
    app->form().setText(ctl::编辑框_单条间隔, "120");
    settle();
    QTest::mouseClick(widget<QAbstractButton>(ctl::按钮_保存配置), Qt::LeftButton);
    settle();
    Bytes saved;
    ASSERT_TRUE(readFileBytes(app->home().settingsFile(), saved));
    EXPECT_NE(saved.find(utf8ToGbk("编辑框_单条间隔=120")), std::string::npos);  // GBK on disk

    app->form().setText(ctl::编辑框_单条间隔, "60");
    dialogs.setNextAnswer(form::Answer::Cancel);
    EXPECT_FALSE(app->window().close());
    dialogs.setNextAnswer(form::Answer::No);
    EXPECT_TRUE(app->window().close());
    Bytes after;
    ASSERT_TRUE(readFileBytes(app->home().settingsFile(), after));
    EXPECT_EQ(after, saved);
}

TEST_F(ApplicationTest, SendingStartsWithTheWholeChainAndStopsAtOnce) {
    form::FormModel& form = app->form();
    form.list(ctl::超级列表框_微信群_模拟).appendNumbered({"", "群A", "11", "0"});
    form.setItems(ctl::组合框_微信推广位, {{"推广位", 1}});
    form.setSelection(ctl::组合框_微信推广位, 0);

    app->router().fire(ctl::按钮_开始发送);
    settle();
    EXPECT_EQ(form.caption(ctl::按钮_开始发送), "停止发送");
    EXPECT_NE(form.text(ctl::编辑框_运行日志).find(">>>> 开始群发订单..."), std::string::npos);

    app->router().fire(ctl::按钮_开始发送);
    settle();
    EXPECT_EQ(form.caption(ctl::按钮_开始发送), "开始发送");
    EXPECT_NE(form.text(ctl::编辑框_运行日志).find(">>>> 已停止发送！"), std::string::npos);
}

TEST_F(ApplicationTest, PlaceholderLabelReplacesTheSelectionOfTheFocusedTemplate) {
    form::showPage(app->form(), 1);
    settle();
    auto* qq = widget<QPlainTextEdit>(ctl::编辑框_QQ群模板);
    ASSERT_NE(qq, nullptr);
    qq->setPlainText(QStringLiteral("前\n中间后"));
    qq->setFocus();
    QTextCursor cursor = qq->textCursor();
    cursor.setPosition(2);
    cursor.setPosition(4, QTextCursor::KeepAnchor);  // "中间", after a line break
    qq->setTextCursor(cursor);
    settle();

    const std::string caption = app->form().caption(ctl::标签24);
    QTest::mouseClick(widget(ctl::标签24), Qt::LeftButton);
    settle();

    EXPECT_EQ(app->form().text(ctl::编辑框_QQ群模板), "前\r\n" + caption + "后");
    EXPECT_EQ(qq->toPlainText().toStdString(), "前\n" + caption + "后");
}

TEST(ApplicationLinksTest, VendorPagesOpenWhenTheSiteIsConfiguredAndAreLoggedOtherwise) {
    for (const bool configured : {true, false}) {
        tools::TempDir home;
        ASSERT_TRUE(writeFileAtomic(home.path() / "velmora.ini",
                                    configured
                                        ? "[endpoints]\nPUBLISHER_HOST=\nVENDOR_SITE=vendor.test\n"
                                        : "[endpoints]\nPUBLISHER_HOST=\n"));
        form::ScriptedDialogs dialogs;
        platform::SimulatedShell* shell = nullptr;
        ApplicationOptions options;
        options.home = home.path();
        options.dialogs = &dialogs;
        options.makeServices = [&shell] {
            platform::Services services = platform::makeSimulatedServices();
            shell = static_cast<platform::SimulatedShell*>(services.shell.get());
            return services;
        };
        Application app(options);
        app.router().fire(ctl::超级链接框_使用教程);
        app.router().fire(ctl::图形按钮8);
        if (configured) {
            EXPECT_EQ(shell->opened,
                      (std::vector<std::string>{"http://vendor.test/info/29012.html",
                                                "http://vendor.test/info/15849.html"}));
        } else {
            EXPECT_TRUE(shell->opened.empty());
            EXPECT_NE(app.form().text(ctl::编辑框_运行日志).find("未配置VENDOR_SITE，无法打开页面"),
                      std::string::npos);
        }
    }
}

// The version check is the first start-up step: its question comes before
// the window's own steps, and "No" lets them all run.
TEST(ApplicationUpdateTest, DecliningTheNewVersionStartsTheProgramAsUsual) {
    tools::FakeHttpServer updateHost;
    tools::CannedResponse page;
    page.body = R"({"data":{"version":"1.37","update_url":"http://127.0.0.1:1/velmora"}})";
    updateHost.on("/renewer.html", page);
    ASSERT_TRUE(updateHost.start());
    tools::TempDir home;
    ASSERT_TRUE(writeFileAtomic(home.path() / "velmora.ini",
                                "[endpoints]\nPUBLISHER_HOST=\nVENDOR_UPDATE_HOST=127.0.0.1:" +
                                    std::to_string(updateHost.port()) + "\n"));
    form::ScriptedDialogs dialogs;
    dialogs.setNextAnswer(form::Answer::No);
    ApplicationOptions options;
    options.home = home.path();
    options.makeServices = [] { return platform::makeSimulatedServices(); };
    options.dialogs = &dialogs;

    Application app(options);

    EXPECT_FALSE(app.endedForUpdate());
    ASSERT_FALSE(dialogs.shown().empty());
    EXPECT_EQ(dialogs.shown()[0].text, "发现新版本，是否立即升级？");
    EXPECT_EQ(dialogs.shown()[0].caption, "升级提示");
    const auto lines = form::logMessages(app.form().text(ctl::编辑框_运行日志));
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "系统启动完毕，等待操作，本次登录IP为：127.0.0.1"),
        lines.end());
}

}  // namespace
}  // namespace velmora
