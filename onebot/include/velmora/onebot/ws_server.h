#pragma once

// The server side of the reverse OneBot connection (websocketpp on
// standalone Asio): the host connects to us. Each handshake's access token,
// from "Authorization: Bearer <token>" or the query parameter access_token,
// is compared with ours in constant time; a wrong or missing one gets 401.
// One host connection is served at a time: a newer one replaces the older.
// Everything runs on one network thread of its own. This header is also
// read by code built as C++17 (websocketpp does not build as C++20).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velmora::onebot {

// True when the given token equals the expected one; the time taken does
// not depend on where they differ.
bool sameToken(const std::string& given, const std::string& expected);

// The token a handshake carries: the Authorization header's bearer token,
// else the (percent-decoded) query parameter access_token; empty for none.
std::string handshakeToken(const std::string& authorization, const std::string& query);

class WsServer {
  public:
    enum class Event {
        Opened,    // a host connected (no other was)
        Replaced,  // a host connected and the older connection was closed
        Closed,    // the host's connection ended
        Refused,   // a handshake with a wrong or missing token got 401
    };
    struct Handlers {
        std::function<void(const std::string&)> onText;  // from the current host
        std::function<void(Event, const std::string& peer)> onEvent;
    };

    WsServer();
    ~WsServer();  // stops
    WsServer(const WsServer&) = delete;
    WsServer& operator=(const WsServer&) = delete;

    // Listens on host (an IP address) and port (0 picks one). An empty token
    // lets every host in. Frames above maxFrameBytes end that connection.
    // False, with the reason, when it cannot listen.
    bool listen(const std::string& host, std::uint16_t port, const std::string& token,
                Handlers handlers, std::size_t maxFrameBytes, std::string& why);
    bool listening() const;
    std::uint16_t port() const;  // the bound port, 0 when not listening

    // To the current host; false without one.
    bool send(const std::string& text);
    bool isOpen() const;  // a host is connected
    // Closes the listener and the connection and ends the network thread.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::onebot
