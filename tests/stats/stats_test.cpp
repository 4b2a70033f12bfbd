// The statistics: what the recorder writes, the queue's bound, the 180-day
// cut, each chart's numbers against a small fixture, and the CSV export.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "velmora/common/clock.h"
#include "velmora/stats/stats_queries.h"
#include "velmora/stats/stats_recorder.h"

namespace velmora::stats {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TimePoint localTime(int year, int month, int day, int hour, int minute = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

class Folder {
  public:
    Folder() {
        std::string name = (fs::temp_directory_path() / "velmora-stats-XXXXXX").string();
        path_ = ::mkdtemp(name.data());
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    fs::path db() const { return path_ / "data" / "stats.db"; }

  private:
    fs::path path_;
};

// Counts rows with a statement of the test's own, on a connection of its own.
std::int64_t count(const fs::path& db, const std::string& sql) {
    sqlite3* handle = nullptr;
    std::int64_t n = -1;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(handle);
    return n;
}

struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::function<void(std::string_view)> sink() {
        return [this](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        };
    }
};

TEST(StatsRecorder, WritesEveryKindOfRecordInOneBatchOnceStarted) {
    Folder folder;
    VirtualClock clock(localTime(2026, 12, 14, 10));
    StatsRecorder recorder(clock, folder.db(), {1000, {}, false});
    for (int i = 0; i < 300; ++i)
        recorder.delivery("群" + std::to_string(i % 3), kBackendWeChat, "1001", kDeliveryDone);
    recorder.conversion("转化成功", "1001");
    recorder.conversion("重复商品", "1002");
    recorder.offerSent("1001");
    recorder.relayedOffer(true);
    recorder.pushedOffer();
    EXPECT_FALSE(fs::exists(folder.db()));  // nothing is written on the caller's thread

    recorder.start();
    recorder.flush();
    EXPECT_EQ(count(folder.db(), "SELECT count(*) FROM deliveries"), 300);
    EXPECT_EQ(count(folder.db(), "SELECT count(*) FROM deliveries WHERE grp = '群1' AND "
                                 "backend = '微信' AND offer_id = '1001' AND result = '发送完成'"),
              100);
    EXPECT_EQ(count(folder.db(), "SELECT count(*) FROM events"), 5);
    EXPECT_EQ(count(folder.db(), "SELECT count(*) FROM events WHERE kind = 3 AND word = '重复商品'"),
              1);
    EXPECT_EQ(count(folder.db(), "PRAGMA user_version"), kSchemaVersion);
    EXPECT_EQ(count(folder.db(), "SELECT count(*) FROM pragma_journal_mode WHERE journal_mode = 'wal'"),
              1);
    EXPECT_EQ(recorder.dropped(), 0u);
}

TEST(StatsRecorder, TextPastItsBoundIsCutAtACharacter) {
    Folder folder;
    VirtualClock clock(localTime(2026, 12, 14, 10));
    std::string longName;
    while (longName.size() < 3 * kMaxFieldBytes)
        longName += "群";  // three bytes each
    {
        StatsRecorder recorder(clock, folder.db());
        recorder.delivery(longName, kBackendQQ, std::string(1000, '7'), kDeliveryDone);
        recorder.conversion("标题包含关键词【" + longName + "】，已过滤！", "1");
    }
    const std::int64_t kept = kMaxFieldBytes / 3 * 3;
    EXPECT_EQ(count(folder.db(), "SELECT length(CAST(grp AS BLOB)) FROM deliveries"), kept);
    EXPECT_EQ(count(folder.db(), "SELECT length(CAST(grp AS BLOB)) = length(grp) * 3 FROM deliveries"), 1);
    EXPECT_EQ(count(folder.db(), "SELECT length(offer_id) FROM deliveries"),
              static_cast<std::int64_t>(kMaxFieldBytes));
    EXPECT_LE(count(folder.db(), "SELECT length(CAST(word AS BLOB)) FROM events"),
              static_cast<std::int64_t>(kMaxFieldBytes));
}

TEST(StatsRecorder, AFullQueueDropsAndCountsAndSaysSoOnce) {
    Folder folder;
    VirtualClock clock(localTime(2026, 12, 14, 10));
    Lines log;
    {
        StatsRecorder recorder(clock, folder.db(), {5, log.sink(), false});
        for (int i = 0; i < 12; ++i)
            recorder.pushedOffer();
        EXPECT_EQ(recorder.dropped(), 7u);
        recorder.start();
        recorder.flush();
        recorder.pushedOffer();  // room again
        recorder.flush();
    }
    EXPECT_EQ(count(folder.db(), "SELECT count(*) FROM events"), 6);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "统计记录队列已满，已丢弃 7 条记录");
}

TEST(StatsRecorder, RowsOlderThan180DaysGoAtTheStartAndOnceADay) {
    Folder folder;
    const TimePoint start = localTime(2026, 1, 10, 12);
    VirtualClock clock(start);
    {
        StatsRecorder recorder(clock, folder.db());
        recorder.delivery("老群", kBackendQQ, "1", kDeliveryDone);
        recorder.pushedOffer();
        recorder.flush();
        clock.set(start + 24h * 100);
        recorder.delivery("新群", kBackendQQ, "2", kDeliveryDone);
        recorder.flush();
    }
    // At the start: 180 days and an hour after the first rows.
    clock.set(start + 24h * 180 + 1h);
    {
        StatsRecorder recorder(clock, folder.db());
        recorder.flush();
        recorder.pushedOffer();
        recorder.flush();
        EXPECT_EQ(count(folder.db(), "SELECT count(*) FROM deliveries"), 1);
        EXPECT_EQ(count(folder.db(), "SELECT count(*) FROM deliveries WHERE grp = '新群'"), 1);
        EXPECT_EQ(count(folder.db(), "SELECT count(*) FROM events"), 1);

        // Running on: the next day's cut takes the row of day 100 once it
        // is 180 days old, and not before.
        clock.set(start + 24h * 279);
        recorder.pushedOffer();
        recorder.flush();
        EXPECT_EQ(count(folder.db(), "SELECT count(*) FROM deliveries"), 1);
        clock.set(start + 24h * 281);
        recorder.pushedOffer();
        recorder.flush();
        EXPECT_EQ(count(folder.db(), "SELECT count(*) FROM deliveries"), 0);
        EXPECT_EQ(count(folder.db(), "SELECT count(*) FROM events"), 3);
    }
}

TEST(StatsRecorder, ADatabaseOfANewerSchemaIsLeftAlone) {
    Folder folder;
    fs::create_directories(folder.db().parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(folder.db().c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    VirtualClock clock(localTime(2026, 12, 14, 10));
    Lines log;
    {
        StatsRecorder recorder(clock, folder.db(), {100, log.sink(), true});
        recorder.pushedOffer();
        recorder.flush();
    }
    EXPECT_EQ(count(folder.db(), "PRAGMA user_version"), 99);
    EXPECT_EQ(count(folder.db(), "SELECT count(*) FROM sqlite_master"), 0);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("统计数据库无法打开"), std::string::npos);
}

// Yesterday and today, with numbers chosen so that each chart has one of
// its own.
class StatsFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        StatsRecorder recorder(clock, folder.db());
        const auto at = [&](TimePoint t) { clock.set(t); };
        at(localTime(2026, 11, 14, 9));  // 30 days ago: outside the 30 days
        recorder.offerSent("old");
        at(localTime(2026, 11, 15, 9));  // 29 days ago: the first day shown
        recorder.offerSent("a");
        recorder.pushedOffer();
        at(localTime(2026, 12, 13, 9, 5));
        recorder.offerSent("y1");
        recorder.offerSent("y2");
        recorder.delivery("甲群", kBackendWeChat, "y1", kDeliveryDone);
        recorder.delivery("甲群", kBackendWeChat, "y2", kDeliveryDone);
        recorder.conversion("重复商品", "y3");
        at(localTime(2026, 12, 13, 23, 59));
        recorder.offerSent("y4");
        at(localTime(2026, 12, 14, 0, 1));
        recorder.offerSent("t0");
        at(localTime(2026, 12, 14, 8, 30));
        for (int i = 0; i < 3; ++i)
            recorder.offerSent("t" + std::to_string(i + 1));
        for (int i = 0; i < 5; ++i)
            recorder.delivery("甲群", kBackendWeChat, "t1", kDeliveryDone);
        for (int i = 0; i < 3; ++i)
            recorder.delivery("乙群", kBackendOneBot, "t1", kDeliveryDone);
        recorder.delivery("丙群", kBackendQQ, "t1", kDeliveryCut);  // not counted
        // 22 more groups with one delivery each: past the top 20.
        for (int i = 1; i <= 22; ++i)
            recorder.delivery("群" + std::string(i < 10 ? "0" : "") + std::to_string(i), kBackendQQ,
                              "t2", kDeliveryDone);
        at(localTime(2026, 12, 14, 14, 10));
        recorder.offerSent("t4");
        for (const char* word : {"转化成功", "转化成功", "转化成功", "文案消息", "重复商品",
                                 "重复商品", "价格低于10"})
            recorder.conversion(word, "x");
        recorder.relayedOffer(true);
        recorder.relayedOffer(false);
        recorder.pushedOffer();
        recorder.flush();
        clock.set(now);
    }

