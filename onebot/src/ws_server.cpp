// Built as C++17: websocketpp 0.8 does not compile as C++20.
#include "velmora/onebot/ws_server.h"

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

namespace velmora::onebot {

namespace {
using Server = websocketpp::server<websocketpp::config::asio>;
using Handle = websocketpp::connection_hdl;

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
            hexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}
}  // namespace

bool sameToken(const std::string& given, const std::string& expected) {
    // Every byte of the expected token is looked at, whatever the given one
    // holds; only the expected token's length shows in the time.
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
    }
    return difference == 0;
}

std::string handshakeToken(const std::string& authorization, const std::string& query) {
    static const std::string kBearer = "Bearer ";
    if (authorization.compare(0, kBearer.size(), kBearer) == 0)
        return authorization.substr(kBearer.size());
    std::size_t at = 0;
    while (at <= query.size()) {
        std::size_t end = query.find('&', at);
        if (end == std::string::npos)
            end = query.size();
        const std::string pair = query.substr(at, end - at);
        static const std::string kKey = "access_token=";
        if (pair.compare(0, kKey.size(), kKey) == 0)
            return percentDecoded(pair.substr(kKey.size()));
        at = end + 1;
    }
    return {};
}

struct WsServer::Impl {
    std::unique_ptr<Server> server;
    std::thread thread;
    std::string token;
    Handlers handlers;
    std::atomic<std::uint16_t> port{0};

    // The current host's connection; only the network thread changes it.
    std::mutex mutex;
    Handle current;
    bool hasCurrent = false;

    std::string peerOf(Handle h) {
        std::error_code ec;
        auto con = server->get_con_from_hdl(h, ec);
        return con ? con->get_remote_endpoint() : std::string();
    }
    bool isCurrent(Handle h) {
        std::lock_guard<std::mutex> lock(mutex);
        return hasCurrent && !current.owner_before(h) && !h.owner_before(current);
    }
    void report(Event event, const std::string& peer) {
        if (handlers.onEvent)
            handlers.onEvent(event, peer);
    }
};

WsServer::WsServer() : impl_(std::make_unique<Impl>()) {}

WsServer::~WsServer() {
    stop();
}

bool WsServer::listen(const std::string& host, std::uint16_t port, const std::string& token,
                      Handlers handlers, std::size_t maxFrameBytes, std::string& why) {
    stop();
    Impl& s = *impl_;
    s.token = token;
    s.handlers = std::move(handlers);
    std::error_code ec;
    const asio::ip::address address = asio::ip::make_address(host, ec);
    if (ec) {
        why = "地址无效：" + host;
        return false;
    }
    s.server = std::make_unique<Server>();
    Server& srv = *s.server;
    srv.clear_access_channels(websocketpp::log::alevel::all);
    srv.clear_error_channels(websocketpp::log::elevel::all);
    srv.init_asio(ec);
    if (ec) {
        why = ec.message();
        s.server.reset();
        return false;
    }
    srv.set_reuse_addr(true);
    srv.set_max_message_size(maxFrameBytes);
    srv.set_open_handshake_timeout(10000);
    srv.set_close_handshake_timeout(2000);
    Impl* impl = &s;
    srv.set_validate_handler([impl](Handle h) {
        auto con = impl->server->get_con_from_hdl(h);
        const std::string given =
            handshakeToken(con->get_request_header("Authorization"), con->get_uri()->get_query());
        if (impl->token.empty() || sameToken(given, impl->token))
            return true;
        con->set_status(websocketpp::http::status_code::unauthorized);
        impl->report(Event::Refused, con->get_remote_endpoint());
        return false;
    });
    srv.set_open_handler([impl](Handle h) {
        Handle older;
        bool replaced = false;
        {
            std::lock_guard<std::mutex> lock(impl->mutex);
            if (impl->hasCurrent) {
                older = impl->current;
                replaced = true;
            }
            impl->current = h;
            impl->hasCurrent = true;
        }
        if (replaced) {
            std::error_code closeError;
            impl->server->close(older, websocketpp::close::status::normal,
                                "replaced by a newer connection", closeError);
        }
        impl->report(replaced ? Event::Replaced : Event::Opened, impl->peerOf(h));
    });
    const auto ended = [impl](Handle h) {
        {
            std::lock_guard<std::mutex> lock(impl->mutex);
            if (!impl->hasCurrent || impl->current.owner_before(h) || h.owner_before(impl->current))
                return;  // a replaced connection going
            impl->hasCurrent = false;
            impl->current.reset();
        }
        impl->report(Event::Closed, impl->peerOf(h));
    };
    srv.set_close_handler(ended);
    srv.set_fail_handler([](Handle) {});
    srv.set_message_handler([impl](Handle h, Server::message_ptr m) {
        if (m->get_opcode() == websocketpp::frame::opcode::text && impl->isCurrent(h) &&
            impl->handlers.onText)
            impl->handlers.onText(m->get_payload());
    });
    srv.listen(asio::ip::tcp::endpoint(address, port), ec);
    if (!ec)
        srv.start_accept(ec);
    if (ec) {
        why = ec.message();
        s.server.reset();
        return false;
    }
    const auto local = srv.get_local_endpoint(ec);
    s.port = ec ? 0 : local.port();
    s.thread = std::thread([impl] {
        // Nothing may leave the network thread as an exception.
        try {
            impl->server->run();
        } catch (...) {
        }
    });
    return true;
}

bool WsServer::listening() const {
    return impl_->server != nullptr;
}

std::uint16_t WsServer::port() const {
    return impl_->port;
}

bool WsServer::send(const std::string& text) {
    Impl& s = *impl_;
    if (!s.server)
        return false;
    Handle h;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.hasCurrent)
            return false;
        h = s.current;
    }
    std::error_code ec;
    s.server->send(h, text, websocketpp::frame::opcode::text, ec);
    return !ec;
}

bool WsServer::isOpen() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->hasCurrent;
}

void WsServer::stop() {
    Impl& s = *impl_;
    if (!s.server)
        return;
    // The listener and the connection belong to the loop's thread.
    auto closed = std::make_shared<std::promise<void>>();
    asio::post(s.server->get_io_service(), [&s, closed] {
        std::error_code ec;
        s.server->stop_listening(ec);
        Handle h;
        bool had = false;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            had = s.hasCurrent;
            h = s.current;
        }
        if (had)
            s.server->close(h, websocketpp::close::status::going_away, "", ec);
        closed->set_value();
    });
    closed->get_future().wait_for(std::chrono::seconds(3));
    // The close handshake goes out on the loop, then it is stopped.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (isOpen() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    s.server->stop();
    if (s.thread.joinable())
        s.thread.join();
    bool had = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        had = s.hasCurrent;
        s.hasCurrent = false;
        s.current.reset();
    }
    if (had)
        s.report(Event::Closed, std::string());
    s.server.reset();
    s.port = 0;
}

}  // namespace velmora::onebot
