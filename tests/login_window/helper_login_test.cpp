// The login through velmora-login-helper: the real browser on the offscreen
// platform in a process of its own, driven by the login runs through
// HelperProcessBrowser, against the fake login pages and the fake platform.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "velmora/affiliate/login.h"
#include "velmora/common/files.h"
#include "velmora/platform/helper_browser.h"
#include "velmora/tools/fake_account.h"
#include "velmora/tools/fake_http.h"
#include "velmora/tools/fake_login.h"

#include "serve_until.h"

namespace velmora::affiliate {
namespace {

using testing::HasSubstr;
using ::velmora::testing_support::serveUntil;

class BriefClock final : public Clock {
  public:
    TimePoint now() const override { return systemClock().now(); }
    WaitResult sleepFor(Milliseconds d, const WaitControl* control,
                        const std::function<void()>& pump) override {
        return systemClock().sleepFor(d / 10, control, pump);
    }
};

// The processes below this one whose program is the browser engine's.
std::vector<long> engineProcesses() {
    std::map<long, long> parents;
    std::map<long, std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("Name:"))
                names[std::stol(name)] = line.substr(line.find_first_not_of(" \t", 5));
            if (line.starts_with("PPid:"))
                parents[std::stol(name)] = std::stol(line.substr(5));
        }
    }
    std::set<long> tree{static_cast<long>(::getpid())};
    std::vector<long> engine;
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents) {
            if (tree.count(parent) != 0 && tree.insert(pid).second) {
                grew = true;
                if (names[pid].starts_with("QtWebEngine"))
                    engine.push_back(pid);
            }
        }
    }
    return engine;
}

class HelperLoginTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        market_ = new tools::FakeMarketplace();
        login_ = new tools::FakeLogin(*market_);
        ASSERT_TRUE(market_->start());
        ASSERT_TRUE(login_->start());
        routing_ = new tools::MarketplaceRouting(*market_);
        // The helper inherits the test's switches: both hosts at the fakes,
        // the login host's throwaway certificate accepted.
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

    platform::HelperBrowserOptions helperOptions() const {
        platform::HelperBrowserOptions o;
        o.program = VELMORA_LOGIN_HELPER;
        o.storage = home_.path() / "browser";
        o.output = home_.path() / "helper.log";
        return o;
    }

    std::unique_ptr<LoginController> makeController(platform::Browser& browser) {
        MarketplaceEndpoints endpoints = tools::fakeEndpoints(*market_);
        endpoints.loginHost = login_->host();
        LoginServices services{form_, log_, dialogs_, clock_, browser, session_, {},
                               {},    {},   {},       {},     {},      {},  {}};
        services.endpoints = endpoints;
        services.cookieFile = sessionCookieFile(home_.path());
        return std::make_unique<LoginController>(std::move(services));
    }

    void automaticLoginWith(const std::string& password) {
        tools::FakeLoginScenario scenario;
        scenario.qrCodeFirst = true;
        login_->setScenario(scenario);
        form_.setChecked(ctl::选择框_快捷登录, false);
        form_.setChecked(ctl::选择框_阿里妈妈_自动登录, true);
        form_.setText(ctl::编辑框_阿里妈妈账号, scenario.account);
        form_.setText(ctl::编辑框_阿里妈妈密码, password);
    }

    long logged(const std::string& message) const {
        return std::ranges::count(form::logMessages(form_.text(ctl::编辑框_运行日志)), message);
    }

    std::string helperLog() const {
        Bytes text;
        readFileBytes(home_.path() / "helper.log", text);
        return text;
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
};

tools::FakeMarketplace* HelperLoginTest::market_ = nullptr;
tools::FakeLogin* HelperLoginTest::login_ = nullptr;
tools::MarketplaceRouting* HelperLoginTest::routing_ = nullptr;

// The automatic account login runs in the helper; once it succeeded the
// helper and its engine are gone, and the session lives on in the kept
// cookies, which the next check reads without a helper.
TEST_F(HelperLoginTest, AutomaticAccountLoginThroughTheHelperLeavesNoEngineBehind) {
    automaticLoginWith(tools::FakeLoginScenario().password);
    platform::HelperProcessBrowser browser(helperOptions());
    auto controller = makeController(browser);
    const int loginsBefore = login_->logins();
    controller->createLoginWindow();
    ASSERT_TRUE(serveUntil([&] { return logged("联盟登录成功！") == 1; }, std::chrono::seconds(90)))
        << form_.text(ctl::编辑框_运行日志) << helperLog();
    ASSERT_TRUE(serveUntil([&] { return !controller->loginInProgress(); }));

    EXPECT_EQ(login_->logins(), loginsBefore + 1);
    EXPECT_EQ(login_->lastFieldEvents(),
              "TPL_username_1:keyup,blur,change;TPL_password_1:keyup,blur,change");
    EXPECT_EQ(login_->requests().back().header("User-Agent"), kLoginUserAgent);
    EXPECT_FALSE(browser.isVisible());
    EXPECT_EQ(browser.helperPid(), 0);
    EXPECT_TRUE(serveUntil([] { return engineProcesses().empty(); }, std::chrono::seconds(20)));

    EXPECT_THAT(browser.cookiesFor("http://union.test", true), HasSubstr("cookie2=session-g"));
    EXPECT_TRUE(controller->checkSession());
    EXPECT_EQ(session_.token(), "tok123");
    EXPECT_EQ(browser.helperPid(), 0);
}

// A login that does not go through leaves the window open on the page the
// platform answered with; its picture is what the marketer would have seen.
TEST_F(HelperLoginTest, AFailedLoginLeavesAPictureOfThePage) {
    automaticLoginWith("wrong");
    platform::HelperProcessBrowser browser(helperOptions());
    auto controller = makeController(browser);
    controller->createLoginWindow();
    ASSERT_TRUE(serveUntil([&] { return !controller->runsActive(); }, std::chrono::seconds(90)))
        << form_.text(ctl::编辑框_运行日志) << helperLog();
    EXPECT_EQ(logged("联盟登录成功！"), 0);
    ASSERT_TRUE(browser.isVisible()) << helperLog();

    const std::filesystem::path file = home_.path() / "login.png";
    ASSERT_TRUE(browser.savePicture(file));
    Bytes png;
    ASSERT_TRUE(readFileBytes(file, png));
    const QImage picture = QImage::fromData(QByteArray::fromStdString(png), "PNG");
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.width(), platform::kLoginWindowWidth);
    EXPECT_EQ(picture.height(), platform::kLoginWindowHeight);
    // The page was drawn: more than a blank window's colours.
    std::set<QRgb> colours;
    for (int y = 0; y < platform::kLoginBrowserHeight; y += 3)
        for (int x = 0; x < platform::kLoginBrowserWidth; x += 3)
            colours.insert(picture.pixel(x, y));
    EXPECT_GT(colours.size(), 2u);

    controller->onWindowClose();
    EXPECT_EQ(browser.helperPid(), 0);
    // The close's session check runs on a worker of its own.
    EXPECT_TRUE(serveUntil([&] { return !controller->loginInProgress(); }));
}

}  // namespace
}  // namespace velmora::affiliate
