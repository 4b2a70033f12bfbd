#include "velmora/stats/stats_recorder.h"

#include <chrono>
#include <optional>
#include <system_error>
#include <utility>

#include "sqlite_db.h"

namespace velmora::stats {

namespace {

using detail::Database;
using detail::Statement;

constexpr std::chrono::hours kPruneEvery{24};
constexpr std::chrono::seconds kLogEvery{60};
// The writer looks at the clock at least this often when nothing comes, so
// that the daily cut also happens on a quiet day.
constexpr std::chrono::minutes kIdleWake{1};

constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS deliveries(
  at INTEGER NOT NULL, day INTEGER NOT NULL, hour INTEGER NOT NULL,
  grp TEXT NOT NULL, backend TEXT NOT NULL, offer_id TEXT NOT NULL, result TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS deliveries_by_day ON deliveries(day, result, grp);
CREATE TABLE IF NOT EXISTS events(
  at INTEGER NOT NULL, day INTEGER NOT NULL, hour INTEGER NOT NULL,
  kind INTEGER NOT NULL, word TEXT NOT NULL, offer_id TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS events_by_hour ON events(kind, day, hour);
CREATE INDEX IF NOT EXISTS events_by_word ON events(kind, day, word);
CREATE TABLE IF NOT EXISTS delivery_days(day INTEGER PRIMARY KEY, n INTEGER NOT NULL);
INSERT OR REPLACE INTO delivery_days(day, n)
  SELECT day, count(*) FROM deliveries WHERE result = '发送完成' GROUP BY day;
PRAGMA user_version = 2;
)sql";

// At most kMaxFieldBytes of UTF-8, never half a character.
std::string field(std::string_view text) {
    if (text.size() <= kMaxFieldBytes)
        return std::string(text);
    std::size_t end = kMaxFieldBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end));
}

std::int64_t unixMs(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Opens the database for writing and brings its schema to this version.
// An empty answer is success, else the text for the log.
std::string openForWriting(Database& db, const std::filesystem::path& path) {
    std::error_code ec;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ec);
    if (!db.open(path, false))
        return db.error();
    const std::int64_t version = db.scalar("PRAGMA user_version");
    if (version < 0)
        return db.error();
    if (version > kSchemaVersion)
        return "数据库版本 " + std::to_string(version) + " 比本程序新";
    // WAL: the queries read while the writer writes, and a commit is one
    // append to the log, whole or not there after a crash. NORMAL loses no
    // committed batch when the process dies, only on a power cut.
    if (!db.execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"))
        return db.error();
    if (version < kSchemaVersion) {
        const std::string script = "BEGIN;" + std::string(kSchema) + "COMMIT;";
        if (!db.execute(script)) {
            const std::string error = db.error();
            db.execute("ROLLBACK");
            return error;
        }
    }
    return {};
}

bool prune(Database& db, TimePoint now) {
    const std::int64_t cutoff = unixMs(now - std::chrono::hours(24) * kKeepDays);
    const int cutoffDay = detail::localSlot(cutoff).day;
    bool ok = true;
    for (const char* sql : {"DELETE FROM deliveries WHERE day <= ?1 AND at < ?2",
                            "DELETE FROM events WHERE kind IN (1, 2, 3, 4, 5) AND day <= ?1 AND at < ?2",
                            "DELETE FROM delivery_days WHERE day < ?1"}) {
        Statement s(db.handle(), sql);
        s.bind(1, std::int64_t{cutoffDay});
        s.bind(2, cutoff);
        ok = s.step() == SQLITE_DONE && ok;
    }
    return ok;
}

}  // namespace

StatsRecorder::StatsRecorder(const Clock& clock, std::filesystem::path database,
                             RecorderOptions options)
    : clock_(clock), database_(std::move(database)), options_(std::move(options)) {
    if (options_.startWriter)
        start();
}

StatsRecorder::~StatsRecorder() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable())
        writer_.join();
}

void StatsRecorder::start() {
    if (!writer_.joinable())
        writer_ = std::thread([this] { writerLoop(); });
}

void StatsRecorder::enqueue(Record record) {
    record.atMs = unixMs(clock_.now());
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= options_.queueCapacity) {
            ++dropped_;
            ++droppedUnlogged_;
            return;
        }
        queue_.push_back(std::move(record));
        ++enqueued_;
    }
    changed_.notify_one();
}

void StatsRecorder::delivery(std::string_view group, std::string_view backend,
                             std::string_view offerId, std::string_view result) {
    enqueue({0, 0, field(group), field(backend), field(offerId), field(result)});
}

void StatsRecorder::conversion(std::string_view status, std::string_view offerId) {
    enqueue({0, isSuccessfulConversion(status) ? Converted : Skipped, {}, {}, field(offerId),
             field(status)});
}

