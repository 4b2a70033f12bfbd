// The transport under http.cpp on Windows, through WinHTTP. It keeps the
// rules of the libcurl side: the whole request within the settings' time,
// an answer over maxBodyBytes refused, redirects followed by hand with the
// Cookie and Authorization lines left out for another host, no cookie store
// of its own, and the same reasons in the failure log. WinHTTP runs
// asynchronously so the waiting thread can look at its deadline and its
// interruption at least once a second.

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include "../http_transport.h"
#include "velmora/common/text_ops.h"

namespace velmora::transport {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int kMaxRedirects = 10;

// Bytes as they are to wide characters one for one, and back: header lines
// travel as the bytes the caller made of them.
std::wstring widen(std::string_view bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    for (const char c : bytes)
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return out;
}

std::string narrow(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (const wchar_t c : wide)
        out.push_back(c < 256 ? static_cast<char>(c) : '?');
    return out;
}

struct Target {
    bool secure = false;
    std::string host;  // lower case
    INTERNET_PORT port = 0;
    std::string pathAndQuery;
};

bool crack(const std::string& url, Target& out) {
    const std::wstring wide = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts))
        return false;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return false;
    out.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    out.host = asciiLower(narrow(std::wstring_view(parts.lpszHostName, parts.dwHostNameLength)));
    out.port = parts.nPort;
    out.pathAndQuery = narrow(std::wstring_view(parts.lpszUrlPath, parts.dwUrlPathLength)) +
                       narrow(std::wstring_view(parts.lpszExtraInfo, parts.dwExtraInfoLength));
    if (out.pathAndQuery.empty())
        out.pathAndQuery = "/";
    return !out.host.empty();
}

std::string originOf(const Target& t) {
    return t.host + ":" + std::to_string(t.port);
}

// What the marketer reads when a request got no answer.
std::string_view failureReason(DWORD error) {
    switch (error) {
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return "连接被拒绝";
        case ERROR_WINHTTP_TIMEOUT:
            return "连接超时";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return "域名无法解析";
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
            return "证书被拒绝";
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            return "安全连接失败";
        case ERROR_WINHTTP_INVALID_URL:
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
            return "地址无效";
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return "连接中断";
        default:
            return "网络错误";
    }
}

bool unreachable(DWORD error) {
    return error == ERROR_WINHTTP_INVALID_URL || error == ERROR_WINHTTP_UNRECOGNIZED_SCHEME ||
           error == ERROR_WINHTTP_NAME_NOT_RESOLVED || error == ERROR_WINHTTP_CANNOT_CONNECT;
}

bool isRedirectStatus(DWORD code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// What the callback hands to the waiting thread. Lives on the heap until
// WinHTTP has closed the request handle, which for an operation still under
// way (a host that hangs) may come long after the waiter gave up: then the
// closing callback frees it. Whichever of the two comes second frees it.
struct Pending {
    enum : int { Open = 0, Closed = 1, Abandoned = 2 };
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> state{Open};
    std::atomic<DWORD> status{0};
    std::atomic<DWORD> error{0};
    std::atomic<DWORD> bytes{0};
    ~Pending() { CloseHandle(event); }
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    auto* p = reinterpret_cast<Pending*>(context);
    if (p == nullptr)
        return;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
            if (p->state.exchange(Pending::Closed) == Pending::Abandoned)
                delete p;
            return;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
            const auto* result = static_cast<WINHTTP_ASYNC_RESULT*>(info);
            p->error = result ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
            break;
        }
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            p->bytes = info ? *static_cast<DWORD*>(info) : 0;
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            p->bytes = length;
            break;
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            break;
        default:
            return;
    }
    p->status = status;
    SetEvent(p->event);
}

