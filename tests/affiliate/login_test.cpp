#include "velmora/affiliate/login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>

#include "eventually.h"
#include "velmora/tools/fake_http.h"
#include "velmora/tools/fake_marketplace.h"

namespace velmora::affiliate {
namespace {

using namespace std::chrono_literals;
using platform::BrowserCookie;
using platform::SimulatedBrowser;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;

constexpr const char* kLoginHost = "login.market.test";
constexpr const char* kDefaultCredentials =
    R"({"list":[{"appkey":"07608992","appsecret":"0123456789abcdef0123456789abcdef"},)"
    R"({"appkey":"71595379","appsecret":"fedcba9876543210fedcba9876543210"}]})";

// What the fake login pages show, and what makes a login succeed.
struct Scenario {
    bool quickPanel = false;  // Wangwang offers a quick login
    bool quickClickRaises = false;
    bool qrCode = false;  // the QR-code panel covers the password form
    std::string loginOn;  // the click target that logs in: an id or "@x,y"
    std::string account = "marketer";
    std::string password = "s3cret!";
};

class LoginTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(market_.start());
        routing_ = std::make_unique<tools::MarketplaceRouting>(market_);
        browser_.onNavigate([this](const std::string& url) { return pageFor(url); });
        browser_.onClick([this](SimulatedBrowser& b, const std::string& target) {
            if (target != scenario_.loginOn)
                return;
            if (target == "J_SubmitStatic" &&
                (b.elementValue("TPL_username_1") != scenario_.account ||
                 b.elementValue("TPL_password_1") != scenario_.password))
                return;
            logIn();
        });
    }

    SimulatedBrowser::Page pageFor(const std::string& url) const {
        SimulatedBrowser::Page page;
        const bool quickOffered = url.find("disableQuickLogin=true") == std::string::npos;
        page["J_QuickLogin"].displayed = quickOffered && scenario_.quickPanel;
        page["J_SubmitQuick"].clickRaises = scenario_.quickClickRaises;
        page["J_StaticForm"].displayed = true;
        page["J_QRCodeLogin"].displayed = scenario_.qrCode;
        page["TPL_username_1"];
        page["TPL_password_1"];
        page["J_SubmitStatic"];
        return page;
    }

    void logIn() {
        browser_.addCookie({"cookie2", "live-session", ".union.test", "/", true});
        browser_.addCookie({"_tb_token_", "tok123", ".union.test", "/", false});
    }

    LoginController& controller() {
        if (!controller_) {
            LoginServices services{form_, log_, dialogs_, clock_, browser_, session_, {},
                                   {},    {},   {},       {},     {},       {},       {}};
            services.endpoints = endpoints();
            services.defaultCredentials = kDefaultCredentials;
            services.cookieFile = cookieFile_;
            services.reloadPositions = [this] { calls_.push_back("reload"); };
            services.refreshPidLabels = [this] { calls_.push_back("labels"); };
            services.pushFollow = [this] {
                calls_.push_back("push-follow after " + std::to_string(market_.requests().size()));
            };
            if (postToWindow_) {
                services.postToWindow = [this](std::function<void()> work) {
                    std::lock_guard lock(postedMutex_);
                    posted_.push_back(std::move(work));
                };
            }
            controller_ = std::make_unique<LoginController>(std::move(services));
        }
        return *controller_;
    }

    MarketplaceEndpoints endpoints() const {
        MarketplaceEndpoints e;
        e.publisherHost = publisherHost_.empty() ? market_.hosts().publisher : publisherHost_;
        e.affiliateCookieDomain = "union.test";
        e.loginHost = kLoginHost;
        return e;
    }

    void runLogin() {
        controller().startLogin();
        controller().waitForRuns();
    }

    std::vector<std::string> logLines() const {
        return form::logMessages(form_.text(ctl::编辑框_运行日志));
    }

    long count(const std::string& entry) const {
        const auto t = browser_.transcript();
        return std::count(t.begin(), t.end(), entry);
    }

