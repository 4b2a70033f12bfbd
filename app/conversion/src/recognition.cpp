#include "velmora/conversion/recognition.h"

#include <vector>

#include "velmora/common/cookies.h"
#include "velmora/common/gbk.h"
#include "velmora/common/http.h"
#include "velmora/common/json_path.h"
#include "velmora/common/text_ops.h"

namespace velmora::conversion {
namespace {

using affiliate::MarketplaceEndpoints;

constexpr std::size_t kShortLinkBytes = 60;

// An empty host or domain means the service is switched off: it is found in
// no text.
bool holds(std::string_view text, std::string_view part) {
    return !part.empty() && text.find(part) != std::string_view::npos;
}

// Lines as the offer was written: split at every CR LF, empty ones kept.
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (true) {
        const std::size_t end = text.find("\r\n", from);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(from));
            return lines;
        }
        lines.emplace_back(text.substr(from, end - from));
        from = end + 2;
    }
}

bool isLinkLine(std::string_view line, const MarketplaceEndpoints& endpoints) {
    return (holds(line, endpoints.marketDomain) || holds(line, endpoints.mallDomain)) &&
           !holds(line, endpoints.shopMobileHost);
}

// The first label of the landing host with its dot, e.g. "coupons.".
std::string landingMarker(const MarketplaceEndpoints& endpoints) {
    const std::size_t dot = endpoints.landingHost.find('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    return endpoints.landingHost.substr(0, dot + 1);
}

// Updates activityId from a line that mentions an activity.
void readActivity(std::string_view line, std::string& activityId) {
    if (!holds(line, "activity"))
        return;
    activityId = paramValue(line, "activityId");
    if (activityId.empty())
        activityId = paramValue(line, "activity_id");
    if (const std::size_t space = activityId.find(' '); space != std::string::npos)
        activityId.erase(space);
}

std::string goodsIdOfLine(std::string_view line, const MarketplaceEndpoints& endpoints) {
    const std::string marker = landingMarker(endpoints);
    if (holds(line, marker)) {
        if (holds(line, "edetail?e="))
            return resolveLandingItem(line, endpoints);
        return paramValue(line, "itemId");
    }
    return paramValue(resolveItemUrl(cutLink(line), endpoints), "id");
}

// One request that is not followed; only the answer's Location matters.
std::string redirectTarget(std::string url, std::string headers = {}) {
    WebRequest request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.no_redirect = true;
    web_fetch_text(request);
    return request.location;
}

// The host of a configured "host" or "host:port".
std::string bareHost(std::string_view host) {
    return asciiLower(host.substr(0, host.find(':')));
}

}  // namespace

bool isMarketplaceUrl(std::string_view url, const MarketplaceEndpoints& endpoints) {
    const std::string lower = asciiLower(url);
    std::size_t at;
    if (lower.starts_with("http://"))
        at = 7;
    else if (lower.starts_with("https://"))
        at = 8;
    else
        return false;
    const std::string_view authority =
        std::string_view(lower).substr(at, lower.find_first_of("/?#", at) - at);
    // Parsers disagree on a backslash in the authority; such an address is
    // never a marketplace link.
    if (authority.find('\\') != std::string_view::npos)
        return false;
    std::string_view host = authority.substr(authority.rfind('@') + 1);
    host = host.substr(0, host.find(':'));
    if (host.empty() ||
        host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") != std::string_view::npos)
        return false;
    for (const std::string* domain : {&endpoints.marketDomain, &endpoints.mallDomain}) {
        const std::string d = bareHost(*domain);
        if (!d.empty() && (host == d || (host.size() > d.size() && host.ends_with(d) &&
                                         host[host.size() - d.size() - 1] == '.')))
            return true;
    }
    for (const std::string* known : {&endpoints.clickHost, &endpoints.itemHost,
                                     &endpoints.mallItemHost, &endpoints.landingHost}) {
        if (!known->empty() && host == bareHost(*known))
            return true;
    }
    return false;
}

std::string cutLink(std::string_view line) {
    std::string link = "http" + textAfter(line, "http");
    std::erase(link, ' ');
    return link;
}

Recognition recognizePlain(std::string_view offerText, const MarketplaceEndpoints& endpoints) {
    Recognition r;
    const std::vector<std::string> lines = splitLines(offerText);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        readActivity(line, r.activityId);
        if (!isLinkLine(line, endpoints))
            continue;
        r.itemId = goodsIdOfLine(line, endpoints);
        if (i + 1 < lines.size()) {
            r.copyText = lines[i + 1];
            // The line after the link is another link: the description is the
            // one after that.
            if (holds(r.copyText, endpoints.marketDomain)) {
                r.copyText =
                    i + 2 < lines.size() ? replaceAll(lines[i + 2], "【推荐理由】", "") : "";
            }
        }
    }
    return r;
}

