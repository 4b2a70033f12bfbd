#include "http_transport.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "velmora/common/files.h"
#include "velmora/common/http.h"
#include "velmora/common/http_download.h"
#include "velmora/common/text_ops.h"

namespace velmora {
namespace transport {
namespace {

constexpr int kMaxRedirects = 10;

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The body as it arrives (unpacked when compressed answers were asked for),
// refused once it would pass the limit: a small compressed answer may unpack
// to gigabytes.
struct BodySink {
    Bytes* body = nullptr;
    std::size_t limit = 0;
    bool tooLarge = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const std::size_t n = size * count;
    if (n > sink->limit || sink->body->size() > sink->limit - n) {
        sink->tooLarge = true;
        return 0;  // aborts the transfer
    }
    try {
        sink->body->append(data, n);
        return n;
    } catch (...) {
        return 0;
    }
}

struct ProgressState {
    const std::function<bool()>* cancel = nullptr;
    bool interrupted = false;
};

// libcurl calls this many times a second while data flows and about once a
// second while it waits (name lookup, connect, a silent server).
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* state = static_cast<ProgressState*>(user);
    try {
        const bool own = *state->cancel && (*state->cancel)();
        if (own || interruptCurrentRequest()) {
            state->interrupted = true;
            return 1;  // aborts the transfer
        }
    } catch (...) {
        state->interrupted = true;
        return 1;
    }
    return 0;
}

// Kept connections outlive their request: a program started meanwhile must
// not inherit them.
int closeOnExec(void*, curl_socket_t fd, curlsocktype) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0)
        fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    return CURL_SOCKOPT_OK;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    try {
        auto* head = static_cast<Bytes*>(user);
        const std::string_view line(data, size * count);
        // A new status line starts a new answer (after a 100 Continue, say).
        if (line.starts_with("HTTP/"))
            head->clear();
        head->append(line);
        return size * count;
    } catch (...) {
        return 0;
    }
}

struct StoreRelease {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using StoreRef = std::unique_ptr<X509_STORE, StoreRelease>;

// The certificates a request trusts: the shared store, or when that cannot
// be built, what curl is given to read itself.
struct Trust {
    std::string envBundle;     // SSL_CERT_FILE, when set
    std::string systemBundle;  // that, or curl's built-in bundle
    std::string extraFile;     // the readable extra CA file, or empty
    StoreRef store;
    std::uint64_t storeGeneration = 0;  // 0: no shared store
    Bytes blob;                         // the fallback's bundle bytes
};

// The easy handle of one request: the thread's kept handle, reset, or a
// handle of its own.
class HandleLease {
  public:
    HandleLease(std::uint64_t settingsGeneration, std::uint64_t storeGeneration);
    ~HandleLease();
    HandleLease(const HandleLease&) = delete;
    HandleLease& operator=(const HandleLease&) = delete;
    CURL* get() const { return handle_; }

