#include "velmora/broadcast/schedule.h"

#include <cstdio>
#include <utility>

#include "velmora/broadcast/delivery_lock.h"
#include "velmora/broadcast/records.h"
#include "velmora/broadcast/send_loop.h"
#include "velmora/common/ini.h"
#include "velmora/common/numbers.h"
#include "velmora/delivery/chat_delivery.h"
#include "velmora/form/registry.h"

namespace velmora::broadcast {

namespace {

constexpr std::string_view kStart = "开始时间";
constexpr std::string_view kEnd = "结束时间";
constexpr std::string_view kGreetings = "尾巴";
constexpr std::string_view kOpening = "开始语";
constexpr std::string_view kClosing = "结束语";
// Each end of the window is acted on only this long after it has passed.
constexpr int kGraceSeconds = 10;

// The pickers hold their time as "HH:mm:ss"; the date part of the value is
// never used.
std::string pickerText(int seconds) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", seconds / 3600 % 24, seconds / 60 % 60,
                  seconds % 60);
    return buffer;
}

std::string timeOfDayFromPicker(std::string_view text) {
    int parts[3] = {0, 0, 0};
    std::size_t at = 0;
    for (int& part : parts) {
        if (at >= text.size())
            break;
        const std::size_t colon = text.find(':', at);
        part = static_cast<int>(leadingInt(text.substr(at, colon - at)));
        at = colon == std::string_view::npos ? text.size() : colon + 1;
    }
    return timeOfDayText(parts[0], parts[1], parts[2]);
}

int secondsOfDay(const LocalTime& t) {
    return t.hour * 3600 + t.minute * 60 + t.second;
}

}  // namespace

std::string timeOfDayText(int hour, int minute, int second) {
    char buffer[48];
    if (second != 0)
        std::snprintf(buffer, sizeof buffer, "%d时%d分%d秒", hour, minute, second);
    else if (minute != 0)
        std::snprintf(buffer, sizeof buffer, "%d时%d分", hour, minute);
    else if (hour != 0)
        std::snprintf(buffer, sizeof buffer, "%d时", hour);
    else
        return {};
    return buffer;
}

int secondsOfTimeOfDay(std::string_view text) {
    int seconds = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = i;
        int n = 0;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9')
            n = n * 10 + (text[j++] - '0');
        if (j == i)
            break;
        const std::string_view rest = text.substr(j);
        if (rest.starts_with("时"))
            seconds += n * 3600;
        else if (rest.starts_with("分"))
            seconds += n * 60;
        else if (rest.starts_with("秒"))
            seconds += n;
        else
            break;
        i = j + std::string_view("时").size();
    }
    return seconds;
}

bool outsideScheduleWindow(const LocalTime& now, std::string_view scheduleStart,
                           std::string_view scheduleEnd) {
    const int current = secondsOfDay(now);
    return current < secondsOfTimeOfDay(scheduleStart) || current > secondsOfTimeOfDay(scheduleEnd);
}

ScheduleFile readScheduleFile(const std::filesystem::path& file) {
    IniFile ini;
    ini.load(file);
    ScheduleFile s;
    s.start = ini.get(kStart, kStart);
    s.end = ini.get(kEnd, kEnd);
    s.greetingsOn = ini.get(kGreetings, kGreetings) == kIniYes;
    s.openingLine = unescapeLineBreaks(ini.get(kOpening, kOpening));
    s.closingLine = unescapeLineBreaks(ini.get(kClosing, kClosing));
    return s;
}

Schedule::Schedule(form::FormModel& form, const form::OperationLog& log, form::Dialogs& dialogs,
                   Clock& clock, std::filesystem::path file, SendController& sending,
                   DeliveryLock& deliveryLock, delivery::ChatDelivery* chat, PostFn postToWindow)
    : form_(form),
      log_(log),
      dialogs_(dialogs),
      clock_(clock),
      file_(std::move(file)),
      sending_(sending),
      lock_(deliveryLock),
      chat_(chat),
      post_(std::move(postToWindow)) {}

Schedule::~Schedule() {
    lock_.endWindowTask();
}

void Schedule::openWindow() {
    const ScheduleFile s = readScheduleFile(file_);
    form_.setText(ctl::编辑框_定时开始语, s.openingLine);
    form_.setText(ctl::编辑框_定时结束语, s.closingLine);
    form_.setChecked(ctl::选择框_定时尾巴, s.greetingsOn);
    form_.setText(ctl::日期框_定时开始, pickerText(secondsOfTimeOfDay(s.start)));
    form_.setText(ctl::日期框_定时结束, pickerText(secondsOfTimeOfDay(s.end)));
    dialogs_.showWindow(form::WindowId::Schedule);
}

