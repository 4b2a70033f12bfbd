#pragma once

// The HTTP client every web request of the program goes through. One call
// sends one request and waits for the whole answer. Between the calls of one
// thread only the connections are kept (open keep-alive connections, TLS
// sessions, name lookups), and only while the settings and the trusted
// certificates stay as they were; no cookie store or cache: the caller's
// cookie text is the only cookie source. Any failure gives an empty result;
// HTTP error statuses are no failure, their bodies come back as usual.
//
// The caller's texts are UTF-8 like all text in the program; on the wire the
// header lines, the cookie text and the `body` text travel as GBK bytes, and
// answer headers are read as GBK.

#include <cstddef>
#include <functional>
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
    // Asked at least once a second while the request runs; true ends it as a
    // failed request. Empty: only the thread's RequestInterruption counts.
    std::function<bool()> cancel;

    // Outputs, from the last answer when redirects were followed.
    std::string location;          // the Location header's value
    std::string response_headers;  // the header lines, each ending in CR LF
};

// Redirects that leave the original host (name or port) go there without
// the Cookie and Authorization headers: the session belongs to its own host.
//
// Every request is bounded: HttpSettings' time limits, and an answer larger
// than maxBodyBytes (after unpacking) is a failed request. A request that
// gets no answer tells the failure log the host and the reason.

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
// it starts, so they may be changed at any time from any thread. Setting them
// drops every thread's kept connections and TLS sessions at its next request,
// so a changed set of trusted certificates is checked on a fresh handshake.
struct HttpSettings {
    // PEM certificates trusted in addition to the system store.
    std::string extraCaFile;
    // Host mappings "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT": the request
    // connects elsewhere but keeps its URL, Host header and certificate name.
    std::vector<std::string> connectTo;
    long connectTimeoutSeconds = 60;
    long lowSpeedSeconds = 30;                         // give up after this long without a byte
    long requestTimeoutSeconds = 120;                  // the whole request, redirects included
    std::size_t maxBodyBytes = std::size_t{32} << 20;  // an answer's body, unpacked
};

void setHttpSettings(HttpSettings settings);
HttpSettings httpSettings();

// While an object of this class lives, every request made on its thread also
// ends early, as a failed request, once the predicate answers true; it is
// asked at least once a second. A worker ties its halt and end requests to
// its web requests this way without handing them down every call. Scopes
// nest; the innermost one counts. Not for sharing between threads.
class RequestInterruption {
  public:
    explicit RequestInterruption(std::function<bool()> interrupted);
    ~RequestInterruption();
    RequestInterruption(const RequestInterruption&) = delete;
    RequestInterruption& operator=(const RequestInterruption&) = delete;

    // Whether a request of this thread ended because of the predicate since
    // the scope began or since the last clearFired().
    bool fired() const { return fired_; }
    void clearFired() { fired_ = false; }

  private:
    friend bool interruptCurrentRequest();
    std::function<bool()> interrupted_;
    RequestInterruption* outer_;
    mutable bool fired_ = false;  // set through the thread's pointer, also on a const scope
};

// Asks the thread's innermost RequestInterruption; false without one. Marks
// the scope as fired when it answers true.
bool interruptCurrentRequest();

// Where the client tells of a request that got no answer: one line naming
// the host and the reason ("网络请求失败：HOST，连接超时"). A request ended
// by its caller is not told. Installed for the life of the object, the
// previous one restored after; the line goes nowhere without one.
class HttpFailureLog {
  public:
    explicit HttpFailureLog(std::function<void(std::string_view)> sink);
    ~HttpFailureLog();
    HttpFailureLog(const HttpFailureLog&) = delete;
    HttpFailureLog& operator=(const HttpFailureLog&) = delete;

  private:
    std::function<void(std::string_view)> previous_;
};

// What went wrong with this thread's last request, in the failure log's
// words ("回应过大", "连接超时", "服务器错误502"); empty when it was answered
// without fault or ended by its caller. Lets a caller name the reason, not
// only that nothing came.
std::string lastRequestFailure();

// Sends one line to the installed failure log.
void logHttpFailure(std::string_view line);

}  // namespace velmora
