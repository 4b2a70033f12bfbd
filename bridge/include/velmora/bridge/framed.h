#pragma once

// The framed-message layer over TCP: FramedServer (the plug-in listens) and
// FramedClient (the main program and the push-follow client connect). Each
// runs its own threads and calls back into the application; the bytes on
// the wire are those of codec.h. Asio stays inside the implementation.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "velmora/bridge/codec.h"

namespace velmora::bridge {

// The waits of the layer: the receiver drops a partial message after
// kIdleDropSteps steps without a byte, the sender gives up the rest of a
// message after kSendGiveUpSteps steps without progress. One second in the
// programs; tests shorten it.
struct Timing {
    std::chrono::milliseconds step{1000};
    std::chrono::milliseconds connectTimeout{5000};
};

struct ServerEvent {
    enum Kind { Connected = 0, Closed = 1, Data = 2 };
    int kind = Connected;
    std::uint64_t client = 0;
    Bytes data;           // Data: the framed message's data
    std::string address;  // Data: client number, "#", message id
};

class FramedServer {
  public:
    using Handler = std::function<void(const ServerEvent&)>;

    explicit FramedServer(Timing timing = {});
    ~FramedServer();  // stops
    FramedServer(const FramedServer&) = delete;
    FramedServer& operator=(const FramedServer&) = delete;

    // Threads that deliver events: min start with the server, more are added
    // while all are busy, up to max.
    void setWorkerLimits(int minWorkers, int maxWorkers);

    // Listens on 127.0.0.1 only, backlog 10; port 0 picks a free one. False
    // when the port cannot be opened or the server listens already. With
    // serialiseEvents false, the handler may run on several workers at once.
    // The handler must not call stop().
    bool listen(std::uint16_t port, Handler handler, bool serialiseEvents);
    std::uint16_t port() const;  // the bound port, 0 when not listening

    // Closes the listening socket and every connection, waits for handlers
    // still running and ends the threads. Events not yet delivered are
    // dropped. Safe to call more than once.
    void stop();

    // Frames and queues the data for that client. False when the data is
    // empty or no such client is connected.
    bool send(std::uint64_t client, std::string_view data);

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

struct ClientEvent {
    enum Kind { Gone = -1, Closed = 0, Data = 1 };
    int kind = Closed;
    Bytes data;  // Data only
};

class FramedClient {
  public:
    using Handler = std::function<void(const ClientEvent&)>;

    explicit FramedClient(Timing timing = {});
    ~FramedClient();  // closes
    FramedClient(const FramedClient&) = delete;
    FramedClient& operator=(const FramedClient&) = delete;

    // Resolves the host and connects within the connect timeout, then starts
    // the connection's network thread (receiving and sending) and its
    // dispatch thread, which calls the handler one event at a time. False
    // when the connection fails or the client is connected already. A client
    // that was closed may connect again; its id counter goes on.
    bool connect(const std::string& host, std::uint16_t port, Handler handler);

    // Queues the data and returns true; false without sending when not
    // connected, shut down, or the data is empty (an empty unit would tell
    // the peer to close).
    bool send(std::string_view data);

    bool connected() const;

    // Shuts the connection; events not yet delivered are dropped. From the
    // handler itself it only shuts: the threads end on their own.
    void close();

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace velmora::bridge