    Folder folder;
    VirtualClock clock;
    const TimePoint now = localTime(2026, 12, 14, 15, 30);
};

TEST_F(StatsFixture, OffersSentPerHourTodayAgainstYesterday) {
    const StatsQueryResult r = queryStats(folder.db(), now);
    ASSERT_TRUE(r.ok) << r.error;
    std::array<std::int64_t, 24> today{};
    today[0] = 1;
    today[8] = 3;
    today[14] = 1;
    std::array<std::int64_t, 24> yesterday{};
    yesterday[9] = 2;
    yesterday[23] = 1;
    EXPECT_EQ(r.snapshot.sentByHourToday, today);
    EXPECT_EQ(r.snapshot.sentByHourYesterday, yesterday);
    EXPECT_EQ(r.snapshot.sentToday, 5);
    EXPECT_EQ(r.snapshot.today, 20261214);
}

TEST_F(StatsFixture, DeliveriesPerGroupTodayTopTwentyMostFirst) {
    const StatsQueryResult r = queryStats(folder.db(), now);
    ASSERT_TRUE(r.ok) << r.error;
    const auto& groups = r.snapshot.groupsToday;
    ASSERT_EQ(groups.size(), kTopGroups);
    EXPECT_EQ(groups[0], (NamedCount{"甲群", 5}));
    EXPECT_EQ(groups[1], (NamedCount{"乙群", 3}));
    EXPECT_EQ(groups[2], (NamedCount{"群01", 1}));
    EXPECT_EQ(groups[19], (NamedCount{"群18", 1}));
}

