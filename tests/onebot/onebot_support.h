#pragma once

// The OneBot stand-in on a free port, a client for it, and small helpers:
// polling with a deadline, the recorded calls as JSON, base64 back to bytes.

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/onebot/onebot_client.h"
#include "velmora/tools/onebot_stub.h"

#include "eventually.h"

namespace velmora::onebot::testing {

inline constexpr const char* kToken = "s3cret-token";

using ::velmora::testing_support::eventually;

inline OneBotSettings settingsFor(std::uint16_t port, std::string token = kToken) {
    OneBotSettings s;
    s.url = "ws://127.0.0.1:" + std::to_string(port);
    s.accessToken = std::move(token);
    s.connectTimeout = std::chrono::milliseconds(3000);
    s.actionTimeout = std::chrono::milliseconds(5000);
    return s;
}

// The stand-in with two groups, one above 32 bits.
struct Stub {
    Stub() {
        stub.setGroups({{123, "一群"}, {4000000001, "三群"}});
        started = stub.start(0, kToken);
    }
    std::vector<nlohmann::json> calls(std::string_view action) const {
        std::vector<nlohmann::json> out;
        for (const std::string& line : stub.calls()) {
            auto call = nlohmann::json::parse(line);
            if (call["action"] == action)
                out.push_back(std::move(call));
        }
        return out;
    }
    tools::OneBotStub stub;
    bool started = false;
};

inline std::string base64Decode(std::string_view text) {
    const std::string digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const auto at = digits.find(c);
        if (at == std::string::npos)
            break;
        buffer = (buffer << 6) | static_cast<unsigned>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    return out;
}

}  // namespace velmora::onebot::testing
