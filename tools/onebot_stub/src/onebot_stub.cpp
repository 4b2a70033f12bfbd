// Built as C++17: websocketpp 0.8 does not compile as C++20.
#include "velmora/tools/onebot_stub.h"

#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>
#include <websocketpp/server.hpp>

namespace velmora::tools {

namespace {
using Server = websocketpp::server<websocketpp::config::asio>;
using Client = websocketpp::client<websocketpp::config::asio_client>;
using nlohmann::json;
using Handle = websocketpp::connection_hdl;
}  // namespace

struct OneBotStub::Impl {
    std::unique_ptr<Server> server;
    std::thread thread;
    // Reverse mode: the one connection to the robot program.
    std::unique_ptr<Client> client;
    std::thread clientThread;
    Handle clientHandle;
    bool clientOpen = false;  // under mutex
    std::string token;
    std::uint16_t port = 0;

    mutable std::mutex mutex;
    std::set<Handle, std::owner_less<Handle>> clients;
    std::vector<Group> groups;
    std::vector<std::string> calls;
    std::string recordFile;
    int refusals = 0;
    std::int64_t nextMessageId = 1;

    bool validate(Handle h) {
        auto con = server->get_con_from_hdl(h);
        const std::string given = con->get_request_header("Authorization");
        if (token.empty() || given == "Bearer " + token)
            return true;
        std::lock_guard<std::mutex> lock(mutex);
        ++refusals;
        con->set_status(websocketpp::http::status_code::unauthorized);
        return false;
    }

    void record(const json& call) {
        const std::string line = call.dump(-1, ' ', false, json::error_handler_t::replace);
        calls.push_back(line);
        if (recordFile.empty())
            return;
        // Written whole under a temporary name, then renamed into place.
        const std::string temporary = recordFile + ".tmp";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            for (const std::string& c : calls)
                out << c << '\n';
        }
        std::rename(temporary.c_str(), recordFile.c_str());
    }

    // The action's answer as text, or nothing for a frame that is no action.
    std::string reply(const std::string& payload) {
        const json request = json::parse(payload, nullptr, false);
        if (!request.is_object())
            return {};
        return answer(request).dump(-1, ' ', false, json::error_handler_t::replace);
    }

    json answer(const json& request) {
        const std::string action = request.value("action", std::string());
        const json params = request.value("params", json::object());
        json reply = {{"status", "ok"}, {"retcode", 0}, {"data", nullptr}};
        std::lock_guard<std::mutex> lock(mutex);
        record({{"action", action}, {"params", params}});
        if (action == "get_group_list") {
            json list = json::array();
            for (const Group& g : groups)
                list.push_back({{"group_id", g.id},
                                {"group_name", g.name},
                                {"member_count", 10},
                                {"max_member_count", 500}});
            reply["data"] = list;
        } else if (action == "send_group_msg") {
            const json id = params.value("group_id", json());
            bool known = false;
            for (const Group& g : groups)
                known = known || (id.is_number_integer() && id.get<std::int64_t>() == g.id);
            if (known) {
                reply["data"] = {{"message_id", nextMessageId++}};
            } else {
                reply = {{"status", "failed"},
                         {"retcode", 100},
                         {"data", nullptr},
                         {"msg", "GROUP_NOT_FOUND"},
                         {"wording", "群不存在"}};
            }
        } else {
            reply = {{"status", "failed"}, {"retcode", 1404}, {"data", nullptr},
                     {"msg", "UNSUPPORTED_ACTION"}, {"wording", "不支持的动作"}};
        }
        if (request.contains("echo"))
            reply["echo"] = request["echo"];
        return reply;
    }
};

OneBotStub::OneBotStub() : impl_(std::make_unique<Impl>()) {}

OneBotStub::~OneBotStub() {
    stop();
}

