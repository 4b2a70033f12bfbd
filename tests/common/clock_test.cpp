#include "velmora/common/clock.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace velmora {
namespace {

using namespace std::chrono_literals;

TEST(VirtualClockTest, AutoAdvanceCompletesLongWaitsAtOnce) {
    VirtualClock clock(makeLocalTime(2026, 12, 13, 8, 0, 0));
    EXPECT_EQ(clock.sleepFor(300s), WaitResult::Elapsed);
    EXPECT_EQ(clock.sleepFor(std::chrono::hours(2)), WaitResult::Elapsed);
    const LocalTime t = clock.localNow();
    EXPECT_EQ(t.hour, 10);
    EXPECT_EQ(t.minute, 5);
    EXPECT_EQ(clock.totalSlept(), 300s + std::chrono::hours(2));
}

TEST(VirtualClockTest, PendingRequestsCutTheWaitShort) {
    VirtualClock clock;
    WaitControl control;
    control.requestHalt();
    EXPECT_EQ(clock.sleepFor(5s, &control), WaitResult::Halted);
    control.requestEnd();
    EXPECT_EQ(clock.sleepFor(5s, &control), WaitResult::Ended);  // end wins over halt
    EXPECT_EQ(clock.totalSlept(), 0ms);
    control.reset();
    EXPECT_EQ(clock.sleepFor(5s, &control), WaitResult::Elapsed);
}

TEST(VirtualClockTest, ManualModeWaitsUntilTimeIsAdvanced) {
    VirtualClock clock({}, VirtualClock::Mode::Manual);
    auto worker = std::async(std::launch::async, [&] { return clock.sleepFor(5s); });
    ASSERT_TRUE(clock.awaitSleepers(1));
    clock.advance(4s);
    EXPECT_EQ(worker.wait_for(20ms), std::future_status::timeout);
    EXPECT_EQ(clock.sleepers(), 1);
    clock.advance(1s);
    EXPECT_EQ(worker.get(), WaitResult::Elapsed);
    EXPECT_EQ(clock.sleepers(), 0);
}

TEST(VirtualClockTest, HaltedTimeDoesNotCountTowardsAWaitThroughHalts) {
    VirtualClock clock({}, VirtualClock::Mode::Manual);
    WaitControl control;
    auto worker =
        std::async(std::launch::async, [&] { return clock.sleepThroughHalts(10s, control); });
    ASSERT_TRUE(clock.awaitSleepers(1));
    clock.advance(3s);
    control.requestHalt();
    // The wait returns to hold; time passing while halted is not counted.
    while (clock.sleepers() != 0)
        std::this_thread::yield();
    clock.advance(100s);
    control.resume();
    ASSERT_TRUE(clock.awaitSleepers(1));
    clock.advance(6s);
    EXPECT_EQ(worker.wait_for(20ms), std::future_status::timeout);
    clock.advance(1s);
    EXPECT_EQ(worker.get(), WaitResult::Elapsed);
}

TEST(VirtualClockTest, EndRequestReleasesAHeldWorker) {
    VirtualClock clock;
    WaitControl control;
    control.requestHalt();
    auto worker =
        std::async(std::launch::async, [&] { return clock.sleepThroughHalts(10s, control); });
    control.requestEnd();
    EXPECT_EQ(worker.get(), WaitResult::Ended);
}

TEST(WaitControlTest, AwaitHeldReturnsOnceTheWorkerIsParked) {
    VirtualClock clock;
    WaitControl control;
    EXPECT_FALSE(control.awaitHeld());  // nothing asked to halt
    control.requestHalt();
    auto worker =
        std::async(std::launch::async, [&] { return clock.sleepThroughHalts(10s, control); });
    EXPECT_TRUE(control.awaitHeld());
    control.resume();
    EXPECT_EQ(worker.get(), WaitResult::Elapsed);
    control.requestHalt();
    control.requestEnd();
    EXPECT_TRUE(control.awaitHeld());  // an ended worker touches nothing either
}

TEST(SystemClockTest, EndRequestWakesALongWait) {
    SystemClock clock;
    WaitControl control;
    auto worker = std::async(std::launch::async,
                             [&] { return clock.sleepFor(std::chrono::hours(1), &control); });
    control.requestEnd();
    EXPECT_EQ(worker.get(), WaitResult::Ended);
}

TEST(SystemClockTest, PumpRunsWhileWaiting) {
    SystemClock clock;
    int pumped = 0;
    EXPECT_EQ(clock.sleepFor(60ms, nullptr, [&] { ++pumped; }), WaitResult::Elapsed);
    EXPECT_GE(pumped, 2);
}

TEST(ClockTest, MsTimestampIsThirteenDigitsOfEpochMilliseconds) {
    VirtualClock clock(TimePoint(1'765'590'000'007ms));
    const std::string ts = msTimestamp(clock);
    EXPECT_EQ(ts, "1765590000007");
    EXPECT_EQ(ts.substr(10), "007");
    EXPECT_EQ(msTimestamp().size(), 13u);
}

TEST(ClockTest, LocalTimeRoundTrips) {
    const LocalTime t = toLocalTime(makeLocalTime(2026, 2, 28, 23, 59, 58, 123));
    EXPECT_EQ(t.year, 2026);
    EXPECT_EQ(t.month, 2);
    EXPECT_EQ(t.day, 28);
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.minute, 59);
    EXPECT_EQ(t.second, 58);
    EXPECT_EQ(t.millisecond, 123);
    EXPECT_EQ(twoDigits(5), "05");
    EXPECT_EQ(twoDigits(12), "12");
}

}  // namespace
}  // namespace velmora
