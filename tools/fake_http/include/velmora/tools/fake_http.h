#pragma once

// Stand-ins for web servers in tests. Both listen on 127.0.0.1 on a port the
// system picks, record every request they get and answer from a script the
// test gives them.
//
// FakeHttpServer (cpp-httplib) speaks HTTP or HTTPS; for HTTPS it makes a
// throwaway CA and a certificate for the given host name. It keeps request
// headers sorted by name, so tests that care about header order or exact bytes
// use RawHttpServer, which records each request head as it came off the socket.

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace velmora::tools {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string target;  // the request target as sent: path, "?" and query
    std::string path;    // without the query
    std::string query;   // raw, without "?"
    HeaderPairs headers;
    std::string body;
    int clientPort = 0;  // the client's end of the connection it came on

    // First value of the header (name in any letter case); empty when absent.
    std::string header(std::string_view name) const;
    std::size_t headerCount(std::string_view name) const;
};

struct CannedResponse {
    int status = 200;
    HeaderPairs headers;  // names may repeat (several Set-Cookie lines)
    std::string body;     // bytes
    std::string contentType = "text/html";

    // How the answer goes out when the server misbehaves on purpose:
    // Nothing is sent while `holdWhile` answers true (asked every 20 ms; the
    // server's stop ends the hold too). Then the connection is dropped
    // without a byte (closeAtOnce), or the body goes out dripBytesPerSecond
    // bytes a second, or (streamedBytes > 0) a body of that many 'x' goes
    // out in pieces without a Content-Length, or the body at once.
    std::function<bool()> holdWhile = {};
    bool closeAtOnce = false;
    std::size_t dripBytesPerSecond = 0;
    std::size_t streamedBytes = 0;
};

// A redirect answer to the location, with a small body of its own.
CannedResponse redirectTo(std::string location, int status = 302);

// A throwaway CA and a server certificate signed by it, as PEM files.
struct TestCertificates {
    std::filesystem::path caFile;
    std::filesystem::path certFile;
    std::filesystem::path keyFile;
};

// Writes ca.pem, server.pem and server.key into dir; the server certificate
// names hostName (and 127.0.0.1). False when anything fails.
bool makeTestCertificates(const std::string& hostName, const std::filesystem::path& dir,
                          TestCertificates& out);

// A fresh private folder under the system's temporary folder, removed with
// the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

class FakeHttpServer {
  public:
    using Handler = std::function<CannedResponse(const RecordedRequest&)>;

    struct Options {
        bool https = false;
        std::string hostName = "localhost";  // the certificate's name
    };

    FakeHttpServer();
    explicit FakeHttpServer(Options options);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    bool start();
    void stop();

    int port() const { return port_; }
    // "http://127.0.0.1:PORT", or "https://HOST:PORT" for HTTPS.
    std::string origin() const;
    // A host mapping "HOST:PORT:127.0.0.1:PORT" that sends the HTTPS origin here.
    std::string connectTo() const;
    std::string caFile() const { return certificates_.caFile.string(); }

    // Answers requests for this path (any method). Paths without a handler
    // take the queued responses in order, then 404.
    void on(const std::string& path, Handler handler);
    void on(const std::string& path, CannedResponse response);
    void enqueue(CannedResponse response);

    std::vector<RecordedRequest> requests() const;
    // How many connections the requests so far came on (distinct client
    // ports), so a test can tell a reused connection from a new one.
    std::size_t connections() const;

    // Before start(): serve many requests on one connection, as real servers
    // do, instead of closing it after each answer. stop() may then wait up to
    // a second for a client's idle connection.
    void setKeepAlive(bool on) { keepAlive_ = on; }

  private:
    CannedResponse answer(const RecordedRequest& request);

    Options options_;
    std::unique_ptr<TempDir> dir_;
    TestCertificates certificates_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    // Set first thing in stop(): held, dripping and streaming answers end.
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
    int port_ = -1;
    bool keepAlive_ = false;

    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    std::deque<CannedResponse> queue_;
    std::vector<RecordedRequest> requests_;
};

struct RawRequest {
    std::string head;  // request line and header lines, up to the blank line
    std::string body;

    // The header lines after the request line, CR LF removed, in order.
    std::vector<std::string> headerLines() const;
    std::vector<std::string> headerNames() const;
    std::string requestLine() const;
};

// One request per connection: reads the head and a Content-Length body,
// records them, sends the next scripted answer and closes. An answer may be
// dripped: a few bytes a second, as a server that holds a client for ever.
class RawHttpServer {
  public:
    RawHttpServer();
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    bool start();
    void stop();

    int port() const { return port_; }
    std::string origin() const;  // "http://127.0.0.1:PORT"

    // Raw answers in order; when none is left, the standing answer.
    void enqueue(std::string rawResponse);
    // The same, sent bytesPerSecond bytes at a time, one piece a second.
    void enqueueDrip(std::string rawResponse, std::size_t bytesPerSecond);
    // The answer when the queue is empty (at first an empty 200 answer).
    void answerAllWith(std::string rawResponse, std::size_t bytesPerSecond = 0);
    std::vector<RawRequest> requests() const;

  private:
    struct Scripted {
        std::string bytes;
        std::size_t bytesPerSecond = 0;  // 0: all at once
    };

    void run();
    void serve(int fd);
    bool waitReadable(int fd);
    bool send(int fd, const Scripted& answer);

    int listenFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int port_ = -1;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::deque<Scripted> responses_;
    Scripted standing_;
    std::vector<RawRequest> requests_;
};

// A complete raw answer: status line, the headers, Content-Length,
// "Connection: close" and the body.
std::string rawResponse(int status, const HeaderPairs& headers, std::string_view body);

// The bytes compressed in gzip format.
std::string gzipBytes(std::string_view bytes);

// count zero bytes compressed in gzip format, made piece by piece, so that a
// body unpacking to gigabytes costs the fake only its small packed form.
std::string gzipZeros(std::size_t count);

}  // namespace velmora::tools
