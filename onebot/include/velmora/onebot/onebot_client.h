#pragma once

// The connection to a OneBot 11 host: actions with their answers matched by
// echo, group message events handed to one handler, and, while kept, a
// connection that comes back after a drop with growing pauses. In reverse
// mode the host connects to us instead: the client listens, checks the
// host's token, and serves one host connection at a time (a newer one
// replaces the older); frames take the same bounded way in either mode. The state is
// reported in words for a label, and each change of it once in the log
// (retries that change nothing stay quiet). The access token is never logged.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "velmora/common/clock.h"
#include "velmora/onebot/protocol.h"
#include "velmora/onebot/ws_connection.h"
#include "velmora/onebot/ws_server.h"

namespace velmora::onebot {

// The words the state label shows.
inline constexpr std::string_view kStateOff = "未连接";
inline constexpr std::string_view kStateConnecting = "正在连接";
inline constexpr std::string_view kStateConnected = "已连接";
inline constexpr std::string_view kStateRefused = "令牌错误";
inline constexpr std::string_view kStateFailed = "连接失败";

// The connection's state as the status reports it.
enum class ConnectionState { Disconnected, Connecting, Connected, Unauthorized };
// "disconnected", "connecting", "connected", "unauthorized".
std::string_view stateName(ConnectionState state);

// Who connects: we to the host (forward), the host to us (reverse), or no
// host at all (off: forward without an address, reverse without one to
// listen on).
enum class Mode { Off, Forward, Reverse };
// "off", "forward", "reverse".
std::string_view modeName(Mode mode);

struct OneBotSettings {
    Mode mode = Mode::Forward;
    std::string url;  // forward: ws://host:port
    std::string listen;  // reverse: IP address ":" port
    std::string accessToken;
    Milliseconds connectTimeout{5000};
    Milliseconds actionTimeout{15000};
    Milliseconds firstRetry{1000};
    Milliseconds longestRetry{60000};
};

struct CallResult {
    bool ok = false;
    ActionAnswer answer;
    std::string error;  // why, in the host's words or ours
};

class OneBotClient {
  public:
    using MessageHandler = std::function<void(const GroupMessage&)>;
    using StateHandler = std::function<void(std::string_view state)>;
    using LogHandler = std::function<void(std::string_view line)>;

    // The clock paces the reconnects.
    OneBotClient(OneBotSettings settings, Clock& clock);
    ~OneBotClient();  // ends the keeper and closes
    OneBotClient(const OneBotClient&) = delete;
    OneBotClient& operator=(const OneBotClient&) = delete;

    // They run on the connection's threads, one call at a time; once a
    // setter returns, the handler it replaced is no longer running.
    void setMessageHandler(MessageHandler handler);
    void setStateHandler(StateHandler handler);
    // Log lines: each change of the connection's state, and each frame
    // refused for its size or nesting.
    void setLogHandler(LogHandler handler);

    Mode mode() const;
    bool configured() const { return mode() != Mode::Off; }
    const std::string& url() const { return settings_.url; }
    // Reverse mode: the port listened on, 0 before listening.
    std::uint16_t listeningPort() const { return server_.port(); }

    // Reverse mode: starts listening, so that the host can connect before
    // the first action (the program does this at its start). Forward mode:
    // nothing.
    void begin();

    // Keeps the connection up on a thread of its own, reconnecting after a
    // failure or a drop with pauses from firstRetry doubling up to
    // longestRetry. Does not wait for the connect. Reverse mode: listens.
    void keep();
    // Ends keeping without waiting; the connection stays for the actions.
    void release();
    bool keeping() const { return keeping_; }

    // Connects unless connected (one attempt). False when it failed.
    // Reverse mode: listens, and true while a host is connected.
    bool ensureConnected();
    bool connected() const;
    ConnectionState state() const { return state_; }

    // Sends the action and waits for its answer, at most the action timeout
    // (real time, like any request), less when the control's end request or
    // a dropped connection cuts it short.
    CallResult call(std::string_view action, std::string_view paramsJson,
                    const WaitControl* control = nullptr);

  private:
    struct Pending {
        std::optional<ActionAnswer> answer;
        bool abandoned = false;
    };
    bool connectOnce();
    void onText(const std::string& text);
    void onClosed();
    // The label's word, the state, and a log line when the settled state
    // (connected, disconnected, unauthorized) differs from the last one
    // logged. detail says why, for the log.
    void setState(ConnectionState state, std::string_view detail = {});
    void log(std::string_view line);
    void keeperLoop();
    bool listenOnce();
    void onServerEvent(WsServer::Event event, const std::string& peer);
    std::string where() const;
    bool sendText(const std::string& text);

    OneBotSettings settings_;
    Clock& clock_;
    std::mutex handlerMutex_;
    MessageHandler onMessage_;
    StateHandler onState_;
    LogHandler onLog_;
    std::atomic<ConnectionState> state_{ConnectionState::Disconnected};
    // The settled state last logged; Connecting while none was.
    ConnectionState logged_ = ConnectionState::Connecting;

    std::mutex connectMutex_;  // one connect (or start of listening) at a time
    WsConnection connection_;
    WsServer server_;
    bool listenFailed_ = false;  // logged once
    bool refusalLogged_ = false;  // while a host is connected

    std::mutex mutex_;  // pending_, nextEcho_, dropped_
    std::condition_variable changed_;
    std::map<std::string, Pending> pending_;
    std::uint64_t nextEcho_ = 1;
    std::uint64_t drops_ = 0;

    std::atomic<bool> keeping_{false};
    WaitControl keeperControl_;
    std::thread keeper_;
};

}  // namespace velmora::onebot
