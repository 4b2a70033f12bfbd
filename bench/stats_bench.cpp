// The statistics: the chart queries over 1,000,000 delivery rows (30 days of
// a busy marketer: 40 groups, about 33,000 deliveries a day), and what one
// recorded delivery costs the sending thread while the writer writes. The
// fixture's rows run up to now: just after midnight "today" holds few rows,
// which makes the day's queries cheaper, the 30 days' not.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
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
// Local midnight `days` days before the day of `now`.
TimePoint midnightBefore(TimePoint now, int days) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    tm.tm_mday -= days;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// The fixture database, made once per run: the deliveries spread evenly from
// the first of the 30 days shown up to now, an offer sent per 40 deliveries,
// a skip per 100.
const fs::path& fixture(TimePoint now) {
    static const fs::path db = [now] {
        const fs::path path = benchFolder() / "stats.db";
        const TimePoint start = midnightBefore(now, kDays - 1);
        VirtualClock clock(start);
        stats::StatsRecorder recorder(clock, path, {kDeliveries + 1, {}, true});
        const auto step = (now - start) / kDeliveries;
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
                          "the numbers of 1,000,000 deliveries (" +
                              std::to_string(deliveries) + ") " + r.error);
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
