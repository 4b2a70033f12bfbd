#include "velmora/tools/fake_http.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>

#include <set>

namespace velmora::tools {
namespace {

// Waits d in small steps; false when the server began to stop meanwhile.
bool pauseUnlessStopping(std::chrono::milliseconds d, const std::atomic<bool>& stopping) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (!stopping) {
        if (std::chrono::steady_clock::now() >= end)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int portOf(const sockaddr_in& address) {
    return ntohs(address.sin_port);
}

// cpp-httplib does not hand its socket to a handler, so the connection is
// found by its two ports and shut down; cpp-httplib still closes it itself.
void dropConnection(int localPort, int remotePort) {
    rlimit limit{};
    const int last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                         ? static_cast<int>(limit.rlim_cur)
                         : 65536;
    for (int fd = 0; fd < last; ++fd) {
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t localSize = sizeof local;
        socklen_t peerSize = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            local.sin_family != AF_INET ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
            continue;
        }
        if (portOf(local) == localPort && portOf(peer) == remotePort) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

RecordedRequest record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.target = req.target;
    r.path = req.path;
    const std::size_t mark = req.target.find('?');
    if (mark != std::string::npos)
        r.query = req.target.substr(mark + 1);
    for (const auto& [name, value] : req.headers) {
        // cpp-httplib adds these for its own bookkeeping; they were not sent.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
            name == "LOCAL_PORT") {
            continue;
        }
        r.headers.emplace_back(name, value);
    }
    r.body = req.body;
    r.clientPort = req.remote_port;
    return r;
}

}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (sameName(n, name))
            return v;
    }
    return {};
}

std::size_t RecordedRequest::headerCount(std::string_view name) const {
    std::size_t count = 0;
    for (const auto& header : headers) {
        if (sameName(header.first, name))
            ++count;
    }
    return count;
}

CannedResponse redirectTo(std::string location, int status) {
    CannedResponse r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    r.body = "moved";
    return r;
}

FakeHttpServer::FakeHttpServer() : FakeHttpServer(Options{}) {}

FakeHttpServer::FakeHttpServer(Options options) : options_(std::move(options)) {}

FakeHttpServer::~FakeHttpServer() {
    stop();
}

bool FakeHttpServer::start() {
    if (server_)
        return false;
    if (options_.https) {
        dir_ = std::make_unique<TempDir>();
        if (dir_->path().empty() ||
            !makeTestCertificates(options_.hostName, dir_->path(), certificates_)) {
            return false;
        }
        server_ = std::make_unique<httplib::SSLServer>(certificates_.certFile.c_str(),
                                                       certificates_.keyFile.c_str());
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    if (!server_->is_valid()) {
        server_.reset();
        return false;
    }
    // The answer's headers and body go out in separate writes; without this
    // the body waits for the client's delayed acknowledgement (40 ms).
    server_->set_tcp_nodelay(true);
    // One request per connection keeps stop() from waiting on idle keep-alives.
    if (keepAlive_) {
        server_->set_keep_alive_max_count(1000);
        server_->set_keep_alive_timeout(1);
        // Each open connection holds a worker while it idles; with few
        // workers a new connection would wait for an idle one to time out.
        server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
    } else {
        server_->set_keep_alive_max_count(1);
    }
    // Method handlers rather than a pre-routing hook: only they see the body.
    *stopping_ = false;
    const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        const CannedResponse canned = answer(record(req));
        const std::shared_ptr<std::atomic<bool>> stopping = stopping_;
        while (canned.holdWhile && !*stopping && canned.holdWhile())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (*stopping) {
            res.status = 503;
            return;
        }
        if (canned.closeAtOnce) {
            dropConnection(req.local_port, req.remote_port);
            return;
        }
        res.status = canned.status;
        std::string contentType = canned.contentType;
        for (const auto& [name, value] : canned.headers) {
            if (sameName(name, "Content-Type")) {
                contentType = value;
            } else {
                res.headers.emplace(name, value);
            }
        }
        if (canned.dripBytesPerSecond > 0) {
            auto body = std::make_shared<const std::string>(canned.body);
            const std::size_t rate = canned.dripBytesPerSecond;
            res.set_content_provider(
                body->size(), contentType.c_str(),
                [body, rate, stopping](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset > 0 && !pauseUnlessStopping(std::chrono::seconds(1), *stopping))
                        return false;
                    return sink.write(body->data() + offset, std::min(rate, body->size() - offset));
                });
        } else if (canned.streamedBytes > 0) {
            const std::size_t total = canned.streamedBytes;
            res.set_chunked_content_provider(
                contentType.c_str(),
                [total, stopping](std::size_t offset, httplib::DataSink& sink) {
                    static const std::string piece(std::size_t{64} << 10, 'x');
                    if (*stopping)
                        return false;
                    if (offset >= total) {
                        sink.done();
                        return true;
                    }
                    return sink.write(piece.data(), std::min(piece.size(), total - offset));
                });
        } else {
            res.set_content(canned.body, contentType.c_str());
        }
    };
    server_->Get(".*", handle);
    server_->Post(".*", handle);
    server_->Put(".*", handle);
    server_->Patch(".*", handle);
    server_->Delete(".*", handle);
    server_->Options(".*", handle);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ < 0) {
        server_.reset();
        return false;
    }
    done_ = false;
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        done_ = true;
    });
    return true;
}

void FakeHttpServer::stop() {
    if (!thread_.joinable())
        return;
    *stopping_ = true;
    // stop() only acts on a running accept loop, so let the thread get there
    // first; the wait is the thread's start-up, nothing more.
    while (!server_->is_running() && !done_)
        std::this_thread::yield();
    server_->stop();
    thread_.join();
    server_.reset();
}

std::string FakeHttpServer::origin() const {
    const std::string host = options_.https ? options_.hostName : "127.0.0.1";
    return (options_.https ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

std::string FakeHttpServer::connectTo() const {
    const std::string port = std::to_string(port_);
    return options_.hostName + ":" + port + ":127.0.0.1:" + port;
}

void FakeHttpServer::on(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(handler);
}

void FakeHttpServer::on(const std::string& path, CannedResponse response) {
    on(path, [response = std::move(response)](const RecordedRequest&) { return response; });
}

void FakeHttpServer::enqueue(CannedResponse response) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(response));
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeHttpServer::connections() const {
    std::lock_guard lock(mutex_);
    std::set<int> ports;
    for (const RecordedRequest& r : requests_)
        ports.insert(r.clientPort);
    return ports.size();
}

CannedResponse FakeHttpServer::answer(const RecordedRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        const auto it = handlers_.find(request.path);
        if (it != handlers_.end()) {
            handler = it->second;
        } else if (!queue_.empty()) {
            CannedResponse next = std::move(queue_.front());
            queue_.pop_front();
            return next;
        }
    }
    if (handler)
        return handler(request);
    CannedResponse missing;
    missing.status = 404;
    missing.body = "no scripted answer";
    missing.contentType = "text/plain";
    return missing;
}

}  // namespace velmora::tools
