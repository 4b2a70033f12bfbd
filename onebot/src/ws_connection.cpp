// Built as C++17: websocketpp 0.8 does not compile as C++20.
#include "velmora/onebot/ws_connection.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

namespace velmora::onebot {

namespace {
using Client = websocketpp::client<websocketpp::config::asio_client>;
}

struct WsConnection::Impl {
    // One endpoint per connection: an Asio endpoint is not reused after its
    // loop ended.
    std::unique_ptr<Client> client;
    std::thread thread;
    websocketpp::connection_hdl handle;
    Handlers handlers;

    std::mutex mutex;
    std::condition_variable changed;
    bool settled = false;  // the handshake succeeded or failed
    Result result;
    std::atomic<bool> open{false};
    std::atomic<bool> closedReported{false};

    void reportClosed() {
        if (!closedReported.exchange(true) && handlers.onClosed)
            handlers.onClosed();
    }
};

WsConnection::WsConnection() : impl_(std::make_unique<Impl>()) {}

WsConnection::~WsConnection() {
    close();
}

WsConnection::Result WsConnection::open(const std::string& url, const std::string& token,
                                        Handlers handlers, std::chrono::milliseconds timeout,
                                        std::size_t maxFrameBytes) {
    close();
    Impl& s = *impl_;
    s.handlers = std::move(handlers);
    s.settled = false;
    s.result = Result();
    s.open = false;
    s.closedReported = false;
    s.client = std::make_unique<Client>();
    Client& c = *s.client;
    c.clear_access_channels(websocketpp::log::alevel::all);
    c.clear_error_channels(websocketpp::log::elevel::all);
    std::error_code ec;
    c.init_asio(ec);
    if (ec)
        return {Outcome::Failed, 0, ec.message()};
    c.set_open_handshake_timeout(static_cast<long>(timeout.count()));
    c.set_close_handshake_timeout(2000);
    c.set_max_message_size(maxFrameBytes);
    Impl* impl = &s;
    c.set_open_handler([impl](websocketpp::connection_hdl) {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->open = true;
        impl->settled = true;
        impl->result = {Outcome::Open, 101, ""};
        impl->changed.notify_all();
    });
    c.set_fail_handler([impl](websocketpp::connection_hdl h) {
        std::error_code getError;
        auto con = impl->client->get_con_from_hdl(h, getError);
        Result r;
        if (con) {
            r.httpStatus = static_cast<int>(con->get_response_code());
            r.reason = con->get_ec().message();
        }
        r.outcome = r.httpStatus == 401 || r.httpStatus == 403 ? Outcome::Unauthorized
                                                                : Outcome::Failed;
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->settled = true;
        impl->result = r;
        impl->changed.notify_all();
    });
    c.set_close_handler([impl](websocketpp::connection_hdl) {
        impl->open = false;
        impl->reportClosed();
    });
    c.set_message_handler([impl](websocketpp::connection_hdl, Client::message_ptr m) {
        if (m->get_opcode() == websocketpp::frame::opcode::text && impl->handlers.onText)
            impl->handlers.onText(m->get_payload());
    });
    {
        // Not held past here: the connection must not outlive its endpoint,
        // which close() destroys.
        auto con = c.get_connection(url, ec);
        if (ec || !con) {
            const std::string why = ec ? ec.message() : std::string("bad url");
            con.reset();
            s.client.reset();
            return {Outcome::Failed, 0, why};
        }
        if (!token.empty())
            con->append_header("Authorization", "Bearer " + token);
        s.handle = con->get_handle();
        c.connect(con);
    }
    s.thread = std::thread([impl] {
        // Nothing may leave the network thread as an exception.
        try {
            impl->client->run();
        } catch (...) {
        }
        // A connection that ends without a close handshake still ends here.
        if (impl->open.exchange(false))
            impl->reportClosed();
    });
    std::unique_lock<std::mutex> lock(s.mutex);
    // The handshake timeout above settles it; the margin only covers a stuck loop.
    if (!s.changed.wait_for(lock, timeout + std::chrono::seconds(2), [&s] { return s.settled; })) {
        lock.unlock();
        close();
        return {Outcome::Failed, 0, "timeout"};
    }
    Result r = s.result;
    lock.unlock();
    if (r.outcome != Outcome::Open)
        close();
    return r;
}

bool WsConnection::send(const std::string& text) {
    Impl& s = *impl_;
    if (!s.open || !s.client)
        return false;
    std::error_code ec;
    s.client->send(s.handle, text, websocketpp::frame::opcode::text, ec);
    return !ec;
}

bool WsConnection::isOpen() const {
    return impl_->open;
}

void WsConnection::close() {
    Impl& s = *impl_;
    if (!s.client)
        return;
    std::error_code ec;
    if (s.open)
        s.client->close(s.handle, websocketpp::close::status::going_away, "", ec);
    // Without a close handshake in time, the loop is stopped.
    if (s.thread.joinable()) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!s.client->stopped() && std::chrono::steady_clock::now() < until) {
            if (!s.open)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        s.client->stop();
        s.thread.join();
    }
    if (s.open.exchange(false))
        s.reportClosed();
    s.client.reset();
}

}  // namespace velmora::onebot
