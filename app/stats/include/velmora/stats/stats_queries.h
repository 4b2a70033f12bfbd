#pragma once

// The numbers of the charts, read from data/stats.db: the desktop's window
// "数据统计" and the web console show the same ones. A query opens its own
// read-only connection and reads one snapshot; in WAL mode it never holds up
// the writer. It is bounded: it gives up after a deadline, or when the
// caller's cancel predicate says so.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "velmora/common/clock.h"

namespace velmora::stats {

inline constexpr std::size_t kTopGroups = 20;
inline constexpr int kChartDays = 30;

struct NamedCount {
    std::string name;
    std::int64_t count = 0;
    bool operator==(const NamedCount&) const = default;
};

struct DayTotals {
    int day = 0;  // YYYYMMDD, local
    std::int64_t sent = 0;        // offers sent
    std::int64_t deliveries = 0;  // group deliveries made
    std::int64_t skipped = 0;     // conversions skipped or failed
    std::int64_t relayed = 0;     // offers relayed from watched groups
    std::int64_t pushed = 0;      // offers pushed
    bool operator==(const DayTotals&) const = default;
};

struct StatsSnapshot {
    int today = 0;  // YYYYMMDD, local
    // Offers sent per local hour, today and yesterday.
    std::array<std::int64_t, 24> sentByHourToday{};
    std::array<std::int64_t, 24> sentByHourYesterday{};
    // Deliveries made today per group, the 20 most first (ties by name).
    std::vector<NamedCount> groupsToday;
    // Today's skips and failures by status word, the most first.
    std::vector<NamedCount> skipReasonsToday;
    // The last 30 days, the oldest first, today last; empty days included.
    std::vector<DayTotals> days;
    // Today's conversions and, of them, the successful ones.
    std::int64_t conversionsToday = 0;
    std::int64_t successfulToday = 0;
    // Today's counters.
    std::int64_t sentToday = 0;
    std::int64_t skippedToday = 0;

    // successfulToday / conversionsToday; 0 without conversions.
    double successShare() const;
};

struct QueryOptions {
    std::chrono::milliseconds deadline{10000};
    std::function<bool()> cancel;  // true: give up
};

struct StatsQueryResult {
    bool ok = false;
    std::string error;  // when not ok
    StatsSnapshot snapshot;
};

// The snapshot as of `now` (its local day is "today"). A database that does
// not exist yet reads as no records.
StatsQueryResult queryStats(const std::filesystem::path& database, TimePoint now,
                            const QueryOptions& options = {});

// The same numbers as CSV: UTF-8 with a byte order mark (spreadsheet programs
// read it as UTF-8 then), a header line, one number per line.
std::string statsCsv(const StatsSnapshot& snapshot);

// One CSV cell: quoted when it holds a comma, a quote or a line break, and
// led by an apostrophe when a spreadsheet would take it for a formula.
std::string csvCell(std::string_view text);

// "2026-12-14" for 20261214.
std::string dayText(int day);

}  // namespace velmora::stats
