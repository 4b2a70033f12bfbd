#pragma once

// The send loop: SendWorker takes offers from the top of the pending list,
// has them converted, records them in the sent list and delivers them to the
// WeChat and QQ groups. SendController is the window's side: the start and
// pause buttons, the four sending states and the start checks.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "velmora/affiliate/session.h"
#include "velmora/broadcast/delivery_lock.h"
#include "velmora/broadcast/qq_shortcut_targets.h"
#include "velmora/broadcast/schedule.h"
#include "velmora/broadcast/send_report.h"
#include "velmora/common/clock.h"
#include "velmora/common/gbk.h"
#include "velmora/conversion/conversion.h"
#include "velmora/delivery/chat_delivery.h"
#include "velmora/form/dialogs.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"
#include "velmora/stats/recorder.h"

namespace velmora::broadcast {

enum class SendState { Idle, Running, Paused, WaitingForWindow };

// True when the group, having just received message number sentCount, is
// due its tail line.
bool tailDue(const form::FormModel& form, std::int64_t sentCount);

// The extra wait of the random pacing (选择框_随机间隔): a uniform draw from
// minSeconds to maxSeconds, to the millisecond, so that the posts do not come
// machine-regular. None when off; below zero counts as zero, a maximum below
// the minimum as the minimum, and more than a day as a day.
Milliseconds randomExtraWait(bool on, std::int64_t minSeconds, std::int64_t maxSeconds,
                             std::mt19937& random);

// What the loop works with besides the form. The converter, session and
// delivery are required to start sending.
struct SendServices {
    using ReportFn = std::function<void(ReportChannel, std::string_view groupValue,
                                        std::string_view itemRecord)>;
    using FetchFn = std::function<Bytes(const std::string& url)>;
    using PostFn = std::function<void(std::function<void()>)>;

    conversion::OfferConverter* converter = nullptr;
    affiliate::AffiliateSession* session = nullptr;
    delivery::ChatDelivery* delivery = nullptr;
    DeliveryLock* deliveryLock = nullptr;
    const QQShortcutTargets* qqTargets = nullptr;
    ReportFn report;       // none: no reports
    FetchFn fetchPicture;  // none: an HTTP GET
    std::filesystem::path scheduleFile;
    // Where the goods id of a converted offer not yet sent is recorded
    // (recordUnsentConversion); empty: nowhere.
    std::filesystem::path unsentFile;
    std::optional<std::uint32_t> seed;  // for the random pick and the random pacing
    // Where deliveries, conversions and sent offers are counted; none: nowhere.
    stats::Recorder* recorder = nullptr;
    // Runs a piece of work on the window's thread, later: how the controller
    // hears that a worker told to end has finished. Without it a start waits
    // for such a worker (for programs without a window).
    PostFn postToWindow;
};

class SendWorker {
  public:
    // finished runs on the worker's thread as its last act.
    SendWorker(form::FormModel& form, const form::OperationLog& log, Clock& clock,
               SendServices& services, std::function<void()> finished = {});
    ~SendWorker();  // ends and joins
    SendWorker(const SendWorker&) = delete;
    SendWorker& operator=(const SendWorker&) = delete;

    // Starts the loop thread, already halted when asked.
    void start(bool halted);
    void halt();
    void resume();
    // Asks the loop to wind up; join() waits for it.
    void requestEnd();
    void join();
    // The thread was started (and not joined yet).
    bool running() const { return thread_.joinable(); }
    // The thread was started and has finished its loop: a join is immediate.
    bool finished() const { return finished_.load(); }
    // Its halt and end requests; shared, so that a waiter may outlive the worker.
    std::shared_ptr<const WaitControl> control() const { return control_; }

  private:
    enum class Outcome { Ended, Rejected, Delivered };

