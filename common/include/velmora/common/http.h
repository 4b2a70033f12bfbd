#pragma once

// The HTTP client every web request of the program goes through. One call
// sends one request and waits for the whole answer; nothing is kept between
// calls (no connection, cookie store or cache). Any failure gives an empty
// result; HTTP error statuses are no failure, their bodies come back as usual.
//
// The caller's texts are UTF-8 like all text in the program; on the wire the
// header lines, the cookie text and the `body` text travel as GBK bytes, and
// answer headers are read as GBK.

#include <string>
#include <string_view>
#include <vector>

#include "velmora/common/gbk.h"

namespace velmora {

struct WebRequest {
    std::string url;   // absolute, http:// or https://
    int method = 0;    // 1 = POST, anything else = GET
    std::string body;  // sent as GBK bytes when body_bytes is empty
    Bytes body_bytes;  // sent untouched when non-empty
    // In and out: sent as the Cookie header, replaced by its merge with the
    // answer's cookies (also after a failure, which leaves it in normal form).
    std::string cookies;
    // In and out: extra header lines, CR LF separated; on return the lines
    // actually sent, defaults included.
    std::string headers;
    bool no_redirect = false;  // return a redirect answer instead of following it
    std::string proxy;         // host:port; empty: the environment's proxy settings

    // Outputs, from the last answer when redirects were followed.
    std::string location;          // the Location header's value
    std::string response_headers;  // the header lines, each ending in CR LF
};

// The answer body as text. It is read as UTF-8 (utf8_bytes_to_text) when the
// bytes "utf" start within its first 499 bytes or "UTF" in any letter case
// appears in the answer's headers, and as GBK otherwise.
std::string web_fetch_text(WebRequest& request);

// The answer body untouched.
Bytes web_fetch_bytes(WebRequest& request);

// The body of a plain GET of the address (a goods picture): empty when the
// address is empty or the request fails. An address without a scheme
// ("//host/path", as the goods search names its pictures) is fetched over http.
Bytes fetchAddressBytes(std::string_view url);

// Like web_fetch_text, but for the phone coupon pages: no proxy unless one is
// given, redirects followed also from https to http, the Cookie header sent
// last, `response_headers` the raw header block with its status line. When
// the URL has no host or the host cannot be reached, the result is empty and
// none of the caller's texts is touched.
std::string web_fetch_text_direct(WebRequest& request);

// UTF-8 bytes to text: malformed sequences become U+FFFD, then every
// character GBK cannot hold becomes "?".
std::string utf8_bytes_to_text(std::string_view bytes);

// Process-wide settings of every request. Each request reads them once when
// it starts, so they may be changed at any time from any thread.
struct HttpSettings {
    // PEM certificates trusted in addition to the system store.
    std::string extraCaFile;
    // Host mappings "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT": the request
    // connects elsewhere but keeps its URL, Host header and certificate name.
    std::vector<std::string> connectTo;
    long connectTimeoutSeconds = 60;
    long lowSpeedSeconds = 30;  // give up after this long without a byte
};

void setHttpSettings(HttpSettings settings);
HttpSettings httpSettings();

}  // namespace velmora