    void setAccountLogin(bool automatic, const std::string& account, const std::string& password) {
        form_.setChecked(ctl::选择框_快捷登录, false);
        form_.setChecked(ctl::选择框_阿里妈妈_自动登录, automatic);
        form_.setText(ctl::编辑框_阿里妈妈账号, account);
        form_.setText(ctl::编辑框_阿里妈妈密码, password);
    }

    void expectLoggedIn() {
        EXPECT_EQ(form_.caption(ctl::标签_登录状态), "已登录");
        EXPECT_EQ(form_.color(ctl::标签_登录状态), kStatusRed);
        EXPECT_THAT(logLines(), Contains("联盟登录成功！"));
        EXPECT_THAT(calls_, ElementsAre("reload", "labels"));
        EXPECT_FALSE(browser_.isVisible());
        EXPECT_FALSE(controller().loginInProgress());
        EXPECT_EQ(session_.token(), "tok123");
    }

    void expectWindowLeftOpen() {
        EXPECT_TRUE(browser_.isVisible());
        EXPECT_TRUE(controller().loginInProgress());
        EXPECT_EQ(form_.caption(ctl::标签_登录状态), "未登录");
        EXPECT_THAT(calls_, IsEmpty());
    }

    tools::FakeMarketplace market_;
    std::unique_ptr<tools::MarketplaceRouting> routing_;
    tools::TempDir home_;
    std::filesystem::path cookieFile_ = sessionCookieFile(home_.path());
    form::FormModel form_;
    VirtualClock clock_{makeLocalTime(2026, 3, 14, 9, 0, 0)};
    form::OperationLog log_{form_, clock_};
    form::ScriptedDialogs dialogs_;
    SimulatedBrowser browser_;
    SessionValues session_;
    Scenario scenario_;
    std::vector<std::string> calls_;
    std::string publisherHost_;  // empty: the fake marketplace's
    // With postToWindow_, work for the window's thread waits in posted_
    // until the test, standing for that thread, runs it.
    bool postToWindow_ = false;
    std::mutex postedMutex_;
    std::vector<std::function<void()>> posted_;
    std::unique_ptr<LoginController> controller_;

    void runPosted() {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(postedMutex_);
            work.swap(posted_);
        }
        for (auto& w : work)
            w();
    }
};

TEST(LoginPagesTest, ThreeMiniLoginPages) {
    const LoginPages pages = loginPages("login.market.test");
    const std::string base = "https://login.market.test/member/login.jhtml?style=mini&";
    const std::string r =
        "redirectURL=http%3A%2F%2Flogin.market.test%2Fmember%2Ftaobaoke%2Flogin.htm"
        "%3Fis_login%3d1&full_redirect=true";
    EXPECT_EQ(pages.quick, base + "newMini2=true&from=alimama&" + r + "&qq-pf-to=pcqq.c2c");
    EXPECT_EQ(pages.account, base + "from=alimama&" + r + "&disableQuickLogin=true");
    EXPECT_EQ(pages.password, base + "newMini2=true&from=alimama&" + r + "&disableQuickLogin=true");
}

TEST_F(LoginTest, QuickLoginWithoutThePanelEndsSilentlyWithTheWindowOpen) {
    runLogin();
    expectWindowLeftOpen();
    EXPECT_THAT(logLines(), ElementsAre("登录联盟中...", "快捷登录中，请确认旺旺已经开启并登录！"));
    EXPECT_THAT(browser_.transcript(),
                ElementsAre("show", "attach first", "show",
                            "navigate " + loginPages(kLoginHost).quick, "displayed J_QuickLogin"));
}