void Schedule::save() {
    log_.appendLog("正在保存设置！");
    std::string start = timeOfDayFromPicker(form_.text(ctl::日期框_定时开始));
    std::string end = timeOfDayFromPicker(form_.text(ctl::日期框_定时结束));

    // On a first start the settings folder does not exist yet.
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    IniFile ini;
    ini.load(file_);
    ini.set(kStart, kStart, start);
    ini.set(kEnd, kEnd, end);
    if (form_.checked(ctl::选择框_定时尾巴)) {
        ini.set(kGreetings, kGreetings, kIniYes);
        ini.set(kOpening, kOpening, escapeLineBreaks(form_.text(ctl::编辑框_定时开始语)));
        ini.set(kClosing, kClosing, escapeLineBreaks(form_.text(ctl::编辑框_定时结束语)));
    } else {
        ini.set(kGreetings, kGreetings, kIniNo);
    }
    const bool saved = ini.save();
    sending_.setSchedule(std::move(start), std::move(end));

    if (!saved) {
        const std::string failure = "保存设置失败，无法写入文件：" + file_.string();
        log_.appendLog(failure);
        dialogs_.tell(failure, "友情提醒");
        return;
    }
    log_.appendLog("保存设置成功！");
    dialogs_.tell("保存设置成功！", "友情提醒");
}

void Schedule::onSwitch() {
    if (!form_.checked(ctl::选择框_启动定时))
        form_.setTimerPeriod(ctl::时钟_定时群发, 0);
}

void Schedule::scheduleTick() {
    if (!form_.checked(ctl::选择框_启动定时) || !sending_.hasWorker())
        return;
    // Greetings of an earlier tick, or other window work, still at the chat
    // windows: this tick is skipped.
    if (lock_.windowWorkInProgress())
        return;
    const int now = secondsOfDay(clock_.localNow());
    const std::string& start = sending_.scheduleStart();
    const std::string& end = sending_.scheduleEnd();
    if (sending_.state() == SendState::Running && !end.empty()) {
        if (now - secondsOfTimeOfDay(end) > kGraceSeconds)
            dailyWindowCloses();
    } else if (sending_.state() == SendState::WaitingForWindow && !start.empty()) {
        if (now - secondsOfTimeOfDay(start) > kGraceSeconds && now < secondsOfTimeOfDay(end))
            dailyWindowOpens();
    }
}

bool Schedule::runGoesOn(std::uint64_t run) const {
    return sending_.run() == run && sending_.state() != SendState::Idle;
}

void Schedule::dailyWindowCloses() {
    std::shared_ptr<const WaitControl> worker = sending_.workerControl();
    if (!sending_.enterWaitingForWindow())
        return;
    log_.appendLog("【定时】已到定时结束时间，自动暂停发送，下次发送时间为明天" +
                   sending_.scheduleStart());
    const std::uint64_t run = sending_.run();
    lock_.startWindowTask([this, worker, run] {
        // The worker finishes the group it is at before it holds; only then
        // may the greetings use the chat windows.
        const WaitControl& control = lock_.windowTaskControl();
        while (!worker->awaitHeld(std::chrono::milliseconds(50))) {
            if (control.endRequested() || !worker->haltRequested() || !runGoesOn(run))
                return;
        }
        const std::int64_t pause = leadingInt(form_.text(ctl::编辑框_群消息间隔));
        if (pause > 0 && clock_.sleepFor(secondsToWait(pause), &control) == WaitResult::Ended)
            return;
        greet(false, run);
    });
}

void Schedule::dailyWindowOpens() {
    // The run resumes when the opening lines are out; until then the pause
    // button says what is going on rather than doing nothing.
    form_.setCaption(ctl::按钮_暂停发送, "正在发送开始语");
    form_.setEnabled(ctl::按钮_暂停发送, false);
    const std::uint64_t run = sending_.run();
    const bool started = lock_.startWindowTask([this, run] {
        greet(true, run);
        if (lock_.windowTaskControl().endRequested())
            return;
        post_([this, run] {
            if (sending_.run() == run && sending_.leaveWaitingForWindow())
                log_.appendLog("【定时】已到开始发送时间，自动恢复发送...");
        });
    });
    if (!started) {
        form_.setCaption(ctl::按钮_暂停发送, "取消定时");
        form_.setEnabled(ctl::按钮_暂停发送, true);
    }
}

// A stop or a cancelled schedule ends the lines still to come.
void Schedule::greet(bool opening, std::uint64_t run) {
    // Read now, so that a save in "定时设置" counts from the next change.
    const ScheduleFile s = readScheduleFile(file_);
    if (!s.greetingsOn)
        return;
    if (chat_ == nullptr) {
        log_.appendLog("微信发送功能尚未接入，无法发送" +
                       std::string(opening ? kOpening : kClosing));
        return;
    }
    const std::string& line = opening ? s.openingLine : s.closingLine;
    const WaitControl& control = lock_.windowTaskControl();
    form::ListModel& groups = form_.list(ctl::超级列表框_微信群_模拟);
    for (const form::Row& row : groups.rows()) {
        if (control.endRequested() || !runGoesOn(run))
            return;
        const std::string handle =
            row.cells.size() > kGroupWindowHandle ? row.cells[kGroupWindowHandle] : std::string();
        lock_.runAndWait([&] { chat_->sendWeChatLine(handle, line, control); });
        const std::int64_t pause = leadingInt(form_.text(ctl::编辑框_群消息间隔));
        if (pause > 0 && clock_.sleepFor(secondsToWait(pause), &control) == WaitResult::Ended)
            return;
    }
}

}  // namespace velmora::broadcast
