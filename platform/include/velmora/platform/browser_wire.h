#pragma once

// The login browser across a process boundary. velmora-login-helper runs the
// real browser (and with it the browser engine) in a process of its own; the
// caller's HelperProcessBrowser sends it one request at a time over a
// socket and waits for the answer.
//
// A frame is its body's length (4 bytes, little-endian) and the body: a
// serial (4 bytes, little-endian), a kind (1 byte) and fields, each a 4-byte
// length and its bytes. An answer repeats its request's serial and kind.
// The helper speaks first: a Ready frame naming itself and the wire's
// version. Bodies are bounded both ways; a frame past its bound ends the
// conversation.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/platform/browser.h"

namespace velmora::platform::wire {

// Requests carry addresses, element ids and typed values: small.
inline constexpr std::size_t kMaxRequestBytes = 64 * 1024;
// Answers carry cookie text and the window's picture.
inline constexpr std::size_t kMaxAnswerBytes = 4u << 20;
// No message has more fields.
inline constexpr std::size_t kMaxFields = 4;

inline constexpr std::string_view kHelperName = "velmora-login-helper";
inline constexpr std::string_view kVersion = "1";

enum class Kind : std::uint8_t {
    Ready = 1,     // helper → caller: {name, version}
    Show,          // {} → {}
    SetUserAgent,  // {agent} → {}
    Navigate,      // {url} → {}
    IsLoaded,      // {} → {"1"|"0"}
    Attach,        // {"first"|"second"} → {}
    IsDisplayed,   // {id} → {"1"|"0"}
    Click,         // {id, "first"|"second"} → {"1"|"0"}
    SetValue,      // {id, text} → {"1"|"0"}
    Mouse,         // {x, y} → {"1"|"0"}
    Cookies,       // {url, "1"|"0" (HttpOnly too)} → {text}
    Picture,       // {} → {png}
    Quit,          // {} → {}; the helper then ends
};
inline constexpr std::uint8_t kLastKind = static_cast<std::uint8_t>(Kind::Quit);

struct Message {
    std::uint32_t serial = 0;
    Kind kind = Kind::Ready;
    std::vector<std::string> fields;
};

// The whole frame, length first.
std::string encode(const Message& message);
// Reads a frame's body (without its length). False for anything but one
// whole message: an unknown kind, a field running past the end, more than
// kMaxFields fields.
bool decode(std::string_view body, Message& out);

// Writes the whole frame (a broken connection is a failure, never a
// signal). False when the peer is gone.
bool writeFrame(int fd, std::string_view frame);
// Reads one frame's body, blocking. False at the end of input, on an error
// or when the frame says it is longer than `limit`.
bool readFrame(int fd, std::size_t limit, std::string& body);

// The helper's side: says Ready, then answers the requests read from `fd`
// with the browser, one at a time, until Quit, the end of input or a request
// that breaks the wire's rules. Returns after answering Quit.
void serveBrowser(int fd, Browser& browser);

}  // namespace velmora::platform::wire