bool OneBotStub::start(std::uint16_t port, const std::string& token) {
    stop();
    Impl& s = *impl_;
    s.token = token;
    s.server = std::make_unique<Server>();
    Server& srv = *s.server;
    srv.clear_access_channels(websocketpp::log::alevel::all);
    srv.clear_error_channels(websocketpp::log::elevel::all);
    std::error_code ec;
    srv.init_asio(ec);
    if (ec)
        return false;
    srv.set_reuse_addr(true);
    Impl* impl = &s;
    srv.set_validate_handler([impl](Handle h) { return impl->validate(h); });
    srv.set_open_handler([impl](Handle h) {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->clients.insert(h);
    });
    srv.set_close_handler([impl](Handle h) {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->clients.erase(h);
    });
    srv.set_message_handler([impl](Handle h, Server::message_ptr m) {
        const std::string reply = impl->reply(m->get_payload());
        if (reply.empty())
            return;
        std::error_code sendError;
        impl->server->send(h, reply, websocketpp::frame::opcode::text, sendError);
    });
    srv.listen(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (ec) {
        s.server.reset();
        return false;
    }
    srv.start_accept(ec);
    const auto local = srv.get_local_endpoint(ec);
    s.port = ec ? 0 : local.port();
    s.thread = std::thread([impl] {
        try {
            impl->server->run();
        } catch (...) {
        }
    });
    return s.port != 0;
}

int OneBotStub::connect(const std::string& url, const std::string& token) {
    stop();
    Impl& s = *impl_;
    s.client = std::make_unique<Client>();
    Client& c = *s.client;
    c.clear_access_channels(websocketpp::log::alevel::all);
    c.clear_error_channels(websocketpp::log::elevel::all);
    std::error_code ec;
    c.init_asio(ec);
    if (ec) {
        s.client.reset();
        return 0;
    }
    c.set_open_handshake_timeout(5000);
    c.set_close_handshake_timeout(1000);
    auto outcome = std::make_shared<std::promise<int>>();
    Impl* impl = &s;
    c.set_open_handler([impl, outcome](Handle) {
        {
            std::lock_guard<std::mutex> lock(impl->mutex);
            impl->clientOpen = true;
        }
        outcome->set_value(101);
    });
    c.set_fail_handler([impl, outcome](Handle h) {
        std::error_code getError;
        auto con = impl->client->get_con_from_hdl(h, getError);
        outcome->set_value(con ? static_cast<int>(con->get_response_code()) : 0);
    });
    c.set_close_handler([impl](Handle) {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->clientOpen = false;
    });
    c.set_message_handler([impl](Handle h, Client::message_ptr m) {
        const std::string reply = impl->reply(m->get_payload());
        if (reply.empty())
            return;
        std::error_code sendError;
        impl->client->send(h, reply, websocketpp::frame::opcode::text, sendError);
    });
    auto con = c.get_connection(url, ec);
    if (ec || !con) {
        con.reset();
        s.client.reset();
        return 0;
    }
    if (!token.empty())
        con->append_header("Authorization", "Bearer " + token);
    s.clientHandle = con->get_handle();
    c.connect(con);
    con.reset();
    s.clientThread = std::thread([impl] {
        try {
            impl->client->run();
        } catch (...) {
        }
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->clientOpen = false;
    });
    auto result = outcome->get_future();
    if (result.wait_for(std::chrono::seconds(8)) != std::future_status::ready) {
        stop();
        return 0;
    }
    const int status = result.get();
    if (status != 101)
        stop();
    return status;
}

bool OneBotStub::connected() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->clientOpen;
}

void OneBotStub::stop() {
    Impl& s = *impl_;
    if (s.client) {
        bool open = false;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            open = s.clientOpen;
        }
        std::error_code ec;
        if (open)
            s.client->close(s.clientHandle, websocketpp::close::status::going_away, "", ec);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (connected() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        s.client->stop();
        if (s.clientThread.joinable())
            s.clientThread.join();
        s.client.reset();
    }
    if (!s.server)
        return;
    // The listener and the connections belong to the loop's thread: closing
    // them from here raced with an accept in progress on it.
    auto closed = std::make_shared<std::promise<void>>();
    asio::post(s.server->get_io_service(), [&s, closed] {
        std::error_code ec;
        s.server->stop_listening(ec);
        std::set<Handle, std::owner_less<Handle>> clients;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            clients.swap(s.clients);
        }
        for (const Handle& h : clients) {
            std::error_code closeError;
            s.server->close(h, websocketpp::close::status::going_away, "", closeError);
        }
        closed->set_value();
    });
    closed->get_future().wait_for(std::chrono::seconds(5));
    // The close handshakes go out on the loop, then it is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s.server->stop();
    if (s.thread.joinable())
        s.thread.join();
    s.server.reset();
    s.port = 0;
}

std::uint16_t OneBotStub::port() const {
    return impl_->port;
}

void OneBotStub::setGroups(std::vector<Group> groups) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->groups = std::move(groups);
}

void OneBotStub::setRecordFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->recordFile = path;
}

std::vector<std::string> OneBotStub::calls() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->calls;
}

int OneBotStub::refusals() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->refusals;
}

int OneBotStub::connections() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return static_cast<int>(impl_->clients.size()) + (impl_->clientOpen ? 1 : 0);
}

int OneBotStub::emitGroupMessage(const std::string& eventJson) {
    json event = json::parse(eventJson, nullptr, false);
    if (!event.is_object())
        return 0;
    const auto fill = [&event](const char* key, json value) {
        if (!event.contains(key))
            event[key] = std::move(value);
    };
    fill("time", 1700000000);
    fill("self_id", 10001);
    fill("post_type", "message");
    fill("message_type", "group");
    fill("sub_type", "normal");
    fill("message_id", 1);
    fill("user_id", 0);
    fill("anonymous", nullptr);
    fill("font", 0);
    if (event.contains("message") && event["message"].is_string())
        fill("raw_message", event["message"]);
    return emitRaw(event.dump(-1, ' ', false, json::error_handler_t::replace));
}

int OneBotStub::emitRaw(const std::string& text) {
    Impl& s = *impl_;
    if (s.client) {
        if (!connected())
            return 0;
        std::error_code ec;
        s.client->send(s.clientHandle, text, websocketpp::frame::opcode::text, ec);
        return ec ? 0 : 1;
    }
    if (!s.server)
        return 0;
    std::set<Handle, std::owner_less<Handle>> clients;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        clients = s.clients;
    }
    int reached = 0;
    for (const Handle& h : clients) {
        std::error_code ec;
        s.server->send(h, text, websocketpp::frame::opcode::text, ec);
        reached += ec ? 0 : 1;
    }
    return reached;
}

}  // namespace velmora::tools
