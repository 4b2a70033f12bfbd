#pragma once

// The daily sending window: the schedule file "data/config.ini", the small
// window "定时设置" that edits it, and the one-minute tick that halts the
// send worker when the window closes and resumes it when it opens, with the
// closing and opening greetings to the WeChat groups.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "velmora/common/clock.h"
#include "velmora/form/dialogs.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"

namespace velmora::delivery {
class ChatDelivery;
}

namespace velmora::broadcast {

class DeliveryLock;
class SendController;

// A time of day as the schedule file keeps it: "8时30分", "22时",
// "8时0分5秒"; midnight is the empty text.
std::string timeOfDayText(int hour, int minute, int second);
// Seconds since midnight of such a text; the empty text is midnight.
int secondsOfTimeOfDay(std::string_view timeOfDayText);

// True when now lies before today's start or after today's end, to the
// second.
bool outsideScheduleWindow(const LocalTime& now, std::string_view scheduleStart,
                           std::string_view scheduleEnd);

// What the schedule file holds; a missing file or key reads as empty.
struct ScheduleFile {
    std::string start;         // 开始时间
    std::string end;           // 结束时间
    bool greetingsOn = false;  // 尾巴 is "真"
    std::string openingLine;   // 开始语
    std::string closingLine;   // 结束语
};
ScheduleFile readScheduleFile(const std::filesystem::path& file);

class Schedule {
  public:
    // Runs a piece of work on the window's thread, later.
    using PostFn = std::function<void(std::function<void()>)>;

    Schedule(form::FormModel& form, const form::OperationLog& log, form::Dialogs& dialogs,
             Clock& clock, std::filesystem::path file, SendController& sending,
             DeliveryLock& deliveryLock, delivery::ChatDelivery* chat, PostFn postToWindow);
    // Ends greetings still in progress.
    ~Schedule();
    Schedule(const Schedule&) = delete;
    Schedule& operator=(const Schedule&) = delete;

    // 按钮_定时群发: fills "定时设置" from the file and opens it.
    void openWindow();
    // 按钮_设置定时: stores the window's values.
    void save();
    // 选择框_启动定时: unticking it stops the timer.
    void onSwitch();
    // 时钟_定时群发.
    void scheduleTick();

  private:
    void dailyWindowCloses();
    void dailyWindowOpens();
    // The greetings to every WeChat group, one line each under the delivery
    // lock, with the group interval after each, while the run goes on.
    void greet(bool opening, std::uint64_t run);
    // Neither stopped nor followed by another run (any thread).
    bool runGoesOn(std::uint64_t run) const;

    form::FormModel& form_;
    const form::OperationLog& log_;
    form::Dialogs& dialogs_;
    Clock& clock_;
    std::filesystem::path file_;
    SendController& sending_;
    DeliveryLock& lock_;
    delivery::ChatDelivery* chat_;
    PostFn post_;
};

}  // namespace velmora::broadcast