  private:
    EasyHandle own_;
    CURL* handle_ = nullptr;
    bool kept_ = false;
};

// A trusted file's identity: a file rewritten in place under the same name
// is another set of trusted certificates. Empty when it is not a regular
// file. One stat call: this runs before every request.
std::string fileStamp(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return std::to_string(st.st_size) + '@' + std::to_string(st.st_mtim.tv_sec) + '.' +
           std::to_string(st.st_mtim.tv_nsec) + '@' + std::to_string(st.st_ino);
}

// Reading and decoding the system's CA bundle costs tens of milliseconds of
// processor time; done for every request it was most of a conversion's
// cost. The store is built once per set of trusted files and shared by every
// request, each holding its own reference while it runs. Each new store gets
// a new generation number, so that connections and TLS sessions checked
// against an older one are not used again.
StoreRef sharedTrustStore(const std::string& systemBundle, const std::string& extraFile,
                          const std::string& extraStamp, std::uint64_t& generation) {
    static std::mutex mutex;
    static std::string builtFor;
    static StoreRef built;
    static std::uint64_t builtGeneration = 0;
    const std::string key =
        systemBundle + '\n' + fileStamp(systemBundle) + '\n' + extraFile + '\n' + extraStamp;
    std::lock_guard lock(mutex);
    if (!built || builtFor != key) {
        StoreRef store(X509_STORE_new());
        if (!store)
            return nullptr;
        if (!systemBundle.empty() && X509_STORE_load_file(store.get(), systemBundle.c_str()) != 1)
            ERR_clear_error();  // a missing system bundle leaves only the extra file
        if (!extraFile.empty() && X509_STORE_load_file(store.get(), extraFile.c_str()) != 1) {
            ERR_clear_error();
            return nullptr;
        }
        built = std::move(store);
        builtFor = key;
        ++builtGeneration;
    }
    if (X509_STORE_up_ref(built.get()) != 1)
        return nullptr;
    generation = builtGeneration;
    return StoreRef(built.get());
}

CURLcode useSharedStore(CURL*, void* sslContext, void* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

// libcurl's built-in CA bundle path, the "system bundle".
const std::string& builtInBundle() {
    static const std::string bundle = [] {
        std::string path;
        EasyHandle probe(curl_easy_init());
        char* info = nullptr;
        if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &info) == CURLE_OK &&
            info != nullptr)
            path = info;
        return path;
    }();
    return bundle;
}

// The system bundle plus the extra file, so that the extra CA adds to the
// system store instead of replacing it. SSL_CERT_FILE names another system
// bundle, as it does for OpenSSL itself.
Trust chooseTrust(const HttpSettings& settings) {
    Trust trust;
    const char* envBundle = std::getenv("SSL_CERT_FILE");
    if (envBundle != nullptr && *envBundle != '\0')
        trust.envBundle = envBundle;
    trust.systemBundle = trust.envBundle.empty() ? builtInBundle() : trust.envBundle;
    const std::string extraStamp = fileStamp(settings.extraCaFile);
    if (!extraStamp.empty())
        trust.extraFile = settings.extraCaFile;
    trust.store =
        sharedTrustStore(trust.systemBundle, trust.extraFile, extraStamp, trust.storeGeneration);
    return trust;
}

void applyTrust(CURL* h, Trust& trust) {
    if (trust.store && curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, useSharedStore) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, trust.store.get()) == CURLE_OK) {
        // curl need not read anything itself: the shared store replaces it.
        curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
        return;
    }
    trust.store.reset();
    trust.storeGeneration = 0;

    Bytes extra;
    if (trust.extraFile.empty() || !readFileBytes(trust.extraFile, extra)) {
        if (!trust.envBundle.empty())
            curl_easy_setopt(h, CURLOPT_CAINFO, trust.envBundle.c_str());
        return;
    }
    if (!trust.systemBundle.empty())
        readFileBytes(trust.systemBundle, trust.blob);
    trust.blob += '\n';
    trust.blob += extra;
    curl_blob blob{trust.blob.data(), trust.blob.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
}

// A thread's easy handle, kept between its requests: libcurl keeps the
// handle's open connections (keep-alive), its TLS sessions and its name
// lookups, so the requests of a conversion, mostly to the same few hosts, do
// not each pay a connect and a full TLS handshake. The handle is replaced
// whenever the settings or the trusted certificates changed since it was
// made, so that no connection or resumed session skips a check the current
// set would make. Cookies are not among what it keeps: curl's cookie engine is
// never switched on, the caller's cookie text is the only source.
struct KeptHandle {
    EasyHandle handle;
    std::uint64_t settingsGeneration = 0;
    std::uint64_t storeGeneration = 0;
    bool inUse = false;
};

thread_local KeptHandle keptHandle;

