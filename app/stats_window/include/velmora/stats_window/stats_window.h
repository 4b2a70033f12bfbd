#pragma once

// The window "数据统计": today's counters, offers sent per hour today against
// yesterday, deliveries per group (top 20), skip reasons, the last 30 days
// and the share of successful conversions, as charts; and the same numbers as
// a CSV file. The numbers come from the statistics' queries, run on a worker
// thread; the window's thread only applies the snapshot that comes back and
// never waits for a query. While shown it reads them again every 30 seconds.
// Closing the window cuts a query short.

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>

#include "velmora/common/clock.h"
#include "velmora/stats/stats_queries.h"

class QChartView;
class QTimer;
class QLabel;
class QPushButton;

namespace velmora::stats_window {

class StatsWindow final : public QWidget {
  public:
    // `now` gives the time whose day is "today" (default: the system's).
    explicit StatsWindow(std::filesystem::path database, std::function<TimePoint()> now = {},
                         QWidget* parent = nullptr);
    ~StatsWindow() override;
    StatsWindow(const StatsWindow&) = delete;
    StatsWindow& operator=(const StatsWindow&) = delete;

    // Reads the numbers again, off the window's thread; a refresh while one
    // runs is folded into it.
    void refresh();

    // The snapshot on show, and how many have been applied.
    const stats::StatsSnapshot& shown() const { return shown_; }
    int applied() const { return applied_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    struct Pending;

    void apply(const stats::StatsQueryResult& result);
    void exportCsv();

    std::filesystem::path database_;
    std::function<TimePoint()> now_;
    std::shared_ptr<Pending> pending_;
    bool again_ = false;
    stats::StatsSnapshot shown_;
    int applied_ = 0;

    QLabel* counters_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* refreshButton_ = nullptr;
    QTimer* every_ = nullptr;  // refreshes while the window is shown
    QChartView* hourly_ = nullptr;
    QChartView* groups_ = nullptr;
    QChartView* reasons_ = nullptr;
    QChartView* days_ = nullptr;
    QChartView* share_ = nullptr;
};

}  // namespace velmora::stats_window
