// The window's thread never waits for the affiliate platform: the login
// button, the server timer and the login window's close meet a publisher
// host that never answers, while a heartbeat on the window's thread shows
// any stall.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "velmora/application/application.h"
#include "velmora/common/files.h"
#include "velmora/form/dialogs.h"
#include "velmora/platform/browser.h"
#include "velmora/tools/fake_http.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr auto kLongestStall = 250ms;

class LoginNoFreezeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tools::CannedResponse never;
        never.holdWhile = [] { return true; };
        publisher.on("/myunion.htm", never);
        ASSERT_TRUE(publisher.start());
        // Bounded requests keep the end of the test short: the push-follow
        // thread's own check is cut only by the request's time limit.
        ASSERT_TRUE(writeFileAtomic(home.path() / "velmora.ini",
                                    "[endpoints]\nPUBLISHER_HOST=127.0.0.1:" +
                                        std::to_string(publisher.port()) +
                                        "\n[network]\nrequest_timeout=3\n"));
        ApplicationOptions options;
        options.home = home.path();
        options.makeServices = [this] {
            platform::Services services = platform::makeSimulatedServices();
            browser = dynamic_cast<platform::SimulatedBrowser*>(services.browser.get());
            return services;
        };
        options.dialogs = &dialogs;
        app = std::make_unique<Application>(options);
        app->show();

        QObject::connect(&heartbeat, &QTimer::timeout, [this] {
            const auto now = Steady::now();
            if (lastBeat)
                longestGap = std::max(longestGap, now - *lastBeat);
            lastBeat = now;
        });
        heartbeat.start(10);
    }

    void TearDown() override {
        heartbeat.stop();
        app.reset();
    }

    // Serves the window's thread for a while, as its event loop would.
    void serveFor(std::chrono::milliseconds span) {
        const auto end = Steady::now() + span;
        while (Steady::now() < end) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(2ms);
        }
    }

    tools::TempDir home;
    tools::FakeHttpServer publisher;
    form::ScriptedDialogs dialogs;
    platform::SimulatedBrowser* browser = nullptr;
    std::unique_ptr<Application> app;
    QTimer heartbeat;
    std::optional<Steady::time_point> lastBeat;
    Steady::duration longestGap{};
};

TEST_F(LoginNoFreezeTest, LoginButtonServerTimerAndCloseNeverStallTheWindow) {
    serveFor(200ms);
    lastBeat.reset();
    longestGap = {};
    const std::size_t before = publisher.requests().size();

    app->router().fire(ctl::按钮_阿里登录);
    serveFor(100ms);
    app->router().fire(ctl::时钟_服务器判断);
    serveFor(100ms);
    ASSERT_NE(browser, nullptr);
    browser->requestClose();
    serveFor(1s);

    EXPECT_LT(longestGap, kLongestStall);
    // All three asked the platform, which keeps them waiting.
    EXPECT_EQ(publisher.requests().size(), before + 3);
    EXPECT_FALSE(browser->isVisible());
    EXPECT_TRUE(dialogs.shown().empty());
}

}  // namespace
}  // namespace velmora