HandleLease::HandleLease(std::uint64_t settingsGeneration, std::uint64_t storeGeneration) {
    initCurlOnce();
    KeptHandle& kept = keptHandle;
    // A request made from inside another one's callbacks, or under trust
    // that is not a shared store, gets a handle of its own.
    if (kept.inUse || storeGeneration == 0) {
        own_.reset(curl_easy_init());
        handle_ = own_.get();
        return;
    }
    if (kept.handle && (kept.settingsGeneration != settingsGeneration ||
                        kept.storeGeneration != storeGeneration)) {
        kept.handle.reset();  // closes its connections, forgets its sessions
    }
    if (kept.handle) {
        curl_easy_reset(kept.handle.get());
    } else {
        kept.handle.reset(curl_easy_init());
        kept.settingsGeneration = settingsGeneration;
        kept.storeGeneration = storeGeneration;
    }
    handle_ = kept.handle.get();
    if (handle_ != nullptr) {
        kept.inUse = true;
        kept_ = true;
    }
}

HandleLease::~HandleLease() {
    if (kept_)
        keptHandle.inUse = false;
}

// curl adds Accept, Content-Type and Expect of its own unless told not to;
// an empty "Name:" entry suppresses one. A header with an empty value must be
// written "Name;" to be sent at all.
HeaderList buildHeaderList(const std::vector<std::string>& lines) {
    curl_slist* list = nullptr;
    auto add = [&list](const std::string& entry) {
        curl_slist* next = curl_slist_append(list, entry.c_str());
        if (next != nullptr)
            list = next;
    };
    for (const std::string& line : lines) {
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && trimSpaces(line.substr(colon + 1)).empty()) {
            add(line.substr(0, colon) + ";");
        } else {
            add(line);
        }
    }
    for (const char* name : {"Accept", "Content-Type", "Expect"}) {
        if (!hasHeader(lines, name))
            add(std::string(name) + ":");
    }
    return HeaderList(list);
}

// Lower-case host and port (the scheme's default when none is written), the
// pair a credential belongs to.
std::string originOf(std::string_view url) {
    CURLU* u = curl_url();
    if (u == nullptr)
        return {};
    std::string out;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        out = asciiLower(host);
        out += ':';
        out += port;
    }
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return out;
}

// What the marketer reads when a request got no answer.
std::string_view failureReason(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_CONNECT:
            return "连接被拒绝";
        case CURLE_OPERATION_TIMEDOUT:
            return "连接超时";
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "域名无法解析";
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_ISSUER_ERROR:
            return "证书被拒绝";
        case CURLE_FILESIZE_EXCEEDED:
            return "回应过大";
        case CURLE_SSL_CONNECT_ERROR:
            return "安全连接失败";
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return "地址无效";
        case CURLE_TOO_MANY_REDIRECTS:
            return "重定向过多";
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return "连接中断";
        default:
            return "网络错误";
    }
}

bool isRedirectStatus(long code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

Outcome classify(CURLcode rc, bool firstHop) {
    if (!firstHop)
        return Outcome::Failed;
    switch (rc) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return Outcome::Unreachable;
        default:
            return Outcome::Failed;
    }
}

}  // namespace

std::string urlHost(std::string_view url) {
    CURLU* u = curl_url();
    if (u == nullptr)
        return {};
    std::string out;
    char* host = nullptr;
    if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        out = asciiLower(host);
    }
    curl_free(host);
    curl_url_cleanup(u);
    return out;
}

