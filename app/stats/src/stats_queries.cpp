#include "velmora/stats/stats_queries.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "sqlite_db.h"
#include "velmora/stats/recorder.h"
#include "velmora/stats/stats_recorder.h"

namespace velmora::stats {

namespace {

using detail::Database;
using detail::Statement;
using Kind = StatsRecorder::Kind;

constexpr std::string_view kOtherReasons = "其他";

// The local day `offset` days from the day of `now` (noon, so that a
// daylight-saving change never moves it to another day).
int dayFrom(TimePoint now, int offset) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    tm.tm_mday += offset;
    tm.tm_hour = 12;
    tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    std::mktime(&tm);
    return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

struct Interrupt {
    std::chrono::steady_clock::time_point deadline;
    const std::function<bool()>* cancel;
};

int progress(void* data) {
    const auto* i = static_cast<const Interrupt*>(data);
    if (std::chrono::steady_clock::now() > i->deadline)
        return 1;
    return (*i->cancel && (*i->cancel)()) ? 1 : 0;
}

class Reader {
  public:
    explicit Reader(Database& db) : db_(db) {}

    bool failed() const { return failed_; }

    // Runs one statement with its day parameters; `row` takes each row.
    struct Param {
        Param(std::int64_t n) : number(n) {}
        Param(std::string_view t) : text(t), isText(true) {}
        std::int64_t number = 0;
        std::string_view text;
        bool isText = false;
    };

    template <typename Row>
    void each(std::string_view sql, std::initializer_list<Param> params, Row row) {
        if (failed_)
            return;
        Statement s(db_.handle(), sql);
        if (!s.ok()) {
            failed_ = true;
            return;
        }
        int index = 1;
        for (const Param& p : params) {
            if (p.isText)
                s.bind(index++, p.text);
            else
                s.bind(index++, p.number);
        }
        int rc = 0;
        while ((rc = s.step()) == SQLITE_ROW)
            row(s);
        failed_ = rc != SQLITE_DONE;
    }

  private:
    Database& db_;
    bool failed_ = false;
};

void emptyDays(StatsSnapshot& s, TimePoint now) {
    s.today = dayFrom(now, 0);
    s.days.clear();
    for (int i = kChartDays - 1; i >= 0; --i)
        s.days.push_back(DayTotals{dayFrom(now, -i)});
}

DayTotals* dayOf(StatsSnapshot& s, std::int64_t day) {
    const auto found = std::find_if(s.days.begin(), s.days.end(),
                                    [&](const DayTotals& d) { return d.day == day; });
    return found == s.days.end() ? nullptr : &*found;
}

}  // namespace

double StatsSnapshot::successShare() const {
    return conversionsToday == 0 ? 0.0
                                 : static_cast<double>(successfulToday) /
                                       static_cast<double>(conversionsToday);
}

std::string dayText(int day) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", day / 10000, day / 100 % 100, day % 100);
    return text;
}

StatsQueryResult queryStats(const std::filesystem::path& database, TimePoint now,
                            const QueryOptions& options) {
    StatsQueryResult result;
    StatsSnapshot& s = result.snapshot;
    emptyDays(s, now);
    std::error_code ec;
    if (!std::filesystem::exists(database, ec)) {
        result.ok = !ec;
        result.error = ec.message();
        return result;
    }
    Database db;
    if (!db.open(database, true)) {
        result.error = db.error();
        return result;
    }
    const Interrupt interrupt{std::chrono::steady_clock::now() + options.deadline,
                              &options.cancel};
    sqlite3_progress_handler(db.handle(), 100, progress, const_cast<Interrupt*>(&interrupt));
    // One read transaction: every number comes from the same snapshot.
    if (!db.execute("BEGIN")) {
        result.error = db.error();
        return result;
    }
    if (db.scalar("PRAGMA user_version") < 1) {
        // Made, but the writer has not written its schema yet.
        db.execute("COMMIT");
        result.ok = true;
        return result;
    }

    const std::int64_t today = s.today;
    const std::int64_t yesterday = dayFrom(now, -1);
    const std::int64_t first = s.days.front().day;
    Reader read(db);

    read.each("SELECT day, hour, count(*) FROM events WHERE kind = ?1 AND day IN (?2, ?3) "
              "GROUP BY day, hour",
              {Kind::Sent, today, yesterday}, [&](const Statement& row) {
                  const std::int64_t hour = row.integer(1);
                  if (hour < 0 || hour > 23)
                      return;
                  auto& hours = row.integer(0) == today ? s.sentByHourToday : s.sentByHourYesterday;
                  hours[static_cast<std::size_t>(hour)] = row.integer(2);
              });
    for (std::int64_t n : s.sentByHourToday)
        s.sentToday += n;

    const std::string_view done = kDeliveryDone;
    read.each("SELECT grp, count(*) AS n FROM deliveries WHERE day = ?1 AND result = ?2 "
              "GROUP BY grp ORDER BY n DESC, grp LIMIT ?3",
              {today, done, static_cast<std::int64_t>(kTopGroups)}, [&](const Statement& row) {
                  s.groupsToday.push_back({row.text(0), row.integer(1)});
              });
    read.each("SELECT day, n FROM delivery_days WHERE day BETWEEN ?1 AND ?2", {first, today},
              [&](const Statement& row) {
                  if (DayTotals* d = dayOf(s, row.integer(0)))
                      d->deliveries = row.integer(1);
              });

    read.each("SELECT word, count(*) AS n FROM events WHERE kind = ?1 AND day = ?2 "
              "GROUP BY word ORDER BY n DESC, word",
              {Kind::Skipped, today}, [&](const Statement& row) {
                  const std::int64_t n = row.integer(1);
                  s.skippedToday += n;
                  // A keyword in the word makes it free text: the chart keeps
                  // the most frequent and one slice for the rest.
                  if (s.skipReasonsToday.size() < kTopGroups)
                      s.skipReasonsToday.push_back({row.text(0), n});
                  else if (s.skipReasonsToday.size() == kTopGroups)
                      s.skipReasonsToday.push_back({std::string(kOtherReasons), n});
                  else
                      s.skipReasonsToday.back().count += n;
              });

    read.each("SELECT kind, day, count(*) FROM events WHERE kind IN (?1, ?2, ?3, ?4) "
              "AND day BETWEEN ?5 AND ?6 GROUP BY kind, day",
              {Kind::Sent, Kind::Skipped, Kind::Relayed, Kind::Pushed, first, today},
              [&](const Statement& row) {
                  DayTotals* found = dayOf(s, row.integer(1));
                  if (found == nullptr)
                      return;
                  const std::int64_t n = row.integer(2);
                  switch (row.integer(0)) {
                      case Kind::Sent: found->sent = n; break;
                      case Kind::Skipped: found->skipped = n; break;
                      case Kind::Relayed: found->relayed = n; break;
                      case Kind::Pushed: found->pushed = n; break;
                      default: break;
                  }
              });

    read.each("SELECT kind, count(*) FROM events WHERE kind IN (?1, ?2) AND day = ?3 GROUP BY kind",
              {Kind::Converted, Kind::Skipped, today}, [&](const Statement& row) {
                  s.conversionsToday += row.integer(1);
                  if (row.integer(0) == Kind::Converted)
                      s.successfulToday += row.integer(1);
              });

    if (read.failed()) {
        result.error = db.error();
        db.execute("ROLLBACK");
        return result;
    }
    db.execute("COMMIT");
    result.ok = true;
    return result;
}

}  // namespace velmora::stats