TEST_F(StatsFixture, SkipReasonsAndTheShareOfSuccessfulConversionsToday) {
    const StatsQueryResult r = queryStats(folder.db(), now);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.snapshot.skipReasonsToday,
              (std::vector<NamedCount>{{"重复商品", 2}, {"价格低于10", 1}}));
    EXPECT_EQ(r.snapshot.skippedToday, 3);
    EXPECT_EQ(r.snapshot.conversionsToday, 7);
    EXPECT_EQ(r.snapshot.successfulToday, 4);
    EXPECT_DOUBLE_EQ(r.snapshot.successShare(), 4.0 / 7.0);
}

TEST_F(StatsFixture, DailyTotalsForThirtyDaysOldestFirst) {
    const StatsQueryResult r = queryStats(folder.db(), now);
    ASSERT_TRUE(r.ok) << r.error;
    const auto& days = r.snapshot.days;
    ASSERT_EQ(days.size(), 30u);
    EXPECT_EQ(days.front(), (DayTotals{20261115, 1, 0, 0, 0, 1}));
    EXPECT_EQ(days[1], (DayTotals{20261116}));
    EXPECT_EQ(days[28], (DayTotals{20261213, 3, 2, 1, 0, 0}));
    EXPECT_EQ(days[29], (DayTotals{20261214, 5, 30, 3, 2, 1}));
}