void StatsRecorder::offerSent(std::string_view offerId) {
    enqueue({0, Sent, {}, {}, field(offerId), {}});
}

void StatsRecorder::relayedOffer(bool transferred) {
    enqueue({0, Relayed, {}, {}, {}, transferred ? "自动转移" : ""});
}

void StatsRecorder::pushedOffer() {
    enqueue({0, Pushed, {}, {}, {}, {}});
}

void StatsRecorder::flush() {
    std::unique_lock lock(mutex_);
    if (!writer_.joinable())
        return;
    const std::uint64_t target = enqueued_;
    written_.wait(lock, [&] { return finished_ >= target; });
}

std::uint64_t StatsRecorder::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void StatsRecorder::writerLoop() {
    const auto log = [this](std::string_view line) {
        if (options_.log)
            options_.log(line);
    };
    Database db;
    const std::string openError = openForWriting(db, database_);
    const bool usable = openError.empty();
    if (!usable)
        log("统计数据库无法打开，本次运行不记录统计：" + openError);

    Statement insertDelivery;
    Statement insertEvent;
    // Deliveries made, counted per day beside the rows: the 30 days' chart
    // reads 30 rows instead of walking a month of deliveries.
    Statement countDay;
    std::optional<TimePoint> lastPrune;
    if (usable) {
        insertDelivery = Statement(db.handle(),
                                   "INSERT INTO deliveries(at, day, hour, grp, backend, offer_id, "
                                   "result) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        insertEvent = Statement(db.handle(),
                                "INSERT INTO events(at, day, hour, kind, word, offer_id) "
                                "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
        countDay = Statement(db.handle(),
                             "INSERT INTO delivery_days(day, n) VALUES(?1, 1) "
                             "ON CONFLICT(day) DO UPDATE SET n = n + 1");
    }
    std::optional<TimePoint> lastDropLog;
    std::optional<TimePoint> lastErrorLog;
    const auto due = [](const std::optional<TimePoint>& last, TimePoint now, auto every) {
        return !last || now - *last >= every;
    };

    std::vector<Record> batch;
    while (true) {
        bool stop = false;
        std::uint64_t droppedNow = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, kIdleWake, [&] { return stopping_ || !queue_.empty(); });
            batch.swap(queue_);
            stop = stopping_ && batch.empty();
            droppedNow = droppedUnlogged_;
        }
        const TimePoint now = clock_.now();
        if (usable && due(lastPrune, now, kPruneEvery)) {
            if (prune(db, now))
                lastPrune = now;
        }
        if (!batch.empty() && usable) {
            bool ok = db.execute("BEGIN");
            for (const Record& r : batch) {
                if (!ok)
                    break;
                const detail::LocalSlot slot = detail::localSlot(r.atMs);
                Statement& s = r.kind == 0 ? insertDelivery : insertEvent;
                s.reset();
                s.bind(1, r.atMs);
                s.bind(2, std::int64_t{slot.day});
                s.bind(3, std::int64_t{slot.hour});
                if (r.kind == 0) {
                    s.bind(4, r.group);
                    s.bind(5, r.backend);
                    s.bind(6, r.offerId);
                    s.bind(7, r.word);
                } else {
                    s.bind(4, std::int64_t{r.kind});
                    s.bind(5, r.word);
                    s.bind(6, r.offerId);
                }
                ok = s.step() == SQLITE_DONE;
                if (ok && r.kind == 0 && r.word == kDeliveryDone) {
                    countDay.reset();
                    countDay.bind(1, std::int64_t{slot.day});
                    ok = countDay.step() == SQLITE_DONE;
                }
            }
            countDay.reset();
            insertDelivery.reset();
            insertEvent.reset();
            ok = ok && db.execute("COMMIT");
            if (!ok) {
                const std::string error = db.error();
                db.execute("ROLLBACK");
                if (due(lastErrorLog, now, kLogEvery)) {
                    lastErrorLog = now;
                    log("统计数据写入失败，丢失 " + std::to_string(batch.size()) + " 条记录：" +
                        error);
                }
            }
        }
        {
            std::lock_guard lock(mutex_);
            finished_ += batch.size();
        }
        written_.notify_all();
        batch.clear();

        if (droppedNow > 0 && (stop || due(lastDropLog, now, kLogEvery))) {
            lastDropLog = now;
            {
                std::lock_guard lock(mutex_);
                droppedUnlogged_ -= droppedNow;
            }
            log("统计记录队列已满，已丢弃 " + std::to_string(droppedNow) + " 条记录");
        }
        if (stop)
            return;
    }
}

}  // namespace velmora::stats
