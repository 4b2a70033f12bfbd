// The whole program, started as the marketer starts it, in fresh processes:
//
//   program_bench startup [--runs N]
//     time from the start of the process to the window shown with the saved
//     10,000-row queue restored and in its list view;
//   program_bench memory [--runs N] [--settle SECONDS]
//     memory in all (the program's process and the browser engine's helper
//     processes) with 10,000 rows in each of the four goods lists (the three
//     source lists and the pending list), once the login window's page has
//     loaded and the program has settled.
//
// Each run is a child process of this program that sets itself up the way
// velmora does (processor pin, browser engine, Qt), on the offscreen
// platform unless QT_QPA_PLATFORM says otherwise, with a prepared home. The
// parent prints every run and the median. A run whose program does not show
// its rows fails the bench (exit status 1).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QStyleFactory>
#include <QTableView>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cinttypes>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/application/application.h"
#include "velmora/application/process_setup.h"
#include "velmora/broadcast/records.h"
#include "velmora/broadcast/rows.h"
#include "velmora/common/files.h"
#include "velmora/settings/program_home.h"
#include "velmora/settings/queue_file.h"

extern char** environ;

namespace {

using namespace velmora;
namespace fs = std::filesystem;

constexpr int kRows = 10000;
constexpr double kStartupGoalMs = 1500;
constexpr double kMemoryGoalMb = 250;

std::string offer(int i) {
    return "【今日特价】夏季新款纯棉短袖T恤男士宽松半袖 " + std::to_string(i) +
           "\r\n原价39.9元，券后19.9元\r\nhttps://item.example.com/item.htm?id=" +
           std::to_string(600000000000LL + i);
}

double monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void prepareHome(const fs::path& dir) {
    fs::create_directories(dir);
    const ProgramHome home(dir);
    std::vector<QueueRecord> records;
    records.reserve(kRows);
    for (int i = 0; i < kRows; ++i)
        records.push_back({offer(i), std::string(broadcast::kStateWaiting),
                           std::string(broadcast::kKindAlliance)});
    writeFileAtomic(home.queueFile(), encodeQueueFile(records));
}

// ---- memory of a process tree, from /proc ----

struct Memory {
    double rssMb = 0;
    double pssMb = 0;
};

// "Rss:" and "Pss:" of /proc/PID/smaps_rollup, in MB.
Memory processMemory(pid_t pid) {
    Memory m;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        const double mb = std::atof(line.c_str() + line.find(':') + 1) / 1024.0;
        if (line.rfind("Rss:", 0) == 0)
            m.rssMb = mb;
        else if (line.rfind("Pss:", 0) == 0)
            m.pssMb = mb;
    }
    return m;
}

// The memory the processes use together: their resident pages, each
// physical page once however many of them map it (the browser engine's
// library is mapped by the program and by every helper). Summed RSS counts
// such pages once per process and PSS splits them with unrelated processes
// too. Reading page frame numbers takes CAP_SYS_ADMIN; without it the
// figure is -1.
double distinctResidentMb(const std::vector<pid_t>& pids) {
    std::unordered_set<std::uint64_t> frames;
    bool sawFrameNumbers = false;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    for (const pid_t pid : pids) {
        std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
        const int pagemap = ::open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(),
                                   O_RDONLY | O_CLOEXEC);
        if (pagemap < 0)
            continue;
        std::string line;
        std::vector<std::uint64_t> entries;
        while (std::getline(maps, line)) {
            std::uint64_t begin = 0;
            std::uint64_t end = 0;
            if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64, &begin, &end) != 2 ||
                begin >= 0xffffffffff600000ULL)  // the vsyscall page cannot be read
                continue;
            entries.resize((end - begin) / static_cast<std::uint64_t>(pageSize));
            const off_t at = static_cast<off_t>(begin / static_cast<std::uint64_t>(pageSize) * 8);
            const ssize_t got = ::pread(pagemap, entries.data(), entries.size() * 8, at);
            for (ssize_t i = 0; i < got / 8; ++i) {
                const std::uint64_t e = entries[static_cast<std::size_t>(i)];
                if ((e >> 63) == 0)
                    continue;  // not resident (or swapped)
                const std::uint64_t frame = e & ((1ULL << 55) - 1);
                sawFrameNumbers = sawFrameNumbers || frame != 0;
                frames.insert(frame);
            }
        }
        ::close(pagemap);
    }
    if (!sawFrameNumbers)
        return -1;
    return static_cast<double>(frames.size()) * static_cast<double>(pageSize) / (1024.0 * 1024.0);
}

std::string processName(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

std::string commandLine(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(raw.begin(), raw.end(), '\0', ' ');
    return raw;
}

std::string processorsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Cpus_allowed_list:", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", 18));
    }
    return {};
}

