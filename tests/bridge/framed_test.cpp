#include "velmora/bridge/framed.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace velmora::bridge {
namespace {

using namespace std::chrono_literals;

// Fast steps so that the 21-step limits pass in a blink.
constexpr Timing kFast{std::chrono::milliseconds(5), std::chrono::milliseconds(2000)};

// Collects events from any thread; waits for them with a deadline.
template <typename Event>
class Inbox {
  public:
    void operator()(const Event& e) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(e);
        }
        cv_.notify_all();
    }
    std::optional<Event> next(std::chrono::milliseconds within = 5s) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, within, [this] { return !events_.empty(); }))
            return std::nullopt;
        Event e = events_.front();
        events_.pop_front();
        return e;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Event> events_;
};

// Plain sockets of the test's own, on either system.
#ifdef _WIN32
using Socket = SOCKET;
using socklen_t = int;
constexpr Socket kNoSocket = INVALID_SOCKET;
void closeSocket(Socket s) {
    ::closesocket(s);
}
long writeSocket(Socket s, std::string_view bytes) {
    return ::send(s, bytes.data(), static_cast<int>(bytes.size()), 0);
}
const struct WinsockUp {
    WinsockUp() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
} winsockUp;
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void closeSocket(Socket s) {
    ::close(s);
}
long writeSocket(Socket s, std::string_view bytes) {
    return static_cast<long>(::write(s, bytes.data(), bytes.size()));
}
#endif

// A plain socket for writing raw bytes at the server.
class RawPeer {
  public:
    explicit RawPeer(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawPeer() { closeSocket(fd_); }
    bool ok() const { return ok_; }
    void write(std::string_view bytes) {
        ASSERT_EQ(writeSocket(fd_, bytes), static_cast<long>(bytes.size()));
    }

  private:
    Socket fd_ = kNoSocket;
    bool ok_ = false;
};

struct ServerFixture : ::testing::Test {
    Inbox<ServerEvent> serverEvents;  // outlives the server that fills it
    FramedServer server{kFast};
    void SetUp() override {
        server.setWorkerLimits(5, 20);
        ASSERT_TRUE(server.listen(0, std::ref(serverEvents), false));
    }
};

TEST_F(ServerFixture, ClientAndServerExchangeMessagesBothWays) {
    Inbox<ClientEvent> clientEvents;
    FramedClient client{kFast};
    ASSERT_TRUE(client.connect("127.0.0.1", server.port(), std::ref(clientEvents)));
    auto connected = serverEvents.next();
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->kind, ServerEvent::Connected);

    ASSERT_TRUE(client.send(encodeBridgeMessage("取群列表", "")));
    auto data = serverEvents.next();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->kind, ServerEvent::Data);
    EXPECT_EQ(data->client, connected->client);
    EXPECT_EQ(data->address, std::to_string(connected->client) + "#0011");
    EXPECT_EQ(splitBridgeMessage(data->data)->key, "取群列表");

    const std::string list(20000, 'j');  // three packets
    ASSERT_TRUE(server.send(data->client, list));
    ASSERT_TRUE(server.send(data->client, "second"));
    auto got = clientEvents.next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, ClientEvent::Data);
    EXPECT_EQ(got->data, list);
    EXPECT_EQ(clientEvents.next()->data, "second");

    client.close();
    auto closed = serverEvents.next();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->kind, ServerEvent::Closed);
    EXPECT_FALSE(server.send(data->client, "gone"));
    EXPECT_FALSE(client.send("after close"));
}

TEST_F(ServerFixture, SendsAreRefusedWithoutAPeerOrText) {
    Inbox<ClientEvent> clientEvents;
    FramedClient client{kFast};
    EXPECT_FALSE(client.send("not connected"));
    EXPECT_FALSE(server.send(42, "nobody"));
    ASSERT_TRUE(client.connect("127.0.0.1", server.port(), std::ref(clientEvents)));
    const auto c = serverEvents.next();
    ASSERT_TRUE(c);
    EXPECT_FALSE(server.send(c->client, ""));
    EXPECT_FALSE(client.send(""));
    EXPECT_FALSE(client.connect("127.0.0.1", server.port(), std::ref(clientEvents)));
}