TEST_F(LoginTest, QuickLoginFallsBackThroughTheSecondAccessorAndTheMouse) {
    struct Case {
        const char* name;
        bool clickRaises;
        std::string loginOn;
        bool expectMouse;
        std::string lastLog;
    };
    const Case cases[] = {
        {"own click", false, "J_SubmitQuick", false, "联盟登录成功！"},
        {"second accessor", true, "J_SubmitQuick", false, "联盟登录成功！"},
        {"mouse", true, "@178,228", true, "联盟登录成功！"},
        {"never", false, "nothing", true, "登陆出错，请手动尝试..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        browser_.setCookies({});
        browser_.clearTranscript();
        form_.setText(ctl::编辑框_运行日志, "");
        form_.setCaption(ctl::标签_登录状态, "未登录");
        calls_.clear();
        scenario_.quickPanel = true;
        scenario_.quickClickRaises = c.clickRaises;
        scenario_.loginOn = c.loginOn;

        runLogin();

        EXPECT_EQ(logLines().back(), c.lastLog);
        EXPECT_EQ(count("click J_SubmitQuick second"), c.clickRaises ? 1 : 0);
        EXPECT_EQ(count("mouse 178,228"), c.expectMouse ? 1 : 0);
        const auto lines = logLines();
        const bool okLogged = std::count(lines.begin(), lines.end(), "登录中，请稍候...") == 1;
        EXPECT_EQ(okLogged, !c.clickRaises);
        if (c.lastLog == "联盟登录成功！")
            expectLoggedIn();
        else
            expectWindowLeftOpen();
    }
}

TEST_F(LoginTest, AccountLoginWithoutEverythingForAutomaticModeIsManual) {
    struct Case {
        const char* name;
        bool automatic;
        std::string account;
        std::string password;
    };
    const Case cases[] = {
        {"unchecked", false, "marketer", "s3cret!"},
        {"empty password", true, "marketer", ""},
        {"empty account", true, "", "s3cret!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        browser_.clearTranscript();
        form_.setText(ctl::编辑框_运行日志, "");
        setAccountLogin(c.automatic, c.account, c.password);

        runLogin();

        EXPECT_THAT(logLines(), ElementsAre("登录联盟中...", "请手动登录中..."));
        EXPECT_THAT(browser_.transcript(), Contains("navigate " + loginPages(kLoginHost).account));
        EXPECT_THAT(browser_.transcript(), Not(Contains("set TPL_username_1")));
        expectWindowLeftOpen();
    }
}

TEST_F(LoginTest, AutomaticLoginSwitchesFromTheQrCodeFillsTheFormAndSubmits) {
    setAccountLogin(true, "marketer", "s3cret!");
    scenario_.qrCode = true;
    scenario_.loginOn = "J_SubmitStatic";

    runLogin();

    expectLoggedIn();
    EXPECT_THAT(logLines(),
                ElementsAre("登录联盟中...", "自动登录中...", "3秒后自动填写帐号密码...",
                            "登录中，请稍候...", "联盟登录成功！"));
    const auto t = browser_.transcript();
    const auto tail =
        std::vector<std::string>(std::find(t.begin(), t.end(), "mouse 294,18"), t.end());
    EXPECT_THAT(tail, ElementsAre("mouse 294,18", "set TPL_username_1", "set TPL_password_1",
                                  "click J_SubmitStatic first", "hide"));
    EXPECT_EQ(count("navigate " + loginPages(kLoginHost).quick), 1);
    EXPECT_EQ(browser_.elementValue("TPL_username_1"), "marketer");
    // 3 s for the page, 3 s for a quick login, 3 s before filling in, 5 s for the answer.
    EXPECT_EQ(clock_.totalSlept(), 14s);
    EXPECT_EQ(form_.text(ctl::编辑框_运行日志).find("s3cret!"), std::string::npos);
}

TEST_F(LoginTest, AutomaticLoginThatNeverSucceedsLeavesTheWindowOpenAfterThreeAttempts) {
    setAccountLogin(true, "marketer", "wrong");
    scenario_.loginOn = "J_SubmitStatic";

    runLogin();

    expectWindowLeftOpen();
    EXPECT_EQ(count("navigate " + loginPages(kLoginHost).password), 3);
    EXPECT_EQ(count("click J_SubmitStatic first"), 3);
    EXPECT_EQ(logLines().back(), "登录中，请稍候...");
}

TEST_F(LoginTest, ClosingTheWindowLogsInOnlyWithALiveSession) {
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "logged out");
        browser_.show();
        if (live)
            logIn();
        controller().createLoginWindow();
        controller().waitForRuns();
        ASSERT_TRUE(browser_.isVisible());

        browser_.requestClose();
        // The window goes at once; the check runs on a worker.
        EXPECT_FALSE(browser_.isVisible());
        controller().waitForRuns();

        EXPECT_FALSE(browser_.isVisible());
        EXPECT_FALSE(controller().loginInProgress());
        if (live)
            expectLoggedIn();
        else
            EXPECT_EQ(form_.caption(ctl::标签_登录状态), "未登录");
    }
}