Recognition recognizeMonitor(std::string& offerText, const MarketplaceEndpoints& endpoints) {
    Recognition r;
    const std::vector<std::string> lines = splitLines(offerText);
    const std::string& last = lines.back();
    if (!last.empty() && !holds(last, "http")) {
        // A last line with two prices is a price line, not a description.
        r.copyText = countOccurrences(last, "￥") > 1 ? "" : last;
    }
    for (const std::string& line : lines) {
        if (r.shortTitle.empty() && !line.empty() && !holds(line, "http"))
            r.shortTitle = line;
        if (holds(line, "activity")) {
            readActivity(line, r.activityId);
            offerText = replaceAll(offerText, "\r\n" + line, "");
        }
        if (!isLinkLine(line, endpoints))
            continue;
        r.itemId = goodsIdOfLine(line, endpoints);
        offerText = replaceAll(offerText, line, kMonitorLinkMarker);
    }
    return r;
}

std::string resolveItemUrl(std::string_view link, const MarketplaceEndpoints& endpoints) {
    if (holds(link, "id="))
        return std::string(link);
    // Only marketplace hosts are asked: the link comes from outside senders.
    if (!isMarketplaceUrl(link, endpoints))
        return {};
    std::string url(link);
    if (gbkLength(url) < kShortLinkBytes) {
        url = redirectTarget(url);
        if (url.empty() || !isMarketplaceUrl(url, endpoints))
            return {};
    }
    const std::string hop = redirectTarget(url);
    if (hop.empty())
        return {};
    // The click host expects the intermediate address's "et" echoed back,
    // with that address as the referrer.
    const std::string et = replaceAll(textAfter(hop, "et%3D"), "%25", "%");
    const std::string target = redirectTarget(url + "&ref=&et=" + et, "Referer: " + hop);
    if (target.empty())
        return {};
    const std::string id = paramValue(target, "id");
    if (id.empty())
        return {};
    const std::string& host =
        holds(target, endpoints.mallDomain) ? endpoints.mallItemHost : endpoints.itemHost;
    return "https://" + host + "/item.htm?id=" + id;
}

std::string resolveLandingItem(std::string_view line, const MarketplaceEndpoints& endpoints) {
    const std::string pid = paramValue(line, "pid");
    const std::string e = paramValue(line, "e");
    const std::string link = cutLink(line);
    if (endpoints.landingHost.empty() || !isMarketplaceUrl(link, endpoints))
        return {};

    // The landing page hands out the ctoken cookie the coupon service wants.
    WebRequest page;
    page.url = link;
    web_fetch_text(page);
    WebRequest coupon;
    coupon.url = "https://" + endpoints.landingHost +
                 "/cp/coupon?ctoken=" + cookie_value(page.cookies, "ctoken") + "&e=" + e +
                 "&pid=" + pid + "&itemId=&af=1";
    coupon.cookies = page.cookies;
    const std::string body = utf8_bytes_to_text(web_fetch_bytes(coupon));
    if (!holds(body, "success\":true,"))
        return {};
    JsonDoc doc;
    if (!json_parse(doc, body))
        return {};
    return json_get(doc, "result.item.itemId");
}

}  // namespace velmora::conversion
