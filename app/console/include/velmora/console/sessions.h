#pragma once

// The web console's sign-in state: the session table behind the session
// cookie, and the limit on wrong tokens per client address. Neither knows
// HTTP; the console's routes use them. Times come from the injectable clock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/common/clock.h"

namespace velmora::console {

// A session ends after this long unused, and after kSessionLongest whatever.
inline constexpr std::chrono::hours kSessionIdle{12};
inline constexpr std::chrono::hours kSessionLongest{24 * 7};
// Sessions kept at once; signing in beyond it ends the least recently used.
inline constexpr std::size_t kMaxSessions = 64;
// Sign-in tries with a wrong token per client address and minute.
inline constexpr int kSignInTriesPerMinute = 5;
// Client addresses whose tries are remembered at once.
inline constexpr std::size_t kMaxTrackedAddresses = 4096;

// Equal texts, compared in time independent of where they differ.
bool sameSecret(std::string_view a, std::string_view b);

class Sessions {
  public:
    explicit Sessions(const Clock& clock, std::size_t capacity = kMaxSessions);

    struct Issued {
        std::string id;    // goes into the cookie only
        std::string csrf;  // goes to the page, sent back in a header
    };
    // A new session; nullopt when no random secret could be made.
    std::optional<Issued> open();
    // The CSRF token of the live session the id names (its idle time starts
    // anew); nullopt for an unknown or expired one.
    std::optional<std::string> find(std::string_view id);
    void close(std::string_view id);
    std::size_t size() const;

  private:
    struct Entry {
        std::string csrf;
        TimePoint created;
        TimePoint lastUsed;
    };
    // Sessions are looked up by a digest of the id, so that the lookup's
    // timing says nothing about the ids kept.
    static std::string key(std::string_view id);
    void dropExpiredLocked(TimePoint now);

    const Clock& clock_;
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

// At most kSignInTriesPerMinute wrong tokens a minute from one address;
// further tries are refused until the oldest is a minute old.
class SignInLimiter {
  public:
    explicit SignInLimiter(const Clock& clock, int perMinute = kSignInTriesPerMinute,
                           std::size_t maxAddresses = kMaxTrackedAddresses);
    // True while the address may try again.
    bool allowed(const std::string& address);
    void failed(const std::string& address);

  private:
    void forgetOldLocked(TimePoint now);

    const Clock& clock_;
    const int perMinute_;
    const std::size_t maxAddresses_;
    std::mutex mutex_;
    std::map<std::string, std::deque<TimePoint>> tries_;
};

}  // namespace velmora::console
