// Memory the program needs for input it does not control: saving a large
// queue (written as a stream into its temporary file, so the save needs little
// besides the list itself) and a flood of pushed offers (at most 10,000 pushed
// rows are kept). Measured as resident memory, read from /proc/self/status:
// the peak is reset before each measurement (clear_refs 5) and freed memory
// is given back first (malloc_trim), so what is counted is what the step
// itself took.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "velmora/common/files.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"
#include "velmora/settings/program_home.h"
#include "velmora/settings/queue_file.h"
#include "velmora/settings/settings.h"
#include "velmora/sources/push_follow.h"
#include "velmora/tools/fake_push_server.h"

#include "bench_check.h"

namespace {

using namespace velmora;

constexpr int kQueueRows = 10000;

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
double statusMiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1)) / 1024.0;  // kB
    }
    return 0;
}

// Gives freed memory back and starts a new peak at the current size.
double freshPeakMiB() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return statusMiB("VmRSS");
}

// An offer of about 2 KB of GBK text.
std::string longOffer(int i) {
    std::string text = "【今日特价】夏季新款纯棉短袖T恤男士宽松半袖 " + std::to_string(i) + "\r\n";
    while (text.size() < 3000)
        text += "券后19.9元，纯棉面料透气舒适，宽松版型百搭，";
    return text + "https://item.example.com/item.htm?id=" + std::to_string(600000000000LL + i);
}

struct QueueHome {
    std::filesystem::path root = std::filesystem::temp_directory_path() /
                                 ("velmora-memory-bench-" + std::to_string(::getpid()));
    ProgramHome home{root};
    form::FormModel form;
    QueueHome() {
        std::vector<std::vector<std::string>> rows;
        for (int i = 0; i < kQueueRows; ++i)
            rows.push_back({std::to_string(i + 1), longOffer(i), "待发", "跟发"});
        form.list(ctl::超级列表框_待推送列表).appendRows(std::move(rows));
    }
    ~QueueHome() { std::filesystem::remove_all(root); }
};

// The save as the program makes it: streamed into the temporary file.
void BM_SaveQueuePeakMemory(benchmark::State& state) {
    QueueHome q;
    double extra = 0;
    for (auto _ : state) {
        const double before = freshPeakMiB();
        const bool saved = saveQueue(q.form, q.home);
        extra = statusMiB("VmHWM") - before;
        if (!bench::check(state, saved, "the queue was not saved"))
            return;
    }
    const double file = static_cast<double>(std::filesystem::file_size(q.home.queueFile())) / (1 << 20);
    bench::check(state, file > 20, "the queue file is smaller than planned");
    state.counters["file_MB"] = file;
    state.counters["extra_MB"] = extra;
    state.counters["extra_per_file"] = extra / file;
}
BENCHMARK(BM_SaveQueuePeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

// For comparison, the save as it was: the rows copied, the records copied,
// the whole file built in memory, then written.
void BM_SaveQueueWholePeakMemory(benchmark::State& state) {
    QueueHome q;
    double extra = 0;
    for (auto _ : state) {
        const double before = freshPeakMiB();
        std::vector<QueueRecord> records;
        for (const form::Row& row : q.form.list(ctl::超级列表框_待推送列表).rows())
            records.push_back({row.cells[1], row.cells[2], row.cells[3]});
        const bool saved = writeFileAtomic(q.home.queueFile(), encodeQueueFile(records));
        extra = statusMiB("VmHWM") - before;
        if (!bench::check(state, saved, "the queue was not saved"))
            return;
    }
    const double file = static_cast<double>(std::filesystem::file_size(q.home.queueFile())) / (1 << 20);
    state.counters["file_MB"] = file;
    state.counters["extra_MB"] = extra;
    state.counters["extra_per_file"] = extra / file;
}
BENCHMARK(BM_SaveQueueWholePeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

// 30,000 pushed offers of 8 KB (240 MB if all were kept) from the push
// server's stand-in over loopback to the push-follow client: at most 10,000
// become rows. Resident memory after the flood, less before it.
void BM_PushFloodMemory(benchmark::State& state) {
    constexpr int kOffers = 30000;
    const std::string offer = "券后9.9元 " + std::string(8 * 1024 - 16, 'x');
    double growth = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bridge::Timing timing;
        timing.step = std::chrono::milliseconds(20);
        tools::FakePushServer server(timing);
        if (!bench::check(state, server.start(), "the push server did not start"))
            return;
        form::FormModel form;
        VirtualClock clock;
        form::OperationLog log(form, clock);
        sources::PushFollowClient client(form, log, {"127.0.0.1", "bench", server.port(), timing});
        form.setChecked(ctl::选择框_自动跟发, true);
        client.startUp();
        client.waitIdle();
        for (int i = 0; i < 500 && server.wantingClients() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const double before = freshPeakMiB();
        state.ResumeTiming();

        for (int i = 0; i < kOffers; ++i)
            server.push(offer);
        // Units are handled in order: once the count sent last is shown,
        // every offer before it has been taken or dropped.
        server.sendToAll("人数：flood-done");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline &&
               form.caption(ctl::标签_在线人数) != "flood-done")
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state.PauseTiming();
        malloc_trim(0);
        growth = statusMiB("VmRSS") - before;
        state.counters["peak_growth_MB"] = statusMiB("VmHWM") - before;
        rows = form.list(ctl::超级列表框_待推送列表).rowCount();
        state.ResumeTiming();
    }
    bench::check(state, rows == 10000, "the pending list did not stop at 10,000 pushed rows");
    state.counters["rss_growth_MB"] = growth;
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_PushFloodMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
