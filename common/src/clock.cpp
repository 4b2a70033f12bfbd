#include "velmora/common/clock.h"

#include <algorithm>
#include <ctime>
#include <thread>

namespace velmora {
namespace {

constexpr Milliseconds kPumpPeriod{20};

}  // namespace

void WaitControl::requestHalt() {
    std::lock_guard lock(mutex_);
    halt_ = true;
    changed_.notify_all();
}

void WaitControl::resume() {
    std::lock_guard lock(mutex_);
    halt_ = false;
    changed_.notify_all();
}

void WaitControl::requestEnd() {
    std::lock_guard lock(mutex_);
    end_ = true;
    changed_.notify_all();
}

void WaitControl::reset() {
    std::lock_guard lock(mutex_);
    halt_ = false;
    end_ = false;
    changed_.notify_all();
}

bool WaitControl::haltRequested() const {
    std::lock_guard lock(mutex_);
    return halt_;
}

bool WaitControl::endRequested() const {
    std::lock_guard lock(mutex_);
    return end_;
}

bool WaitControl::holdWhileHalted() const {
    std::unique_lock lock(mutex_);
    if (halt_ && !end_) {
        ++holding_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !halt_ || end_; });
        --holding_;
    }
    return !end_;
}

bool WaitControl::awaitHeld() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return holding_ > 0 || !halt_ || end_; });
    return holding_ > 0 || end_;
}

bool WaitControl::awaitHeld(std::chrono::milliseconds realTimeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, realTimeout, [this] { return holding_ > 0 || !halt_ || end_; });
    return holding_ > 0 || end_;
}

WaitResult WaitControl::pending() const {
    if (end_)
        return WaitResult::Ended;
    if (halt_)
        return WaitResult::Halted;
    return WaitResult::Elapsed;
}

WaitResult Clock::sleepThroughHalts(Milliseconds d, const WaitControl& control) {
    while (true) {
        const TimePoint start = now();
        const WaitResult r = sleepFor(d, &control);
        if (r == WaitResult::Elapsed)
            return r;
        if (r == WaitResult::Ended)
            return r;
        d -= std::chrono::duration_cast<Milliseconds>(now() - start);
        if (!control.holdWhileHalted())
            return WaitResult::Ended;
        if (d <= Milliseconds::zero())
            return WaitResult::Elapsed;
    }
}

LocalTime Clock::localNow() const {
    return toLocalTime(now());
}

TimePoint SystemClock::now() const {
    return std::chrono::system_clock::now();
}

WaitResult SystemClock::sleepFor(Milliseconds d, const WaitControl* control,
                                 const std::function<void()>& pump) {
    const auto deadline = std::chrono::steady_clock::now() + d;
    while (true) {
        if (pump)
            pump();
        const auto nowSteady = std::chrono::steady_clock::now();
        if (nowSteady >= deadline)
            break;
        const auto until = pump ? std::min(deadline, nowSteady + kPumpPeriod) : deadline;
        if (control == nullptr) {
            std::this_thread::sleep_until(until);
            continue;
        }
        std::unique_lock lock(control->mutex_);
        control->changed_.wait_until(lock, until,
                                     [control] { return control->halt_ || control->end_; });
        const WaitResult r = control->pending();
        if (r != WaitResult::Elapsed)
            return r;
    }
    if (control != nullptr) {
        std::lock_guard lock(control->mutex_);
        return control->pending() == WaitResult::Ended ? WaitResult::Ended : WaitResult::Elapsed;
    }
    return WaitResult::Elapsed;
}

VirtualClock::VirtualClock(TimePoint start, Mode mode) : now_(start), mode_(mode) {}

TimePoint VirtualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

WaitResult VirtualClock::sleepFor(Milliseconds d, const WaitControl* control,
                                  const std::function<void()>& pump) {
    auto interrupted = [control]() {
        if (control == nullptr)
            return WaitResult::Elapsed;
        std::lock_guard lock(control->mutex_);
        return control->pending();
    };
    if (pump)
        pump();
    if (WaitResult r = interrupted(); r != WaitResult::Elapsed)
        return r;

    std::unique_lock lock(mutex_);
    if (d < Milliseconds::zero())
        d = Milliseconds::zero();
    if (mode_ == Mode::AutoAdvance) {
        now_ += d;
        slept_ += d;
        changed_.notify_all();
        return WaitResult::Elapsed;
    }
    const TimePoint deadline = now_ + d;
    const TimePoint begun = now_;
    ++sleepers_;
    changed_.notify_all();
    WaitResult result = WaitResult::Elapsed;
    while (now_ < deadline && mode_ == Mode::Manual) {
        // Poll the control now and then: it has its own condition variable.
        changed_.wait_for(lock, std::chrono::milliseconds(2));
        lock.unlock();
        result = interrupted();
        lock.lock();
        if (result != WaitResult::Elapsed)
            break;
    }
    if (result == WaitResult::Elapsed && now_ < deadline)
        now_ = deadline;  // switched to auto
    slept_ += std::chrono::duration_cast<Milliseconds>(std::min(now_, deadline) - begun);
    --sleepers_;
    changed_.notify_all();
    return result;
}

void VirtualClock::advance(Milliseconds d) {
    std::lock_guard lock(mutex_);
    now_ += d;
    changed_.notify_all();
}

void VirtualClock::set(TimePoint t) {
    std::lock_guard lock(mutex_);
    now_ = t;
    changed_.notify_all();
}

void VirtualClock::setMode(Mode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
    changed_.notify_all();
}

Milliseconds VirtualClock::totalSlept() const {
    std::lock_guard lock(mutex_);
    return slept_;
}

int VirtualClock::sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
}

bool VirtualClock::awaitSleepers(int n, std::chrono::milliseconds realTimeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, realTimeout, [&] { return sleepers_ >= n; });
}

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

TimePoint makeLocalTime(int year, int month, int day, int hour, int minute, int second,
                        int millisecond) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    return std::chrono::system_clock::from_time_t(t) + Milliseconds(millisecond);
}

LocalTime toLocalTime(TimePoint t) {
    const auto sinceEpoch = std::chrono::duration_cast<Milliseconds>(t.time_since_epoch());
    auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const std::time_t tt = static_cast<std::time_t>(seconds.count());
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &tt);
#else
    localtime_r(&tt, &tm);
#endif
    LocalTime lt;
    lt.year = tm.tm_year + 1900;
    lt.month = tm.tm_mon + 1;
    lt.day = tm.tm_mday;
    lt.hour = tm.tm_hour;
    lt.minute = tm.tm_min;
    lt.second = tm.tm_sec;
    lt.millisecond = static_cast<int>((sinceEpoch - seconds).count());
    lt.weekday = tm.tm_wday;
    return lt;
}

std::string msTimestamp(const Clock& clock) {
    const auto ms =
        std::chrono::duration_cast<Milliseconds>(clock.now().time_since_epoch()).count();
    return std::to_string(ms);
}

Milliseconds secondsToWait(std::int64_t seconds) {
    constexpr std::int64_t kLongest = 10LL * 366 * 24 * 3600;
    return Milliseconds(std::clamp<std::int64_t>(seconds, 0, kLongest) * 1000);
}

std::string twoDigits(int n) {
    std::string s = std::to_string(n);
    return s.size() < 2 ? "0" + s : s;
}

}  // namespace velmora