pid_t parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PPid:", 0) == 0)
            return static_cast<pid_t>(std::stol(line.substr(5)));
    }
    return 0;
}

// Every process below `root`.
std::vector<pid_t> descendants(pid_t root) {
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        parents[pid] = parentOf(pid);
    }
    std::vector<pid_t> out;
    std::set<pid_t> inTree{root};
    bool grew = true;
    while (grew) {
        grew = false;
        for (const auto& [pid, parent] : parents) {
            if (inTree.count(parent) != 0 && inTree.insert(pid).second) {
                out.push_back(pid);
                grew = true;
            }
        }
    }
    return out;
}

// ---- the child: the program itself ----

int runProgram(const std::string& mode, const fs::path& home, double settleSeconds) {
    const bool memoryRun = mode == "memory";
    static int argc = 1;
    static char name[] = "velmora";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setApplicationName(QStringLiteral("Velmora助手"));

    ApplicationOptions options;
    options.home = home;
    Application program(options);
    if (memoryRun) {
        // The source lists are filled as their sources fill them.
        for (const form::ControlId list :
             {ctl::超级列表框_采集, ctl::超级列表框_大数据, ctl::超级列表框_群监控}) {
            std::vector<std::vector<std::string>> rows;
            rows.reserve(kRows);
            for (int i = 0; i < kRows; ++i) {
                broadcast::SourceRow row;
                row.offerText = offer(i);
                rows.push_back(row.toCells());
            }
            program.form().list(list).appendNumberedRows(std::move(rows));
        }
    }
    program.show();

    auto* pending = program.window().findChild<QTableView*>(QStringLiteral("超级列表框_待推送列表"));
    auto ready = [&] {
        QWindow* w = program.window().windowHandle();
        return w != nullptr && w->isExposed() && pending != nullptr &&
               pending->model()->rowCount() == kRows;
    };
    while (!ready())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                        5);
    const double readyAt = monotonicMs();
    if (!memoryRun) {
        // The processor time too: on a machine busy with other work the wall
        // time mostly says how long the program waited for a processor.
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const double cpuMs = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
        std::printf("ready_at_ms %.3f cpu_ms %.1f\n", readyAt, cpuMs);
        std::fflush(stdout);
        std::_Exit(0);
    }

    // The login window's page loads; then the program settles.
    QElapsedTimer settled;
    settled.start();
    while (settled.elapsed() < static_cast<qint64>(settleSeconds * 1000))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (const form::ControlId list : {ctl::超级列表框_采集, ctl::超级列表框_大数据,
                                       ctl::超级列表框_群监控, ctl::超级列表框_待推送列表}) {
        if (program.form().list(list).rowCount() != static_cast<std::size_t>(kRows)) {
            std::printf("error list %u holds %zu rows\n", static_cast<unsigned>(list),
                        program.form().list(list).rowCount());
            std::fflush(stdout);
            std::_Exit(1);
        }
    }
    const Memory self = processMemory(::getpid());
    std::printf("process %d %s rss %.1f pss %.1f cpus %s\n", ::getpid(), "velmora", self.rssMb,
                self.pssMb, processorsOf(::getpid()).c_str());
    Memory total = self;
    Memory helpers;
    std::vector<pid_t> everyProcess{::getpid()};
    for (const pid_t pid : descendants(::getpid())) {
        everyProcess.push_back(pid);
        const Memory m = processMemory(pid);
        std::string what = commandLine(pid);
        if (what.size() > 90)
            what.resize(90);
        std::printf("process %d %s rss %.1f pss %.1f cpus %s  %s\n", pid,
                    processName(pid).c_str(), m.rssMb, m.pssMb, processorsOf(pid).c_str(),
                    what.c_str());
        helpers.rssMb += m.rssMb;
        helpers.pssMb += m.pssMb;
    }
    total.rssMb += helpers.rssMb;
    total.pssMb += helpers.pssMb;
    std::printf("memory main_rss %.1f main_pss %.1f helpers_rss %.1f helpers_pss %.1f "
                "total_rss %.1f total_pss %.1f total_distinct %.1f\n",
                self.rssMb, self.pssMb, helpers.rssMb, helpers.pssMb, total.rssMb, total.pssMb,
                distinctResidentMb(everyProcess));
    std::fflush(stdout);
    // The helpers go with the program; nothing is saved.
    for (const pid_t pid : descendants(::getpid()))
        ::kill(pid, SIGKILL);
    std::_Exit(0);
}

// ---- the parent ----

struct RunOutput {
    int status = -1;
    std::string text;
    double spawnedAt = 0;
};

