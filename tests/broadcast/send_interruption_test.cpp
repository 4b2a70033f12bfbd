// The send worker against a server that drips its answer: stop and pause
// must not wait for the request to end on its own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "send_fixture.h"
#include "velmora/common/http.h"
#include "velmora/tools/fake_http.h"

namespace velmora::broadcast {
namespace {

using namespace testing_support;
using tools::RawHttpServer;

class SendInterruptionTest : public SendLoopTest {
  protected:
    void SetUp() override {
        // Four bytes a second: neither the stall limit nor the request limit
        // ends it during the test.
        server.answerAllWith(tools::rawResponse(200, {}, std::string(4000, 'x')), 4);
        ASSERT_TRUE(server.start());
        form.setChecked(ctl::选择框_微信群发送, false);
        appendPending(form, "offer", kKindCollected);
    }

    // A conversion that waits on the dripping server, as one on a hung
    // platform host does.
    void convertThroughTheServer(int times) {
        converter.during = [this, times] {
            if (requests.fetch_add(1) + 1 >= times)
                converter.during = nullptr;
            WebRequest request;
            request.url = server.origin() + "/slow";
            answers.push_back(web_fetch_text(request));
        };
    }

    RawHttpServer server;
    std::atomic<int> requests{0};
    std::vector<std::string> answers;  // the worker's thread only
};

TEST_F(SendInterruptionTest, StopEndsTheRequestAndTheWorkerWithinASecond) {
    convertThroughTheServer(1);
    SendController& send = make();
    send.onStartClicked();
    ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));

    const auto pressed = std::chrono::steady_clock::now();
    send.onStartClicked();
    send.waitForEndedWorker();
    const auto took = std::chrono::steady_clock::now() - pressed;

    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_EQ(answers, std::vector<std::string>{""});
    EXPECT_EQ(pendingOffers(), std::vector<std::string>{"1:offer"});
    EXPECT_EQ(sentCount(), 0u);
}

// A pause cuts the request short too; the conversion it spoilt (which would
// have read as a lost session) is done again after resume with the offer as
// it was queued, and no new login is asked for.
TEST_F(SendInterruptionTest, PauseInterruptsAndTheConversionRunsAgainAfterResume) {
    convertThroughTheServer(1);
    converter.script = {{"阿里妈妈掉线", {}, "spoilt"}, {"转化成功", converted("a"), ""}};
    SendController& send = make();
    send.onStartClicked();
    ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));

    send.onPauseClicked();
    ASSERT_TRUE(send.workerControl()->awaitHeld(std::chrono::seconds(3)));
    EXPECT_EQ(converter.callCount(), 1u);
    send.onPauseClicked();

    ASSERT_TRUE(settledAfter(1));
    EXPECT_EQ(converter.calls, (std::vector<std::string>{"offer|1|采集", "offer|1|采集"}));
    EXPECT_EQ(sentRow(0)[kSentStatus], "转化成功");
    EXPECT_EQ(session.relogins.load(), 0);
    EXPECT_EQ(logCount("发送暂停打断了商品转换，继续后重新转换"), 1u);
}

}  // namespace
}  // namespace velmora::broadcast
