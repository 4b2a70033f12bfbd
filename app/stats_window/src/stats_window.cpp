#include "velmora/stats_window/stats_window.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLineSeries>
#include <QMessageBox>
#include <QMetaObject>
#include <QPieSeries>
#include <QPieSlice>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "velmora/common/files.h"

namespace velmora::stats_window {

namespace {

QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QChartView* chartView(const char* name, const char* title, QWidget* parent) {
    auto* chart = new QChart();
    chart->setObjectName(QString::fromLatin1(name));
    chart->setTitle(QString::fromUtf8(title));
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setAlignment(Qt::AlignBottom);
    auto* view = new QChartView(chart, parent);
    view->setObjectName(QString::fromLatin1(name));
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumSize(360, 240);
    return view;
}

void clear(QChart* chart) {
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
}

QValueAxis* countAxis(std::int64_t largest) {
    auto* axis = new QValueAxis();
    axis->setLabelFormat(QStringLiteral("%d"));
    axis->setRange(0, static_cast<double>(std::max<std::int64_t>(largest, 1)));
    axis->applyNiceNumbers();
    return axis;
}

}  // namespace

// What a query and the window share. The worker reads `cancelled` and posts
// its result only while the window is there; the window's thread clears
// `window` when it goes. The mutex is held only around the post.
struct StatsWindow::Pending {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    StatsWindow* window = nullptr;
};

StatsWindow::StatsWindow(std::filesystem::path database, std::function<TimePoint()> now,
                         QWidget* parent)
    : QWidget(parent, Qt::Window), database_(std::move(database)), now_(std::move(now)) {
    if (!now_)
        now_ = [] { return std::chrono::system_clock::now(); };
    setObjectName(QStringLiteral("statsWindow"));
    setWindowTitle(QStringLiteral("数据统计"));
    resize(1180, 780);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    counters_ = new QLabel(this);
    counters_->setObjectName(QStringLiteral("counters"));
    QFont big = counters_->font();
    big.setPixelSize(16);
    big.setBold(true);
    counters_->setFont(big);
    status_ = new QLabel(this);
    refreshButton_ = new QPushButton(QStringLiteral("刷新"), this);
    auto* exportButton = new QPushButton(QStringLiteral("导出CSV"), this);
    top->addWidget(counters_);
    top->addStretch(1);
    top->addWidget(status_);
    top->addWidget(refreshButton_);
    top->addWidget(exportButton);
    layout->addLayout(top);

    auto* grid = new QGridLayout();
    hourly_ = chartView("hourly", "每小时发送（今天 / 昨天）", this);
    days_ = chartView("days", "近30天", this);
    groups_ = chartView("groups", "今日群投递（前20）", this);
    reasons_ = chartView("reasons", "今日跳过原因", this);
    share_ = chartView("share", "今日转化成功率", this);
    grid->addWidget(hourly_, 0, 0, 1, 2);
    grid->addWidget(days_, 0, 2, 1, 2);
    grid->addWidget(groups_, 1, 0, 1, 2);
    grid->addWidget(reasons_, 1, 2);
    grid->addWidget(share_, 1, 3);
    layout->addLayout(grid, 1);

    every_ = new QTimer(this);
    every_->setInterval(30000);
    connect(every_, &QTimer::timeout, this, [this] { refresh(); });
    connect(refreshButton_, &QPushButton::clicked, this, [this] { refresh(); });
    connect(exportButton, &QPushButton::clicked, this, [this] { exportCsv(); });
    counters_->setText(QStringLiteral("今日发送：-　今日跳过：-"));
}

StatsWindow::~StatsWindow() {
    if (pending_) {
        pending_->cancelled = true;
        std::lock_guard lock(pending_->mutex);
        pending_->window = nullptr;
    }
}

void StatsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    every_->start();
}

void StatsWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    every_->stop();
}

void StatsWindow::refresh() {
    if (pending_) {
        again_ = true;
        return;
    }
    auto pending = std::make_shared<Pending>();
    pending->window = this;
    pending_ = pending;
    status_->setText(QStringLiteral("读取中…"));
    QThreadPool::globalInstance()->start(
        [pending, database = database_, now = now_()] {
            stats::QueryOptions options;
            options.cancel = [pending] { return pending->cancelled.load(); };
            auto result = std::make_shared<stats::StatsQueryResult>(
                stats::queryStats(database, now, options));
            std::lock_guard lock(pending->mutex);
            if (pending->window == nullptr)
                return;
            QMetaObject::invokeMethod(
                pending->window,
                [window = pending->window, result] { window->apply(*result); },
                Qt::QueuedConnection);
        });
}

