#include "velmora/console/sessions.h"

#include "velmora/service_api/service_api.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <iterator>

namespace velmora::console {

namespace {

constexpr std::chrono::minutes kTryWindow{1};

}  // namespace

bool sameSecret(std::string_view a, std::string_view b) {
    // Every secret here has the same length: the length is no secret.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Sessions::Sessions(const Clock& clock, std::size_t capacity)
    : clock_(clock), capacity_(std::max<std::size_t>(capacity, 1)) {}

std::string Sessions::key(std::string_view id) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(id.data()), id.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

void Sessions::dropExpiredLocked(TimePoint now) {
    std::erase_if(entries_, [&](const auto& item) {
        const Entry& e = item.second;
        return now - e.lastUsed >= kSessionIdle || now - e.created >= kSessionLongest;
    });
}

std::optional<Sessions::Issued> Sessions::open() {
    Issued issued{service::randomSecret(), service::randomSecret()};
    if (issued.id.empty() || issued.csrf.empty())
        return std::nullopt;
    const TimePoint now = clock_.now();
    std::lock_guard lock(mutex_);
    dropExpiredLocked(now);
    while (entries_.size() >= capacity_) {
        const auto oldest = std::min_element(
            entries_.begin(), entries_.end(),
            [](const auto& a, const auto& b) { return a.second.lastUsed < b.second.lastUsed; });
        entries_.erase(oldest);
    }
    entries_[key(issued.id)] = Entry{issued.csrf, now, now};
    return issued;
}

std::optional<std::string> Sessions::find(std::string_view id) {
    if (id.empty())
        return std::nullopt;
    const TimePoint now = clock_.now();
    std::lock_guard lock(mutex_);
    dropExpiredLocked(now);
    const auto found = entries_.find(key(id));
    if (found == entries_.end())
        return std::nullopt;
    found->second.lastUsed = now;
    return found->second.csrf;
}

void Sessions::close(std::string_view id) {
    std::lock_guard lock(mutex_);
    entries_.erase(key(id));
}

std::size_t Sessions::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

SignInLimiter::SignInLimiter(const Clock& clock, int perMinute, std::size_t maxAddresses)
    : clock_(clock), perMinute_(perMinute), maxAddresses_(std::max<std::size_t>(maxAddresses, 1)) {}

void SignInLimiter::forgetOldLocked(TimePoint now) {
    for (auto it = tries_.begin(); it != tries_.end();) {
        std::deque<TimePoint>& times = it->second;
        while (!times.empty() && now - times.front() >= kTryWindow)
            times.pop_front();
        it = times.empty() ? tries_.erase(it) : std::next(it);
    }
}

bool SignInLimiter::allowed(const std::string& address) {
    const TimePoint now = clock_.now();
    std::lock_guard lock(mutex_);
    forgetOldLocked(now);
    const auto found = tries_.find(address);
    return found == tries_.end() || static_cast<int>(found->second.size()) < perMinute_;
}

void SignInLimiter::failed(const std::string& address) {
    const TimePoint now = clock_.now();
    std::lock_guard lock(mutex_);
    forgetOldLocked(now);
    if (!tries_.contains(address) && tries_.size() >= maxAddresses_) {
        // Full: the address whose last try is oldest makes room.
        const auto oldest = std::min_element(tries_.begin(), tries_.end(), [](const auto& a, const auto& b) {
            return a.second.back() < b.second.back();
        });
        tries_.erase(oldest);
    }
    std::deque<TimePoint>& times = tries_[address];
    times.push_back(now);
    while (static_cast<int>(times.size()) > perMinute_)
        times.pop_front();
}

}  // namespace velmora::console
