// The pin keeps the program's threads on the first processor; a process it
// starts must get the processors the program had, not the pin.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "velmora/platform/processor_pin.h"

extern char** environ;

namespace velmora::platform {
namespace {

std::string processorsOfThisThread() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof(set), &set);
    return std::to_string(CPU_COUNT(&set)) + (CPU_ISSET(0, &set) ? "+0" : "");
}

// The number of processors a child started now may use.
int childProcessors() {
    int ends[2];
    if (::pipe(ends) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    char sh[] = "/bin/sh";
    char dashC[] = "-c";
    char script[] = "nproc";
    char* args[] = {sh, dashC, script, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, sh, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    std::string out;
    char buffer[64];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(ends[0]);
    if (spawned != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::atoi(out.c_str());
}

TEST(ProcessorPinTest, AChildStartedFromAPinnedThreadGetsTheProcessorsTheProgramHad) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    const int had = CPU_COUNT(&all);
    if (had < 2)
        GTEST_SKIP() << "one processor: nothing to pin";

    // Pinned on a thread of its own, so the other tests' threads stay as they are.
    std::thread([&] {
        ASSERT_TRUE(pinThreadsToFirstProcessor());
        EXPECT_EQ(processorsOfThisThread(), "1+0");
        EXPECT_FALSE(startProcessorList().empty());
        EXPECT_EQ(childProcessors(), 1) << "without widening the child inherits the pin";
        {
            const StartProcessorsForChild widened;
            EXPECT_EQ(childProcessors(), had);
        }
        EXPECT_EQ(processorsOfThisThread(), "1+0") << "the thread is pinned again afterwards";
        // A second pin must not make the first processor the set handed back.
        ASSERT_TRUE(pinThreadsToFirstProcessor());
        const StartProcessorsForChild widened;
        EXPECT_EQ(childProcessors(), had);
    }).join();
}

}  // namespace
}  // namespace velmora::platform