void StatsWindow::apply(const stats::StatsQueryResult& result) {
    if (pending_) {
        std::lock_guard lock(pending_->mutex);
        pending_->window = nullptr;
    }
    pending_.reset();
    if (!result.ok) {
        status_->setText(QStringLiteral("读取失败：") + q(result.error));
    } else {
        status_->setText(QString());
        shown_ = result.snapshot;
        ++applied_;
        const stats::StatsSnapshot& s = shown_;

        counters_->setText(QStringLiteral("今日发送：%1　今日跳过：%2")
                               .arg(s.sentToday)
                               .arg(s.skippedToday));

        {
            QChart* chart = hourly_->chart();
            clear(chart);
            auto* today = new QBarSet(QStringLiteral("今天"));
            auto* yesterday = new QBarSet(QStringLiteral("昨天"));
            QStringList hours;
            std::int64_t largest = 0;
            for (std::size_t h = 0; h < 24; ++h) {
                *today << static_cast<double>(s.sentByHourToday[h]);
                *yesterday << static_cast<double>(s.sentByHourYesterday[h]);
                largest = std::max({largest, s.sentByHourToday[h], s.sentByHourYesterday[h]});
                hours << QString::number(h);
            }
            auto* series = new QBarSeries();
            series->setObjectName(QStringLiteral("sentPerHour"));
            series->append(today);
            series->append(yesterday);
            chart->addSeries(series);
            auto* x = new QBarCategoryAxis();
            x->append(hours);
            chart->addAxis(x, Qt::AlignBottom);
            series->attachAxis(x);
            QValueAxis* y = countAxis(largest);
            chart->addAxis(y, Qt::AlignLeft);
            series->attachAxis(y);
        }
        {
            QChart* chart = groups_->chart();
            clear(chart);
            auto* set = new QBarSet(QStringLiteral("投递次数"));
            QStringList names;
            std::int64_t largest = 0;
            // The most at the top: a horizontal chart draws its first category lowest.
            for (auto it = s.groupsToday.rbegin(); it != s.groupsToday.rend(); ++it) {
                *set << static_cast<double>(it->count);
                names << q(it->name);
                largest = std::max(largest, it->count);
            }
            auto* series = new QHorizontalBarSeries();
            series->setObjectName(QStringLiteral("deliveriesPerGroup"));
            series->append(set);
            chart->addSeries(series);
            auto* y = new QBarCategoryAxis();
            y->append(names);
            chart->addAxis(y, Qt::AlignLeft);
            series->attachAxis(y);
            QValueAxis* x = countAxis(largest);
            chart->addAxis(x, Qt::AlignBottom);
            series->attachAxis(x);
            chart->legend()->hide();
        }
        {
            QChart* chart = reasons_->chart();
            clear(chart);
            auto* series = new QPieSeries();
            series->setObjectName(QStringLiteral("skipReasons"));
            for (const stats::NamedCount& r : s.skipReasonsToday)
                series->append(q(r.name), static_cast<double>(r.count));
            chart->addSeries(series);
            chart->legend()->setAlignment(Qt::AlignRight);
        }
        {
            QChart* chart = days_->chart();
            clear(chart);
            struct Line {
                const char* name;
                std::int64_t stats::DayTotals::*field;
            };
            const Line lines[] = {{"发送", &stats::DayTotals::sent},
                                  {"投递", &stats::DayTotals::deliveries},
                                  {"跳过", &stats::DayTotals::skipped},
                                  {"监控转发", &stats::DayTotals::relayed},
                                  {"跟发", &stats::DayTotals::pushed}};
            QStringList dayNames;
            for (const stats::DayTotals& d : s.days)
                dayNames << q(stats::dayText(d.day).substr(5));
            auto* x = new QBarCategoryAxis();
            x->append(dayNames);
            x->setLabelsAngle(-90);
            chart->addAxis(x, Qt::AlignBottom);
            std::int64_t largest = 0;
            for (const stats::DayTotals& d : s.days)
                for (const Line& l : lines)
                    largest = std::max(largest, d.*l.field);
            QValueAxis* y = countAxis(largest);
            chart->addAxis(y, Qt::AlignLeft);
            for (const Line& l : lines) {
                auto* series = new QLineSeries();
                series->setName(QString::fromUtf8(l.name));
                for (std::size_t i = 0; i < s.days.size(); ++i)
                    series->append(static_cast<double>(i), static_cast<double>(s.days[i].*l.field));
                chart->addSeries(series);
                series->attachAxis(x);
                series->attachAxis(y);
            }
        }
        {
            QChart* chart = share_->chart();
            clear(chart);
            auto* series = new QPieSeries();
            series->setObjectName(QStringLiteral("conversionShare"));
            series->append(QStringLiteral("成功"), static_cast<double>(s.successfulToday));
            series->append(QStringLiteral("跳过或失败"),
                           static_cast<double>(s.conversionsToday - s.successfulToday));
            chart->addSeries(series);
            chart->setTitle(s.conversionsToday == 0
                                ? QStringLiteral("今日转化成功率：无转化")
                                : QStringLiteral("今日转化成功率：%1%")
                                      .arg(s.successShare() * 100.0, 0, 'f', 1));
        }
    }
    if (again_) {
        again_ = false;
        refresh();
    }
}

void StatsWindow::exportCsv() {
    if (applied_ == 0)
        return;
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("导出CSV"),
        QStringLiteral("统计-%1.csv").arg(q(stats::dayText(shown_.today))),
        QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty())
        return;
    if (!writeFileAtomic(std::filesystem::path(path.toStdString()), stats::statsCsv(shown_)))
        QMessageBox::warning(this, QStringLiteral("导出CSV"), QStringLiteral("文件写入失败"));
}

}  // namespace velmora::stats_window
