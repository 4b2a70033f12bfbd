// The login runs in the real login window: Qt WebEngine against the fake
// login pages (HTTPS on the login host) and the fake platform.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <thread>

#include "velmora/affiliate/login.h"
#include "velmora/platform/desktop_backends.h"
#include "velmora/tools/fake_login.h"

namespace velmora::affiliate {
namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::HasSubstr;

// The login runs' pauses, a tenth as long: the pages still need real time to
// load, but the run's seconds of patience need not be waited out.
class BriefClock final : public Clock {
  public:
    TimePoint now() const override { return systemClock().now(); }
    WaitResult sleepFor(Milliseconds d, const WaitControl* control,
                        const std::function<void()>& pump) override {
        return systemClock().sleepFor(d / 10, control, pump);
    }
};

// Serves this (the window's) thread until the condition holds.
bool serveUntil(const std::function<bool()>& condition, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class LoginWindowTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        market_ = new tools::FakeMarketplace();
        login_ = new tools::FakeLogin(*market_);
        ASSERT_TRUE(market_->start());
        ASSERT_TRUE(login_->start());
        routing_ = new tools::MarketplaceRouting(*market_);
        // Chromium reaches both hosts at the fakes and accepts the login
        // host's throwaway certificate; as root it runs without its sandbox.
        const std::string flags =
            "--no-sandbox --disable-gpu --no-proxy-server --ignore-certificate-errors "
            "\"--host-resolver-rules=MAP " +
            login_->host() + " 127.0.0.1:" + std::to_string(login_->port()) + ",MAP " +
            market_->hosts().publisher + " 127.0.0.1:" + std::to_string(market_->port()) + "\"";
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray::fromStdString(flags));
    }

    static void TearDownTestSuite() {
        delete routing_;
        delete login_;
        delete market_;
    }

    MarketplaceEndpoints endpoints() const {
        MarketplaceEndpoints e;
        e.publisherHost = market_->hosts().publisher;
        e.affiliateCookieDomain = "union.test";
        e.loginHost = login_->host();
        return e;
    }

    std::unique_ptr<LoginController> makeController(platform::Browser& browser) {
        LoginServices services{form_, log_, dialogs_, clock_, browser, session_, {},
                               {},    {},   {},       {},     {},      {}};
        services.endpoints = endpoints();
        services.cookieFile = sessionCookieFile(home_.path());
        services.reloadPositions = [this] { ++reloads_; };
        services.pump = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); };
        return std::make_unique<LoginController>(std::move(services));
    }

    long logged(const std::string& message) const {
        const std::string text = form_.text(ctl::编辑框_运行日志);
        long n = 0;
        for (std::size_t at = text.find(">>>> " + message + "\r\n"); at != std::string::npos;
             at = text.find(">>>> " + message + "\r\n", at + 1))
            ++n;
        return n;
    }

    static tools::FakeMarketplace* market_;
    static tools::FakeLogin* login_;
    static tools::MarketplaceRouting* routing_;

    tools::TempDir home_;
    form::FormModel form_;
    BriefClock clock_;
    form::OperationLog log_{form_, clock_};
    form::ScriptedDialogs dialogs_;
    SessionValues session_;
    std::atomic<int> reloads_{0};
};

tools::FakeMarketplace* LoginWindowTest::market_ = nullptr;
tools::FakeLogin* LoginWindowTest::login_ = nullptr;
tools::MarketplaceRouting* LoginWindowTest::routing_ = nullptr;

TEST_F(LoginWindowTest, AutomaticAccountLoginAndReloginAfterADrop) {
    tools::FakeLoginScenario scenario;
    scenario.qrCodeFirst = true;
    login_->setScenario(scenario);
    form_.setChecked(ctl::选择框_快捷登录, false);
    form_.setChecked(ctl::选择框_阿里妈妈_自动登录, true);
    form_.setText(ctl::编辑框_阿里妈妈账号, scenario.account);
    form_.setText(ctl::编辑框_阿里妈妈密码, scenario.password);

    platform::WebEngineBrowser browser(home_.path() / "browser");
    {
        auto controller = makeController(browser);
        controller->createLoginWindow();
        ASSERT_TRUE(serveUntil([&] { return logged("联盟登录成功！") == 1; }))
            << form_.text(ctl::编辑框_运行日志);
        ASSERT_TRUE(serveUntil([&] { return !controller->loginInProgress(); }));

        EXPECT_EQ(login_->logins(), 1);
        EXPECT_EQ(login_->lastFieldEvents(),
                  "TPL_username_1:keyup,blur,change;TPL_password_1:keyup,blur,change");
        EXPECT_EQ(login_->requests().back().header("User-Agent"), kLoginUserAgent);
        EXPECT_EQ(form_.caption(ctl::标签_登录状态), "已登录");
        EXPECT_EQ(form_.color(ctl::标签_登录状态), kStatusRed);
        EXPECT_EQ(reloads_, 1);
        EXPECT_FALSE(browser.isVisible());
        // The session cookie is HttpOnly: only the fuller read has it.
        EXPECT_THAT(browser.cookiesFor("http://union.test", true), HasSubstr("cookie2=session-g1"));
        EXPECT_THAT(browser.cookiesFor("http://union.test", false),
                    testing::Not(HasSubstr("cookie2")));
        EXPECT_TRUE(controller->checkSession());
        EXPECT_EQ(session_.token(), "tok123");

        struct stat info {};
        ASSERT_EQ(::stat(sessionCookieFile(home_.path()).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        SessionValues headless;
        EXPECT_TRUE(affiliate::checkSession(
            endpoints(), FileCookieSource(sessionCookieFile(home_.path())), headless));

        login_->dropSession();
        EXPECT_FALSE(controller->checkSession());
        controller->requestRelogin();
        controller->requestRelogin();
        ASSERT_TRUE(serveUntil([&] { return logged("联盟登录成功！") == 2; }))
            << form_.text(ctl::编辑框_运行日志);
        ASSERT_TRUE(serveUntil([&] { return !controller->loginInProgress(); }));
        EXPECT_EQ(login_->logins(), 2);
        EXPECT_EQ(logged("正在重新登录阿里妈妈联盟中..."), 1);
        EXPECT_TRUE(controller->checkSession());
    }
}

}  // namespace
}  // namespace velmora::affiliate
