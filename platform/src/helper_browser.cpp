#include "velmora/platform/helper_browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "velmora/platform/processor_pin.h"

extern char** environ;

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

// How often a wait looks at the end request; the socket itself wakes it.
constexpr int kLookMs = 20;
// How often the watcher reaps ended helpers and looks at the idle time.
constexpr auto kWatchEvery = 100ms;

std::int64_t secondsSinceEpoch(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// True once the process is gone (or was never ours to wait for).
bool reaped(long pid) {
    int status = 0;
    const pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    return r != 0 && !(r < 0 && errno == EINTR);
}

}  // namespace

struct HelperProcessBrowser::Channel {
    int fd = -1;
    std::uint32_t serial = 0;
    // A call was cut short before its answer came: what comes next is not
    // the next call's answer.
    bool outOfStep = false;
    ~Channel() {
        if (fd >= 0)
            ::close(fd);
    }
};

HelperProcessBrowser::HelperProcessBrowser(HelperBrowserOptions options)
    : o_(std::move(options)), clock_(o_.clock != nullptr ? *o_.clock : systemClock()) {
    watcher_ = std::thread([this] { watch(); });
}

HelperProcessBrowser::~HelperProcessBrowser() {
    {
        std::lock_guard lock(stateMutex_);
        ending_ = true;
    }
    watchChanged_.notify_all();
    watcher_.join();
    ++interrupts_;
    {
        std::lock_guard lock(callMutex_);
        stopHelper(false);
    }
    --interrupts_;
    reapQuitting(true);
}

bool HelperProcessBrowser::interrupted() const {
    if (interrupts_.load() > 0 || (o_.control != nullptr && o_.control->endRequested()))
        return true;
    std::lock_guard lock(stateMutex_);
    return ending_;
}

bool HelperProcessBrowser::isRunning() const {
    std::lock_guard lock(stateMutex_);
    return pid_ != 0;
}

long HelperProcessBrowser::helperPid() const {
    std::lock_guard lock(stateMutex_);
    return pid_;
}

void HelperProcessBrowser::reapQuitting(bool wait) const {
    for (;;) {
        {
            std::lock_guard lock(stateMutex_);
            const auto now = std::chrono::steady_clock::now();
            std::erase_if(quitting_, [&](const auto& q) {
                if (reaped(q.first))
                    return true;
                if (now >= q.second)
                    ::kill(static_cast<pid_t>(q.first), SIGKILL);
                return false;
            });
            if (!wait || quitting_.empty())
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kLookMs));
    }
}

bool HelperProcessBrowser::awaitQuitting() const {
    for (;;) {
        reapQuitting(false);
        {
            std::lock_guard lock(stateMutex_);
            if (quitting_.empty())
                return true;
        }
        if (interrupted())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kLookMs));
    }
}

HelperProcessBrowser::Io HelperProcessBrowser::waitFor(int fd, short events,
                                                       TimePoint deadline) const {
    for (;;) {
        if (interrupted())
            return Io::Interrupted;
        if (clock_.now() >= deadline)
            return Io::Failed;
        pollfd ready{fd, events, 0};
        const int r = ::poll(&ready, 1, kLookMs);
        if (r < 0 && errno != EINTR)
            return Io::Failed;
        // A hang-up or an error shows in the read or write that follows.
        if (r > 0)
            return Io::Done;
    }
}

HelperProcessBrowser::Io HelperProcessBrowser::receive(int fd, std::size_t limit,
                                                       std::string& body,
                                                       TimePoint deadline) const {
    std::string data;
    std::size_t want = 4;
    bool haveLength = false;
    char chunk[1 << 15];
    while (data.size() < want) {
        if (const Io io = waitFor(fd, POLLIN, deadline); io != Io::Done)
            return io;
        const std::size_t room = std::min(sizeof chunk, want - data.size());
        const ssize_t got = ::read(fd, chunk, room);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return Io::Failed;  // the helper is gone
        data.append(chunk, static_cast<std::size_t>(got));
        if (!haveLength && data.size() == 4) {
            std::uint32_t length = 0;
            for (int i = 3; i >= 0; --i)
                length = (length << 8) | static_cast<unsigned char>(data[static_cast<std::size_t>(i)]);
            // Refused before a byte of it is taken in.
            if (length > limit)
                return Io::Failed;
            haveLength = true;
            want = 4 + length;
        }
    }
    body = data.substr(4);
    return Io::Done;
}

