// The login browser in a helper process, against fake-login-helper: a
// simulated browser behind the same wire, with faults on demand.

#include "velmora/platform/helper_browser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "eventually.h"
#include "velmora/common/files.h"
#include "velmora/platform/browser_wire.h"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing_support::eventually;

bool processExists(long pid) {
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

class HelperBrowserTest : public testing::Test {
  protected:
    void SetUp() override {
        static int serial = 0;
        dir_ = std::filesystem::temp_directory_path() /
               ("velmora-helper-browser-" + std::to_string(::getpid()) + "-" +
                std::to_string(++serial));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    HelperBrowserOptions options(std::vector<std::string> arguments = {}) {
        HelperBrowserOptions o;
        o.program = VELMORA_FAKE_LOGIN_HELPER;
        o.arguments = {"--transcript", transcriptFile().string()};
        o.arguments.insert(o.arguments.end(), arguments.begin(), arguments.end());
        o.storage = dir_ / "browser";
        o.answerTimeout = 2s;
        o.quitGrace = 2s;
        return o;
    }

    std::filesystem::path transcriptFile() const { return dir_ / "transcript"; }
    std::vector<std::string> transcript() const {
        std::ifstream in(transcriptFile());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::filesystem::path dir_;
};

TEST_F(HelperBrowserTest, ForwardsEveryCallWithItsAnswer) {
    HelperProcessBrowser browser(options());
    EXPECT_EQ(browser.helperPid(), 0);
    browser.setUserAgent("Agent/1");
    browser.show();
    ASSERT_NE(browser.helperPid(), 0);
    EXPECT_TRUE(browser.isVisible());
    EXPECT_EQ(browser.userAgent(), "Agent/1");
    browser.navigate("https://login.market.test/member/login.jhtml?a=1");
    EXPECT_TRUE(browser.isLoaded());
    browser.attach(DocumentAccessor::First);
    EXPECT_TRUE(browser.isDisplayed("shown"));
    EXPECT_FALSE(browser.isDisplayed("hidden"));
    EXPECT_FALSE(browser.isDisplayed("missing"));
    EXPECT_FALSE(browser.clickById("raises", DocumentAccessor::First));
    EXPECT_FALSE(browser.clickById("login", DocumentAccessor::Second));  // not attached
    EXPECT_TRUE(browser.setValueById("shown", "中文 value"));
    EXPECT_TRUE(browser.mouseClick(178, 228));
    EXPECT_TRUE(browser.clickById("login", DocumentAccessor::First));
    EXPECT_EQ(browser.cookiesFor("http://union.test/x", true), "cookie2=session-1; _tb_token_=tok1");
    EXPECT_EQ(browser.cookiesFor("http://union.test/x", false), "_tb_token_=tok1");

    const std::filesystem::path picture = dir_ / "pictures" / "login.png";
    ASSERT_TRUE(browser.savePicture(picture));
    Bytes png;
    ASSERT_TRUE(readFileBytes(picture, png));
    EXPECT_TRUE(png.starts_with(kPngSignature));

    EXPECT_THAT(transcript(),
                ElementsAre("show", "navigate https://login.market.test/member/login.jhtml?a=1",
                            "attach first", "displayed shown", "displayed hidden",
                            "displayed missing", "click raises first", "click login second",
                            "set shown", "mouse 178,228", "click login first", "picture"));
}

// Between logins no helper runs: the cookies come from the storage folder,
// page operations fail without starting one, and the next start gets what
// the browser was told before.
TEST_F(HelperBrowserTest, EndsWithTheWindowAndKeepsTheCookiesForTheNextStart) {
    HelperProcessBrowser browser(options());
    browser.setUserAgent("Agent/1");
    browser.show();
    browser.navigate("https://login.market.test/");
    browser.attach(DocumentAccessor::First);
    ASSERT_TRUE(browser.clickById("login", DocumentAccessor::First));
    const long first = browser.helperPid();

    browser.hide();
    EXPECT_EQ(browser.helperPid(), 0);
    EXPECT_FALSE(browser.isVisible());
    EXPECT_TRUE(eventually([&] { return !processExists(first); }));

    EXPECT_EQ(browser.cookiesFor("http://union.test", true), "cookie2=session-1; _tb_token_=tok1");
    EXPECT_TRUE(browser.isLoaded());
    EXPECT_FALSE(browser.isDisplayed("shown"));
    EXPECT_TRUE(browser.picturePng().empty());
    EXPECT_EQ(browser.helperPid(), 0);

    browser.show();
    ASSERT_NE(browser.helperPid(), 0);
    EXPECT_NE(browser.helperPid(), first);
    // The new helper read the kept cookies and was told the accessor again.
    EXPECT_EQ(browser.cookiesFor("http://union.test", true), "cookie2=session-1; _tb_token_=tok1");
    EXPECT_THAT(transcript(), ElementsAre("attach first", "show"));
    browser.navigate("https://login.market.test/");
    EXPECT_TRUE(browser.isDisplayed("shown"));
}

// A helper that dies, hangs, answers too much or out of turn is ended; the
// call fails, and a start after it gets a working helper.
TEST_F(HelperBrowserTest, AFaultyHelperFailsTheCallAndIsEnded) {
    struct Case {
        const char* fault;
        std::function<bool(HelperProcessBrowser&)> call;  // true: the call failed
    };
    const Case cases[] = {
        {"displayed=exit", [](HelperProcessBrowser& b) { return !b.isDisplayed("shown"); }},
        {"displayed=hang", [](HelperProcessBrowser& b) { return !b.isDisplayed("shown"); }},
        {"click=stray",
         [](HelperProcessBrowser& b) { return !b.clickById("shown", DocumentAccessor::First); }},
        {"picture=huge", [](HelperProcessBrowser& b) { return b.picturePng().empty(); }},
        {"mouse=huge", [](HelperProcessBrowser& b) { return !b.mouseClick(1, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        HelperProcessBrowser browser(options({"--fault", c.fault}));
        browser.show();
        browser.navigate("https://login.market.test/");
        browser.attach(DocumentAccessor::First);
        const long pid = browser.helperPid();
        ASSERT_NE(pid, 0);
        EXPECT_TRUE(c.call(browser));
        EXPECT_EQ(browser.helperPid(), 0);
        EXPECT_FALSE(browser.isVisible());
        EXPECT_TRUE(eventually([&] { return !processExists(pid); }));
        browser.show();
        browser.navigate("https://login.market.test/");
        EXPECT_TRUE(browser.setValueById("shown", "x"));
    }
}

TEST_F(HelperBrowserTest, AHelperThatNeverSaysReadyIsNoBrowser) {
    for (const char* fault : {"ready=exit", "ready=hang"}) {
        SCOPED_TRACE(fault);
        HelperProcessBrowser browser(options({"--fault", fault}));
        browser.show();
        EXPECT_EQ(browser.helperPid(), 0);
        EXPECT_FALSE(browser.isVisible());
        EXPECT_TRUE(browser.isLoaded());
    }
    HelperBrowserOptions missing = options();
    missing.program = dir_ / "no-such-helper";
    HelperProcessBrowser browser(missing);
    browser.show();
    EXPECT_FALSE(browser.isVisible());
}

// The caller's end request and endHelper cut a call waiting for a hung
// helper at once, long before its answer time.
TEST_F(HelperBrowserTest, AnEndRequestCutsAWaitShort) {
    for (const bool byControl : {true, false}) {
        SCOPED_TRACE(byControl ? "end request" : "endHelper");
        WaitControl control;
        HelperBrowserOptions o = options({"--fault", "displayed=hang"});
        o.answerTimeout = 10min;
        o.quitGrace = 100ms;
        o.control = &control;
        HelperProcessBrowser browser(o);
        browser.show();
        const long pid = browser.helperPid();
        std::atomic<bool> returned{false};
        bool displayed = true;
        std::thread caller([&] {
            displayed = browser.isDisplayed("shown");
            returned = true;
        });
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(returned);
        if (byControl)
            control.requestEnd();
        else
            browser.endHelper();
        EXPECT_TRUE(eventually([&] { return returned.load(); }, 5s));
        caller.join();
        EXPECT_FALSE(displayed);
        if (byControl) {
            // Ending: nothing starts any more.
            browser.show();
            EXPECT_FALSE(browser.setValueById("shown", "x"));
            browser.endHelper();
        }
        EXPECT_EQ(browser.helperPid(), 0);
        // The hung helper does not quit: it is killed after the grace.
        EXPECT_TRUE(eventually([&] { return !processExists(pid); }, 5s));
    }
}

// A shown window left alone is closed as the marketer would close it, with
// a picture of where the login stopped, and the helper ends.
TEST_F(HelperBrowserTest, AnIdleWindowIsClosedWithItsPicture) {
    HelperBrowserOptions o = options();
    o.idleTimeout = 300ms;
    o.idlePicture = dir_ / "stopped.png";
    HelperProcessBrowser browser(o);
    std::atomic<int> closes{0};
    browser.setCloseHandler([&] {
        ++closes;
        // The handler still sees the page.
        EXPECT_TRUE(browser.isVisible());
    });
    browser.show();
    const long pid = browser.helperPid();
    ASSERT_TRUE(eventually([&] { return browser.helperPid() == 0; }, 5s));
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(eventually([&] { return !processExists(pid); }));
    Bytes png;
    ASSERT_TRUE(readFileBytes(o.idlePicture, png));
    EXPECT_TRUE(png.starts_with(kPngSignature));
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(closes, 1);
}

// A request past the wire's bound is never sent: the call fails, the
// helper goes on.
TEST_F(HelperBrowserTest, ARequestPastTheBoundFailsAlone) {
    HelperProcessBrowser browser(options());
    browser.show();
    browser.navigate("https://login.market.test/");
    browser.attach(DocumentAccessor::First);
    const long pid = browser.helperPid();
    EXPECT_FALSE(browser.setValueById("shown", std::string(wire::kMaxRequestBytes, 'a')));
    EXPECT_EQ(browser.helperPid(), pid);
    EXPECT_TRUE(browser.setValueById("shown", std::string(wire::kMaxRequestBytes - 100, 'a')));
}

TEST(BrowserWireTest, DecodesOnlyWholeMessages) {
    const std::string good = wire::encode({7, wire::Kind::Click, {"id", "first"}});
    wire::Message m;
    ASSERT_TRUE(wire::decode(good.substr(4), m));
    EXPECT_EQ(m.serial, 7u);
    EXPECT_EQ(m.kind, wire::Kind::Click);
    EXPECT_THAT(m.fields, ElementsAre("id", "first"));

    const std::string five = wire::encode({1, wire::Kind::Show, {"a", "b", "c", "d", "e"}});
    std::string unknown = good.substr(4);
    unknown[4] = 99;
    for (const std::string& bad : {std::string("\x01\x00\x00", 3), unknown,
                                   good.substr(4, good.size() - 5), five.substr(4)})
        EXPECT_FALSE(wire::decode(bad, m));
}

// The helper's side ends at a request past its bound without reading it.
TEST(BrowserWireTest, TheHelperEndsAtARequestPastItsBound) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    SimulatedBrowser simulated;
    std::thread helper([&] { wire::serveBrowser(ends[1], simulated); });
    std::string body;
    wire::Message ready;
    ASSERT_TRUE(wire::readFrame(ends[0], 1024, body));
    ASSERT_TRUE(wire::decode(body, ready));
    EXPECT_EQ(ready.kind, wire::Kind::Ready);
    ASSERT_TRUE(wire::writeFrame(ends[0], wire::encode({1, wire::Kind::Show, {}})));
    ASSERT_TRUE(wire::readFrame(ends[0], 1024, body));
    const std::string oversized = wire::encode(
        {2, wire::Kind::Navigate, {std::string(wire::kMaxRequestBytes, 'u')}});
    wire::writeFrame(ends[0], oversized.substr(0, 64));
    helper.join();
    EXPECT_THAT(simulated.transcript(), ElementsAre("show"));
    ::close(ends[0]);
    ::close(ends[1]);
}

}  // namespace
}  // namespace velmora::platform
