#include "velmora/onebot/onebot_client.h"

#include <charconv>

namespace velmora::onebot {

std::string_view modeName(Mode mode) {
    switch (mode) {
        case Mode::Off:
            return "off";
        case Mode::Forward:
            return "forward";
        case Mode::Reverse:
            return "reverse";
    }
    return "off";
}

std::string_view stateName(ConnectionState state) {
    switch (state) {
        case ConnectionState::Disconnected:
            return "disconnected";
        case ConnectionState::Connecting:
            return "connecting";
        case ConnectionState::Connected:
            return "connected";
        case ConnectionState::Unauthorized:
            return "unauthorized";
    }
    return "disconnected";
}

OneBotClient::OneBotClient(OneBotSettings settings, Clock& clock)
    : settings_(std::move(settings)), clock_(clock) {}

OneBotClient::~OneBotClient() {
    release();
    if (keeper_.joinable())
        keeper_.join();
    connection_.close();
    server_.stop();
}

Mode OneBotClient::mode() const {
    if (settings_.mode == Mode::Forward && !settings_.url.empty())
        return Mode::Forward;
    if (settings_.mode == Mode::Reverse && !settings_.listen.empty())
        return Mode::Reverse;
    return Mode::Off;
}

bool OneBotClient::connected() const {
    return mode() == Mode::Reverse ? server_.isOpen() : connection_.isOpen();
}

std::string OneBotClient::where() const {
    switch (mode()) {
        case Mode::Forward:
            return settings_.url;
        case Mode::Reverse:
            return "反向 ws://" + settings_.listen;
        case Mode::Off:
            break;
    }
    return "（未配置地址）";
}

bool OneBotClient::sendText(const std::string& text) {
    return mode() == Mode::Reverse ? server_.send(text) : connection_.send(text);
}

void OneBotClient::begin() {
    if (mode() == Mode::Reverse)
        listenOnce();
}

namespace {

// Splits "address:port"; an IPv6 address is given in brackets.
bool splitListen(const std::string& listen, std::string& host, std::uint16_t& port) {
    const auto colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    host = listen.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string digits = listen.substr(colon + 1);
    unsigned value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        value > 65535)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

bool OneBotClient::listenOnce() {
    std::lock_guard lock(connectMutex_);
    if (server_.listening())
        return server_.isOpen();
    std::string host;
    std::uint16_t port = 0;
    std::string why = "监听地址无效";
    WsServer::Handlers handlers;
    handlers.onText = [this](const std::string& text) { onText(text); };
    handlers.onEvent = [this](WsServer::Event event, const std::string& peer) {
        onServerEvent(event, peer);
    };
    if (splitListen(settings_.listen, host, port) &&
        server_.listen(host, port, settings_.accessToken, std::move(handlers), kMaxFrameBytes,
                       why)) {
        listenFailed_ = false;
        log("OneBot等待主机连接：" + where());
        if (settings_.accessToken.empty())
            log("OneBot未设置access_token：任何能连到" + settings_.listen + "的程序都可接入");
        return false;
    }
    if (!listenFailed_) {
        listenFailed_ = true;
        log("OneBot无法监听" + settings_.listen + "：" + why);
    }
    setState(ConnectionState::Disconnected);
    return false;
}

void OneBotClient::onServerEvent(WsServer::Event event, const std::string& peer) {
    switch (event) {
        case WsServer::Event::Opened:
            refusalLogged_ = false;
            setState(ConnectionState::Connected, "主机 " + peer);
            return;
        case WsServer::Event::Replaced:
            refusalLogged_ = false;
            log("OneBot主机的新连接取代了旧连接：" + peer);
            {
                // Actions waiting on the older connection end now.
                std::lock_guard lock(mutex_);
                ++drops_;
                changed_.notify_all();
            }
            setState(ConnectionState::Connected, "主机 " + peer);
            return;
        case WsServer::Event::Closed:
            onClosed();
            return;
        case WsServer::Event::Refused:
            if (!server_.isOpen()) {
                setState(ConnectionState::Unauthorized, "主机 " + peer);
            } else if (!refusalLogged_) {
                // The host in service stays; the stranger is named once.
                refusalLogged_ = true;
                log("OneBot拒绝了令牌错误的连接（401）：" + peer);
            }
            return;
    }
}

void OneBotClient::setMessageHandler(MessageHandler handler) {
    std::lock_guard lock(handlerMutex_);
    onMessage_ = std::move(handler);
}

void OneBotClient::setStateHandler(StateHandler handler) {
    std::lock_guard lock(handlerMutex_);
    onState_ = std::move(handler);
}

void OneBotClient::setLogHandler(LogHandler handler) {
    std::lock_guard lock(handlerMutex_);
    onLog_ = std::move(handler);
}

void OneBotClient::log(std::string_view line) {
    std::lock_guard lock(handlerMutex_);
    if (onLog_)
        onLog_(line);
}

void OneBotClient::setState(ConnectionState state, std::string_view detail) {
    state_ = state;
    std::string_view word = kStateConnecting;
    std::string line;
    const std::string at = where();
    std::lock_guard lock(handlerMutex_);
    switch (state) {
        case ConnectionState::Connecting:
            break;
        case ConnectionState::Connected:
            word = kStateConnected;
            line = "OneBot已连接：" + at;
            break;
        case ConnectionState::Unauthorized:
            word = kStateRefused;
            line = settings_.mode == Mode::Reverse ? "OneBot拒绝了令牌错误的连接（401）：" + at
                                                   : "OneBot主机拒绝了访问令牌：" + at;
            break;
        case ConnectionState::Disconnected:
            word = kStateFailed;
            line = (logged_ == ConnectionState::Connected ? "OneBot连接已断开："
                                                          : "OneBot连接失败：") +
                   at;
            break;
    }
    if (!detail.empty() && !line.empty())
        line += "（" + std::string(detail) + "）";
    if (state != ConnectionState::Connecting && state != logged_) {
        logged_ = state;
        if (onLog_)
            onLog_(line);
    }
    if (onState_)
        onState_(word);
}

bool OneBotClient::connectOnce() {
    if (settings_.mode == Mode::Reverse)
        return listenOnce();
    std::lock_guard lock(connectMutex_);
    if (connection_.isOpen())
        return true;
    if (settings_.url.empty()) {
        setState(ConnectionState::Disconnected, "未配置地址");
        return false;
    }
    setState(ConnectionState::Connecting);
    WsConnection::Handlers handlers;
    handlers.onText = [this](const std::string& text) { onText(text); };
    handlers.onClosed = [this] { onClosed(); };
    const WsConnection::Result r =
        connection_.open(settings_.url, settings_.accessToken, std::move(handlers),
                         settings_.connectTimeout, kMaxFrameBytes);
    switch (r.outcome) {
        case WsConnection::Outcome::Open:
            setState(ConnectionState::Connected);
            return true;
        case WsConnection::Outcome::Unauthorized:
            setState(ConnectionState::Unauthorized, "HTTP " + std::to_string(r.httpStatus));
            return false;
        case WsConnection::Outcome::Failed:
            break;
    }
    setState(ConnectionState::Disconnected, r.reason);
    return false;
}

bool OneBotClient::ensureConnected() {
    return connectOnce();
}

void OneBotClient::onText(const std::string& text) {
    Incoming in = decodeIncoming(text);
    if (in.kind == Incoming::OverLimit) {
        // Dropped unread; the connection goes on.
        log("OneBot消息过大或嵌套过深，已丢弃（" + std::to_string(text.size()) + "字节）");
        return;
    }
    if (in.kind == Incoming::Answer) {
        std::lock_guard lock(mutex_);
        const auto it = pending_.find(in.answer.echo);
        if (it != pending_.end() && !it->second.abandoned) {
            it->second.answer = std::move(in.answer);
            changed_.notify_all();
        }
        return;
    }
    if (in.kind != Incoming::GroupMessageEvent)
        return;
    std::lock_guard lock(handlerMutex_);
    if (onMessage_)
        onMessage_(in.message);
}

void OneBotClient::onClosed() {
    {
        std::lock_guard lock(mutex_);
        ++drops_;
        changed_.notify_all();
    }
    setState(ConnectionState::Disconnected);
}

CallResult OneBotClient::call(std::string_view action, std::string_view paramsJson,
                              const WaitControl* control) {
    CallResult result;
    if (control != nullptr && control->endRequested()) {
        result.error = "已中止";
        return result;
    }
    if (!connectOnce()) {
        switch (mode()) {
            case Mode::Off:
                result.error = "未配置OneBot地址";
                break;
            case Mode::Forward:
                result.error = "无法连接" + settings_.url;
                break;
            case Mode::Reverse:
                result.error = "OneBot主机未连接";
                break;
        }
        return result;
    }
    std::string echo;
    std::uint64_t dropsBefore = 0;
    {
        std::lock_guard lock(mutex_);
        echo = "velmora-" + std::to_string(nextEcho_++);
        pending_[echo];
        dropsBefore = drops_;
    }
    const auto forget = [this, &echo] {
        std::lock_guard lock(mutex_);
        pending_.erase(echo);
    };
    if (!sendText(encodeAction(action, paramsJson, echo))) {
        forget();
        result.error = "发送失败";
        return result;
    }
    const auto until = std::chrono::steady_clock::now() + settings_.actionTimeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        Pending& p = pending_[echo];
        if (p.answer) {
            result.answer = std::move(*p.answer);
            pending_.erase(echo);
            result.ok = result.answer.ok();
            if (!result.ok)
                result.error = describeFailure(result.answer);
            return result;
        }
        if (drops_ != dropsBefore) {
            result.error = "连接已断开";
            break;
        }
        if (control != nullptr && control->endRequested()) {
            result.error = "已中止";
            break;
        }
        if (std::chrono::steady_clock::now() >= until) {
            result.error = "等待应答超时";
            break;
        }
        // Short slices, so that an end request is seen within 50 ms.
        changed_.wait_for(lock, std::chrono::milliseconds(50));
    }
    pending_.erase(echo);
    return result;
}

void OneBotClient::keep() {
    if (settings_.mode == Mode::Reverse) {
        // The host comes back by itself; listening is all there is to keep.
        keeping_ = true;
        listenOnce();
        return;
    }
    if (keeping_.exchange(true))
        return;
    // An earlier keeper may still be winding up (inside a connect attempt).
    if (keeper_.joinable())
        keeper_.join();
    keeperControl_.reset();
    keeper_ = std::thread([this] { keeperLoop(); });
}

void OneBotClient::release() {
    if (!keeping_.exchange(false))
        return;
    keeperControl_.requestEnd();
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

void OneBotClient::keeperLoop() {
    Milliseconds pause = settings_.firstRetry;
    while (!keeperControl_.endRequested()) {
        std::uint64_t drops = 0;
        {
            std::lock_guard lock(mutex_);
            drops = drops_;
        }
        if (connectOnce()) {
            pause = settings_.firstRetry;
            // Connected: nothing to do until the connection drops or keeping ends.
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return drops_ != drops || keeperControl_.endRequested(); });
            continue;
        }
        if (clock_.sleepFor(pause, &keeperControl_) == WaitResult::Ended)
            break;
        pause = std::min(pause * 2, settings_.longestRetry);
    }
}

}  // namespace velmora::onebot