HelperProcessBrowser::Io HelperProcessBrowser::exchange(wire::Kind kind,
                                                        std::vector<std::string> fields,
                                                        std::vector<std::string>& answer) const {
    Channel& c = *channel_;
    const std::uint32_t serial = ++c.serial;
    const std::string frame = wire::encode({serial, kind, std::move(fields)});
    const TimePoint deadline = clock_.now() + o_.answerTimeout;
    {
        std::lock_guard lock(stateMutex_);
        lastCall_ = clock_.now();
    }
    std::string_view left = frame;
    while (!left.empty()) {
        if (const Io io = waitFor(c.fd, POLLOUT, deadline); io != Io::Done)
            return io;
        const ssize_t sent = ::send(c.fd, left.data(), left.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (sent <= 0)
            return Io::Failed;
        left.remove_prefix(static_cast<std::size_t>(sent));
    }
    std::string body;
    if (const Io io = receive(c.fd, wire::kMaxAnswerBytes, body, deadline); io != Io::Done)
        return io;
    wire::Message reply;
    // Only the answer to this very request will do.
    if (!wire::decode(body, reply) || reply.serial != serial || reply.kind != kind)
        return Io::Failed;
    answer = std::move(reply.fields);
    std::lock_guard lock(stateMutex_);
    lastCall_ = clock_.now();
    return Io::Done;
}

bool HelperProcessBrowser::ensureStarted() const {
    if (channel_ && channel_->outOfStep)
        stopHelper(false);
    if (channel_)
        return true;
    if (interrupted())
        return false;
    // The helper before this one may still be saving its cookies and
    // closing its profile: a new one must not read or open them before.
    if (!awaitQuitting())
        return false;

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    auto channel = std::make_unique<Channel>();
    channel->fd = ends[0];
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);

    std::vector<std::string> args{o_.program.string()};
    args.insert(args.end(), o_.arguments.begin(), o_.arguments.end());
    if (!o_.storage.empty()) {
        args.emplace_back("--storage");
        args.push_back(o_.storage.string());
    }
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string output = o_.output.empty() ? std::string("/dev/null") : o_.output.string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The helper talks on its standard input, a socket.
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = 0;
    int spawned = 0;
    {
        // The helper and its engine are not the program's pinned threads.
        const StartProcessorsForChild widened;
        spawned = ::posix_spawn(&child, o_.program.c_str(), &actions, nullptr, argv.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (spawned != 0)
        return false;
    {
        std::lock_guard lock(stateMutex_);
        pid_ = child;
        lastCall_ = clock_.now();
    }
    channel_ = std::move(channel);

    std::string body;
    wire::Message ready;
    constexpr std::size_t kMaxReadyBytes = 1024;
    const Io io = receive(channel_->fd, kMaxReadyBytes, body,
                          clock_.now() + o_.answerTimeout);
    if (io != Io::Done || !wire::decode(body, ready) || ready.kind != wire::Kind::Ready ||
        ready.fields.size() != 2 || ready.fields[0] != wire::kHelperName ||
        ready.fields[1] != wire::kVersion) {
        stopHelper(true);
        return false;
    }
    // The new helper gets what the browser was told before it.
    std::string agent;
    bool attached[2];
    {
        std::lock_guard lock(stateMutex_);
        agent = userAgent_;
        attached[0] = attached_[0];
        attached[1] = attached_[1];
    }
    std::vector<std::string> answer;
    if (!agent.empty() && exchange(wire::Kind::SetUserAgent, {agent}, answer) != Io::Done) {
        stopHelper(true);
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        if (attached[i] && exchange(wire::Kind::Attach, {i == 0 ? "first" : "second"}, answer) !=
                               Io::Done) {
            stopHelper(true);
            return false;
        }
    }
    return true;
}

void HelperProcessBrowser::stopHelper(bool kill) const {
    if (!channel_)
        return;
    if (!kill && !channel_->outOfStep) {
        // Best effort: the end of input says the same.
        const std::string quit = wire::encode({++channel_->serial, wire::Kind::Quit, {}});
        ::send(channel_->fd, quit.data(), quit.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    channel_.reset();
    {
        std::lock_guard lock(stateMutex_);
        if (pid_ != 0) {
            if (kill)
                ::kill(static_cast<pid_t>(pid_), SIGKILL);
            quitting_.emplace_back(pid_, std::chrono::steady_clock::now() +
                                             (kill ? Milliseconds(0) : o_.quitGrace));
        }
        pid_ = 0;
        visible_ = false;
    }
    watchChanged_.notify_all();
}

bool HelperProcessBrowser::call(wire::Kind kind, std::vector<std::string> fields,
                                std::vector<std::string>& answer, bool start) const {
    std::size_t size = 16;
    for (const std::string& f : fields)
        size += f.size() + 4;
    // A request the helper would refuse is not sent at all.
    if (size > wire::kMaxRequestBytes)
        return false;
    std::lock_guard lock(callMutex_);
    if (start ? !ensureStarted() : (!channel_ || channel_->outOfStep))
        return false;
    switch (exchange(kind, std::move(fields), answer)) {
        case Io::Done:
            return true;
        case Io::Interrupted:
            // Whoever cut the call short ends the helper, politely.
            channel_->outOfStep = true;
            return false;
        case Io::Failed:
            stopHelper(true);
            return false;
    }
    return false;
}

void HelperProcessBrowser::show() {
    std::vector<std::string> answer;
    if (call(wire::Kind::Show, {}, answer, true)) {
        std::lock_guard lock(stateMutex_);
        visible_ = true;
    }
}

void HelperProcessBrowser::hide() {
    endHelper();
}

void HelperProcessBrowser::endHelper() {
    ++interrupts_;
    {
        std::lock_guard lock(callMutex_);
        stopHelper(false);
    }
    --interrupts_;
}

bool HelperProcessBrowser::isVisible() const {
    std::lock_guard lock(stateMutex_);
    return pid_ != 0 && visible_;
}

void HelperProcessBrowser::setCloseHandler(std::function<void()> handler) {
    // The watcher holds the lock while the handler runs, which may replace
    // itself.
    bool onWatcher = false;
    {
        std::lock_guard lock(stateMutex_);
        onWatcher = std::this_thread::get_id() == watcherId_;
    }
    if (onWatcher) {
        closeHandler_ = std::move(handler);
        return;
    }
    std::lock_guard lock(handlerMutex_);
    closeHandler_ = std::move(handler);
}

void HelperProcessBrowser::setUserAgent(const std::string& userAgent) {
    {
        std::lock_guard lock(stateMutex_);
        userAgent_ = userAgent;
    }
    std::vector<std::string> answer;
    call(wire::Kind::SetUserAgent, {userAgent}, answer, false);
}

std::string HelperProcessBrowser::userAgent() const {
    std::lock_guard lock(stateMutex_);
    return userAgent_;
}

void HelperProcessBrowser::navigate(const std::string& url) {
    std::vector<std::string> answer;
    call(wire::Kind::Navigate, {url}, answer, true);
}

bool HelperProcessBrowser::isLoaded() const {
    std::vector<std::string> answer;
    // Without a helper nothing is loading: a login waiting for the page to
    // load goes on (and fails at the page), rather than waiting for ever.
    if (!call(wire::Kind::IsLoaded, {}, answer, false))
        return true;
    return answer.size() == 1 && answer[0] == "1";
}

void HelperProcessBrowser::attach(DocumentAccessor accessor) {
    const bool first = accessor == DocumentAccessor::First;
    {
        std::lock_guard lock(stateMutex_);
        attached_[first ? 0 : 1] = true;
    }
    std::vector<std::string> answer;
    call(wire::Kind::Attach, {first ? "first" : "second"}, answer, false);
}

namespace {

bool yes(bool answered, const std::vector<std::string>& answer) {
    return answered && answer.size() == 1 && answer[0] == "1";
}

}  // namespace

bool HelperProcessBrowser::isDisplayed(std::string_view id) {
    std::vector<std::string> answer;
    return yes(call(wire::Kind::IsDisplayed, {std::string(id)}, answer, false), answer);
}

bool HelperProcessBrowser::clickById(std::string_view id, DocumentAccessor method) {
    std::vector<std::string> answer;
    const char* how = method == DocumentAccessor::First ? "first" : "second";
    return yes(call(wire::Kind::Click, {std::string(id), how}, answer, false), answer);
}

bool HelperProcessBrowser::setValueById(std::string_view id, const std::string& text) {
    std::vector<std::string> answer;
    return yes(call(wire::Kind::SetValue, {std::string(id), text}, answer, false), answer);
}

bool HelperProcessBrowser::mouseClick(int x, int y) {
    std::vector<std::string> answer;
    return yes(call(wire::Kind::Mouse, {std::to_string(x), std::to_string(y)}, answer, false),
               answer);
}

std::string HelperProcessBrowser::cookiesFor(std::string_view url, bool includeHttpOnly) const {
    std::vector<std::string> answer;
    if (isRunning() &&
        call(wire::Kind::Cookies, {std::string(url), includeHttpOnly ? "1" : "0"}, answer, false) &&
        answer.size() == 1)
        return answer[0];
    if (o_.storage.empty())
        return {};
    // A helper just told to end may still be writing the file.
    awaitQuitting();
    return cookieTextFor(loadBrowserCookies(o_.storage / "cookies", secondsSinceEpoch(clock_.now())),
                         url, includeHttpOnly);
}

Bytes HelperProcessBrowser::picturePng() {
    std::vector<std::string> answer;
    if (!call(wire::Kind::Picture, {}, answer, false) || answer.size() != 1 ||
        !answer[0].starts_with(kPngSignature))
        return {};
    return answer[0];
}

void HelperProcessBrowser::closeForIdle() {
    bool wasVisible = false;
    {
        std::lock_guard lock(stateMutex_);
        wasVisible = visible_;
    }
    if (wasVisible) {
        if (!o_.idlePicture.empty())
            savePicture(o_.idlePicture);
        std::lock_guard lock(handlerMutex_);
        if (closeHandler_)
            closeHandler_();
    }
    endHelper();
}

void HelperProcessBrowser::watch() {
    std::unique_lock lock(stateMutex_);
    watcherId_ = std::this_thread::get_id();
    while (!ending_) {
        watchChanged_.wait_for(lock, kWatchEvery);
        if (ending_)
            break;
        const bool idle = pid_ != 0 && clock_.now() - lastCall_ >= o_.idleTimeout;
        lock.unlock();
        reapQuitting(false);
        if (idle)
            closeForIdle();
        lock.lock();
    }
}

std::filesystem::path loginHelperProgram() {
    if (const char* set = std::getenv("VELMORA_LOGIN_HELPER"); set != nullptr && *set != '\0')
        return set;
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path beside = self.parent_path() / "velmora-login-helper";
        if (std::filesystem::exists(beside, error))
            return beside;
    }
    return VELMORA_LOGIN_HELPER_BUILD_PATH;
}

std::unique_ptr<HelperProcessBrowser> makeHelperProcessBrowser(
    const std::filesystem::path& storage, const WaitControl* control) {
    HelperBrowserOptions options;
    options.program = loginHelperProgram();
    options.storage = storage;
    options.control = control;
    return std::make_unique<HelperProcessBrowser>(std::move(options));
}

}  // namespace velmora::platform