TEST_F(ServerFixture, ARegistrationNoticeIsNotHandedOver) {
    RawPeer peer(server.port());
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(serverEvents.next()->kind, ServerEvent::Connected);
    peer.write(encodeMessage("0001", "hello") + encodeMessage("0011", "real"));
    const auto e = serverEvents.next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->data, "real");
}

TEST_F(ServerFixture, APartialMessageIsDroppedAfterTheIdleSteps) {
    RawPeer peer(server.port());
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(serverEvents.next()->kind, ServerEvent::Connected);
    peer.write(encodeMessage("0011", std::string(300, 'p')).substr(0, 100));
    std::this_thread::sleep_for(kFast.step * (kIdleDropSteps + 20));
    peer.write(encodeMessage("0012", "after the pause"));
    const auto e = serverEvents.next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->data, "after the pause");
}

TEST_F(ServerFixture, StoppingClosesTheClientWhichMayConnectAgainLater) {
    Inbox<ClientEvent> clientEvents;
    FramedClient client{kFast};
    ASSERT_TRUE(client.connect("127.0.0.1", server.port(), std::ref(clientEvents)));
    ASSERT_TRUE(client.send("first"));
    ASSERT_EQ(serverEvents.next()->kind, ServerEvent::Connected);
    ASSERT_EQ(serverEvents.next()->address.substr(1), "#0011");
    server.stop();
    const auto closed = clientEvents.next();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->kind, ClientEvent::Closed);
    EXPECT_FALSE(client.connected());
    EXPECT_FALSE(client.send(encodeBridgeMessage("取群列表", "")));

    Inbox<ServerEvent> againEvents;
    FramedServer again{kFast};
    ASSERT_TRUE(again.listen(0, std::ref(againEvents), true));
    ASSERT_TRUE(client.connect("127.0.0.1", again.port(), std::ref(clientEvents)));
    EXPECT_TRUE(client.send("more"));
    ASSERT_EQ(againEvents.next()->kind, ServerEvent::Connected);
    const auto e = againEvents.next();
    ASSERT_TRUE(e);
    // The client's id counter went on from the first connection.
    EXPECT_EQ(e->address.substr(e->address.find('#')), "#0012");
}

TEST_F(ServerFixture, APortInUseCannotBeOpenedAgain) {
    FramedServer second{kFast};
    EXPECT_FALSE(second.listen(
        server.port(), [](const ServerEvent&) {}, false));
    EXPECT_EQ(second.port(), 0);
}

TEST(FramedClientAlone, ConnectFailsWhenNobodyListens) {
    std::uint16_t port = 0;
    {
        FramedServer probe{kFast};
        ASSERT_TRUE(probe.listen(
            0, [](const ServerEvent&) {}, false));
        port = probe.port();
    }
    FramedClient client{kFast};
    EXPECT_FALSE(client.connect("127.0.0.1", port, [](const ClientEvent&) {}));
    EXPECT_FALSE(client.connected());
}

TEST(FramedClientAlone, ACloseUnitFromThePeerEndsTheConnection) {
    // A listening socket of our own that answers with a unit of length 0.
    const Socket listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);

    Inbox<ClientEvent> events;
    FramedClient client{kFast};
    ASSERT_TRUE(client.connect("127.0.0.1", ntohs(a.sin_port), std::ref(events)));
    const Socket peer = ::accept(listener, nullptr, nullptr);
    ASSERT_NE(peer, kNoSocket);
    const Bytes wire = encodeMessage("0006", "data") + encodeMessage("0007", "");
    ASSERT_EQ(writeSocket(peer, wire), static_cast<long>(wire.size()));
    EXPECT_EQ(events.next()->kind, ClientEvent::Data);
    const auto closed = events.next();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->kind, ClientEvent::Closed);
    EXPECT_FALSE(client.connected());
    closeSocket(peer);
    closeSocket(listener);
}

}  // namespace
}  // namespace velmora::bridge
