#include "velmora/tools/fake_push_server.h"

#include "velmora/common/gbk.h"

namespace velmora::tools {

FakePushServer::FakePushServer(bridge::Timing timing) : timing_(timing), server_(timing) {}

FakePushServer::~FakePushServer() {
    server_.stop();
}

bool FakePushServer::start(std::uint16_t port) {
    if (!server_.listen(
            port, [this](const bridge::ServerEvent& event) { handle(event); }, true))
        return false;
    port_ = server_.port();
    return true;
}

void FakePushServer::stop() {
    server_.stop();
    std::lock_guard lock(mutex_);
    clients_.clear();
    wanting_.clear();
}

void FakePushServer::setCount(std::string count) {
    std::lock_guard lock(mutex_);
    count_ = std::move(count);
}

int FakePushServer::push(std::string_view offer) {
    std::set<std::uint64_t> wanting;
    {
        std::lock_guard lock(mutex_);
        wanting = wanting_;
    }
    int reached = 0;
    for (const std::uint64_t client : wanting) {
        if (server_.send(client, bridge::encodeBridgeMessage("文案", offer)))
            ++reached;
    }
    return reached;
}

void FakePushServer::sendToAll(std::string_view message) {
    std::set<std::uint64_t> clients;
    {
        std::lock_guard lock(mutex_);
        clients = clients_;
    }
    for (const std::uint64_t client : clients)
        server_.send(client, utf8ToGbk(message));
}

std::vector<std::string> FakePushServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::size_t FakePushServer::wantingClients() const {
    std::lock_guard lock(mutex_);
    return wanting_.size();
}

void FakePushServer::handle(const bridge::ServerEvent& event) {
    std::unique_lock lock(mutex_);
    if (event.kind == bridge::ServerEvent::Connected) {
        clients_.insert(event.client);
        return;
    }
    if (event.kind == bridge::ServerEvent::Closed) {
        clients_.erase(event.client);
        wanting_.erase(event.client);
        return;
    }
    clients_.insert(event.client);
    received_.push_back(gbkToUtf8(event.data));
    const auto message = bridge::splitBridgeMessage(event.data);
    if (!message)
        return;
    if (message->key == "Y") {
        wanting_.insert(event.client);
    } else if (message->key == "N") {
        wanting_.erase(event.client);
    } else if (message->key == "人数") {
        const std::string count = count_;
        lock.unlock();
        server_.send(event.client, bridge::encodeBridgeMessage("人数", count));
    }
}

}  // namespace velmora::tools