class Handle {
  public:
    explicit Handle(HINTERNET h = nullptr) : h_(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HINTERNET get() const { return h_; }
    void reset(HINTERNET h = nullptr) {
        if (h_)
            WinHttpCloseHandle(h_);
        h_ = h;
    }

  private:
    HINTERNET h_;
};

enum class Step { Done, Failed, TimedOut, Interrupted };

// One asynchronous request handle and the waits on it.
class Exchange {
  public:
    Exchange(HINTERNET connection, const std::wstring& verb, const std::wstring& path, bool secure)
        : pending_(new Pending) {
        request_ = WinHttpOpenRequest(connection, verb.c_str(), path.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      secure ? WINHTTP_FLAG_SECURE : 0);
        if (request_ == nullptr)
            return;
        WinHttpSetStatusCallback(
            request_, onStatus,
            WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES, 0);
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(pending_);
        WinHttpSetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context));
        // No cookie store, no redirects of its own, no logins of its own.
        DWORD off = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS |
                    WINHTTP_DISABLE_AUTHENTICATION;
        WinHttpSetOption(request_, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof(off));
    }
    ~Exchange() {
        if (request_ == nullptr) {
            delete pending_;
            return;
        }
        WinHttpCloseHandle(request_);
        // The callback may still run until the handle is closed for good.
        for (int i = 0; i < 20 && pending_->state == Pending::Open; ++i)
            Sleep(10);
        if (pending_->state.exchange(Pending::Abandoned) == Pending::Closed)
            delete pending_;
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    HINTERNET get() const { return request_; }
    DWORD error() const { return pending_->error; }
    DWORD bytes() const { return pending_->bytes; }

    // Waits for the started operation, looking at the deadline and the
    // caller's interruption at least once a second.
    Step wait(SteadyClock::time_point deadline, const std::function<bool()>& cancel) {
        for (;;) {
            if (WaitForSingleObject(pending_->event, 250) == WAIT_OBJECT_0)
                return pending_->status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR ? Step::Failed
                                                                                 : Step::Done;
            if ((cancel && cancel()) || interruptCurrentRequest())
                return Step::Interrupted;
            if (SteadyClock::now() >= deadline)
                return Step::TimedOut;
        }
    }
    // Starts an operation; a call refused at once counts as failed.
    bool started(BOOL ok) {
        if (!ok)
            pending_->error = GetLastError();
        return ok != FALSE;
    }

  private:
    HINTERNET request_ = nullptr;
    Pending* pending_;
};

// The host mapping of the settings for this target: "HOST:PORT:TO-HOST:TO-PORT".
bool mapped(const HttpSettings& settings, const Target& t, std::string& host, INTERNET_PORT& port) {
    for (const std::string& entry : settings.connectTo) {
        const auto a = entry.find(':');
        const auto b = a == std::string::npos ? a : entry.find(':', a + 1);
        const auto c = b == std::string::npos ? b : entry.rfind(':');
        if (c == std::string::npos || c <= b)
            continue;
        if (asciiLower(entry.substr(0, a)) != t.host ||
            entry.substr(a + 1, b - a - 1) != std::to_string(t.port))
            continue;
        const std::string toPort = entry.substr(c + 1);
        if (toPort.empty() || toPort.find_first_not_of("0123456789") != std::string::npos ||
            toPort.size() > 5)
            continue;
        host = entry.substr(b + 1, c - b - 1);
        port = static_cast<INTERNET_PORT>(std::stoul(toPort));
        return true;
    }
    return false;
}

std::string resolveLocation(const std::string& location, const Target& from) {
    if (findNoCase(location, "http://") == 0 || findNoCase(location, "https://") == 0)
        return location;
    if (location.empty())
        return {};
    std::string base = std::string(from.secure ? "https://" : "http://") + from.host + ":" +
                       std::to_string(from.port);
    if (location.starts_with("//"))
        return std::string(from.secure ? "https:" : "http:") + location;
    if (location.front() == '/')
        return base + location;
    const std::string path = from.pathAndQuery.substr(0, from.pathAndQuery.find('?'));
    return base + path.substr(0, path.rfind('/') + 1) + location;
}

}  // namespace

std::string urlHost(std::string_view url) {
    Target t;
    return crack(std::string(url), t) ? t.host : std::string();
}