Answer perform(const Transfer& transfer) {
    Answer answer;
    clearRequestFailure();
    initCurlOnce();
    std::uint64_t settingsGeneration = 0;
    const HttpSettings settings = currentSettings(settingsGeneration);
    Trust trust = chooseTrust(settings);
    const HandleLease handle(settingsGeneration, trust.storeGeneration);
    if (handle.get() == nullptr) {
        answer.outcome = Outcome::Unreachable;
        return answer;
    }
    CURL* h = handle.get();
    using SteadyClock = std::chrono::steady_clock;
    const auto deadline = SteadyClock::now() + std::chrono::seconds(settings.requestTimeoutSeconds);

    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // A conversion talks to about half a dozen hosts; keep a connection to
    // each, and let the system notice a peer that went away while idle.
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 8L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, closeOnExec);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, settings.connectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedSeconds);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // A declared length over the limit is refused before the body comes.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.maxBodyBytes));
    if (!transfer.proxy.empty()) {
        curl_easy_setopt(h, CURLOPT_PROXY, transfer.proxy.c_str());
    } else if (transfer.noProxy) {
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    }
    if (transfer.acceptEncoding != nullptr) {
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, transfer.acceptEncoding);
    }

    curl_slist* mappings = nullptr;
    for (const std::string& entry : settings.connectTo) {
        curl_slist* next = curl_slist_append(mappings, entry.c_str());
        if (next != nullptr)
            mappings = next;
    }
    const HeaderList connectTo(mappings);
    if (connectTo)
        curl_easy_setopt(h, CURLOPT_CONNECT_TO, connectTo.get());

    applyTrust(h, trust);

    const HeaderList headers = buildHeaderList(transfer.headerLines);
    HeaderList awayHeaders;  // the lines for other hosts: no credentials
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    BodySink sink{&answer.body, settings.maxBodyBytes};
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer.head);
    ProgressState progress{&transfer.cancel};
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &progress);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    const auto fail = [&answer](Outcome outcome) {
        answer.outcome = outcome;
        answer.body.clear();
        answer.head.clear();
        return answer;
    };

    bool post = transfer.post;
    bool withBody = !transfer.body.empty();
    std::string url = transfer.url;
    const std::string origin = originOf(url);
    for (int hop = 0;; ++hop) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) {
            reportFailure(url, failureReason(CURLE_OPERATION_TIMEDOUT));
            return fail(Outcome::Failed);
        }
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        if (withBody) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, transfer.body.data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(transfer.body.size()));
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST,
                             post ? static_cast<const char*>(nullptr) : "GET");
        } else if (post) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        } else {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        }
        answer.body.clear();
        answer.head.clear();
        const CURLcode rc = curl_easy_perform(h);
        if (rc != CURLE_OK) {
            if (progress.interrupted) {
                answer.interrupted = true;
                return fail(Outcome::Failed);
            }
            reportFailure(
                url, sink.tooLarge ? failureReason(CURLE_FILESIZE_EXCEEDED) : failureReason(rc));
            return fail(classify(rc, hop == 0));
        }
        answer.outcome = Outcome::Answered;
        long code = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        // The body still goes to the caller, but its words ("掉线", "失败")
        // would hide that the server itself broke down.
        if (code >= 500)
            reportFailure(url, "服务器错误" + std::to_string(code));
        char* target = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target);
        if (transfer.redirects == Redirects::None || !isRedirectStatus(code) || target == nullptr) {
            return answer;
        }
        const std::string_view next(target);
        const bool toHttps = next.starts_with("https://");
        if (!toHttps && !next.starts_with("http://"))
            return answer;
        if (transfer.redirects == Redirects::KeepSecure && !toHttps &&
            findNoCase(url, "https://") == 0) {
            return answer;
        }
        if (hop == kMaxRedirects) {
            reportFailure(url, failureReason(CURLE_TOO_MANY_REDIRECTS));
            answer = Answer{};
            return answer;
        }
        url.assign(next);
        // The session's cookie and any login belong to the host they were
        // given for; a redirect elsewhere must not carry them along.
        if (originOf(url) != origin) {
            if (!awayHeaders) {
                std::vector<std::string> kept;
                for (const std::string& line : transfer.headerLines) {
                    if (!carriesCredential(line))
                        kept.push_back(line);
                }
                awayHeaders = buildHeaderList(kept);
            }
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, awayHeaders.get());
        } else {
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        }
        // As browsers do: 303, and 301/302 after a POST, continue with a GET
        // without body; 307 and 308 repeat the request as it was.
        if (code == 303 || ((code == 301 || code == 302) && post)) {
            post = false;
            withBody = false;
        }
    }
}

}  // namespace transport
}  // namespace velmora

