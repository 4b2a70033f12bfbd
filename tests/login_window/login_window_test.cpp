// The login runs in the real login window: Qt WebEngine against the fake
// login pages (HTTPS on the login host) and the fake platform.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "velmora/affiliate/login.h"
#include "velmora/affiliate/positions.h"
#include "velmora/common/http.h"
#include "velmora/conversion/conversion.h"
#include "velmora/conversion/converter.h"
#include "velmora/platform/clipboard.h"
#include "velmora/platform/desktop_backends.h"
#include "velmora/platform/shell.h"
#include "velmora/platform/web_engine_setup.h"
#include "velmora/tools/fake_account.h"
#include "velmora/tools/fake_http.h"
#include "velmora/tools/fake_login.h"
#include "velmora/tools/fake_positions.h"

#include "serve_until.h"

namespace velmora::affiliate {
namespace {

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

using ::velmora::testing_support::serveUntil;

class LoginWindowTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        market_ = new tools::FakeMarketplace();
        login_ = new tools::FakeLogin(*market_);
        ASSERT_TRUE(market_->start());
        ASSERT_TRUE(login_->start());
        routing_ = new tools::MarketplaceRouting(*market_);
        positionsFake_ = new tools::FakePositions(*market_);
        positionsFake_->update([](tools::PositionsState& s) {
            s.guides = {{"101", "我的微信导购", "微信"}, {"102", "QQ导购", "QQ群"}};
            s.positions = {{"101", "我的微信导购", "微信位", "501", "mm_1_101_501"},
                           {"102", "QQ导购", "Q位", "502", "mm_1_102_502"}};
        });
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
        delete positionsFake_;
        delete routing_;
        delete login_;
        delete market_;
    }

    static MarketplaceEndpoints endpoints() {
        MarketplaceEndpoints e = tools::fakeEndpoints(*market_);
        e.loginHost = login_->host();
        return e;
    }

    std::unique_ptr<LoginController> makeController(platform::Browser& browser) {
        LoginServices services{form_, log_, dialogs_, clock_, browser, session_, {},
                               {},    {},   {},       {},     {},      {},      {}};
        services.endpoints = endpoints_;
        services.cookieFile = sessionCookieFile(home_.path());
        services.reloadPositions = [this] {
            ++reloads_;
            positions_.reloadPositions();
        };
        services.refreshPidLabels = [this] { positions_.refreshPidLabels(); };
        services.pump = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); };
        return std::make_unique<LoginController>(std::move(services));
    }

    long logged(const std::string& message) const {
        return std::ranges::count(form::logMessages(form_.text(ctl::编辑框_运行日志)), message);
    }

    static tools::FakeMarketplace* market_;
    static tools::FakeLogin* login_;
    static tools::MarketplaceRouting* routing_;
    static tools::FakePositions* positionsFake_;

    tools::TempDir home_;
    const MarketplaceEndpoints endpoints_ = endpoints();
    form::FormModel form_;
    BriefClock clock_;
    form::OperationLog log_{form_, clock_};
    form::ScriptedDialogs dialogs_;
    SessionValues session_;
    platform::SimulatedClipboard clipboard_;
    platform::SimulatedShell shell_;
    PromotionPositions positions_{
        PositionServices{endpoints_, session_, form_, log_, dialogs_, clipboard_, shell_, clock_,
                         [] { return std::string("1.2.3.4"); }, [] { return true; }}};
    std::atomic<int> reloads_{0};
};

tools::FakeMarketplace* LoginWindowTest::market_ = nullptr;
tools::FakeLogin* LoginWindowTest::login_ = nullptr;
tools::MarketplaceRouting* LoginWindowTest::routing_ = nullptr;
tools::FakePositions* LoginWindowTest::positionsFake_ = nullptr;

// A login page that cannot be reached is one line in the operation log with
// its host and the reason, in the words of the program's own requests.
TEST_F(LoginWindowTest, AnUnreachablePageIsLoggedWithHostAndReason) {
    std::mutex mutex;
    std::vector<std::string> failures;
    const HttpFailureLog sink([&](std::string_view line) {
        std::lock_guard lock(mutex);
        failures.emplace_back(line);
    });
    tools::RawHttpServer closed;
    ASSERT_TRUE(closed.start());
    const std::string url = closed.origin() + "/member/login.jhtml";
    closed.stop();

    platform::WebEngineBrowser browser;
    browser.navigate(url);
    const auto logged = [&] {
        std::lock_guard lock(mutex);
        return !failures.empty();
    };
    ASSERT_TRUE(serveUntil(logged));
    std::lock_guard lock(mutex);
    EXPECT_THAT(failures, Contains("网络请求失败：127.0.0.1，连接被拒绝"));
}

