#pragma once

// The transport under http.cpp and web_command.cpp (libcurl here, WinHTTP
// on Windows): one transfer, with
// redirects followed by hand so that each caller decides which ones count.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/common/gbk.h"
#include "velmora/common/http.h"

namespace velmora::transport {

enum class Redirects {
    None,        // a redirect answer is the answer
    KeepSecure,  // follow, except from https to http (that answer is returned)
    All,         // follow any http or https target
};

struct Transfer {
    std::string url;
    bool post = false;
    Bytes body;  // sent when non-empty, also with GET
    // Wire header lines ("Name: value", GBK bytes), in sending order.
    std::vector<std::string> headerLines;
    std::string proxy;     // host:port, or empty
    bool noProxy = false;  // with an empty proxy: ignore the environment's proxy settings
    Redirects redirects = Redirects::KeepSecure;
    const char* acceptEncoding = nullptr;  // asks for and unpacks compressed answers
    std::function<bool()> cancel;          // true ends the transfer (with the thread's scope)
};

enum class Outcome {
    Answered,
    Unreachable,  // no connection was made (bad URL, unknown host, refused)
    Failed,       // anything else: TLS, time-out, broken answer, too many redirects,
                  // an answer too large, or the caller's interruption
};

struct Answer {
    Outcome outcome = Outcome::Failed;
    Bytes body;
    Bytes head;                // the last answer's raw header block, status line first
    bool interrupted = false;  // ended by the caller's cancel or the thread's scope
};

// Each thread keeps one libcurl handle between its transfers, and with it
// open connections and TLS sessions; it is replaced when the settings or the
// trusted certificates change. Nothing of a transfer's cookies is kept.
Answer perform(const Transfer& transfer);

// The settings and the number of setHttpSettings calls so far, read together.
HttpSettings currentSettings(std::uint64_t& generation);

// Splits a header text at CR LF into wire lines: name before the first colon,
// value after it, both trimmed of ASCII and full-width spaces, converted to
// GBK. Lines without a colon or with an empty name are skipped.
void appendHeaderLines(std::vector<std::string>& lines, std::string_view headerText);

// The host of an absolute URL, lower case; empty when it has none.
std::string urlHost(std::string_view url);

// The text without leading and trailing ASCII and full-width spaces.
std::string_view trimSpaces(std::string_view s);
bool equalsNoCase(std::string_view a, std::string_view b);

// Whether the wire line is a Cookie or Authorization header: what a
// redirect to another host must not carry along.
bool carriesCredential(std::string_view line);

// Forgets the reason of this thread's last failed request; every request
// starts with it, so lastRequestFailure speaks of the newest one only.
void clearRequestFailure();

// Tells the failure log that a request to the URL's host got no answer.
void reportFailure(std::string_view url, std::string_view reason);

// The header name of a wire line.
std::string_view lineName(std::string_view line);

// Whether any wire line carries this header name (ASCII letter case ignored).
bool hasHeader(const std::vector<std::string>& lines, std::string_view name);

// Answer bytes to text: UTF-8 when "utf" starts within the first 499 bytes of
// the body or "UTF" (any case) appears in the headers, GBK otherwise.
std::string decodeBody(std::string_view body, std::string_view responseHeaders);

}  // namespace velmora::transport
