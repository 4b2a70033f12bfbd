#pragma once

// Proof that the marketer's platform session is alive, and the two values
// every platform request needs: the cookie text and the `_tb_token_`.
//
// The cookies come from a CookieSource. The browser that holds the login
// serves them in the program; until it is there, a cookie file in the
// program home or a given text does.

#include <filesystem>
#include <string>
#include <string_view>

#include "velmora/affiliate/endpoints.h"
#include "velmora/affiliate/role_notice.h"
#include "velmora/affiliate/session_values.h"

namespace velmora::affiliate {

// The text the session page carries only for a logged-in marketer.
inline constexpr std::string_view kSessionMarker = "combo进来的css";

class CookieSource {
  public:
    virtual ~CookieSource() = default;
    // The cookie text ('a=1; b=2') the store holds for the address; with
    // includeHttpOnly also the cookies that page scripts may not read. Empty
    // when there are none.
    virtual std::string cookiesFor(std::string_view url, bool includeHttpOnly) const = 0;
};

// A fixed cookie text, the same for both reads.
class TextCookieSource final : public CookieSource {
  public:
    explicit TextCookieSource(std::string text) : text_(std::move(text)) {}
    std::string cookiesFor(std::string_view url, bool includeHttpOnly) const override;

  private:
    std::string text_;
};

// A GBK text file, read afresh on every call so the marketer can replace it
// while the program runs. Each line is a cookie text; lines starting with
// "#" are skipped, the others are joined by "; ". A missing file reads as
// no cookies.
class FileCookieSource final : public CookieSource {
  public:
    explicit FileCookieSource(std::filesystem::path file) : file_(std::move(file)) {}
    std::string cookiesFor(std::string_view url, bool includeHttpOnly) const override;

  private:
    std::filesystem::path file_;
};

// Where the program home keeps the session's cookie file: data/cookies.txt.
std::filesystem::path sessionCookieFile(const std::filesystem::path& programHome);

// Rebuilds the session's cookie text from the source, asks the platform's
// session page with it and reports whether the page carries the logged-in
// marker. The cookie text is replaced in every case (merged with the
// answer's cookies); the token only when the session is alive. One blocking
// request; callable from any thread. False without a request when the
// deployment has no publisher host (the notice, when given, hears of it).
bool checkSession(const MarketplaceEndpoints& endpoints, const CookieSource& source,
                  SessionValues& session, RoleNotice* notice = nullptr);

}  // namespace velmora::affiliate
