// A save killed at any moment: a child process saves the settings, the WeChat
// group names and a large queue with the program's own save functions and is
// killed (SIGKILL) a random number of microseconds after its first write
// began. Each file on disk must then be its previous or its new version, byte
// for byte, and the start-up clean-up must leave no temporary file behind.
//
// Every fourth save is the whole "保存配置"; the others save the lists only,
// as the send loop does, which keeps the test quick: the settings' two
// credential ciphers cost a key derivation each. The files live in /dev/shm
// when there is one: a kill tests rename, not the disk, and a flush to a real
// disk would stretch the writing a hundredfold.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "velmora/common/clock.h"
#include "velmora/common/files.h"
#include "velmora/common/ini.h"
#include "velmora/form/operation_log.h"
#include "velmora/form/registry.h"
#include "velmora/settings/settings.h"
#include "velmora/settings/startup.h"

#if defined(__SANITIZE_ADDRESS__)
// Every round forks this process. A child inherits ASan's quarantine of
// freed memory (256 MB by default) and, recycling it as it allocates,
// copies each page it touches: that made a round several times slower than
// the save itself. A small quarantine keeps the test within its time.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16";
}
#endif

namespace velmora {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kPass = "580917";
constexpr int kKillsWanted = 200;
constexpr int kRoundsAtMost = 2000;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kQueueRecords = 1000;  // the same kills, on smaller files
#else
constexpr std::size_t kQueueRecords = 3000;
#endif
constexpr std::size_t kGroupNames = 300;

class Folder {
  public:
    Folder() {
        std::string name =
            (std::filesystem::temp_directory_path() / "velmora-crash-XXXXXX").string();
        std::error_code ec;
        const std::filesystem::path shm = "/dev/shm";
        if (std::filesystem::is_directory(shm, ec) && ::access(shm.c_str(), W_OK) == 0)
            name = (shm / "velmora-crash-XXXXXX").string();
        path_ = ::mkdtemp(name.data());
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Version v of everything the marketer saves: every saved edit box and check
// box, the account, the group names and the queue differ between versions.
void fill(form::FormModel& form, int v) {
    const std::string tag = "版本" + std::to_string(v);
    bool on = v == 0;
    for (const form::ControlInfo& c : form::allControls()) {
        if (excludedFromSave(c))
            continue;
        if (c.kind == form::ControlKind::Edit)
            form.setText(c.id, tag + "：" + std::string(c.name) + "\r\n第二行");
        if (c.kind == form::ControlKind::Check)
            form.setChecked(c.id, on = !on);
    }
    form.setChecked(ctl::选择框_保存微信群列表, true);
    form.setText(ctl::编辑框_阿里妈妈账号, "账号" + tag);
    form.setText(ctl::编辑框_阿里妈妈密码, "密码" + tag);

    std::vector<std::vector<std::string>> groups;
    for (std::size_t i = 0; i < kGroupNames; ++i)
        groups.push_back({std::to_string(i + 1), tag + "群" + std::to_string(i)});
    form.list(ctl::超级列表框_微信群_模拟).appendRows(std::move(groups));

    std::vector<std::vector<std::string>> queue;
    for (std::size_t i = 0; i < kQueueRecords; ++i) {
        queue.push_back({std::to_string(i + 1),
                         tag + " 第" + std::to_string(i) +
                             "条 夏季新款纯棉T恤||买二送一&&\r\n领券：https://s.example/" +
                             std::to_string(i * 7919 + static_cast<std::size_t>(v)),
                         "待发", "采集"});
    }
    form.list(ctl::超级列表框_待推送列表).appendRows(std::move(queue));
}

// The settings file with the two enciphered values (new salt every save)
// blanked; every other byte is the same for every save of one version.
Bytes withoutCiphers(const Bytes& bytes) {
    IniFile ini;
    ini.parse(bytes);
    for (const form::ControlId id : {ctl::编辑框_阿里妈妈账号, ctl::编辑框_阿里妈妈密码}) {
        const std::string_view key = form::info(id).name;
        if (!ini.get("编辑框", key).empty())
            ini.set("编辑框", key, "-");
    }
    return ini.serialize();
}

std::vector<std::filesystem::path> tempFiles(const ProgramHome& home) {
    std::vector<std::filesystem::path> out;
    for (const auto& folder : {home.root(), home.dataFolder()}) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            if (entry.path().filename().string().find(".tmp-") != std::string::npos)
                out.push_back(entry.path());
        }
    }
    return out;
}

struct Round {
    bool killed = false;
    // How long each write took (a round not killed).
    std::vector<SteadyClock::duration> writes;
};

// Forks a child that saves `form` and ends. Unless `neverKill`, kills it
// `delay` after the start of its write number `keyWrite` (from 0), or when
// it has ended before.
Round saveInChild(form::FormModel& form, const ProgramHome& home, bool wholeSave,
                  std::size_t keyWrite, std::chrono::microseconds delay, bool neverKill) {
    int pipeFds[2];  // child to parent
    int goFds[2];    // parent to child
    EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(goFds, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        ::close(goFds[1]);
        ::fcntl(goFds[0], F_SETFL, O_NONBLOCK);
        form::FormModel logForm;
        VirtualClock clock;
        form::OperationLog log(logForm, clock);
        // A byte to the parent before each file's write, which waits for the
        // parent's go, so that the parent's clock starts with the write; one
        // as it ends.
        const auto tell = [&](char c) {
            if (::write(pipeFds[1], &c, 1) != 1)
                ::_exit(3);
        };
        const FileWriter write = [&](const std::filesystem::path& path, std::string_view bytes,
                                     FileAccess access) {
            tell('s');
            // Spinning, not blocking: a child woken from a read may run only
            // milliseconds later, after the kill, on a busy machine.
            char go = 0;
            for (ssize_t n = 0; n != 1;) {
                n = ::read(goFds[0], &go, 1);
                if (n == 0 || (n < 0 && errno != EAGAIN))
                    ::_exit(4);
            }
            const bool written = writeHomeFile(path, bytes, access);
            tell('d');
            return written;
        };
        if (wholeSave) {
            saveSettings(form, home, kPass, log, write);
        } else {
            saveGroupNames(form, home, write);
            saveQueue(form, home, write);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    ::close(goFds[0]);
    Round round;
    std::vector<SteadyClock::time_point> starts;
    for (;;) {
        pollfd p{pipeFds[0], POLLIN, 0};
        char c = 0;
        if (::poll(&p, 1, 30000) != 1 || ::read(pipeFds[0], &c, 1) != 1)
            break;  // the child ended
        if (c == 'd') {
            round.writes.push_back(SteadyClock::now() - starts.back());
            continue;
        }
        const char go = 'g';
        EXPECT_EQ(::write(goFds[1], &go, 1), 1);
        starts.push_back(SteadyClock::now());
        if (!neverKill && starts.size() == keyWrite + 1) {
            // Spinning keeps the microseconds; a sleep would round them up.
            while (SteadyClock::now() - starts.back() < delay) {
            }
            ::kill(pid, SIGKILL);
            break;
        }
    }
    ::close(pipeFds[0]);
    ::close(goFds[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    round.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    EXPECT_FALSE(starts.empty());
    EXPECT_TRUE(round.killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
    return round;
}

TEST(SaveCrashTest, AKilledSaveLeavesTheOldOrTheNewFileAndNoTemporaryFile) {
    Folder folder;
    const ProgramHome home(folder.path());
    form::FormModel logForm;
    VirtualClock clock;
    form::OperationLog log(logForm, clock);

    std::array<std::unique_ptr<form::FormModel>, 2> forms;
    for (int v = 0; v < 2; ++v) {
        forms[v] = std::make_unique<form::FormModel>();
        fill(*forms[v], v);
    }

    // Version 0 on disk; then what each version's save writes over it.
    saveSettings(*forms[0], home, kPass, log);
    const std::array<std::filesystem::path, 3> files = {home.settingsFile(),
                                                        home.groupNamesFile(), home.queueFile()};
    const auto onDisk = [&](std::size_t f) {
        Bytes bytes;
        readFileBytes(files[f], bytes);
        return f == 0 ? withoutCiphers(bytes) : bytes;
    };
    std::array<std::array<Bytes, 3>, 2> expected;
    for (int v = 0; v < 2; ++v) {
        std::map<std::filesystem::path, Bytes> written;
        saveSettings(*forms[v], home, kPass, log,
                     [&](const std::filesystem::path& path, std::string_view bytes, FileAccess) {
                         written[path] = Bytes(bytes);
                         return true;
                     });
        for (std::size_t f = 0; f < files.size(); ++f) {
            ASSERT_TRUE(written.count(files[f])) << files[f];
            expected[v][f] = f == 0 ? withoutCiphers(written[files[f]]) : written[files[f]];
        }
    }
    ASSERT_GT(expected[0][2].size(), kQueueRecords * 80);
    for (std::size_t f = 0; f < files.size(); ++f)
        ASSERT_EQ(onDisk(f), expected[0][f]) << files[f];

    // Which version each file holds; a round saves the other version of the
    // queue's.
    std::array<int, 3> version = {0, 0, 0};
    int rounds = 0;
    const auto nextRound = [&](std::size_t keyWrite, std::chrono::microseconds delay,
                               bool neverKill) {
        const int next = 1 - version[2];
        const bool wholeSave = rounds++ % 4 == 0;
        const Round round =
            saveInChild(*forms[next], home, wholeSave, keyWrite, delay, neverKill);
        for (std::size_t f = 0; f < files.size(); ++f) {
            const Bytes now = onDisk(f);
            if (now == expected[next][f]) {
                version[f] = next;
            } else {
                EXPECT_EQ(now, expected[version[f]][f])
                    << files[f] << " is neither its old nor its new version";
            }
        }
        return round;
    };

    // A few saves of each kind tell how long each of their writes takes:
    // three for a whole save, two for the lists. A kill falls within the
    // median of that time and a quarter more from the start of a write.
    std::array<std::vector<std::vector<std::chrono::microseconds>>, 2> measured;  // lists, whole
    for (int i = 0; i < 12; ++i) {
        const bool wholeSave = rounds % 4 == 0;
        const Round round = nextRound(0, {}, true);
        ASSERT_FALSE(round.killed);
        ASSERT_EQ(round.writes.size(), wholeSave ? 3u : 2u);
        auto& m = measured[wholeSave ? 1 : 0];
        m.resize(round.writes.size());
        for (std::size_t k = 0; k < m.size(); ++k)
            m[k].push_back(std::chrono::duration_cast<std::chrono::microseconds>(round.writes[k]));
    }
    std::array<std::vector<std::chrono::microseconds>, 2> spans;
    for (std::size_t kind = 0; kind < 2; ++kind) {
        for (auto& m : measured[kind]) {
            std::sort(m.begin(), m.end());
            spans[kind].push_back(std::max(m[m.size() / 2] * 5 / 4, std::chrono::microseconds(1)));
        }
    }

    std::mt19937 random(std::random_device{}());
    rounds = 0;
    int kills = 0;
    int killsMidWrite = 0;  // kills that left a temporary file
    int killsWithNewQueue = 0;
    std::size_t removed = 0;
    while (kills < kKillsWanted && rounds < kRoundsAtMost && !HasFailure()) {
        const int before = version[2];
        const auto& span = spans[rounds % 4 == 0 ? 1 : 0];
        const std::size_t keyWrite =
            std::uniform_int_distribution<std::size_t>(0, span.size() - 1)(random);
        const auto delay = std::chrono::microseconds(
            std::uniform_int_distribution<long>(0, span[keyWrite].count())(random));
        const Round round = nextRound(keyWrite, delay, false);
        const bool leftTemp = !tempFiles(home).empty();
        if (round.killed) {
            ++kills;
            killsMidWrite += leftTemp ? 1 : 0;
            killsWithNewQueue += version[2] != before ? 1 : 0;
        }
        // The next start.
        removed += removeInterruptedSaves(home, log);
        const auto left = tempFiles(home);
        EXPECT_TRUE(left.empty()) << left.front();
    }
    EXPECT_GE(kills, kKillsWanted);
    // Where the kills fell is printed below, not asserted: on a busy machine
    // the child may not run at all before the kill.

    // What the program reads back at start is one whole version of each file.
    form::FormModel loaded;
    loadSettings(loaded, home, kPass);
    restoreGroupNames(loaded, home);
    restoreQueue(loaded, home);
    const form::FormModel& settingsVersion = *forms[version[0]];
    for (const form::ControlInfo& c : form::allControls()) {
        if (c.window == form::WindowId::Main && c.kind == form::ControlKind::Edit &&
            (!excludedFromSave(c) || c.id == ctl::编辑框_阿里妈妈账号 ||
             c.id == ctl::编辑框_阿里妈妈密码)) {
            EXPECT_EQ(loaded.text(c.id), settingsVersion.text(c.id)) << c.name;
        }
    }
    const auto cells = [](const form::FormModel& form, form::ControlId list) {
        std::vector<std::vector<std::string>> out;
        for (const form::Row& row : form.list(list).rows())
            out.push_back(row.cells);
        return out;
    };
    EXPECT_EQ(cells(loaded, ctl::超级列表框_微信群_模拟),
              cells(*forms[version[1]], ctl::超级列表框_微信群_模拟));
    EXPECT_EQ(cells(loaded, ctl::超级列表框_待推送列表),
              cells(*forms[version[2]], ctl::超级列表框_待推送列表));

    std::cout << "[ crash    ] " << rounds << " saves, " << kills << " killed (up to "
              << spans[1][0].count() << "/" << spans[1][1].count() << "/" << spans[1][2].count()
              << " us into a settings/groups/queue write), " << kills
              << " left intact files; " << killsMidWrite << " kills left a temporary file ("
              << removed << " removed at the next start), " << killsWithNewQueue
              << " found the new queue in place\n";
}

}  // namespace
}  // namespace velmora
