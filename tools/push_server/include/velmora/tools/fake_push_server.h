#pragma once

// A stand-in for the vendor's push server on the framed-message layer. It
// answers "人数：" with the count it is given, remembers which clients said
// "Y：" (want pushes) or "N：", pushes offers as "文案：" + text to those that
// want them, and keeps every message it received, in order, as UTF-8 text.
// It listens on the loopback interface only.

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/bridge/framed.h"

namespace velmora::tools {

class FakePushServer {
  public:
    explicit FakePushServer(bridge::Timing timing = {});
    ~FakePushServer();
    FakePushServer(const FakePushServer&) = delete;
    FakePushServer& operator=(const FakePushServer&) = delete;

    // Port 0 picks a free one. False when the port cannot be opened.
    bool start(std::uint16_t port = 0);
    // Closes the port and every connection.
    void stop();
    std::uint16_t port() const { return port_; }

    void setCount(std::string count);
    // Pushes the offer to every client that wants pushes; how many it reached.
    int push(std::string_view offer);
    // Sends a message as it is (UTF-8, sent as GBK) to every client.
    void sendToAll(std::string_view message);

    std::vector<std::string> received() const;
    std::size_t wantingClients() const;

  private:
    void handle(const bridge::ServerEvent& event);

    bridge::Timing timing_;
    mutable std::mutex mutex_;
    std::string count_ = "1";
    std::set<std::uint64_t> clients_;
    std::set<std::uint64_t> wanting_;
    std::vector<std::string> received_;
    std::uint16_t port_ = 0;
    bridge::FramedServer server_;  // last: stopped first
};

}  // namespace velmora::tools
