#pragma once

// Every wait in the program goes through a Clock, so that tests can replace
// the real one with a VirtualClock and a 300-second pause takes no time.
//
// Workers pass a WaitControl to their waits: a halt or end request wakes the
// wait at once, and the worker decides what to do (hold, or wind up).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace velmora {

using Milliseconds = std::chrono::milliseconds;
using TimePoint = std::chrono::system_clock::time_point;

enum class WaitResult {
    Elapsed,  // the full time passed
    Halted,   // a halt request is pending; the rest of the wait was skipped
    Ended,    // an end request is pending; the rest of the wait was skipped
};

// Halt and end requests for one worker. Any thread may request; the worker
// reads them at its wait points.
class WaitControl {
  public:
    void requestHalt();
    void resume();  // clears a halt request
    void requestEnd();
    void reset();  // clears both, for a new run

    bool haltRequested() const;
    bool endRequested() const;

    // Blocks while a halt is requested. Returns false when an end request
    // arrives (then the worker must wind up), true once resumed.
    bool holdWhileHalted() const;
    // Blocks until the worker is held in holdWhileHalted, the halt is
    // withdrawn or an end is requested. True when the worker is held (or
    // ended): then it is between two steps and touches nothing.
    bool awaitHeld() const;
    // The same, giving up after the timeout (real time) with false.
    bool awaitHeld(std::chrono::milliseconds realTimeout) const;

  private:
    friend class SystemClock;
    friend class VirtualClock;

    WaitResult pending() const;  // caller holds mutex_

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool halt_ = false;
    bool end_ = false;
    mutable int holding_ = 0;  // threads inside holdWhileHalted
};

struct LocalTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int weekday = 4;  // 0 = Sunday
};

class Clock {
  public:
    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;

    // Waits d. With a control, a halt or end request cuts the wait short. With
    // a pump, the pump is called at least every 20 ms of the wait, so that the
    // window's thread keeps handling its messages while it waits.
    virtual WaitResult sleepFor(Milliseconds d, const WaitControl* control = nullptr,
                                const std::function<void()>& pump = {}) = 0;

    // Waits d of running time: while a halt is requested the time stands
    // still, and the wait goes on after resume. Elapsed or Ended.
    WaitResult sleepThroughHalts(Milliseconds d, const WaitControl& control);

    LocalTime localNow() const;
};

// The real clock.
class SystemClock final : public Clock {
  public:
    TimePoint now() const override;
    WaitResult sleepFor(Milliseconds d, const WaitControl* control = nullptr,
                        const std::function<void()>& pump = {}) override;
};

// A clock for tests. In AutoAdvance mode a wait moves the time forward and
// returns at once. In Manual mode a wait blocks until advance() moves the time
// past its end (or its control interrupts it), so a test can look at a worker
// in the middle of a pause.
class VirtualClock final : public Clock {
  public:
    enum class Mode { AutoAdvance, Manual };

    explicit VirtualClock(TimePoint start = {}, Mode mode = Mode::AutoAdvance);

    TimePoint now() const override;
    WaitResult sleepFor(Milliseconds d, const WaitControl* control = nullptr,
                        const std::function<void()>& pump = {}) override;

    void advance(Milliseconds d);
    void set(TimePoint t);
    void setMode(Mode mode);

    // Sum of all waits so far, and how many threads are waiting right now.
    Milliseconds totalSlept() const;
    int sleepers() const;
    // Blocks (in real time, up to the timeout) until n threads are waiting.
    bool awaitSleepers(int n,
                       std::chrono::milliseconds realTimeout = std::chrono::seconds(5)) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    TimePoint now_;
    Mode mode_;
    Milliseconds slept_{0};
    int sleepers_ = 0;
};

// The process's real clock.
Clock& systemClock();

// Builds a local time point (for tests and schedule arithmetic).
TimePoint makeLocalTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                        int millisecond = 0);
LocalTime toLocalTime(TimePoint t);

// Milliseconds since the Unix epoch as 13-digit decimal text.
std::string msTimestamp(const Clock& clock = systemClock());

// Two-digit zero-padded number, for time texts such as "08:05:03".
std::string twoDigits(int n);

// A pause the marketer typed in seconds, as a wait: below zero counts as
// none, and a number too large for the clock's arithmetic waits ten years.
Milliseconds secondsToWait(std::int64_t seconds);

}  // namespace velmora
