#include "velmora/affiliate/check_session.h"

#include "velmora/common/cookies.h"
#include "velmora/common/files.h"
#include "velmora/common/gbk.h"

namespace velmora::affiliate {

std::string TextCookieSource::cookiesFor(std::string_view /*url*/, bool /*includeHttpOnly*/) const {
    return text_;
}

std::string FileCookieSource::cookiesFor(std::string_view /*url*/, bool /*includeHttpOnly*/) const {
    Bytes bytes;
    if (!readFileBytes(file_, bytes))
        return {};
    const std::string text = gbkToUtf8(bytes);
    std::string joined;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty() && line.front() != '#') {
            if (!joined.empty())
                joined += "; ";
            joined += line;
        }
        start = end + 1;
    }
    return joined;
}

std::filesystem::path sessionCookieFile(const std::filesystem::path& programHome) {
    return programHome / "data" / "cookies.txt";
}

bool checkSession(const MarketplaceEndpoints& endpoints, const CookieSource& source,
                  SessionValues& session, RoleNotice* notice) {
    const std::string cookieUrl = "http://" + endpoints.affiliateCookieDomain;
    const std::string plain = source.cookiesFor(cookieUrl, false);
    const std::string withHttpOnly = source.cookiesFor(cookieUrl, true);
    // The HttpOnly-inclusive read is the fuller one: its values win.
    std::string cookies = merge_cookies(plain, withHttpOnly);
    if (roleMissing(notice, endpoints.publisherHost, "PUBLISHER_HOST")) {
        session.setCookies(std::move(cookies));
        return false;
    }

    WebRequest request;
    request.url = "http://" + endpoints.publisherHost + "/myunion.htm";
    request.cookies = std::move(cookies);
    const std::string page = web_fetch_text(request);
    session.setCookies(request.cookies);
    if (page.find(kSessionMarker) == std::string::npos)
        return false;
    session.setToken(cookie_value(request.cookies, "_tb_token_"));
    return true;
}

}  // namespace velmora::affiliate