    void sendLoop();
    Outcome sendOneOffer();
    std::string convertThroughHalts(std::string& offerText, std::string_view sourceKind,
                                    conversion::ConversionResult& result);
    bool checkpoint();  // holds while halted; false on an end request
    bool waitSeconds(std::int64_t seconds);
    // The random pacing's extra wait for the pair of boxes (none when off).
    Milliseconds extraWait(form::ControlId minBox, form::ControlId maxBox);
    // lastPass: no groups follow this pass's, so a stop after its last group
    // leaves the sent row "已发".
    bool deliverPass(bool wechat, form::RowId sentRow, std::string_view status,
                     const conversion::ConversionResult& result, const Bytes& picture,
                     bool lastPass);
    std::string convert(std::string& offerText, const std::string& sourceKind,
                        conversion::ConversionResult& result);

    form::FormModel& form_;
    const form::OperationLog& log_;
    Clock& clock_;
    SendServices& services_;
    std::function<void()> onFinished_;
    std::shared_ptr<WaitControl> control_ = std::make_shared<WaitControl>();
    // The deliveries' control: ended with the worker, never halted, so a
    // pause lets the group in progress finish.
    WaitControl deliveryControl_;
    std::mt19937 random_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

class SendController {
  public:
    SendController(form::FormModel& form, const form::OperationLog& log, form::Dialogs& dialogs,
                   Clock& clock, SendServices services);
    ~SendController();
    SendController(const SendController&) = delete;
    SendController& operator=(const SendController&) = delete;

    // 按钮_开始发送 and Alt+F11: its caption decides between start and stop.
    void onStartClicked();
    // 按钮_暂停发送: its caption decides between pause, resume and cancelling
    // the schedule.
    void onPauseClicked();
    // Alt+F12 acts only while the pause button is enabled.
    void onPauseHotKey();
    // 选择框_自定义尾巴: the tail settings are editable only while tails are on.
    void onTailSwitch();

    // For the schedule's tick: halt a running run until the daily window
    // opens, and resume it then. False when the run was not in the state the
    // change starts from.
    bool enterWaitingForWindow();
    bool leaveWaitingForWindow();

    // Any thread may read the state and the run number.
    SendState state() const { return state_.load(); }
    // Counts the starts: work begun for one run (greetings) can tell that
    // its run is over.
    std::uint64_t run() const { return run_.load(); }
    bool hasWorker() const { return worker_ != nullptr; }
    // The current worker's requests, for waiting until it is held; null
    // without a worker.
    std::shared_ptr<const WaitControl> workerControl() const;
    const std::string& scheduleStart() const { return scheduleStart_; }
    const std::string& scheduleEnd() const { return scheduleEnd_; }
    // The schedule window's save replaces the daily window at once.
    void setSchedule(std::string start, std::string end);

    // Blocks until every worker that was told to end has finished what it
    // was doing, then starts a run that waited for them. Never called on the
    // window's thread of a program: stopping does not wait, and a start
    // while an ended worker finishes is carried out once it has (a worker
    // tells the window's thread through postToWindow). For tests and tools.
    void waitForEndedWorker();

    // The end of the program: every worker is told to end, a start waiting
    // for one is dropped; nothing waits.
    void endAllWorkers();
    // No worker thread is left running.
    bool allWorkersEnded() const;

  private:
    void start();
    void stop();
    void cancelSchedule();
    void returnToIdle(std::string_view logLine);
    bool failCheck(const std::string& text);
    void lockSettings(bool locked);
    void endWorker();
    void launchWorker();
    // On the window's thread, when a worker's thread has finished.
    void workerFinished();
    void reapFinished();

    form::FormModel& form_;
    const form::OperationLog& log_;
    form::Dialogs& dialogs_;
    Clock& clock_;
    SendServices services_;
    std::atomic<SendState> state_{SendState::Idle};
    std::atomic<std::uint64_t> run_{0};
    std::string scheduleStart_;
    std::string scheduleEnd_;
    std::unique_ptr<SendWorker> worker_;  // not started while launchPending_
    bool launchPending_ = false;
    // Told to end, maybe still finishing.
    std::vector<std::unique_ptr<SendWorker>> retiring_;
    // Work posted to the window's thread finds the controller still there.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace velmora::broadcast
