#include "velmora/broadcast/send_loop.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "velmora/broadcast/goods_lists.h"
#include "velmora/broadcast/records.h"
#include "velmora/broadcast/rows.h"
#include "velmora/common/http.h"
#include "velmora/common/ini.h"
#include "velmora/common/numbers.h"
#include "velmora/form/registry.h"

namespace velmora::broadcast {

namespace {

using conversion::ConversionResult;
using form::ControlId;
using form::FormModel;
using form::RowId;

constexpr std::string_view kCaptionStart = "开始发送";
constexpr std::string_view kCaptionStop = "停止发送";
constexpr std::string_view kCaptionPause = "暂停发送";
constexpr std::string_view kCaptionResume = "继续发送";
constexpr std::string_view kCaptionCancelSchedule = "取消定时";
constexpr int kScheduleTickMs = 60000;
constexpr Milliseconds kSessionPoll{5000};

// Locked while a run is on: what the conversion and the pacing depend on.
constexpr ControlId kRunSettings[] = {
    ctl::分组框10,          ctl::分组框7,         ctl::选择框_微信群发送,
    ctl::选择框_QQ群发送,   ctl::选择框_C店商品,  ctl::选择框_过滤重复商品,
    ctl::选择框_乱序发布,   ctl::选择框_启动定时, ctl::选择框_发无链信息,
    ctl::选择框_微信最小化, ctl::按钮_定时群发,
};

std::int64_t intOf(const FormModel& form, ControlId id) {
    return leadingInt(form.text(id));
}

}  // namespace

bool tailDue(const FormModel& form, std::int64_t sentCount) {
    if (!form.checked(ctl::选择框_自定义尾巴))
        return false;
    const std::int64_t every = intOf(form, ctl::编辑框_尾巴间隔条数);
    return every >= 1 && sentCount % every == 0;
}

Milliseconds randomExtraWait(bool on, std::int64_t minSeconds, std::int64_t maxSeconds,
                             std::mt19937& random) {
    if (!on)
        return Milliseconds(0);
    constexpr std::int64_t kDay = 24 * 3600;
    const std::int64_t low = std::clamp<std::int64_t>(minSeconds, 0, kDay);
    const std::int64_t high = std::clamp<std::int64_t>(maxSeconds, low, kDay);
    std::uniform_int_distribution<std::int64_t> draw(low * 1000, high * 1000);
    return Milliseconds(draw(random));
}

SendWorker::SendWorker(FormModel& form, const form::OperationLog& log, Clock& clock,
                       SendServices& services, std::function<void()> finished)
    : form_(form),
      log_(log),
      clock_(clock),
      services_(services),
      onFinished_(std::move(finished)),
      random_(services.seed ? *services.seed : std::random_device{}()) {}

SendWorker::~SendWorker() {
    requestEnd();
    join();
}

void SendWorker::start(bool halted) {
    if (thread_.joinable())
        return;
    control_->reset();
    deliveryControl_.reset();
    if (halted)
        control_->requestHalt();
    thread_ = std::thread([this] {
        sendLoop();
        // The loop ends only when told to: the countdown it may have shown
        // after the stop cleared it goes too, before the next run starts.
        form_.setCaption(ctl::透明标签_发送倒计时, "");
        finished_ = true;
        if (onFinished_)
            onFinished_();
    });
}

void SendWorker::halt() {
    control_->requestHalt();
}

void SendWorker::resume() {
    control_->resume();
}

void SendWorker::requestEnd() {
    control_->requestEnd();
    deliveryControl_.requestEnd();
}

void SendWorker::join() {
    if (thread_.joinable())
        thread_.join();
}

bool SendWorker::checkpoint() {
    if (control_->endRequested())
        return false;
    return control_->holdWhileHalted();
}

Milliseconds SendWorker::extraWait(ControlId minBox, ControlId maxBox) {
    return randomExtraWait(form_.checked(ctl::选择框_随机间隔), intOf(form_, minBox),
                           intOf(form_, maxBox), random_);
}

bool SendWorker::waitSeconds(std::int64_t seconds) {
    if (seconds <= 0)
        return !control_->endRequested();
    return clock_.sleepThroughHalts(secondsToWait(seconds), *control_) != WaitResult::Ended;
}

void SendWorker::sendLoop() {
    // An end request also cuts short any web request the worker waits on.
    const RequestInterruption ending([this] { return control_->endRequested(); });
    while (checkpoint()) {
        if (form_.list(ctl::超级列表框_待推送列表).rowCount() == 0) {
            log_.appendLog("没有可发送的商品啦！");
        } else {
            Outcome outcome = Outcome::Delivered;
            try {
                outcome = sendOneOffer();
            } catch (...) {
                // A collaborator that throws must not end the program; pace
                // on as after a delivery.
            }
            if (outcome == Outcome::Ended)
                return;
            if (outcome == Outcome::Rejected)
                continue;
        }
        // The random extra joins the countdown: its odd milliseconds first,
        // then its whole seconds with the fixed interval's.
        const Milliseconds extra = extraWait(ctl::编辑框_单条随机最小, ctl::编辑框_单条随机最大);
        if (extra.count() % 1000 != 0 &&
            clock_.sleepThroughHalts(Milliseconds(extra.count() % 1000), *control_) ==
                WaitResult::Ended)
            return;
        const std::int64_t fixed = std::max<std::int64_t>(0, intOf(form_, ctl::编辑框_单条间隔));
        const std::int64_t added = extra.count() / 1000;
        const std::int64_t n = fixed > INT64_MAX - added ? INT64_MAX : fixed + added;
        for (std::int64_t k = 1; k <= n; ++k) {
            if (clock_.sleepThroughHalts(Milliseconds(1000), *control_) == WaitResult::Ended)
                return;
            form_.setCaption(ctl::透明标签_发送倒计时, std::to_string(n - k));
        }
    }
}

// A converter that throws gives a failed conversion: the offer is listed as
// such and the loop goes on with the next one.
std::string SendWorker::convert(std::string& offerText, const std::string& sourceKind,
                                ConversionResult& result) {
    try {
        return services_.converter->convertOfferWith(offerText, conversion::kModeBroadcast,
                                                     sourceKind, result, *control_);
    } catch (...) {
        const std::string firstLine = offerText.substr(0, offerText.find_first_of("\r\n"));
        log_.appendLog("商品转换出错，已跳过：" + firstLine);
        return std::string(conversion::kStatusFailed);
    }
}

SendWorker::Outcome SendWorker::sendOneOffer() {
    form::ListModel& pending = form_.list(ctl::超级列表框_待推送列表);
    const std::size_t count = pending.rowCount();
    if (count == 0)
        return Outcome::Rejected;
    std::size_t index = 0;
    if (form_.checked(ctl::选择框_乱序发布))
        index = std::uniform_int_distribution<std::size_t>(0, count - 1)(random_);
    const RowId taken = pending.idAt(index);
    // Read in one step: a row deleted meanwhile is passed over, with
    // nothing converted and nothing listed.
    const std::optional<form::Row> row = taken == form::kNoRow ? std::nullopt : pending.row(taken);
    if (!row)
        return Outcome::Rejected;
    const auto cellOf = [&](std::size_t column) {
        return column < row->cells.size() ? row->cells[column] : std::string();
    };
    std::string offerText = cellOf(kPendingOfferText);
    const std::string sourceKind = cellOf(kPendingSourceKind);

    ConversionResult result;
    std::string status = convertThroughHalts(offerText, sourceKind, result);
    // Until the offer has left the queue, its goods id is recorded: a crash
    // while halted here must not make it a repeat after the restart.
    const auto recordUnsent = [&] {
        if (status == conversion::kStatusConverted && !result.itemId.empty() &&
            !services_.unsentFile.empty())
            recordUnsentConversion(services_.unsentFile, result.itemId);
    };
    recordUnsent();
    // Stopped during the conversion: the offer stays queued, so a goods id
    // the conversion remembered must not make it a repeat next time.
    const auto leaveQueued = [&] {
        if (status == conversion::kStatusConverted && !result.itemId.empty())
            services_.converter->forgetConverted(result.itemId);
        if (!services_.unsentFile.empty())
            clearUnsentConversion(services_.unsentFile);
        return Outcome::Ended;
    };
    if (!checkpoint())
        return leaveQueued();
    if (status == conversion::kStatusSessionLost) {
        services_.session->requestRelogin();
        do {
            if (clock_.sleepThroughHalts(kSessionPoll, *control_) == WaitResult::Ended)
                return Outcome::Ended;
        } while (!services_.session->checkSession());
        result = ConversionResult{};
        status = convertThroughHalts(offerText, sourceKind, result);
        recordUnsent();
        if (!checkpoint())
            return leaveQueued();
    }

    const RowId sentRow =
        form_.list(ctl::超级列表框_已推送列表)
            .appendNumbered({"", offerText, sourceKind, result.wechatText, result.qqText,
                             result.pictureUrl, "0", "0", std::string(kStateUnsent), status});
    removeRow(form_, ctl::超级列表框_待推送列表, taken);
    if (!services_.unsentFile.empty())
        clearUnsentConversion(services_.unsentFile);
    if (services_.recorder != nullptr)
        services_.recorder->conversion(status, result.itemId);

    if (status != conversion::kStatusConverted && status != conversion::kStatusTextOnly)
        return Outcome::Rejected;

    const Bytes picture = services_.fetchPicture ? services_.fetchPicture(result.pictureUrl)
                                                 : fetchAddressBytes(result.pictureUrl);
    // The QQ pass, when it has groups, comes last; otherwise the WeChat one.
    const bool qqLast = form_.checked(ctl::选择框_QQ群发送) &&
                        form_.list(ctl::超级列表框_QQ群_模拟).rowCount() > 0;
    if (form_.checked(ctl::选择框_微信群发送) &&
        !deliverPass(true, sentRow, status, result, picture, !qqLast))
        return Outcome::Ended;
    if (form_.checked(ctl::选择框_QQ群发送) &&
        !deliverPass(false, sentRow, status, result, picture, true))
        return Outcome::Ended;
    form_.list(ctl::超级列表框_已推送列表)
        .setCell(sentRow, kSentSendState, std::string(kStateSent));
    if (services_.recorder != nullptr)
        services_.recorder->offerSent(result.itemId);
    return Outcome::Delivered;
}

std::string SendWorker::convertThroughHalts(std::string& offerText, std::string_view sourceKind,
                                            ConversionResult& result) {
    const std::string original = offerText;
    while (true) {
        // A halt cuts short the web request the conversion waits on, so that
        // the worker stands still at once. The conversion it spoilt is run
        // again after resume; it kept nothing (the dedupe list is written
        // only at its successful end).
        RequestInterruption halting(
            [this] { return control_->haltRequested() || control_->endRequested(); });
        std::string status = convert(offerText, std::string(sourceKind), result);
        // A conversion that got through has written its goods id; running it
        // again would call the offer a repeat.
        if (!halting.fired() || status == conversion::kStatusConverted || !checkpoint())
            return status;
        log_.appendLog("发送暂停打断了商品转换，继续后重新转换");
        offerText = original;
        result = ConversionResult{};
    }
}

bool SendWorker::deliverPass(bool wechat, RowId sentRow, std::string_view status,
                             const ConversionResult& result, const Bytes& picture,
                             bool lastPass) {
    const ControlId groupList = wechat ? ctl::超级列表框_微信群_模拟 : ctl::超级列表框_QQ群_模拟;
    const std::size_t counter = wechat ? kSentWechatCount : kSentQqCount;
    const ReportChannel channel = wechat ? ReportChannel::WeChat : ReportChannel::QQ;
    form::ListModel& groups = form_.list(groupList);
    form::ListModel& sent = form_.list(ctl::超级列表框_已推送列表);
    delivery::ChatDelivery& chat = *services_.delivery;

    const std::vector<form::Row> rows = groups.rows();
    for (const form::Row& row : rows) {
        if (!checkpoint())
            return false;
        // A group removed since the pass began is passed over.
        if (!groups.row(row.id))
            continue;
        const std::string groupName = groups.cell(row.id, kGroupName);
        const std::string address =
            wechat ? groups.cell(row.id, kGroupWindowHandle)
                   : (services_.qqTargets != nullptr ? services_.qqTargets->target(row.id)
                                                     : std::string());
        if (status != conversion::kStatusTextOnly && services_.report)
            services_.report(channel, groupName, result.itemRecord);

        const std::string& text = wechat ? result.wechatText : result.qqText;
        services_.deliveryLock->runAndWait([&] {
            if (wechat)
                chat.deliverToWeChatGroup(address, text, picture, deliveryControl_);
            else
                chat.deliverToQQGroup({address, groupName}, text, picture, deliveryControl_);
        });
        const bool cut = control_->endRequested();
        if (services_.recorder != nullptr) {
            const std::string_view backend =
                wechat ? stats::kBackendWeChat
                       : (address.starts_with(delivery::kOneBotTargetPrefix) ? stats::kBackendOneBot
                                                                            : stats::kBackendQQ);
            services_.recorder->delivery(groupName, backend, result.itemId,
                                         cut ? stats::kDeliveryCut : stats::kDeliveryDone);
        }
        // Ended during the delivery, which was cut short: not counted.
        if (cut)
            return false;

        sent.setCell(sentRow, counter, std::to_string(leadingInt(sent.cell(sentRow, counter)) + 1));
        const std::int64_t sentCount = leadingInt(groups.cell(row.id, kGroupSentCount)) + 1;
        groups.setCell(row.id, kGroupSentCount, std::to_string(sentCount));
        log_.appendLog((wechat ? "微信群【" : "QQ群【") + groupName + "】发送完成！");
        // After the offer's last group every group has it: a stop in the
        // tail or the wait after that leaves the row sent.
        const bool offerDone = lastPass && &row == &rows.back();
        const auto stopped = [&] {
            if (offerDone)
                sent.setCell(sentRow, kSentSendState, std::string(kStateSent));
            return false;
        };

        if (tailDue(form_, sentCount)) {
            if (!checkpoint())
                return stopped();
            const std::string tail = form_.text(ctl::编辑框_尾巴内容);
            services_.deliveryLock->runAndWait([&] {
                if (wechat)
                    chat.sendWeChatLine(address, tail, deliveryControl_);
                else
                    chat.sendQQLine({address, groupName}, tail, deliveryControl_);
            });
        }
        if (!waitSeconds(intOf(form_, ctl::编辑框_群消息间隔)))
            return stopped();
        const Milliseconds extra = extraWait(ctl::编辑框_群间随机最小, ctl::编辑框_群间随机最大);
        if (extra.count() > 0 &&
            clock_.sleepThroughHalts(extra, *control_) == WaitResult::Ended)
            return stopped();
    }
    return true;
}

SendController::SendController(FormModel& form, const form::OperationLog& log,
                               form::Dialogs& dialogs, Clock& clock, SendServices services)
    : form_(form), log_(log), dialogs_(dialogs), clock_(clock), services_(std::move(services)) {}

SendController::~SendController() {
    endAllWorkers();
    waitForEndedWorker();
}

void SendController::onStartClicked() {
    if (form_.caption(ctl::按钮_开始发送) == kCaptionStart)
        start();
    else
        stop();
}

void SendController::onPauseClicked() {
    if (state_ == SendState::Idle)
        return;
    const std::string caption = form_.caption(ctl::按钮_暂停发送);
    if (caption == kCaptionPause && state_ == SendState::Running) {
        worker_->halt();
        state_ = SendState::Paused;
        log_.appendLog("暂停发送...");
        form_.setCaption(ctl::按钮_暂停发送, std::string(kCaptionResume));
    } else if (caption == kCaptionResume && state_ == SendState::Paused) {
        worker_->resume();
        state_ = SendState::Running;
        form_.setCaption(ctl::按钮_暂停发送, std::string(kCaptionPause));
        log_.appendLog("已恢复发送...");
    } else if (caption == kCaptionCancelSchedule) {
        cancelSchedule();
    }
}

void SendController::onPauseHotKey() {
    if (form_.enabled(ctl::按钮_暂停发送))
        onPauseClicked();
}

void SendController::onTailSwitch() {
    const bool on = form_.checked(ctl::选择框_自定义尾巴);
    form_.setEnabled(ctl::编辑框_尾巴内容, on);
    form_.setEnabled(ctl::编辑框_尾巴间隔条数, on);
}

bool SendController::enterWaitingForWindow() {
    if (state_ != SendState::Running || !worker_)
        return false;
    worker_->halt();
    state_ = SendState::WaitingForWindow;
    form_.setCaption(ctl::按钮_暂停发送, std::string(kCaptionCancelSchedule));
    return true;
}

bool SendController::leaveWaitingForWindow() {
    if (state_ != SendState::WaitingForWindow || !worker_)
        return false;
    form_.setCaption(ctl::按钮_暂停发送, std::string(kCaptionPause));
    form_.setEnabled(ctl::按钮_暂停发送, true);
    state_ = SendState::Running;
    worker_->resume();
    return true;
}

std::shared_ptr<const WaitControl> SendController::workerControl() const {
    return worker_ ? worker_->control() : nullptr;
}

void SendController::setSchedule(std::string start, std::string end) {
    scheduleStart_ = std::move(start);
    scheduleEnd_ = std::move(end);
}

bool SendController::failCheck(const std::string& text) {
    dialogs_.tell(text);
    log_.appendLog(text);
    return false;
}

void SendController::lockSettings(bool locked) {
    for (ControlId id : kRunSettings)
        form_.setEnabled(id, !locked);
}

void SendController::start() {
    if (state_ != SendState::Idle)
        return;
    if (form_.checked(ctl::选择框_微信群发送) &&
        form_.list(ctl::超级列表框_微信群_模拟).rowCount() == 0) {
        failCheck("没有勾选可发送的微信群！");
        return;
    }
    if (form_.checked(ctl::选择框_QQ群发送) &&
        form_.list(ctl::超级列表框_QQ群_模拟).rowCount() == 0) {
        failCheck("没有勾选可发送的QQ群！");
        return;
    }
    if (form_.selection(ctl::组合框_微信推广位) < 0) {
        failCheck("pid为空，请先创建推广位！");
        return;
    }
    if (services_.converter == nullptr || services_.session == nullptr ||
        services_.delivery == nullptr || services_.deliveryLock == nullptr) {
        // Without them every offer taken would be lost.
        failCheck("商品转换功能尚未接入，无法开始发送");
        return;
    }

    ++run_;
    lockSettings(true);
    form_.setEnabled(ctl::按钮_暂停发送, true);
    log_.appendLog("开始群发订单...");

    IniFile schedule;
    schedule.load(services_.scheduleFile);
    scheduleStart_ = schedule.get("开始时间", "开始时间");
    scheduleEnd_ = schedule.get("结束时间", "结束时间");

    form_.setCaption(ctl::按钮_开始发送, std::string(kCaptionStop));

    bool waiting = false;
    if (form_.checked(ctl::选择框_启动定时)) {
        form_.setTimerPeriod(ctl::时钟_定时群发, kScheduleTickMs);
        if (outsideScheduleWindow(clock_.localNow(), scheduleStart_, scheduleEnd_)) {
            waiting = true;
            form_.setCaption(ctl::按钮_暂停发送, std::string(kCaptionCancelSchedule));
            log_.appendLog("【定时】未到开始发送时间，自动暂停发送，下次发送时间为" +
                           scheduleStart_);
        }
    }
    state_ = waiting ? SendState::WaitingForWindow : SendState::Running;

    std::weak_ptr<int> alive = alive_;
    std::function<void()> finished;
    if (services_.postToWindow) {
        finished = [post = services_.postToWindow, alive, this] {
            post([alive, this] {
                if (alive.lock())
                    workerFinished();
            });
        };
    }
    worker_ = std::make_unique<SendWorker>(form_, log_, clock_, services_, std::move(finished));
    launchPending_ = true;
    reapFinished();
    if (!retiring_.empty()) {
        if (!services_.postToWindow) {
            waitForEndedWorker();  // launches the worker
            return;
        }
        // At most one worker at a time: the last run is still finishing a
        // conversion or a group, and this one follows as soon as it has.
        log_.appendLog("上一轮发送正在结束，结束后自动开始...");
        return;
    }
    launchWorker();
}

// Starts the new run's worker, halted in every state but Running: a pause
// or the schedule may have acted while it waited for the last one.
void SendController::launchWorker() {
    if (!launchPending_ || !worker_)
        return;
    launchPending_ = false;
    worker_->start(state_ != SendState::Running);
}

void SendController::workerFinished() {
    reapFinished();
    if (retiring_.empty())
        launchWorker();
}

void SendController::reapFinished() {
    std::erase_if(retiring_, [](const std::unique_ptr<SendWorker>& w) {
        if (!w->finished())
            return false;
        w->join();  // its thread has as good as returned
        return true;
    });
}

void SendController::stop() {
    returnToIdle("已停止发送！");
}

void SendController::cancelSchedule() {
    form_.setChecked(ctl::选择框_启动定时, false);
    returnToIdle("已停止定时发送！");
}

// The settings unlocked (按钮_定时群发 among them), the captions of Idle, the
// schedule timer stopped, the worker told to end.
void SendController::returnToIdle(std::string_view logLine) {
    if (worker_)
        worker_->requestEnd();
    lockSettings(false);
    log_.appendLog(logLine);
    form_.setCaption(ctl::按钮_开始发送, std::string(kCaptionStart));
    form_.setEnabled(ctl::按钮_暂停发送, false);
    form_.setCaption(ctl::按钮_暂停发送, std::string(kCaptionPause));
    form_.setTimerPeriod(ctl::时钟_定时群发, 0);
    form_.setCaption(ctl::透明标签_发送倒计时, "");
    state_ = SendState::Idle;
    endWorker();
}

// A conversion or a group's delivery in progress is wound up by the worker
// itself; the window's thread does not wait for that.
void SendController::endWorker() {
    launchPending_ = false;
    if (!worker_)
        return;
    worker_->requestEnd();
    if (worker_->running())
        retiring_.push_back(std::move(worker_));
    worker_.reset();
    reapFinished();
}

void SendController::endAllWorkers() {
    endWorker();
    for (const auto& w : retiring_)
        w->requestEnd();
}

bool SendController::allWorkersEnded() const {
    if (worker_ && worker_->running() && !worker_->finished())
        return false;
    return std::ranges::all_of(retiring_, [](const auto& w) { return w->finished(); });
}

void SendController::waitForEndedWorker() {
    for (const auto& w : retiring_)
        w->join();
    retiring_.clear();
    launchWorker();
}

}  // namespace velmora::broadcast