Answer perform(const Transfer& transfer) {
    Answer answer;
    std::uint64_t generation = 0;
    const HttpSettings settings = currentSettings(generation);
    const auto deadline = SteadyClock::now() + std::chrono::seconds(settings.requestTimeoutSeconds);

    const auto fail = [&answer](Outcome outcome) {
        answer.outcome = outcome;
        answer.body.clear();
        answer.head.clear();
        return answer;
    };

    DWORD access = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
    std::wstring proxy;
    if (!transfer.proxy.empty()) {
        access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
        proxy = widen(transfer.proxy);
    } else if (transfer.noProxy) {
        access = WINHTTP_ACCESS_TYPE_NO_PROXY;
    }
    const Handle session(WinHttpOpen(L"", access, proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(),
                                     WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!session.get())
        return fail(Outcome::Unreachable);
    const int connectMs = static_cast<int>(settings.connectTimeoutSeconds * 1000);
    const int idleMs = static_cast<int>(settings.lowSpeedSeconds * 1000);
    WinHttpSetTimeouts(session.get(), connectMs, connectMs, idleMs, idleMs);

    bool post = transfer.post;
    bool withBody = !transfer.body.empty();
    std::string url = transfer.url;
    Target first;
    const bool firstCracked = crack(url, first);
    const std::string origin = firstCracked ? originOf(first) : std::string();

    for (int hop = 0;; ++hop) {
        Target target;
        if (!crack(url, target)) {
            reportFailure(url, failureReason(ERROR_WINHTTP_INVALID_URL));
            return fail(hop == 0 ? Outcome::Unreachable : Outcome::Failed);
        }
        std::string connectHost = target.host;
        INTERNET_PORT connectPort = target.port;
        const bool isMapped = mapped(settings, target, connectHost, connectPort);
        const Handle connection(
            WinHttpConnect(session.get(), widen(connectHost).c_str(), connectPort, 0));
        if (!connection.get()) {
            reportFailure(url, failureReason(GetLastError()));
            return fail(hop == 0 ? Outcome::Unreachable : Outcome::Failed);
        }
        const bool sameOrigin = originOf(target) == origin;
        std::string lines;
        for (const std::string& line : transfer.headerLines) {
            if (!sameOrigin && carriesCredential(line))
                continue;
            lines += line;
            lines += "\r\n";
        }
        if (isMapped && !hasHeader(transfer.headerLines, "Host")) {
            const bool defaultPort = target.port == (target.secure ? 443 : 80);
            lines += "Host: " + target.host +
                     (defaultPort ? std::string() : ":" + std::to_string(target.port)) + "\r\n";
        }

        Exchange exchange(connection.get(), post ? L"POST" : L"GET", widen(target.pathAndQuery),
                          target.secure);
        if (!exchange.get()) {
            reportFailure(url, failureReason(GetLastError()));
            return fail(Outcome::Failed);
        }
        const std::wstring wideLines = widen(lines);
        if (!wideLines.empty())
            WinHttpAddRequestHeaders(exchange.get(), wideLines.c_str(),
                                     static_cast<DWORD>(wideLines.size()),
                                     WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);

        const auto broken = [&](Step step, DWORD error) {
            if (step == Step::Interrupted) {
                answer.interrupted = true;
                return fail(Outcome::Failed);
            }
            const DWORD why = step == Step::TimedOut ? ERROR_WINHTTP_TIMEOUT : error;
            reportFailure(url, failureReason(why));
            return fail(hop == 0 && unreachable(why) ? Outcome::Unreachable : Outcome::Failed);
        };

        const DWORD bodySize = withBody ? static_cast<DWORD>(transfer.body.size()) : 0;
        void* body = withBody ? const_cast<char*>(transfer.body.data()) : WINHTTP_NO_REQUEST_DATA;
        if (!exchange.started(WinHttpSendRequest(exchange.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                                 body, bodySize, bodySize, 0)))
            return broken(Step::Failed, exchange.error());
        Step step = exchange.wait(deadline, transfer.cancel);
        if (step != Step::Done)
            return broken(step, exchange.error());
        if (!exchange.started(WinHttpReceiveResponse(exchange.get(), nullptr)))
            return broken(Step::Failed, exchange.error());
        step = exchange.wait(deadline, transfer.cancel);
        if (step != Step::Done)
            return broken(step, exchange.error());

        DWORD code = 0;
        DWORD size = sizeof(code);
        WinHttpQueryHeaders(exchange.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX);
        DWORD headBytes = 0;
        WinHttpQueryHeaders(exchange.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF,
                            WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &headBytes,
                            WINHTTP_NO_HEADER_INDEX);
        std::wstring head(headBytes / sizeof(wchar_t), L'\0');
        if (headBytes > 0 &&
            WinHttpQueryHeaders(exchange.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF,
                                WINHTTP_HEADER_NAME_BY_INDEX, head.data(), &headBytes,
                                WINHTTP_NO_HEADER_INDEX))
            head.resize(headBytes / sizeof(wchar_t));
        answer.head = narrow(head);

        // A declared length over the limit is refused before the body comes.
        DWORD declared = 0;
        size = sizeof(declared);
        if (WinHttpQueryHeaders(exchange.get(),
                                WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                                WINHTTP_HEADER_NAME_BY_INDEX, &declared, &size,
                                WINHTTP_NO_HEADER_INDEX) &&
            declared > settings.maxBodyBytes) {
            reportFailure(url, "回应过大");
            return fail(Outcome::Failed);
        }
        answer.body.clear();
        for (;;) {
            if (!exchange.started(WinHttpQueryDataAvailable(exchange.get(), nullptr)))
                return broken(Step::Failed, exchange.error());
            step = exchange.wait(deadline, transfer.cancel);
            if (step != Step::Done)
                return broken(step, exchange.error());
            const DWORD available = exchange.bytes();
            if (available == 0)
                break;
            if (answer.body.size() + available > settings.maxBodyBytes) {
                reportFailure(url, "回应过大");
                return fail(Outcome::Failed);
            }
            const std::size_t at = answer.body.size();
            answer.body.resize(at + available);
            if (!exchange.started(WinHttpReadData(exchange.get(), answer.body.data() + at,
                                                  available, nullptr)))
                return broken(Step::Failed, exchange.error());
            step = exchange.wait(deadline, transfer.cancel);
            if (step != Step::Done)
                return broken(step, exchange.error());
            answer.body.resize(at + exchange.bytes());
        }
        answer.outcome = Outcome::Answered;
        if (code >= 500)
            reportFailure(url, "服务器错误" + std::to_string(code));

        if (transfer.redirects == Redirects::None || !isRedirectStatus(code))
            return answer;
        std::string location;
        const std::string_view headText = answer.head;
        for (std::size_t start = 0; start < headText.size();) {
            std::size_t end = headText.find("\r\n", start);
            if (end == std::string_view::npos)
                end = headText.size();
            const std::string_view line = headText.substr(start, end - start);
            start = end + 2;
            if (equalsNoCase(trimSpaces(lineName(line)), "Location"))
                location = std::string(trimSpaces(line.substr(line.find(':') + 1)));
        }
        const std::string next = resolveLocation(location, target);
        if (next.empty())
            return answer;
        const bool toHttps = findNoCase(next, "https://") == 0;
        if (transfer.redirects == Redirects::KeepSecure && !toHttps && target.secure)
            return answer;
        if (hop == kMaxRedirects) {
            reportFailure(url, "重定向过多");
            answer = Answer{};
            return answer;
        }
        url = next;
        // As browsers do: 303, and 301/302 after a POST, continue with a GET
        // without body; 307 and 308 repeat the request as it was.
        if (code == 303 || ((code == 301 || code == 302) && post)) {
            post = false;
            withBody = false;
        }
    }
}

}  // namespace velmora::transport
