#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "velmora/tools/fake_http.h"

namespace velmora::tools {
namespace {

constexpr std::size_t kMaxHead = 1 << 20;

// Content-Length of a request head (name in any letter case), 0 when absent.
std::size_t contentLength(std::string_view head) {
    static constexpr std::string_view kName = "\r\ncontent-length:";
    for (std::size_t i = 0; i + kName.size() <= head.size(); ++i) {
        std::size_t k = 0;
        while (k < kName.size() &&
               std::tolower(static_cast<unsigned char>(head[i + k])) == kName[k]) {
            ++k;
        }
        if (k == kName.size()) {
            return std::strtoull(std::string(head.substr(i + k, 20)).c_str(), nullptr, 10);
        }
    }
    return 0;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::vector<std::string> RawRequest::headerLines() const {
    std::vector<std::string> lines;
    std::size_t start = head.find("\r\n");
    while (start != std::string::npos) {
        start += 2;
        const std::size_t end = head.find("\r\n", start);
        if (end == std::string::npos || end == start)
            break;
        lines.push_back(head.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::vector<std::string> RawRequest::headerNames() const {
    std::vector<std::string> names;
    for (const std::string& line : headerLines())
        names.push_back(line.substr(0, line.find(':')));
    return names;
}

std::string RawRequest::requestLine() const {
    return head.substr(0, head.find("\r\n"));
}

RawHttpServer::~RawHttpServer() {
    stop();
}

bool RawHttpServer::start() {
    if (thread_.joinable())
        return false;
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int pipeFds[2];
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
    return true;
}

void RawHttpServer::stop() {
    if (!thread_.joinable())
        return;
    const char byte = 0;
    while (::write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    for (int* fd : {&listenFd_, &wakeRead_, &wakeWrite_}) {
        ::close(*fd);
        *fd = -1;
    }
}

std::string RawHttpServer::origin() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

RawHttpServer::RawHttpServer() : standing_{rawResponse(200, {}, "")} {}

void RawHttpServer::enqueue(std::string rawResponse) {
    std::lock_guard lock(mutex_);
    responses_.push_back({std::move(rawResponse)});
}

void RawHttpServer::enqueueDrip(std::string rawResponse, std::size_t bytesPerSecond) {
    std::lock_guard lock(mutex_);
    responses_.push_back({std::move(rawResponse), bytesPerSecond});
}

void RawHttpServer::answerAllWith(std::string rawResponse, std::size_t bytesPerSecond) {
    std::lock_guard lock(mutex_);
    standing_ = {std::move(rawResponse), bytesPerSecond};
}

// False when the client went away or stop() asks the thread to end.
bool RawHttpServer::send(int fd, const Scripted& answer) {
    if (answer.bytesPerSecond == 0)
        return writeAll(fd, answer.bytes);
    std::string_view rest = answer.bytes;
    while (!rest.empty()) {
        const std::size_t n = std::min(rest.size(), answer.bytesPerSecond);
        if (!writeAll(fd, rest.substr(0, n)))
            return false;
        rest.remove_prefix(n);
        pollfd wake{wakeRead_, POLLIN, 0};
        if (!rest.empty() && ::poll(&wake, 1, 1000) != 0)
            return false;
    }
    return true;
}

std::vector<RawRequest> RawHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Waits until fd can be read; false when stop() asks the thread to end.
bool RawHttpServer::waitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    while (true) {
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (fds[1].revents & POLLIN) != 0)
            return false;
        if (fds[0].revents != 0)
            return true;
    }
}

void RawHttpServer::run() {
    while (waitReadable(listenFd_)) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        serve(fd);
        ::close(fd);
    }
}

void RawHttpServer::serve(int fd) {
    std::string data;
    char buffer[4096];
    auto readMore = [&]() {
        if (!waitReadable(fd))
            return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        data.append(buffer, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > kMaxHead || !readMore())
            return;
    }
    RawRequest request;
    request.head = data.substr(0, headEnd + 4);
    const std::size_t bodyLength = contentLength(request.head);
    while (data.size() < request.head.size() + bodyLength) {
        if (!readMore())
            return;
    }
    request.body = data.substr(request.head.size(), bodyLength);

    Scripted answer;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
        if (!responses_.empty()) {
            answer = std::move(responses_.front());
            responses_.pop_front();
        } else {
            answer = standing_;
        }
    }
    if (!send(fd, answer))
        return;
    // Let the client close first, so that no reset cuts the answer short.
    ::shutdown(fd, SHUT_WR);
    while (readMore())
        data.clear();
}

std::string rawResponse(int status, const HeaderPairs& headers, std::string_view body) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + (status < 400 ? " OK" : " Error");
    out += "\r\n";
    for (const auto& [name, value] : headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

std::string gzipBytes(std::string_view bytes) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return {};
    }
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return rc == Z_STREAM_END ? out : std::string();
}

std::string gzipZeros(std::size_t count) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return {};
    }
    static const std::string zeros(std::size_t{1} << 20, '\0');
    std::string out;
    char buffer[16384];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        const std::size_t piece = std::min(count, zeros.size());
        count -= piece;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        stream.avail_in = static_cast<uInt>(piece);
        const int flush = count == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            rc = deflate(&stream, flush);
            if (rc == Z_STREAM_ERROR) {
                deflateEnd(&stream);
                return {};
            }
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

}  // namespace velmora::tools
