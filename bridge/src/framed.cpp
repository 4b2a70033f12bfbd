#include "velmora/bridge/framed.h"

#include <array>
#include <asio.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace velmora::bridge {
namespace {

using asio::ip::tcp;

// Event workers: `min` threads from the start, one more whenever a job comes
// while none is idle, up to `max`.
class WorkerPool {
  public:
    void start(int minWorkers, int maxWorkers) {
        std::lock_guard lock(mutex_);
        stopping_ = false;
        max_ = std::max(1, maxWorkers);
        for (int i = 0; i < std::max(1, minWorkers) && static_cast<int>(threads_.size()) < max_;
             ++i)
            spawnLocked();
    }

    void post(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        if (stopping_ || threads_.empty())
            return;
        jobs_.push_back(std::move(job));
        if (idle_ == 0 && static_cast<int>(threads_.size()) < max_)
            spawnLocked();
        wake_.notify_one();
    }

    // Drops the jobs not yet taken and waits for those running.
    void stop() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            jobs_.clear();
            threads.swap(threads_);
        }
        wake_.notify_all();
        for (std::thread& t : threads)
            t.join();
    }

  private:
    void spawnLocked() {
        threads_.emplace_back([this] { run(); });
    }

    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            ++idle_;
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            --idle_;
            if (stopping_)
                return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    int max_ = 1;
    int idle_ = 0;
    bool stopping_ = false;
};

// One TCP connection: a receiving chain that feeds the decoder and a sending
// chain that writes the queued messages in order. Everything but enqueue()
// runs on the network thread.
class Link : public std::enable_shared_from_this<Link> {
  public:
    struct Callbacks {
        std::function<void(Unit&&)> unit;
        std::function<void()> closed;  // once, after the socket is closed
    };

    Link(asio::io_context& io, Decoder::Units units, Timing timing)
        : socket_(io), idleTimer_(io), writeTimer_(io), decoder_(units), timing_(timing) {}

    tcp::socket& socket() { return socket_; }

    void start(Callbacks callbacks) {
        callbacks_ = std::move(callbacks);
        armIdle();
        read();
    }

    // Any thread.
    void enqueue(Bytes packets) {
        {
            std::lock_guard lock(queueMutex_);
            queue_.push_back(std::move(packets));
        }
        asio::post(socket_.get_executor(), [self = shared_from_this()] { self->kick(); });
    }

    void shut() {
        if (closed_)
            return;
        closed_ = true;
        asio::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        idleTimer_.cancel();
        writeTimer_.cancel();
        Callbacks callbacks = std::move(callbacks_);
        if (callbacks.closed)
            callbacks.closed();
    }

  private:
    std::chrono::milliseconds limit(int steps) const { return timing_.step * steps; }

    void read() {
        socket_.async_read_some(asio::buffer(buffer_),
                                [self = shared_from_this()](asio::error_code ec, std::size_t n) {
                                    self->onRead(ec, n);
                                });
    }

    void onRead(asio::error_code ec, std::size_t n) {
        if (closed_)
            return;
        // A send given up cancels every operation on the socket; the
        // receiving goes on.
        if (ec == asio::error::operation_aborted) {
            read();
            return;
        }
        if (ec) {
            shut();
            return;
        }
        armIdle();
        for (Unit& unit : decoder_.feed(std::string_view(buffer_.data(), n))) {
            if (unit.data.empty()) {
                shut();
                return;
            }
            if (callbacks_.unit)
                callbacks_.unit(std::move(unit));
        }
        read();
    }

    void armIdle() {
        idleTimer_.expires_after(limit(kIdleDropSteps));
        idleTimer_.async_wait([self = shared_from_this()](asio::error_code ec) {
            if (!ec && !self->closed_)
                self->decoder_.dropPartial();
        });
    }

    void kick() {
        if (writing_ || closed_)
            return;
        {
            std::lock_guard lock(queueMutex_);
            if (queue_.empty())
                return;
            current_ = std::move(queue_.front());
            queue_.pop_front();
        }
        written_ = 0;
        givenUp_ = false;
        writing_ = true;
        armWrite();
        writeSome();
    }

    void writeSome() {
        socket_.async_write_some(
            asio::buffer(current_.data() + written_, current_.size() - written_),
            [self = shared_from_this()](asio::error_code ec, std::size_t n) {
                self->onWrite(ec, n);
            });
    }

    void onWrite(asio::error_code ec, std::size_t n) {
        if (closed_)
            return;
        written_ += n;
        if (givenUp_ || (ec == asio::error::operation_aborted)) {
            finishCurrent();  // the rest of this message is dropped
            return;
        }
        if (ec) {
            shut();
            return;
        }
        if (written_ < current_.size()) {
            armWrite();  // progress: the give-up count starts again
            writeSome();
            return;
        }
        finishCurrent();
    }

    void armWrite() {
        writeTimer_.expires_after(limit(kSendGiveUpSteps));
        writeTimer_.async_wait([self = shared_from_this()](asio::error_code ec) {
            if (ec || self->closed_ || !self->writing_)
                return;
            self->givenUp_ = true;
            asio::error_code ignored;
            self->socket_.cancel(ignored);
        });
    }