TEST_F(LoginTest, LoginFillsTheOpenPlatformCredentialsOnlyWhenEmpty) {
    controller().afterLogin();
    EXPECT_THAT(session_.openPlatformCredentials(),
                ElementsAre("07608992|0123456789abcdef0123456789abcdef",
                            "71595379|fedcba9876543210fedcba9876543210"));

    session_.setOpenPlatformCredentials({"own|key"});
    controller().afterLogin();
    EXPECT_THAT(session_.openPlatformCredentials(), ElementsAre("own|key"));
}

TEST_F(LoginTest, ReloginDuringARunDoesNothing) {
    clock_.setMode(VirtualClock::Mode::Manual);
    browser_.setLoaded(false);

    controller().requestRelogin();
    ASSERT_TRUE(clock_.awaitSleepers(1));
    controller().requestRelogin();
    browser_.setLoaded(true);
    clock_.advance(1s);
    controller().waitForRuns();

    EXPECT_THAT(logLines(), ElementsAre("正在重新登录阿里妈妈联盟中...", "登录联盟中...",
                                        "快捷登录中，请确认旺旺已经开启并登录！"));
    EXPECT_EQ(count("navigate " + loginPages(kLoginHost).quick), 1);
}

TEST_F(LoginTest, LoginButtonShowsTheSessionState) {
    controller().onLoginButton();
    controller().waitForRuns();
    EXPECT_EQ(form_.caption(ctl::标签_登录状态), "未登录");
    EXPECT_EQ(form_.color(ctl::标签_登录状态), kStatusGrey);
    EXPECT_THAT(browser_.transcript(), Contains("navigate " + loginPages(kLoginHost).quick));
    EXPECT_THAT(dialogs_.shown(), IsEmpty());

    logIn();
    browser_.clearTranscript();
    controller().onLoginButton();
    controller().waitForRuns();
    EXPECT_EQ(form_.caption(ctl::标签_登录状态), "已登录");
    EXPECT_EQ(form_.color(ctl::标签_登录状态), kStatusGreen);
    EXPECT_THAT(calls_, ElementsAre("reload"));
    ASSERT_EQ(dialogs_.shown().size(), 1u);
    EXPECT_EQ(dialogs_.shown()[0].text, "已经登录");
    EXPECT_THAT(browser_.transcript(), IsEmpty());
}

TEST_F(LoginTest, ServerTimerRunsThePushFollowStepThenChecksTheSession) {
    form::EventRouter router;
    controller().registerHandlers(router);
    logIn();
    ASSERT_TRUE(router.fire(ctl::时钟_服务器判断));
    controller().waitForRuns();
    EXPECT_THAT(calls_, ElementsAre("push-follow after 0"));
    EXPECT_EQ(market_.requestsTo(market_.hosts().publisher, "/myunion.htm").size(), 1u);
    EXPECT_EQ(session_.token(), "tok123");
}

