#include "velmora/settings/home_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "velmora/common/files.h"
#include "velmora/common/numbers.h"

namespace velmora {

HomeLock::~HomeLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

HomeLock::HomeLock(HomeLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), holder_(other.holder_), error_(std::move(other.error_)) {}

HomeLock& HomeLock::operator=(HomeLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        holder_ = other.holder_;
        error_ = std::move(other.error_);
    }
    return *this;
}

HomeLock HomeLock::take(const ProgramHome& home) {
    HomeLock lock;
    std::error_code ec;
    std::filesystem::create_directories(home.dataFolder(), ec);
    const std::filesystem::path lockFile = home.dataFolder() / "home.lock";
    const std::filesystem::path pidFile = home.dataFolder() / "home.pid";
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        lock.error_ = std::strerror(errno);
        return lock;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        ::close(fd);
        if (why != EWOULDBLOCK) {
            lock.error_ = std::strerror(why);
            return lock;
        }
        // The holder writes its id right after taking the lock; a reader that
        // comes in between finds the last holder's or none.
        Bytes text;
        if (readFileBytes(pidFile, text))
            lock.holder_ = static_cast<long>(leadingInt(text));
        if (lock.holder_ <= 0)
            lock.holder_ = 0;
        return lock;
    }
    lock.fd_ = fd;
    writeFileAtomic(pidFile, std::to_string(::getpid()) + "\n");
    return lock;
}

std::string HomeLock::refusal(const ProgramHome& home) const {
    if (!error_.empty())
        return "无法锁定程序目录 " + home.root().string() + "：" + error_;
    return "程序目录 " + home.root().string() + " 已有另一个Velmora助手在运行（进程号 " +
           (holder_ > 0 ? std::to_string(holder_) : std::string("未知")) +
           "），同一目录只能运行一个程序";
}

}  // namespace velmora
