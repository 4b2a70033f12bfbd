// The statistics: the chart queries over 1,000,000 delivery rows (30 days of
// a busy marketer: 40 groups, about 33,000 deliveries a day), and what one
// recorded delivery costs the sending thread while the writer writes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "velmora/common/clock.h"
#include "velmora/stats/stats_queries.h"
#include "velmora/stats/stats_recorder.h"

#include "bench_check.h"

namespace {

using namespace velmora;
namespace fs = std::filesystem;

constexpr int kDeliveries = 1'000'000;
constexpr int kDays = 30;
constexpr int kGroups = 40;

// A folder of its own, gone when the program ends.
struct Folder {
    Folder() {
        std::string name = (fs::temp_directory_path() / "velmora-stats-bench-XXXXXX").string();
        path = ::mkdtemp(name.data());
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

const fs::path& benchFolder() {
    static const Folder folder;
    return folder.path;
}

// The fixture database, made once per run: the deliveries spread evenly over
// the last 30 days, an offer sent per 40 deliveries, a skip per 100.
const fs::path& fixture(TimePoint now) {
    static const fs::path db = [now] {
        const fs::path path = benchFolder() / "stats.db";
        VirtualClock clock(now - std::chrono::hours(24) * (kDays - 1));
        stats::StatsRecorder recorder(clock, path, {kDeliveries + 1, {}, true});
        const auto step = std::chrono::milliseconds(std::int64_t{kDays} * 24 * 3600 * 1000 /
                                                    kDeliveries);
        const TimePoint start = now - std::chrono::hours(24) * kDays + std::chrono::hours(1);
        for (int i = 0; i < kDeliveries; ++i) {
            clock.set(start + step * i);
            const std::string id = std::to_string(i / kGroups);
            recorder.delivery("群" + std::to_string(i % kGroups), stats::kBackendQQ, id,
                              stats::kDeliveryDone);
            if (i % kGroups == 0)
                recorder.offerSent(id);
            if (i % 100 == 0)
                recorder.conversion(i % 300 == 0 ? "重复商品" : "销量低于条件", id);
            if (i % 50000 == 0)
                recorder.flush();
        }
        recorder.flush();
        return path;
    }();
    return db;
}

void BM_StatsQueries(benchmark::State& state) {
    const TimePoint now = std::chrono::system_clock::now();
    const fs::path& db = fixture(now);
    stats::StatsQueryResult r;
    for (auto _ : state) {
        r = stats::queryStats(db, now);
        benchmark::DoNotOptimize(r.snapshot.days.data());
    }
    std::int64_t deliveries = 0;
    for (const stats::DayTotals& d : r.snapshot.days)
        deliveries += d.deliveries;
    velmora::bench::check(state, r.ok && deliveries == kDeliveries &&
                                     r.snapshot.groupsToday.size() == stats::kTopGroups &&
                                     r.snapshot.sentToday > 0 &&
                                     r.snapshot.skipReasonsToday.size() == 2,
                          "the numbers of 1,000,000 deliveries: " + r.error);
}
BENCHMARK(BM_StatsQueries)->Unit(benchmark::kMillisecond)->UseRealTime();

// One delivery recorded on the calling thread, the writer writing meanwhile.
void BM_RecordDelivery(benchmark::State& state) {
    const fs::path db = benchFolder() / "record.db";
    SystemClock clock;
    stats::StatsRecorder recorder(clock, db);
    const std::string group = "微信群·每日好物分享";
    std::int64_t i = 0;
    for (auto _ : state)
        recorder.delivery(group, stats::kBackendWeChat, std::to_string(++i), stats::kDeliveryDone);
    recorder.flush();
    velmora::bench::check(state, recorder.dropped() == 0, "nothing dropped");
}
BENCHMARK(BM_RecordDelivery)->Iterations(50000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