TEST_F(StatsFixture, AQueryReadsWhileAWriteIsOpenAndNeverHoldsTheWriterUp) {
    // Another connection holds a write transaction: the query reads the
    // last committed state without waiting for it.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(folder.db().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; DELETE FROM events;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    const StatsQueryResult during = queryStats(folder.db(), now, {std::chrono::milliseconds(2000), {}});
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_TRUE(during.ok) << during.error;
    EXPECT_EQ(during.snapshot.sentToday, 5);

    // And the writer commits while a query holds its snapshot open.
    StatsRecorder recorder(clock, folder.db());
    bool wroteMeanwhile = false;
    QueryOptions options;
    options.cancel = [&] {
        if (!wroteMeanwhile) {
            wroteMeanwhile = true;
            recorder.offerSent("meanwhile");
            recorder.flush();  // would hang if the reader held the writer up
        }
        return false;
    };
    const StatsQueryResult r = queryStats(folder.db(), now, options);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(wroteMeanwhile);
    EXPECT_EQ(queryStats(folder.db(), now).snapshot.sentToday, 6);
}

TEST(StatsQueries, NoDatabaseYetReadsAsThirtyEmptyDays) {
    Folder folder;
    const StatsQueryResult r = queryStats(folder.db(), localTime(2026, 3, 1, 10));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.snapshot.days.size(), 30u);
    EXPECT_EQ(r.snapshot.days.front().day, 20260131);
    EXPECT_EQ(r.snapshot.days.back().day, 20260301);
    EXPECT_EQ(r.snapshot.sentToday, 0);
}

TEST(StatsQueries, ACancelledQueryGivesUp) {
    Folder folder;
    VirtualClock clock(localTime(2026, 12, 14, 10));
    {
        StatsRecorder recorder(clock, folder.db());
        for (int i = 0; i < 5000; ++i)
            recorder.delivery("群" + std::to_string(i), kBackendQQ, "1", kDeliveryDone);
    }
    QueryOptions options;
    options.cancel = [] { return true; };
    const StatsQueryResult r = queryStats(folder.db(), clock.now(), options);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
}

TEST(StatsCsv, CellsAreQuotedAndFormulasDisarmed) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"甲群", "甲群"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", "'+1"},
        {"-2", "'-2"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tcmd", "'\tcmd"},
        {"a=b", "a=b"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(csvCell(c.in), c.out) << c.in;
}

TEST_F(StatsFixture, TheCsvCarriesTheSameNumbers) {
    StatsSnapshot s = queryStats(folder.db(), now).snapshot;
    s.groupsToday.insert(s.groupsToday.begin(), {"=cmd|' /C calc'!A0", 9});
    const std::string csv = statsCsv(s);
    ASSERT_EQ(csv.rfind("\xEF\xBB\xBF统计,系列,项目,数值\r\n", 0), 0u);
    for (const char* line : {
             "今日计数,发送,2026-12-14,5\r\n",
             "今日计数,跳过,2026-12-14,3\r\n",
             "每小时发送,今天,08时,3\r\n",
             "每小时发送,昨天,23时,1\r\n",
             "群投递(前20),今天,甲群,5\r\n",
             "群投递(前20),今天,'=cmd|' /C calc'!A0,9\r\n",
             "跳过原因,今天,重复商品,2\r\n",
             "每日合计,投递,2026-12-14,30\r\n",
             "每日合计,跟发,2026-11-15,1\r\n",
             "转化,成功,2026-12-14,4\r\n",
             "转化,全部,2026-12-14,7\r\n",
         })
        EXPECT_NE(csv.find(line), std::string::npos) << line;
    // A header, 2 counters, 48 hours, 21 groups, 2 reasons, 150 day cells, 2 conversions.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 2 + 48 + 21 + 2 + 150 + 2);
}

}  // namespace
}  // namespace velmora::stats