RunOutput runChild(const std::string& self, const std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(self.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    RunOutput r;
    pid_t pid = 0;
    r.spawnedAt = monotonicMs();
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return r;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        r.text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The number after `key` in the text, or -1.
double valueAfter(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key + " ");
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size() + 1);
}

// The medians as a report in the shape of Google Benchmark's JSON, which
// bench/run.sh compares with the goals.
void writeReport(const std::string& path, const std::string& mode, double real, double cpu,
                 const std::vector<std::pair<std::string, double>>& counters) {
    if (path.empty())
        return;
    nlohmann::json run = {{"name", mode},        {"run_name", mode},  {"run_type", "aggregate"},
                          {"aggregate_name", "median"}, {"real_time", real}, {"cpu_time", cpu},
                          {"time_unit", "ms"}};
    for (const auto& [name, value] : counters) {
        if (value >= 0)
            run[name] = value;
    }
    const nlohmann::json report = {{"benchmarks", nlohmann::json::array({run})}};
    if (!velmora::writeFileAtomic(path, report.dump(2) + "\n"))
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
}

int runParent(const std::string& self, const std::string& mode, int runs, double settle,
              const std::string& out) {
    const fs::path home =
        fs::temp_directory_path() / ("velmora-program-bench-" + std::to_string(::getpid()));
    prepareHome(home);
    std::vector<double> figures;
    std::vector<double> mains;
    std::vector<double> helpers;
    std::vector<double> rss;
    std::vector<double> distinct;
    std::vector<double> cpu;
    bool failed = false;
    for (int i = 0; i < runs && !failed; ++i) {
        // Every run starts from the prepared files only.
        fs::remove_all(home / "browser");
        fs::remove_all(home / "data");
        const RunOutput r =
            runChild(self, {"--child", mode, home.string(), std::to_string(settle)});
        if (r.status != 0) {
            std::fprintf(stderr, "run %d failed (status %d):\n%s\n", i + 1, r.status,
                         r.text.c_str());
            failed = true;
            break;
        }
        if (mode == "startup") {
            const double readyAt = valueAfter(r.text, "ready_at_ms");
            figures.push_back(readyAt - r.spawnedAt);
            cpu.push_back(valueAfter(r.text, "cpu_ms"));
            std::printf("run %d: %.0f ms (processor time %.0f ms)\n", i + 1, figures.back(),
                        cpu.back());
        } else {
            if (i == 0)
                std::fputs(r.text.c_str(), stdout);
            figures.push_back(valueAfter(r.text, "total_pss"));
            mains.push_back(valueAfter(r.text, "main_pss"));
            helpers.push_back(valueAfter(r.text, "helpers_pss"));
            rss.push_back(valueAfter(r.text, "total_rss"));
            distinct.push_back(valueAfter(r.text, "total_distinct"));
            std::printf("run %d: total PSS %.1f MB (program %.1f, helpers %.1f), total RSS %.1f "
                        "MB, resident pages counted once %.1f MB\n",
                        i + 1, figures.back(), mains.back(), helpers.back(), rss.back(),
                        distinct.back());
        }
        std::fflush(stdout);
    }
    fs::remove_all(home);
    if (failed || figures.empty())
        return 1;
    if (mode == "startup") {
        std::printf("startup median %.0f ms (processor time %.0f ms) of %zu runs (goal <= %.0f "
                    "ms)\n",
                    median(figures), median(cpu), figures.size(), kStartupGoalMs);
        writeReport(out, mode, median(figures), median(cpu), {});
    } else {
        // -1: the page frames could not be read (not privileged).
        std::printf("memory median total PSS %.1f MB (program %.1f, helpers %.1f), total RSS "
                    "%.1f MB, resident pages counted once %.1f MB, of %zu runs (goal <= %.0f "
                    "MB)\n",
                    median(figures), median(mains), median(helpers), median(rss), median(distinct),
                    figures.size(), kMemoryGoalMb);
        writeReport(out, mode, 0, 0,
                    {{"distinct_MB", median(distinct)},
                     {"pss_MB", median(figures)},
                     {"rss_MB", median(rss)}});
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "--child") == 0) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        velmora::prepareProcess(VELMORA_WEB_HELPER);
        return runProgram(argv[2], argv[3], std::atof(argv[4]));
    }
    if (argc < 2 || (std::strcmp(argv[1], "startup") != 0 && std::strcmp(argv[1], "memory") != 0)) {
        std::fprintf(stderr,
                     "usage: program_bench startup|memory [--runs N] [--settle SECONDS] "
                     "[--out REPORT.json]\n");
        return 2;
    }
    int runs = 5;
    double settle = 8;
    std::string out;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--settle") == 0)
            settle = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--out") == 0)
            out = argv[i + 1];
    }
    std::error_code ec;
    const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
    return runParent(self, argv[1], runs, settle, out);
}
