// The statistics survive a crash: a child process records deliveries without
// pause and is killed (SIGKILL) at a random moment after a batch it waited
// for was written. The database must then be whole, hold at least every
// record the child knew written, and take new records.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "velmora/common/clock.h"
#include "velmora/stats/stats_recorder.h"

namespace velmora::stats {
namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 12;
constexpr int kWrittenBeforeKill = 2000;

std::string single(const fs::path& db, const char* sql) {
    sqlite3* handle = nullptr;
    std::string out;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(handle, sql, -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0) != nullptr)
            out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
    }
    sqlite3_close(handle);
    return out;
}

// The child: records, waits until they are written, tells the parent, and
// records on until it is killed.
[[noreturn]] void recordUntilKilled(const fs::path& db, int toParent) {
    SystemClock clock;
    StatsRecorder recorder(clock, db);
    for (int i = 0; i < kWrittenBeforeKill; ++i)
        recorder.delivery("群" + std::to_string(i % 40), kBackendQQ, std::to_string(i),
                          kDeliveryDone);
    recorder.flush();
    const char byte = 'w';
    if (::write(toParent, &byte, 1) != 1)
        ::_exit(3);
    for (long i = 0;; ++i) {
        recorder.delivery("群", kBackendWeChat, std::to_string(i), kDeliveryDone);
        if (i % 256 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

TEST(StatsCrash, AKilledWriterLeavesAWholeDatabaseWithEveryWrittenBatch) {
    std::string name = (fs::temp_directory_path() / "velmora-stats-crash-XXXXXX").string();
    const fs::path folder = ::mkdtemp(name.data());
    const fs::path db = folder / "data" / "stats.db";
    std::mt19937 random(20261214);
    long before = 0;
    for (int round = 0; round < kRounds; ++round) {
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeEnds[0]);
            recordUntilKilled(db, pipeEnds[1]);
        }
        ::close(pipeEnds[1]);
        char byte = 0;
        ASSERT_EQ(::read(pipeEnds[0], &byte, 1), 1) << "round " << round;
        ::close(pipeEnds[0]);
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;

        EXPECT_EQ(single(db, "PRAGMA integrity_check"), "ok") << "round " << round;
        const long now = std::stol("0" + single(db, "SELECT count(*) FROM deliveries"));
        EXPECT_GE(now, before + kWrittenBeforeKill) << "round " << round;
        before = now;
    }
    // A new writer goes on where the killed one stopped.
    {
        SystemClock clock;
        StatsRecorder recorder(clock, db);
        recorder.pushedOffer();
        recorder.flush();
    }
    EXPECT_EQ(single(db, "SELECT count(*) FROM events"), "1");
    EXPECT_EQ(single(db, "PRAGMA integrity_check"), "ok");
    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace
}  // namespace velmora::stats
