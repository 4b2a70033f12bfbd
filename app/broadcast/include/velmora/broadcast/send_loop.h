#pragma once

// The send loop: SendWorker takes offers from the top of the pending list,
// has them converted, records them in the sent list and delivers them to the
// WeChat and QQ groups. SendController is the window's side: the start and
// pause buttons, the four sending states and the start checks.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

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

namespace velmora::broadcast {

enum class SendState { Idle, Running, Paused, WaitingForWindow };

// True when the group, having just received message number sentCount, is
// due its tail line.
bool tailDue(const form::FormModel& form, std::int64_t sentCount);

// What the loop works with besides the form. The converter, session and
// delivery are required to start sending.
struct SendServices {
    using ReportFn = std::function<void(ReportChannel, std::string_view groupValue,
                                        std::string_view itemRecord)>;
    using FetchFn = std::function<Bytes(const std::string& url)>;

    conversion::OfferConverter* converter = nullptr;
    affiliate::AffiliateSession* session = nullptr;
    delivery::ChatDelivery* delivery = nullptr;
    DeliveryLock* deliveryLock = nullptr;
    const QQShortcutTargets* qqTargets = nullptr;
    ReportFn report;       // none: no reports
    FetchFn fetchPicture;  // none: an HTTP GET
    std::filesystem::path scheduleFile;
    std::optional<std::uint32_t> seed;  // for the random pick
};

class SendWorker {
  public:
    SendWorker(form::FormModel& form, const form::OperationLog& log, Clock& clock,
               SendServices& services);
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
    bool running() const { return thread_.joinable(); }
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
    bool deliverPass(bool wechat, form::RowId sentRow, std::string_view status,
                     const conversion::ConversionResult& result, const Bytes& picture);

    form::FormModel& form_;
    const form::OperationLog& log_;
    Clock& clock_;
    SendServices& services_;
    std::shared_ptr<WaitControl> control_ = std::make_shared<WaitControl>();
    std::mt19937 random_;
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

    SendState state() const { return state_; }
    bool hasWorker() const { return worker_ != nullptr; }
    // The current worker's requests, for waiting until it is held; null
    // without a worker.
    std::shared_ptr<const WaitControl> workerControl() const;
    const std::string& scheduleStart() const { return scheduleStart_; }
    const std::string& scheduleEnd() const { return scheduleEnd_; }
    // The schedule window's save replaces the daily window at once.
    void setSchedule(std::string start, std::string end);

    // Blocks until a worker that was told to end has finished what it was
    // doing. Stopping does not wait for it, so that the window stays
    // responsive; the next start and the end of the program do.
    void waitForEndedWorker();

  private:
    void start();
    void stop();
    void cancelSchedule();
    void returnToIdle(std::string_view logLine);
    bool failCheck(const std::string& text);
    void lockSettings(bool locked);
    void endWorker();

    form::FormModel& form_;
    const form::OperationLog& log_;
    form::Dialogs& dialogs_;
    Clock& clock_;
    SendServices services_;
    SendState state_ = SendState::Idle;
    std::string scheduleStart_;
    std::string scheduleEnd_;
    std::unique_ptr<SendWorker> worker_;
    std::unique_ptr<SendWorker> retiring_;  // told to end, maybe still finishing
};

}  // namespace velmora::broadcast
