// The cloud picks window on Qt WebEngine against the fake vendor site: the
// layout rule, and a click on an action link that the window reads and lets
// through.

#include "velmora/main_window/cloud_picks_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <chrono>
#include <memory>
#include <thread>

#include "velmora/common/clock.h"
#include "velmora/common/http.h"
#include "velmora/form/form_model.h"
#include "velmora/form/events.h"
#include "velmora/form/pages.h"
#include "velmora/main_window/main_window.h"
#include "velmora/sources/cloud_picks.h"
#include "velmora/tools/fake_marketplace.h"
#include "velmora/tools/fake_sources.h"

#include "serve_until.h"

namespace velmora::main_window {
namespace {


using ::velmora::testing_support::serveUntil;

class CloudPicksWindowTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        market_ = new tools::FakeMarketplace();
        sources_ = new tools::FakeSources(*market_);
        ASSERT_TRUE(market_->start());
        routing_ = new tools::MarketplaceRouting(*market_);
        HttpSettings settings = httpSettings();
        settings.connectTo.push_back(sources_->connectTo());
        setHttpSettings(settings);
        // Chromium reaches the vendor's host at the fake; as root it runs
        // without its sandbox.
        const std::string flags =
            "--no-sandbox --disable-gpu --no-proxy-server \"--host-resolver-rules=MAP " +
            sources_->vendorHost() + " 127.0.0.1:" + std::to_string(market_->port()) + "\"";
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray::fromStdString(flags));
    }
    static void TearDownTestSuite() {
        delete routing_;
        delete sources_;
        delete market_;
    }

    void SetUp() override { market_->clearRequests(); }
    // What the fetches posted runs while the opening's owner is still there.
    void TearDown() override {
        picks_.waitForFetches();
        QCoreApplication::processEvents();
    }

    std::size_t requestsFor(const std::string& path) const {
        return market_->requestsTo(sources_->vendorHost(), path).size();
    }

    // A window bound to an opening as the program binds it.
    std::unique_ptr<CloudPicksWindow> openWindow() {
        session_ = picks_.open();
        auto window = std::make_unique<CloudPicksWindow>(CloudPicksBinding{
            session_->startAddress(), session_->logText(),
            [s = session_](const std::string& address) { s->navigating(address); },
            [s = session_] { s->closing(); }});
        session_->setLogObserver(
            [w = window.get()](const std::string& line) { w->appendLog(line); });
        return window;
    }

    static tools::FakeMarketplace* market_;
    static tools::FakeSources* sources_;
    static tools::MarketplaceRouting* routing_;
    VirtualClock clock_{TimePoint{std::chrono::milliseconds{1700000000123}}};
    form::FormModel form_;
    sources::CloudPicks picks_{{form_, clock_, tools::FakeSources::kDefaultVendorHost,
                                [](std::function<void()> work) {
                                    QMetaObject::invokeMethod(qApp, std::move(work),
                                                              Qt::QueuedConnection);
                                },
                                [this](int page) { form::showPage(form_, page); }}};
    std::shared_ptr<sources::CloudPicksSession> session_;
};

tools::FakeMarketplace* CloudPicksWindowTest::market_ = nullptr;
tools::FakeSources* CloudPicksWindowTest::sources_ = nullptr;
tools::MarketplaceRouting* CloudPicksWindowTest::routing_ = nullptr;

TEST_F(CloudPicksWindowTest, OpensOnThePicksAndLaysOutOnEveryResize) {
    const auto window = openWindow();
    EXPECT_EQ(window->size(), QSize(1277, 760));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velmora云端爆款"));
    EXPECT_EQ(window->logBox()->toPlainText(), QStringLiteral("*"));
    window->show();
    ASSERT_TRUE(serveUntil([&] { return requestsFor("/list-1.html") > 0; }));

    window->resize(800, 600);
    ASSERT_TRUE(serveUntil([&] { return window->size() == QSize(800, 600); }));
    EXPECT_EQ(window->browser()->geometry(), QRect(2, 2, 780, 470));
    EXPECT_EQ(window->logBox()->geometry(), QRect(2, 472, 780, 100));
    window->resize(1000, 700);
    ASSERT_TRUE(serveUntil([&] { return window->size() == QSize(1000, 700); }));
    EXPECT_EQ(window->logBox()->geometry(), QRect(2, 572, 980, 100));
}

TEST_F(CloudPicksWindowTest, AClickOnAnActionLinkIsReadAndFollowed) {
    form_.setPage(ctl::选择夹1, 2);
    const auto window = openWindow();
    window->show();
    bool loaded = false;
    QObject::connect(window->browser(), &QWebEngineView::loadFinished,
                     [&](bool ok) { loaded = loaded || ok; });
    ASSERT_TRUE(serveUntil([&] { return loaded; }));

    window->browser()->page()->runJavaScript(
        QStringLiteral("document.querySelector('#pick-1002 a.gosoft').click()"));
    ASSERT_TRUE(
        serveUntil([&] { return form_.list(ctl::超级列表框_待推送列表).rows().size() == 3; }));
    EXPECT_EQ(form_.list(ctl::超级列表框_待推送列表).rows()[0].cells[3], "手动采集");
    ASSERT_TRUE(serveUntil([&] {
        return window->logBox()->toPlainText().contains(QStringLiteral("已采集到群发列表！"));
    }));
    EXPECT_TRUE(window->logBox()->toPlainText().startsWith(QStringLiteral("*[")));
    // Not refused: the browser went on to the link, and back to the card.
    EXPECT_TRUE(serveUntil([&] { return requestsFor("/go.php") == 1; }));
    EXPECT_TRUE(serveUntil([&] {
        return window->browser()->url().toString().endsWith(
            QStringLiteral("/list-1.html#pick-1002"));
    }));

    window->close();
    EXPECT_EQ(form_.page(ctl::选择夹1), 5);  // "自动群发"
}

// The first page's notice box shows the page the model names, and a box
// without an address stays an empty frame.
TEST_F(CloudPicksWindowTest, TheNoticeBoxShowsTheAddressTheModelGivesIt) {
    form::EventRouter router;
    MainWindow window(form_, router);
    window.show();
    QWidget* box = window.controlWidget(ctl::超文本浏览框_公告);
    ASSERT_NE(box, nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(box->findChild<QWebEngineView*>(), nullptr);

    const std::string address =
        "http://" + sources_->vendorHost() + "/info/soft_gonggao.html";
    form_.setText(ctl::超文本浏览框_公告, address);
    ASSERT_TRUE(serveUntil([&] { return box->findChild<QWebEngineView*>() != nullptr; }));
    EXPECT_EQ(box->findChild<QWebEngineView*>()->url(), QUrl(QString::fromStdString(address)));
}

}  // namespace
}  // namespace velmora::main_window
