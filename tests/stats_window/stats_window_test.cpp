// The window "数据统计" on the offscreen platform: it opens, reads the
// database off the window's thread, and its series hold the database's
// numbers.
#include <gtest/gtest.h>

#include <QBarSet>
#include <QBarSeries>
#include <QChart>
#include <QChartView>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLineSeries>
#include <QPieSeries>
#include <QPieSlice>

#include <ctime>
#include <filesystem>
#include <string>

#include "serve_until.h"
#include "velmora/common/clock.h"
#include "velmora/stats/stats_recorder.h"
#include "velmora/stats_window/stats_window.h"

namespace velmora::stats_window {
namespace {

namespace fs = std::filesystem;
using testing_support::serveUntil;

TimePoint localTime(int year, int month, int day, int hour) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

template <typename Series>
Series* onlySeries(StatsWindow& w, const char* chart, int index = 0) {
    auto* view = w.findChild<QChartView*>(QString::fromLatin1(chart));
    if (view == nullptr || view->chart()->series().size() <= index)
        return nullptr;
    return qobject_cast<Series*>(view->chart()->series().at(index));
}

class StatsWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "velmora-stats-window-XXXXXX").string();
        folder = ::mkdtemp(name.data());
        VirtualClock clock(localTime(2026, 12, 13, 9));
        stats::StatsRecorder recorder(clock, db());
        recorder.offerSent("y");
        clock.set(localTime(2026, 12, 14, 8));
        for (int i = 0; i < 3; ++i)
            recorder.offerSent("t");
        for (int i = 0; i < 4; ++i)
            recorder.delivery("甲群", stats::kBackendWeChat, "t", stats::kDeliveryDone);
        recorder.delivery("乙群", stats::kBackendOneBot, "t", stats::kDeliveryDone);
        for (const char* word : {"转化成功", "转化成功", "转化成功", "重复商品"})
            recorder.conversion(word, "t");
        recorder.pushedOffer();
        recorder.flush();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    fs::path db() const { return folder / "data" / "stats.db"; }

    fs::path folder;
    const TimePoint now = localTime(2026, 12, 14, 20);
};

TEST_F(StatsWindowTest, OpensAndItsSeriesHoldTheDatabasesNumbers) {
    StatsWindow w(db(), [this] { return now; });
    w.show();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("数据统计"));
    w.refresh();
    ASSERT_TRUE(serveUntil([&] { return w.applied() == 1; }, std::chrono::seconds(20)));

    const stats::StatsQueryResult expected = stats::queryStats(db(), now);
    ASSERT_TRUE(expected.ok);
    EXPECT_EQ(w.shown().days, expected.snapshot.days);

    auto* hourly = onlySeries<QBarSeries>(w, "hourly");
    ASSERT_NE(hourly, nullptr);
    ASSERT_EQ(hourly->barSets().size(), 2);
    EXPECT_EQ(hourly->barSets()[0]->label(), QStringLiteral("今天"));
    EXPECT_EQ(hourly->barSets()[0]->at(8), 3);
    EXPECT_EQ(hourly->barSets()[1]->at(9), 1);
    double today = 0;
    for (int h = 0; h < 24; ++h)
        today += hourly->barSets()[0]->at(h);
    EXPECT_EQ(today, 3);

    auto* groups = onlySeries<QHorizontalBarSeries>(w, "groups");
    ASSERT_NE(groups, nullptr);
    ASSERT_EQ(groups->barSets().size(), 1);
    ASSERT_EQ(groups->barSets()[0]->count(), 2);
    EXPECT_EQ(groups->barSets()[0]->at(1), 4);  // 甲群, the most, drawn at the top
    EXPECT_EQ(groups->barSets()[0]->at(0), 1);

    auto* reasons = onlySeries<QPieSeries>(w, "reasons");
    ASSERT_NE(reasons, nullptr);
    ASSERT_EQ(reasons->count(), 1);
    EXPECT_EQ(reasons->slices()[0]->label(), QStringLiteral("重复商品"));
    EXPECT_EQ(reasons->slices()[0]->value(), 1);

    auto* share = onlySeries<QPieSeries>(w, "share");
    ASSERT_NE(share, nullptr);
    ASSERT_EQ(share->count(), 2);
    EXPECT_EQ(share->slices()[0]->value(), 3);
    EXPECT_EQ(share->slices()[1]->value(), 1);

    // The 30 days: the deliveries' line ends today with 5, the pushes' with 1.
    auto* deliveries = onlySeries<QLineSeries>(w, "days", 1);
    ASSERT_NE(deliveries, nullptr);
    EXPECT_EQ(deliveries->name(), QStringLiteral("投递"));
    ASSERT_EQ(deliveries->count(), 30);
    EXPECT_EQ(deliveries->at(29).y(), 5);
    EXPECT_EQ(deliveries->at(28).y(), 0);
    auto* pushed = onlySeries<QLineSeries>(w, "days", 4);
    ASSERT_NE(pushed, nullptr);
    EXPECT_EQ(pushed->at(29).y(), 1);

    EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("counters"))->text(),
              QStringLiteral("今日发送：3　今日跳过：1"));
}

TEST_F(StatsWindowTest, ARefreshAfterNewRecordsShowsThemAndClosingMidQueryIsSafe) {
    StatsWindow w(db(), [this] { return now; });
    w.show();
    w.refresh();
    w.refresh();  // folded into the one running
    ASSERT_TRUE(serveUntil([&] { return w.applied() == 2; }, std::chrono::seconds(20)));
    {
        VirtualClock clock(localTime(2026, 12, 14, 19));
        stats::StatsRecorder recorder(clock, db());
        recorder.offerSent("new");
    }
    w.refresh();
    ASSERT_TRUE(serveUntil([&] { return w.applied() == 3; }, std::chrono::seconds(20)));
    EXPECT_EQ(w.shown().sentToday, 4);

    // A window that goes while its query runs is not called back.
    auto* gone = new StatsWindow(db(), [this] { return now; });
    gone->refresh();
    delete gone;
    serveUntil([] { return false; }, std::chrono::seconds(1));
}

}  // namespace
}  // namespace velmora::stats_window