TEST_F(LoginTest, TheLoginButtonChecksOnAWorkerAndAppliesItsResultOnTheWindowsThread) {
    postToWindow_ = true;
    logIn();
    controller().onLoginButton();
    controller().waitForRuns();
    // Checked and reloaded on the worker; nothing of the window changed yet.
    EXPECT_THAT(calls_, ElementsAre("reload"));
    EXPECT_EQ(form_.caption(ctl::标签_登录状态), "未登录");
    EXPECT_THAT(dialogs_.shown(), IsEmpty());
    runPosted();
    EXPECT_EQ(form_.caption(ctl::标签_登录状态), "已登录");
    EXPECT_EQ(form_.color(ctl::标签_登录状态), kStatusGreen);
    ASSERT_EQ(dialogs_.shown().size(), 1u);
    EXPECT_EQ(dialogs_.shown()[0].text, "已经登录");

    // Logged out: the login run starts from the window's thread.
    browser_.setCookies({});
    browser_.clearTranscript();
    controller().onLoginButton();
    controller().waitForRuns();
    EXPECT_THAT(browser_.transcript(), IsEmpty());
    runPosted();
    controller().waitForRuns();
    EXPECT_EQ(form_.color(ctl::标签_登录状态), kStatusGrey);
    EXPECT_THAT(browser_.transcript(), Contains("navigate " + loginPages(kLoginHost).quick));

    // Work that reaches the window's thread after the controller went does nothing.
    logIn();
    controller().onLoginButton();
    controller().waitForRuns();
    controller_.reset();
    form_.setCaption(ctl::标签_登录状态, "未登录");
    runPosted();
    EXPECT_EQ(form_.caption(ctl::标签_登录状态), "未登录");
    EXPECT_EQ(dialogs_.shown().size(), 1u);
}

// The test's thread stands for the window's: none of its events may wait
// for a platform that never answers, and the controller's end cuts the
// checks short.
TEST_F(LoginTest, AServerThatNeverAnswersHoldsNoWindowEvent) {
    using Steady = std::chrono::steady_clock;
    tools::FakeHttpServer hanging;
    tools::CannedResponse never;
    never.holdWhile = [] { return true; };
    hanging.on("/myunion.htm", never);
    ASSERT_TRUE(hanging.start());
    publisherHost_ = "127.0.0.1:" + std::to_string(hanging.port());
    postToWindow_ = true;
    form::EventRouter router;
    controller().registerHandlers(router);
    controller().createLoginWindow();
    controller().waitForRuns();

    const auto stall = [&](const std::function<void()>& event) {
        const auto begun = Steady::now();
        event();
        return Steady::now() - begun;
    };
    EXPECT_LT(stall([&] { router.fire(ctl::按钮_阿里登录); }), 250ms);
    EXPECT_LT(stall([&] { router.fire(ctl::时钟_服务器判断); }), 250ms);
    EXPECT_LT(stall([&] { browser_.requestClose(); }), 250ms);
    // A second click and tick while their checks hang are ignored.
    EXPECT_LT(stall([&] { router.fire(ctl::按钮_阿里登录); }), 250ms);
    EXPECT_LT(stall([&] { router.fire(ctl::时钟_服务器判断); }), 250ms);
    EXPECT_FALSE(browser_.isVisible());
    ASSERT_TRUE(testing_support::eventually([&] { return hanging.requests().size() == 3; },
                                            std::chrono::seconds(5)));
    EXPECT_TRUE(controller().runsActive());
    EXPECT_THAT(calls_, ElementsAre("push-follow after 0"));

    EXPECT_LT(stall([&] { controller_.reset(); }), 3s);
    runPosted();
    EXPECT_EQ(form_.caption(ctl::标签_登录状态), "未登录");
}

TEST_F(LoginTest, LiveSessionLeavesItsCookiesInAPrivateFile) {
    EXPECT_FALSE(controller().checkSession());
    EXPECT_FALSE(std::filesystem::exists(cookieFile_));

    logIn();
    ASSERT_TRUE(controller().checkSession());
    struct stat info {};
    ASSERT_EQ(::stat(cookieFile_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The headless tools read the same session from it.
    SessionValues headless;
    EXPECT_TRUE(affiliate::checkSession(endpoints(), FileCookieSource(cookieFile_), headless));
    EXPECT_EQ(headless.token(), "tok123");
}

}  // namespace
}  // namespace velmora::affiliate
