#include "velmora/common/http.h"

#include "http_transport.h"
#include "velmora/common/cookies.h"
#include "velmora/common/text_ops.h"

namespace velmora {
namespace {

constexpr std::string_view kChromeAgent =
    "\r\nUser-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
    "Gecko) Chrome/54.0.2840.87 Safari/537.36";
constexpr std::string_view kIeAgent =
    "\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

bool lacks(const std::string& text, std::string_view name) {
    return text.find(name) == std::string::npos;
}

// Default headers, each added only when the caller's text does not already
// name it (a case-sensitive test, as the platform pages expect).
std::string completeHeaders(std::string headers, std::string_view url,
                            std::string_view userAgentLine) {
    if (headers.empty()) {
        headers = "Accept: */*";
    } else if (lacks(headers, "Accept:")) {
        headers += "\r\nAccept: */*";
    }
    if (lacks(headers, "Referer:")) {
        headers += "\r\nReferer: ";
        headers += url;
    }
    if (lacks(headers, "Accept-Language:"))
        headers += "\r\nAccept-Language: zh-cn";
    if (lacks(headers, "User-Agent:"))
        headers += userAgentLine;
    if (lacks(headers, "Content-Type:")) {
        headers += "\r\nContent-Type: application/x-www-form-urlencoded";
    }
    return headers;
}

Bytes requestBody(const WebRequest& request) {
    return request.body_bytes.empty() ? utf8ToGbk(request.body) : request.body_bytes;
}

// The header lines after the status line, each ending in CR LF.
std::string headerLines(std::string_view head) {
    std::string out;
    bool first = true;
    while (!head.empty()) {
        std::size_t end = head.find('\n');
        std::string_view line = head.substr(0, end);
        head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (first) {
            first = false;
            continue;
        }
        if (line.empty())
            continue;
        out += line;
        out += "\r\n";
    }
    return out;
}

std::string locationOf(std::string_view lines) {
    while (!lines.empty()) {
        std::size_t end = lines.find("\r\n");
        const std::string_view line = lines.substr(0, end);
        lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 2);
        const std::size_t colon = line.find(':');
        if (colon == 8 && findNoCase(line, "location") == 0) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                value.remove_prefix(1);
            }
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
                value.remove_suffix(1);
            }
            return std::string(value);
        }
    }
    return {};
}

void mergeAnswerCookies(WebRequest& request) {
    std::string fresh = extract_set_cookies(request.response_headers);
    request.cookies =
        request.cookies.empty() ? std::move(fresh) : merge_cookies(request.cookies, fresh);
}

// The common path of web_fetch_text and web_fetch_bytes.
transport::Answer fetch(WebRequest& request, std::string_view userAgentLine) {
    request.headers = completeHeaders(std::move(request.headers), request.url, userAgentLine);
    transport::Transfer transfer;
    transfer.url = request.url;
    transfer.post = request.method == 1;
    transfer.body = requestBody(request);
    transfer.proxy = request.proxy;
    transfer.cancel = request.cancel;
    transfer.redirects =
        request.no_redirect ? transport::Redirects::None : transport::Redirects::KeepSecure;
    if (!request.cookies.empty()) {
        transfer.headerLines.push_back("Cookie: " + utf8ToGbk(request.cookies));
    }
    transport::appendHeaderLines(transfer.headerLines, request.headers);

    transport::Answer answer = transport::perform(transfer);
    if (answer.outcome == transport::Outcome::Answered) {
        request.response_headers = gbkToUtf8(headerLines(answer.head));
        request.location = locationOf(request.response_headers);
    } else {
        request.response_headers.clear();
        request.location.clear();
    }
    mergeAnswerCookies(request);
    return answer;
}

struct DirectTarget {
    std::string url;  // rebuilt: scheme, lower-case host, port, path
    bool valid = false;
};

// The host sits between "http://" or "https://" and the next "/"; the
// request is a secure one whenever the URL mentions "https://". A URL handed
// on with a leading space (as coupon page addresses are) still works.
DirectTarget crackDirect(std::string_view url) {
    DirectTarget target;
    const std::string lower = asciiLower(url);
    const std::size_t plain = lower.find("http://");
    const std::size_t secure = lower.find("https://");
    std::size_t start = std::string::npos;
    if (plain != std::string::npos && (secure == std::string::npos || plain < secure)) {
        start = plain + 7;
    } else if (secure != std::string::npos) {
        start = secure + 8;
    }
    if (start == std::string::npos)
        return target;
    const std::size_t slash = lower.find('/', start);
    std::string host =
        lower.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const std::string path = slash == std::string::npos ? "/" : std::string(url.substr(slash));

    const std::size_t leading = lower.find_first_not_of(' ');
    unsigned port =
        leading != std::string::npos && lower.compare(leading, 5, "https") == 0 ? 443 : 80;
    const std::size_t bracket = host.rfind(']');
    const std::size_t colon = host.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        const std::string digits = host.substr(colon + 1);
        host.resize(colon);
        if (!digits.empty()) {
            if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5) {
                return target;
            }
            port = static_cast<unsigned>(std::stoul(digits));
        }
    }
    if (host.empty())
        return target;
    target.url = secure != std::string::npos ? "https://" : "http://";
    target.url += host;
    target.url += ':';
    target.url += std::to_string(port);
    target.url += path;
    target.valid = true;
    return target;
}

}  // namespace

std::string utf8_bytes_to_text(std::string_view bytes) {
    if (bytes.empty())
        return {};
    return gbkSanitize(sanitizeUtf8(bytes));
}

std::string web_fetch_text(WebRequest& request) {
    const transport::Answer answer = fetch(request, kChromeAgent);
    return transport::decodeBody(answer.body, request.response_headers);
}

Bytes web_fetch_bytes(WebRequest& request) {
    return fetch(request, kIeAgent).body;
}

Bytes fetchAddressBytes(std::string_view url) {
    if (url.empty())
        return {};
    WebRequest request;
    request.url = url.starts_with("//") ? "http:" + std::string(url) : std::string(url);
    return web_fetch_bytes(request);
}

std::string web_fetch_text_direct(WebRequest& request) {
    const DirectTarget target = crackDirect(request.url);
    if (!target.valid)
        return {};
    std::string headers = completeHeaders(request.headers, request.url, kIeAgent);

    transport::Transfer transfer;
    transfer.url = target.url;
    transfer.post = request.method == 1;
    transfer.body = requestBody(request);
    transfer.proxy = request.proxy;
    transfer.noProxy = true;
    transfer.cancel = request.cancel;
    transfer.redirects =
        request.no_redirect ? transport::Redirects::None : transport::Redirects::All;
    transport::appendHeaderLines(transfer.headerLines, headers);
    if (!request.cookies.empty()) {
        transfer.headerLines.push_back("Cookie: " + utf8ToGbk(request.cookies));
    }

    const transport::Answer answer = transport::perform(transfer);
    if (answer.outcome == transport::Outcome::Unreachable)
        return {};
    request.headers = std::move(headers);
    if (answer.outcome == transport::Outcome::Answered) {
        request.response_headers = gbkToUtf8(answer.head);
        request.location = textBetween(request.response_headers, "Location: ", "\r\n");
    } else {
        request.response_headers.clear();
        request.location.clear();
    }
    mergeAnswerCookies(request);
    return transport::decodeBody(answer.body, request.response_headers);
}

}  // namespace velmora