// The streaming download lives here to share the trust store and the header
// rules of every other transfer.
namespace velmora {
namespace {

struct DownloadState {
    CURL* handle = nullptr;
    const WebDownload* download = nullptr;
    Bytes pending;
    bool started = false;
    bool notAnswered = false;  // the final answer's status was not 2xx
    bool refused = false;
    bool stopped = false;
};

bool hasStopped(const WebDownload& d) {
    return d.stopRequested && d.stopRequested();
}

bool startDownload(DownloadState& s) {
    long code = 0;
    curl_easy_getinfo(s.handle, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code > 299) {
        s.notAnswered = true;
        return false;
    }
    curl_off_t total = -1;
    if (curl_easy_getinfo(s.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total) != CURLE_OK)
        total = -1;
    s.started = true;
    if (s.download->onStart && !s.download->onStart(static_cast<long long>(total))) {
        s.refused = true;
        return false;
    }
    return true;
}

bool handPieces(DownloadState& s, bool all) {
    const std::size_t size = std::max<std::size_t>(1, s.download->pieceSize);
    std::size_t offset = 0;
    while (s.pending.size() - offset >= size || (all && offset < s.pending.size())) {
        if (hasStopped(*s.download)) {
            s.stopped = true;
            return false;
        }
        const std::size_t n = std::min(size, s.pending.size() - offset);
        if (s.download->onPiece &&
            !s.download->onPiece(std::string_view(s.pending).substr(offset, n))) {
            s.refused = true;
            return false;
        }
        offset += n;
    }
    s.pending.erase(0, offset);
    return true;
}

size_t onDownloadBody(char* data, size_t size, size_t count, void* user) {
    auto& s = *static_cast<DownloadState*>(user);
    try {
        long code = 0;
        curl_easy_getinfo(s.handle, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 300 && code <= 399)
            return size * count;  // the body of a redirect that is being followed
        if (!s.started && !startDownload(s))
            return 0;
        s.pending.append(data, size * count);
        return handPieces(s, false) ? size * count : 0;
    } catch (...) {
        s.refused = true;
        return 0;
    }
}

int onDownloadProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& s = *static_cast<DownloadState*>(user);
    if (hasStopped(*s.download)) {
        s.stopped = true;
        return 1;
    }
    return 0;
}

}  // namespace

DownloadOutcome web_download(const WebDownload& download) {
    transport::initCurlOnce();
    transport::EasyHandle handle(curl_easy_init());
    if (!handle)
        return DownloadOutcome::NoHandle;
    CURL* h = handle.get();
    const HttpSettings settings = httpSettings();

    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, settings.connectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedSeconds);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);

    curl_slist* mappings = nullptr;
    for (const std::string& entry : settings.connectTo) {
        curl_slist* next = curl_slist_append(mappings, entry.c_str());
        if (next != nullptr)
            mappings = next;
    }
    const transport::HeaderList connectTo(mappings);
    if (connectTo)
        curl_easy_setopt(h, CURLOPT_CONNECT_TO, connectTo.get());
    transport::Trust trust = transport::chooseTrust(settings);
    transport::applyTrust(h, trust);

    std::vector<std::string> lines;
    transport::appendHeaderLines(lines, download.headers);
    const transport::HeaderList headers = transport::buildHeaderList(lines);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // With the caller's own Accept-Encoding line curl sends that line and
    // unpacks what comes back.
    if (transport::hasHeader(lines, "Accept-Encoding"))
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");

    DownloadState state;
    state.handle = h;
    state.download = &download;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onDownloadBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onDownloadProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_URL, download.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);

    if (hasStopped(download))
        return DownloadOutcome::Stopped;
    const CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK) {
        if (!state.started && !startDownload(state))
            return state.refused ? DownloadOutcome::Refused : DownloadOutcome::CannotOpen;
        if (handPieces(state, true))
            return DownloadOutcome::Finished;
        return state.stopped ? DownloadOutcome::Stopped : DownloadOutcome::Refused;
    }
    if (state.stopped)
        return DownloadOutcome::Stopped;
    if (state.refused)
        return DownloadOutcome::Refused;
    if (state.notAnswered || !state.started)
        return DownloadOutcome::CannotOpen;
    return DownloadOutcome::ReadError;
}

}  // namespace velmora