TEST_F(LoginWindowTest, AutomaticAccountLoginAndReloginAfterADrop) {
    tools::FakeLoginScenario scenario;
    scenario.qrCodeFirst = true;
    login_->setScenario(scenario);
    form_.setChecked(ctl::选择框_快捷登录, false);
    form_.setChecked(ctl::选择框_阿里妈妈_自动登录, true);
    form_.setText(ctl::编辑框_阿里妈妈账号, scenario.account);
    form_.setText(ctl::编辑框_阿里妈妈密码, scenario.password);
    const std::filesystem::path storage = home_.path() / "browser";

    {
        platform::WebEngineBrowser browser(storage);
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
        EXPECT_FALSE(browser.isVisible());
        // The positions came with the fresh session.
        EXPECT_EQ(reloads_, 1);
        EXPECT_EQ(form_.items(ctl::组合框_微信导购).size(), 1u);
        EXPECT_EQ(form_.caption(ctl::标签_微信推广通用pid), "Pid1：mm_1_101_501");
        EXPECT_EQ(form_.caption(ctl::标签_QQ推广通用pid), "Pid2：mm_1_102_502");
        EXPECT_EQ(form_.color(ctl::标签_微信推广通用pid), 0x606060u);
        EXPECT_EQ(form_.color(ctl::标签_QQ推广通用pid), 0x606060u);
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
            endpoints_, FileCookieSource(sessionCookieFile(home_.path())), headless));

        // A drop shows in the next conversion, and the send loop's re-login
        // brings the session back once, however often it is asked.
        login_->dropSession();
        conversion::Converter converter(conversion::ConverterServices{
            form_, log_, clock_, conversion::WebContext{endpoints_, "1.2.3.4", &clock_, {}},
            session_, controller->cookieSource(), "", home_.path() / "itemid.txt"});
        std::string offer = "https://item.market.test/item.htm?id=520001";
        conversion::ConversionResult result;
        EXPECT_EQ(converter.convertOffer(offer, conversion::kModeBroadcast, "", result),
                  conversion::kStatusSessionLost);
        controller->requestRelogin();
        controller->requestRelogin();
        ASSERT_TRUE(serveUntil([&] { return logged("联盟登录成功！") == 2; }))
            << form_.text(ctl::编辑框_运行日志);
        ASSERT_TRUE(serveUntil([&] { return !controller->loginInProgress(); }));
        EXPECT_EQ(login_->logins(), 2);
        EXPECT_EQ(logged("正在重新登录阿里妈妈联盟中..."), 1);
        EXPECT_TRUE(controller->checkSession());
    }

    // A later start finds the session in the browser's kept cookies, even
    // when the engine's own database never got written: one check, no form.
    // (The engine may still be finishing writes there: move it aside.)
    std::filesystem::rename(storage / "storage", home_.path() / "old-storage");
    {
        platform::WebEngineBrowser browser(storage);
        EXPECT_THAT(browser.cookiesFor("http://union.test", true), HasSubstr("cookie2="));
        auto controller = makeController(browser);
        controller->createLoginWindow();
        ASSERT_TRUE(serveUntil([&] { return logged("联盟登录成功！") == 3; }))
            << form_.text(ctl::编辑框_运行日志);
        ASSERT_TRUE(serveUntil([&] { return !controller->loginInProgress(); }));
        EXPECT_EQ(login_->logins(), 2);
    }
}

// ---- the processor pin ----

std::string statusField(const std::filesystem::path& status, const std::string& field) {
    std::ifstream in(status);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            line.erase(0, field.size() + 1);
            line.erase(0, line.find_first_not_of(" \t"));
            return line;
        }
    }
    return {};
}

std::string firstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Every process below this one, by pid.
std::vector<long> descendants() {
    std::map<long, long> parents;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        const std::string ppid = statusField(entry.path() / "status", "PPid");
        if (!ppid.empty())
            parents[std::stol(name)] = std::stol(ppid);
    }
    std::set<long> tree{static_cast<long>(::getpid())};
    std::vector<long> out;
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents) {
            if (tree.count(parent) != 0 && tree.insert(pid).second) {
                out.push_back(pid);
                grew = true;
            }
        }
    }
    return out;
}

std::vector<long> engineHelpers() {
    std::vector<long> out;
    for (const long pid : descendants()) {
        if (firstLine("/proc/" + std::to_string(pid) + "/comm").rfind("QtWebEngine", 0) == 0)
            out.push_back(pid);
    }
    return out;
}

// The program pins itself to the first processor (webengine_main.cpp pins
// this test program the way velmora's main does); the browser engine's
// helper processes must not inherit that pin, while the program's own
// threads keep it.
TEST_F(LoginWindowTest, TheBrowsersProcessesKeepEveryProcessorWhileTheProgramIsPinned) {
    const char* all = std::getenv(platform::kHelperProcessorsVariable);
    ASSERT_NE(all, nullptr) << "the test program was not pinned through its launcher";
    if (std::string(all) == "0")
        GTEST_SKIP() << "this machine gives the test one processor only";

    // The program's main thread, and a thread it starts, stay on the first.
    EXPECT_EQ(statusField("/proc/self/status", "Cpus_allowed_list"), "0");
    std::string workerSet;
    std::thread([&] {
        workerSet = statusField("/proc/thread-self/status", "Cpus_allowed_list");
    }).join();
    EXPECT_EQ(workerSet, "0");

    platform::WebEngineBrowser browser;
    browser.navigate("data:text/html,<p>pin</p>");
    // Loaded means a renderer drew the page (forked from a zygote, it keeps
    // the zygote's command line).
    ASSERT_TRUE(serveUntil([&] { return browser.isLoaded() && !engineHelpers().empty(); }));
    for (const long pid : engineHelpers()) {
        const std::filesystem::path proc = "/proc/" + std::to_string(pid);
        EXPECT_EQ(statusField(proc / "status", "Cpus_allowed_list"), all)
            << firstLine(proc / "cmdline");
    }
}

}  // namespace
}  // namespace velmora::affiliate
