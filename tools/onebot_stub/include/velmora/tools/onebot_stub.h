#pragma once

// A OneBot 11 host as a stand-in: a WebSocket server on 127.0.0.1 that
// refuses a handshake without the right access token (401), answers
// get_group_list and send_group_msg, records every call, and sends group
// message events to every connected client. In reverse mode it connects to
// the robot program instead (token as "Authorization: Bearer") and does the
// same over that one connection. Also read by C++17 code.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmora::tools {

class OneBotStub {
  public:
    struct Group {
        std::int64_t id = 0;
        std::string name;
    };

    OneBotStub();
    ~OneBotStub();  // stops
    OneBotStub(const OneBotStub&) = delete;
    OneBotStub& operator=(const OneBotStub&) = delete;

    // Port 0 takes a free one. An empty token lets every client in.
    bool start(std::uint16_t port, const std::string& token);
    // Reverse mode: connects to the robot program's ws:// address instead of
    // listening. The handshake's HTTP status: 101 when open, 401 when the
    // token was refused, 0 when there was no answer.
    int connect(const std::string& url, const std::string& token);
    bool connected() const;  // reverse mode: the connection is open
    void stop();  // closes every connection
    std::uint16_t port() const;

    void setGroups(std::vector<Group> groups);
    // Each call as one JSON line {"action":..., "params":...}; also appended
    // to the file, when one is given (the whole file written anew each time).
    void setRecordFile(const std::string& path);
    std::vector<std::string> calls() const;
    // Handshakes refused for a wrong token so far.
    int refusals() const;
    int connections() const;  // open connections, in either mode

    // Sends a group message event to every client. The object's missing
    // fields are filled in (post_type, message_type, time, self_id ...).
    // The number of clients reached.
    int emitGroupMessage(const std::string& eventJson);
    // Sends the text as one frame, unchanged, to every client (a hostile
    // host's frames). The number of clients reached.
    int emitRaw(const std::string& frame);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::tools
