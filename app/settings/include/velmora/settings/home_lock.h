#pragma once

// One home, one program: the desktop program and the service each hold an
// exclusive lock on "data/home.lock" for as long as they run, so that two
// programs never write the same queue and settings. The holder's process id
// is kept beside it in "data/home.pid" for the refusal's message. The lock
// is the kernel's (flock): it ends with the process, however it ends.

#include <filesystem>
#include <string>

#include "velmora/settings/program_home.h"

namespace velmora {

class HomeLock {
  public:
    HomeLock() = default;
    ~HomeLock();
    HomeLock(HomeLock&& other) noexcept;
    HomeLock& operator=(HomeLock&& other) noexcept;
    HomeLock(const HomeLock&) = delete;
    HomeLock& operator=(const HomeLock&) = delete;

    // Takes the home's lock without waiting. On failure the lock is not
    // held and holderPid() names the program that holds it (0 when unknown),
    // or error() says why the lock could not be tried.
    static HomeLock take(const ProgramHome& home);

    bool held() const { return fd_ >= 0; }
    long holderPid() const { return holder_; }
    const std::string& error() const { return error_; }
    // The refusal in the program's words: "…已在运行（进程号 N）…".
    std::string refusal(const ProgramHome& home) const;

  private:
    int fd_ = -1;
    long holder_ = 0;
    std::string error_;
};

}  // namespace velmora
