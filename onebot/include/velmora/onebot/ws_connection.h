#pragma once

// One client WebSocket connection (websocketpp on standalone Asio), on a
// network thread of its own. The handshake carries the access token as
// "Authorization: Bearer <token>". This header is also read by code built as
// C++17 (websocketpp does not build as C++20), so it keeps to that.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace velmora::onebot {

class WsConnection {
  public:
    struct Handlers {
        std::function<void(const std::string&)> onText;  // on the network thread
        std::function<void()> onClosed;                   // once, after a successful open
    };
    enum class Outcome { Open, Unauthorized, Failed };
    struct Result {
        Outcome outcome = Outcome::Failed;
        int httpStatus = 0;  // the refusing answer's status, 0 without one
        std::string reason;
    };

    WsConnection();
    ~WsConnection();  // closes
    WsConnection(const WsConnection&) = delete;
    WsConnection& operator=(const WsConnection&) = delete;

    // Closes any earlier connection, then connects and waits (real time, at
    // most timeout) for the handshake. Frames above maxFrameBytes end the
    // connection.
    Result open(const std::string& url, const std::string& token, Handlers handlers,
                std::chrono::milliseconds timeout, std::size_t maxFrameBytes);
    bool send(const std::string& text);
    bool isOpen() const;
    // Closes and waits for the network thread; onClosed is called if the
    // connection was open.
    void close();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::onebot
