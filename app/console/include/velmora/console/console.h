#pragma once

// The web console of velmora-service: the pages at "/" (HTML, CSS and
// JavaScript built into the program, Chart.js read from the system's
// libjs-chart.js), the sign-in that turns the service token into a session
// cookie, and the /api endpoints the pages need beyond the service's own
// (the monitor, the goods sources, the schedule, the statistics). It mounts
// on the service's server beside ServiceApi and admits the pages' /api
// requests through ServiceApi's admitter.
//
// Safety: the cookie is HttpOnly and SameSite=Strict; every state-changing
// request of a session carries its CSRF token in a header and an Origin that
// names the Host it was sent to; wrong tokens at the sign-in are limited per
// client address. Neither the token nor a session id is ever logged.
//
// Threads: like ServiceApi, the server's threads only read thread-safe state;
// whatever acts is posted to the core's thread and waited for.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/console/sessions.h"
#include "velmora/core/core.h"
#include "velmora/service_api/service_api.h"

namespace velmora::console {

inline constexpr std::string_view kSessionCookie = "velmora_session";
inline constexpr std::string_view kCsrfHeader = "X-CSRF-Token";
// Chart.js of libjs-chart.js; served at /assets/chart.js.
inline constexpr std::string_view kChartScript = "/usr/share/javascript/chart.js/chart.min.js";
inline constexpr std::size_t kMaxChartScriptBytes = std::size_t{4} << 20;

// The value of one cookie of a Cookie header; empty when absent.
std::string cookieValue(std::string_view cookieHeader, std::string_view name);
// True when the Origin header names the Host the request was sent to (over
// http, or https behind a proxy that ends TLS).
bool sameOrigin(std::string_view origin, std::string_view host);
// The Set-Cookie value of a new session (and of a closed one: empty id).
std::string sessionCookie(std::string_view id);

// The next start of the daily sending window after `now` when the schedule
// is on ("" is midnight): "YYYY-MM-DD HH:MM" local; empty when it is off.
std::string nextScheduledStart(bool scheduleOn, std::string_view startText, TimePoint now);

class Console {
  public:
    // The core outlives the console; the token is the service's.
    Console(Core& core, std::string token, std::filesystem::path chartScript =
                                                std::filesystem::path(kChartScript));

    // For ServiceApi::mount: a live session's GET passes; its POST, PUT and
    // DELETE pass with a same-origin Origin and its CSRF token.
    service::ServiceApi::Admitter admitter();

    // The pages, their assets, the sign-in and the console's /api endpoints.
    void mount(httplib::Server& server);

    Sessions& sessions() { return sessions_; }

  private:
    struct Answer {
        int status = 200;
        std::string json;
    };
    // A session's request: nullopt when it passes, else the refusal.
    std::optional<Answer> refuseSession(const httplib::Request& request, bool changesState);
    std::optional<Answer> onLoop(std::function<Answer()> work);

    Answer signIn(const httplib::Request& request, httplib::Response& response);
    Answer schedule();
    Answer monitorState();
    Answer monitorAction(std::string_view what);
    Answer monitorSettings(const httplib::Request& request);
    Answer monitorRows(const httplib::Request& request);
    Answer sourcesState();
    Answer startSource(std::string_view which, const httplib::Request& request);
    Answer transfer(std::string_view which);
    Answer stats();
    bool chartScript(std::string& bytes);

    Core& core_;
    const std::string token_;
    const std::filesystem::path chartScriptFile_;
    Sessions sessions_;
    SignInLimiter limiter_;
};

}  // namespace velmora::console