    void finishCurrent() {
        writing_ = false;
        current_.clear();
        writeTimer_.cancel();
        kick();
    }

    tcp::socket socket_;
    asio::steady_timer idleTimer_;
    asio::steady_timer writeTimer_;
    Decoder decoder_;
    Timing timing_;
    Callbacks callbacks_;
    std::array<char, 16384> buffer_{};
    std::mutex queueMutex_;
    std::deque<Bytes> queue_;
    Bytes current_;
    std::size_t written_ = 0;
    bool writing_ = false;
    bool givenUp_ = false;
    bool closed_ = false;
};

}  // namespace

// ---------------------------------------------------------------- server

struct FramedServer::Impl {
    explicit Impl(Timing t) : timing(t) {}

    struct Client {
        std::shared_ptr<Link> link;
        ServerIdCounter ids;
    };

    Timing timing;
    int minWorkers = 5;
    int maxWorkers = 20;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::steady_timer retry{io};
    std::thread ioThread;
    std::mutex lifeMutex;  // listen and stop
    bool listening = false;
    std::atomic<std::uint16_t> boundPort{0};
    Handler handler;
    WorkerPool pool;
    std::mutex mutex;  // clients
    std::map<std::uint64_t, Client> clients;
    std::uint64_t lastClient = 0;

    void deliver(ServerEvent event) {
        pool.post([this, e = std::move(event)] { handler(e); });
    }

    void accept() {
        auto link = std::make_shared<Link>(io, Decoder::Units::First, timing);
        acceptor.async_accept(link->socket(), [this, link](asio::error_code ec) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open())
                return;
            if (ec) {
                // Out of descriptors or the like: try again a step later.
                retry.expires_after(timing.step);
                retry.async_wait([this](asio::error_code e) {
                    if (!e)
                        accept();
                });
                return;
            }
            std::uint64_t id = 0;
            {
                std::lock_guard lock(mutex);
                id = ++lastClient;
                clients[id].link = link;
            }
            deliver({ServerEvent::Connected, id, {}, {}});
            link->start(
                {[this, id](Unit&& unit) {
                     if (unit.id == kRegistrationId)
                         return;
                     std::string address = std::to_string(id) + "#" + unit.id;
                     deliver({ServerEvent::Data, id, std::move(unit.data), std::move(address)});
                 },
                 [this, id] {
                     {
                         std::lock_guard lock(mutex);
                         clients.erase(id);
                     }
                     deliver({ServerEvent::Closed, id, {}, {}});
                 }});
            accept();
        });
    }
};

FramedServer::FramedServer(Timing timing) : impl_(std::make_shared<Impl>(timing)) {}

FramedServer::~FramedServer() {
    stop();
}

void FramedServer::setWorkerLimits(int minWorkers, int maxWorkers) {
    std::lock_guard lock(impl_->lifeMutex);
    impl_->minWorkers = std::max(1, minWorkers);
    impl_->maxWorkers = std::max(impl_->minWorkers, maxWorkers);
}

bool FramedServer::listen(std::uint16_t port, Handler handler, bool serialiseEvents) {
    Impl& d = *impl_;
    std::lock_guard lock(d.lifeMutex);
    if (d.listening)
        return false;
    asio::error_code ec;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    d.acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        d.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        d.acceptor.bind(endpoint, ec);
    if (!ec)
        d.acceptor.listen(10, ec);
    if (ec) {
        asio::error_code ignored;
        d.acceptor.close(ignored);
        return false;
    }
    d.boundPort = d.acceptor.local_endpoint(ec).port();
    d.handler = std::move(handler);
    if (serialiseEvents)
        d.pool.start(1, 1);
    else
        d.pool.start(d.minWorkers, d.maxWorkers);
    d.io.restart();
    d.accept();
    d.ioThread = std::thread([&d] {
        asio::executor_work_guard<asio::io_context::executor_type> guard(d.io.get_executor());
        d.io.run();
    });
    d.listening = true;
    return true;
}

std::uint16_t FramedServer::port() const {
    return impl_->boundPort;
}

void FramedServer::stop() {
    Impl& d = *impl_;
    std::lock_guard lock(d.lifeMutex);
    if (!d.listening)
        return;
    d.listening = false;
    asio::post(d.io, [&d] {
        asio::error_code ignored;
        d.acceptor.close(ignored);
        d.retry.cancel();
        std::vector<std::shared_ptr<Link>> links;
        {
            std::lock_guard clientsLock(d.mutex);
            for (auto& [id, client] : d.clients)
                links.push_back(client.link);
        }
        for (auto& link : links)
            link->shut();
        d.io.stop();
    });
    d.ioThread.join();
    d.pool.stop();
    {
        std::lock_guard clientsLock(d.mutex);
        d.clients.clear();
    }
    d.boundPort = 0;
}

bool FramedServer::send(std::uint64_t client, std::string_view data) {
    if (data.empty())
        return false;
    std::shared_ptr<Link> link;
    std::string id;
    {
        std::lock_guard lock(impl_->mutex);
        const auto it = impl_->clients.find(client);
        if (it == impl_->clients.end())
            return false;
        link = it->second.link;
        id = it->second.ids.next();
    }
    link->enqueue(encodeMessage(id, data));
    return true;
}

