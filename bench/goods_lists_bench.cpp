// Moving a whole spreadsheet import (ten thousand ticked rows) to the pending
// list, renumbering a pending list of that size, and restoring a saved queue
// of that size: bare, and with the main window attached and brought up to
// date (the time the window's thread is busy, so the window freezes no longer);
// and the same move as the marketer sees it, in the shown window, measured as
// the longest stall of the window's event loop.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "velmora/broadcast/goods_lists.h"
#include "velmora/broadcast/records.h"
#include "velmora/broadcast/rows.h"
#include "velmora/common/files.h"
#include "velmora/form/pages.h"
#include "velmora/main_window/main_window.h"
#include "velmora/settings/program_home.h"
#include "velmora/settings/queue_file.h"
#include "velmora/settings/settings.h"

#include "bench_check.h"

namespace {

using namespace velmora;

constexpr int kRows = 10000;
constexpr std::size_t kRowCount = kRows;

std::string offer(int i) {
    return "【今日特价】夏季新款纯棉短袖T恤男士宽松半袖 " + std::to_string(i) +
           "\r\n原价39.9元，券后19.9元\r\nhttps://item.example.com/item.htm?id=" +
           std::to_string(600000000000LL + i);
}

void BM_MoveToPending(benchmark::State& state) {
    const bool withView = state.range(0) != 0;
    form::FormModel form;
    VirtualClock clock;
    form::OperationLog log(form, clock);
    form::ScriptedDialogs dialogs;
    platform::SimulatedClipboard clipboard;
    broadcast::GoodsLists lists(form, log, dialogs, clipboard, "itemid.txt", {});
    for (int i = 0; i < kRows; ++i)
        broadcast::appendSourceRow(form, ctl::超级列表框_大数据, offer(i));
    form::ListModel& source = form.list(ctl::超级列表框_大数据);
    source.setAllChecks(true);
    form::EventRouter router;
    std::unique_ptr<main_window::MainWindow> window;
    if (withView)
        window = std::make_unique<main_window::MainWindow>(form, router);

    for (auto _ : state) {
        state.PauseTiming();
        form.list(ctl::超级列表框_待推送列表).clear();
        source.setCellWhere(broadcast::kSourcePushState, std::string(broadcast::kStateNotPushed),
                            [](const form::Row&) { return true; });
        form.setText(ctl::编辑框_运行日志, "");
        if (window)
            window->applyPendingChanges();
        state.ResumeTiming();

        benchmark::DoNotOptimize(lists.moveToPending(ctl::超级列表框_大数据));
        broadcast::renumber(form, ctl::超级列表框_待推送列表);
        if (window)
            window->applyPendingChanges();
    }
    const form::ListModel& pending = form.list(ctl::超级列表框_待推送列表);
    bench::check(state,
                 pending.rowCount() == kRowCount &&
                     pending.cell(pending.rowAt(kRowCount - 1)->id, broadcast::kPendingId) ==
                         std::to_string(kRows),
                 std::to_string(pending.rowCount()) + " pending rows");
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_MoveToPending)->Arg(0)->Arg(1)->ArgName("view")->Unit(benchmark::kMillisecond);

// The marketer moves ten thousand ticked rows of the data list from its page
// in the shown window: the move, the switch to the pending list's page, the
// changes reaching both list views and the paint. A heartbeat timer on the
// window's thread ticks every millisecond; the figure is the longest gap
// between two ticks (manual time), which is how long the window froze.
void BM_MoveTickedRowsStall(benchmark::State& state) {
    form::FormModel form;
    VirtualClock clock;
    form::OperationLog log(form, clock);
    form::ScriptedDialogs dialogs;
    platform::SimulatedClipboard clipboard;
    broadcast::GoodsLists lists(form, log, dialogs, clipboard, "itemid.txt",
                                [&form](int page) { form::showPage(form, page); });
    form::ListModel& source = form.list(ctl::超级列表框_大数据);
    form::ListModel& pending = form.list(ctl::超级列表框_待推送列表);
    for (int i = 0; i < kRows; ++i)
        broadcast::appendSourceRow(form, ctl::超级列表框_大数据, offer(i));
    source.setAllChecks(true);
    form::EventRouter router;
    main_window::MainWindow window(form, router);
    window.show();
    auto* pendingView =
        window.findChild<QTableView*>(QString::fromUtf8(form::info(ctl::超级列表框_待推送列表).name));

    auto runFor = [](std::chrono::milliseconds span) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < span.count())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    for (auto _ : state) {
        pending.clear();
        source.setCellWhere(broadcast::kSourcePushState, std::string(broadcast::kStateNotPushed),
                            [](const form::Row&) { return true; });
        form.setText(ctl::编辑框_运行日志, "");
        form::showPage(form, 3);  // the data list's page
        runFor(std::chrono::milliseconds(100));

        QElapsedTimer clockOfTicks;
        clockOfTicks.start();
        qint64 last = clockOfTicks.nsecsElapsed();
        qint64 longest = 0;
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const qint64 now = clockOfTicks.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        heartbeat.start(1);
        runFor(std::chrono::milliseconds(20));
        std::size_t moved = 0;
        QTimer::singleShot(0, [&] { moved = lists.moveToPending(ctl::超级列表框_大数据); });
        // Until the pending list's view shows every row, then a little longer
        // for the paints that follow.
        QElapsedTimer waited;
        waited.start();
        while ((pendingView->model()->rowCount() != kRows) && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        runFor(std::chrono::milliseconds(200));
        heartbeat.stop();
        if (moved != static_cast<std::size_t>(kRows) || pending.rowCount() != moved ||
            pendingView->model()->rowCount() != kRows || form.page(ctl::选择夹1) != 5 ||
            !pendingView->isVisible()) {
            state.SkipWithError("the rows did not reach the shown pending list");
            return;
        }
        state.SetIterationTime(static_cast<double>(longest) / 1e9);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_MoveTickedRowsStall)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RestoreQueue(benchmark::State& state) {
    const bool withView = state.range(0) != 0;
    const auto dir =
        std::filesystem::temp_directory_path() / ("velmora-bench-" + std::to_string(::getpid()));
    const ProgramHome home(dir);
    std::vector<QueueRecord> records;
    for (int i = 0; i < kRows; ++i)
        records.push_back({offer(i), std::string(broadcast::kStateWaiting),
                           std::string(broadcast::kKindAlliance)});
    writeFileAtomic(home.queueFile(), encodeQueueFile(records));

    form::FormModel form;
    form::EventRouter router;
    std::unique_ptr<main_window::MainWindow> window;
    if (withView)
        window = std::make_unique<main_window::MainWindow>(form, router);
    for (auto _ : state) {
        state.PauseTiming();
        form.list(ctl::超级列表框_待推送列表).clear();
        if (window)
            window->applyPendingChanges();
        state.ResumeTiming();

        restoreQueue(form, home);
        if (window)
            window->applyPendingChanges();
    }
    const form::ListModel& pending = form.list(ctl::超级列表框_待推送列表);
    bench::check(state,
                 pending.rowCount() == kRowCount &&
                     pending.cell(pending.rowAt(kRowCount - 1)->id, broadcast::kPendingOfferText) ==
                         offer(kRows - 1),
                 std::to_string(pending.rowCount()) + " restored rows");
    state.SetItemsProcessed(state.iterations() * kRows);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RestoreQueue)->Arg(0)->Arg(1)->ArgName("view")->Unit(benchmark::kMillisecond);

// A queue file whose one line is 20 MB (a damaged file): restored into a
// shown window and painted, which is how long the window stays frozen at
// start.
void BM_RestoreHugeQueueLineAndPaint(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("velmora-bench-huge-" + std::to_string(::getpid()));
    const ProgramHome home(dir);
    writeFileAtomic(home.queueFile(),
                    encodeQueueFile({{std::string(20u << 20, 'x'), "待发", "采集"}}));

    form::FormModel form;
    form::EventRouter router;
    main_window::MainWindow window(form, router);
    form::showPage(form, 5);  // the page of the pending list
    window.show();
    for (auto _ : state) {
        state.PauseTiming();
        form.list(ctl::超级列表框_待推送列表).clear();
        window.applyPendingChanges();
        QCoreApplication::processEvents();
        state.ResumeTiming();

        restoreQueue(form, home);
        window.applyPendingChanges();
        window.repaint();
        QCoreApplication::processEvents();
    }
    const form::ListModel& pending = form.list(ctl::超级列表框_待推送列表);
    bench::check(state,
                 pending.rowCount() == 1 &&
                     pending.cell(pending.rowAt(0)->id, broadcast::kPendingOfferText).size() ==
                         (20u << 20),
                 "the 20 MB record was not restored whole");
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RestoreHugeQueueLineAndPaint)->Unit(benchmark::kMillisecond);

void BM_RenumberPending(benchmark::State& state) {
    form::FormModel form;
    for (int i = 0; i < kRows; ++i)
        broadcast::insertPendingFirst(form, offer(i), broadcast::kKindFollow);
    form::ListModel& pending = form.list(ctl::超级列表框_待推送列表);
    for (auto _ : state)
        broadcast::renumber(form, ctl::超级列表框_待推送列表);
    bench::check(state,
                 pending.cell(pending.rowAt(0)->id, broadcast::kPendingId) == "1" &&
                     pending.cell(pending.rowAt(kRowCount - 1)->id, broadcast::kPendingId) ==
                         std::to_string(kRows),
                 "the rows are not numbered 1 to 10,000");
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RenumberPending)->Unit(benchmark::kMillisecond);

}  // namespace
