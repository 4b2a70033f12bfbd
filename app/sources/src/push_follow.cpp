#include "velmora/sources/push_follow.h"

#include <utility>

#include "velmora/broadcast/rows.h"
#include "velmora/common/http.h"

namespace velmora::sources {
namespace {

constexpr std::string_view kKeyConnect = "请求连接";
constexpr std::string_view kKeyCount = "人数";
constexpr std::string_view kKeyWanted = "Y";
constexpr std::string_view kKeyUnwanted = "N";
constexpr std::string_view kKeyOffer = "文案";
constexpr std::string_view kSourceKind = "跟发";

constexpr std::string_view kStarted = "跟发启动成功！";
constexpr std::string_view kCancelled = "取消跟发启动成功！";
constexpr std::string_view kFailed = "跟发操作失败，服务器未连接，已启动重连！";
constexpr std::string_view kReceived = "接收到一条跟发信息！";
constexpr std::string_view kNoServer = "未配置PUSH_SERVER，不连接跟发服务器";

constexpr auto kDropReportEvery = std::chrono::minutes(1);
// While the pushed rows are at the limit, the pending list is counted again
// at most this often (rows leave it as they are sent or deleted).
constexpr auto kRecountEvery = std::chrono::seconds(1);

}  // namespace

PushFollowClient::PushFollowClient(form::FormModel& form, const form::OperationLog& log,
                                   PushFollowSettings settings)
    : form_(form), log_(log), settings_(std::move(settings)), link_(settings_.timing) {
    worker_ = std::thread([this] { run(); });
}

PushFollowClient::~PushFollowClient() {
    requestEnd();
    worker_.join();
    link_.close();
}

void PushFollowClient::requestEnd() {
    endRequested_ = true;
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        steps_.clear();
    }
    changed_.notify_all();
}

bool PushFollowClient::stepRunning() {
    std::lock_guard lock(mutex_);
    return busy_;
}

bool PushFollowClient::sendWithName(std::string_view key) {
    return link_.send(bridge::encodeBridgeMessage(key, settings_.clientName));
}

bool PushFollowClient::sendWanted() {
    return sendWithName(form_.checked(ctl::选择框_自动跟发) ? kKeyWanted : kKeyUnwanted);
}

bool PushFollowClient::connectPushServer() {
    // The count request doubles as the test whether the connection works:
    // after the server closed it, the client refuses every send.
    if (sendWithName(kKeyCount)) {
        sendWanted();
        return true;
    }
    if (settings_.server.empty()) {
        if (!noServerNamed_.exchange(true))
            log_.appendLog(kNoServer);
        return false;
    }
    if (!link_.connect(settings_.server, settings_.port,
                       [this](const bridge::ClientEvent& event) { handleEvent(event); }))
        return false;
    sendWithName(kKeyConnect);
    sendWanted();
    log_.appendLog(form_.checked(ctl::选择框_自动跟发) ? kStarted : kCancelled);
    return true;
}

void PushFollowClient::onCheckBox() {
    const bool wanted = form_.checked(ctl::选择框_自动跟发);
    if (connectPushServer()) {
        sendWanted();
        log_.appendLog(wanted ? kStarted : kCancelled);
        form_.setTimerPeriod(ctl::时钟_服务器判断, wanted ? kPushTimerPeriodMs : 0);
        return;
    }
    log_.appendLog(kFailed);
    form_.setTimerPeriod(ctl::时钟_服务器判断, kPushTimerPeriodMs);
}

void PushFollowClient::handleEvent(const bridge::ClientEvent& event) {
    if (event.kind != bridge::ClientEvent::Data)
        return;
    // Measured before anything is decoded or copied.
    if (event.data.size() > kMaxPushedOfferBytes) {
        log_.appendLog("跟发服务器发来的消息过大（" + std::to_string(event.data.size()) +
                       "字节），已丢弃");
        return;
    }
    const auto message = bridge::splitBridgeMessage(event.data);
    if (!message)
        return;
    if (message->key == kKeyCount) {
        form_.setCaption(ctl::标签_在线人数, message->value);
    } else if (message->key == kKeyOffer) {
        if (!roomForPushedOffer())
            return;
        log_.appendLog(kReceived);
        broadcast::insertPendingFirst(form_, message->value, kSourceKind);
        ++pushedPending_;
        if (settings_.recorder != nullptr)
            settings_.recorder->pushedOffer();
    }
}

bool PushFollowClient::roomForPushedOffer() {
    const Clock& clock = settings_.clock != nullptr ? *settings_.clock : systemClock();
    const TimePoint now = clock.now();
    // The first offer counts the pushed rows already there (a restored
    // queue's); later counts only while at the limit.
    if (!lastCount_ || (pushedPending_ >= kMaxPushedPending && now - *lastCount_ >= kRecountEvery)) {
        pushedPending_ = form_.list(ctl::超级列表框_待推送列表).countWhere([](const form::Row& row) {
            return row.cells.size() > 3 && row.cells[3] == kSourceKind;
        });
        lastCount_ = now;
    }
    const bool room = pushedPending_ < kMaxPushedPending;
    if (!room)
        ++droppedUntold_;
    // One line a minute at most; drops still untold are told with the next
    // offer taken or the next drop after the minute.
    if (droppedUntold_ > 0 &&
        (room || !lastDropReport_ || now - *lastDropReport_ >= kDropReportEvery)) {
        log_.appendLog("待发列表中的跟发商品已达" + std::to_string(kMaxPushedPending) +
                       "条，已丢弃" + std::to_string(droppedUntold_) + "条跟发信息");
        droppedUntold_ = 0;
        lastDropReport_ = now;
    }
    return room;
}

void PushFollowClient::post(std::function<void()> step) {
    {
        std::lock_guard lock(mutex_);
        if (ending_)
            return;
        steps_.push_back(std::move(step));
    }
    changed_.notify_all();
}

void PushFollowClient::clickCheckBox() {
    post([this] { onCheckBox(); });
}

void PushFollowClient::startUp() {
    post([this] { connectPushServer(); });
}

void PushFollowClient::serverTick(std::function<void()> tick) {
    if (tickQueued_.exchange(true))
        return;
    post([this, tick = std::move(tick)] {
        tick();
        tickQueued_ = false;
    });
}

void PushFollowClient::registerHandlers(form::EventRouter& router, std::function<void()> tick) {
    router.on(ctl::选择框_自动跟发, [this] { clickCheckBox(); });
    router.on(ctl::时钟_服务器判断, [this, tick = std::move(tick)] { serverTick(tick); });
}

void PushFollowClient::waitIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ending_ || (steps_.empty() && !busy_); });
}

void PushFollowClient::run() {
    // The session check of a tick and any other request of a step give up
    // at the program's end.
    const RequestInterruption interruption([this] { return endRequested_.load(); });
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return ending_ || !steps_.empty(); });
        if (ending_)
            return;
        std::function<void()> step = std::move(steps_.front());
        steps_.pop_front();
        busy_ = true;
        lock.unlock();
        step();
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace velmora::sources