// ---------------------------------------------------------------- client

struct FramedClient::Impl {
    explicit Impl(Timing t) : timing(t) {}

    Timing timing;
    asio::io_context io;
    std::thread ioThread;
    std::thread dispatchThread;
    std::mutex lifeMutex;  // connect and close
    Handler handler;
    std::atomic<bool> connected{false};

    std::mutex sendMutex;
    std::shared_ptr<Link> link;
    ClientIdCounter ids;

    std::mutex eventsMutex;
    std::condition_variable eventsReady;
    std::deque<ClientEvent> events;
    bool stopDispatch = false;

    void push(ClientEvent event) {
        {
            std::lock_guard lock(eventsMutex);
            if (stopDispatch)
                return;
            events.push_back(std::move(event));
        }
        eventsReady.notify_one();
    }

    void dispatch() {
        while (true) {
            ClientEvent event;
            {
                std::unique_lock lock(eventsMutex);
                eventsReady.wait(lock, [this] { return stopDispatch || !events.empty(); });
                if (stopDispatch)
                    return;
                event = std::move(events.front());
                events.pop_front();
            }
            handler(event);
            if (event.kind != ClientEvent::Data)
                return;
        }
    }

    // Joins the threads of an earlier connection, unless called from one.
    void reap() {
        const auto self = std::this_thread::get_id();
        if (ioThread.joinable() && ioThread.get_id() != self)
            ioThread.join();
        if (dispatchThread.joinable() && dispatchThread.get_id() != self)
            dispatchThread.join();
    }

    void shutDown() {
        connected = false;
        {
            std::lock_guard lock(eventsMutex);
            stopDispatch = true;
            events.clear();
        }
        eventsReady.notify_all();
        std::shared_ptr<Link> current;
        {
            std::lock_guard lock(sendMutex);
            current = link;
        }
        if (current && ioThread.joinable()) {
            asio::post(io, [this, current] {
                current->shut();
                io.stop();
            });
        }
    }

    // Runs what an earlier connection left queued (it may stop the context).
    void drain() {
        io.restart();
        while (io.poll() > 0)
            io.restart();
        io.restart();
    }
};

FramedClient::FramedClient(Timing timing) : impl_(std::make_shared<Impl>(timing)) {}

FramedClient::~FramedClient() {
    close();
    impl_->reap();
}

bool FramedClient::connect(const std::string& host, std::uint16_t port, Handler handler) {
    Impl& d = *impl_;
    std::lock_guard lock(d.lifeMutex);
    if (d.connected)
        return false;
    const auto self = std::this_thread::get_id();
    if ((d.ioThread.joinable() && d.ioThread.get_id() == self) ||
        (d.dispatchThread.joinable() && d.dispatchThread.get_id() == self))
        return false;
    d.reap();
    {
        std::lock_guard sendLock(d.sendMutex);
        d.link.reset();
    }
    d.drain();

    asio::error_code ec;
    tcp::resolver resolver(d.io);
    const auto endpoints = resolver.resolve(host, std::to_string(port), ec);
    if (ec)
        return false;
    auto link = std::make_shared<Link>(d.io, Decoder::Units::All, d.timing);
    bool done = false;
    asio::error_code connectError;
    asio::async_connect(link->socket(), endpoints, [&](asio::error_code e, const tcp::endpoint&) {
        done = true;
        connectError = e;
    });
    d.io.run_for(d.timing.connectTimeout);
    if (!done) {
        asio::error_code ignored;
        link->socket().close(ignored);
        d.io.restart();
        d.io.run();
        return false;
    }
    if (connectError)
        return false;

    d.io.restart();
    d.handler = std::move(handler);
    {
        std::lock_guard eventsLock(d.eventsMutex);
        d.events.clear();
        d.stopDispatch = false;
    }
    {
        std::lock_guard sendLock(d.sendMutex);
        d.link = link;
    }
    d.connected = true;
    link->start({[&d](Unit&& unit) {
                     d.push({ClientEvent::Data, std::move(unit.data)});
                 },
                 [&d] {
                     d.connected = false;
                     d.push({ClientEvent::Closed, {}});
                     d.io.stop();
                 }});
    d.ioThread = std::thread([&d] {
        asio::executor_work_guard<asio::io_context::executor_type> guard(d.io.get_executor());
        d.io.run();
    });
    d.dispatchThread = std::thread([&d] { d.dispatch(); });
    return true;
}

bool FramedClient::send(std::string_view data) {
    Impl& d = *impl_;
    if (data.empty() || !d.connected)
        return false;
    std::lock_guard lock(d.sendMutex);
    if (!d.link)
        return false;
    d.link->enqueue(encodeMessage(d.ids.next(), data));
    return true;
}

bool FramedClient::connected() const {
    return impl_->connected;
}

void FramedClient::close() {
    Impl& d = *impl_;
    std::lock_guard lock(d.lifeMutex);
    d.shutDown();
    d.reap();
}

}  // namespace velmora::bridge
