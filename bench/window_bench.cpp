// The main window under load: a log of 100,000 lines and lists of 10,000
// rows must stay quick to update.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QTableView>

#include "velmora/form/events.h"
#include "velmora/form/form_model.h"
#include "velmora/form/pages.h"
#include "velmora/main_window/main_window.h"

#include "bench_check.h"

namespace {

using velmora::form::EventRouter;
using velmora::form::FormModel;
using velmora::main_window::MainWindow;
namespace ctl = velmora::ctl;

const std::string kLine = "[12:00:00] >>>> 已从采集列表推送（3）条至群发列表！\r\n";

std::vector<std::vector<std::string>> offers(int n) {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        rows.push_back(
            {"", "【好货】商品 " + std::to_string(i) + " https://item.example/" + std::to_string(i),
             "未推"});
    return rows;
}

// One more line at the end of a log that already holds 100,000.
void BM_LogLineAfter100k(benchmark::State& state) {
    FormModel form;
    EventRouter router;
    MainWindow window(form, router);
    velmora::form::showPage(form, 5);
    window.show();
    std::string bulk;
    for (int i = 0; i < 100000; ++i)
        bulk += kLine;
    form.appendText(ctl::编辑框_运行日志, bulk);
    window.applyPendingChanges();
    const auto* view = window.findChild<QPlainTextEdit*>(QStringLiteral("编辑框_运行日志"));
    if (!velmora::bench::check(state, view != nullptr, "no log view"))
        return;
    const int before = view->blockCount();
    for (auto _ : state) {
        form.appendText(ctl::编辑框_运行日志, kLine);
        window.applyPendingChanges();
        QCoreApplication::processEvents();
    }
    velmora::bench::check(state, view->blockCount() == before + state.iterations(),
                          std::to_string(view->blockCount() - before) + " lines shown for " +
                              std::to_string(state.iterations()));
}
BENCHMARK(BM_LogLineAfter100k)->Unit(benchmark::kMicrosecond);

// 10,000 rows arriving as one change, then cleared.
void BM_InsertTenThousandRows(benchmark::State& state) {
    FormModel form;
    EventRouter router;
    MainWindow window(form, router);
    velmora::form::showPage(form, 3);
    window.show();
    auto& list = form.list(ctl::超级列表框_大数据);
    const auto* view = window.findChild<QTableView*>(QStringLiteral("超级列表框_大数据"));
    if (!velmora::bench::check(state, view != nullptr, "no list view"))
        return;
    for (auto _ : state) {
        list.appendNumberedRows(offers(10000));
        window.applyPendingChanges();
        QCoreApplication::processEvents();
        state.PauseTiming();
        if (!velmora::bench::check(state, view->model()->rowCount() == 10000,
                                   std::to_string(view->model()->rowCount()) + " rows shown"))
            break;
        list.clear();
        window.applyPendingChanges();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_InsertTenThousandRows)->Unit(benchmark::kMillisecond);

// A single row appended to a list of 10,000 and scrolled into view.
void BM_RowAfterTenThousand(benchmark::State& state) {
    FormModel form;
    EventRouter router;
    MainWindow window(form, router);
    velmora::form::showPage(form, 2);
    window.show();
    auto& list = form.list(ctl::超级列表框_采集);
    list.appendNumberedRows(offers(10000));
    window.applyPendingChanges();
    const auto* view = window.findChild<QTableView*>(QStringLiteral("超级列表框_采集"));
    if (!velmora::bench::check(state, view != nullptr, "no list view"))
        return;
    for (auto _ : state) {
        list.appendNumbered({"", "one more offer", "未推"});
        window.applyPendingChanges();
        QCoreApplication::processEvents();
    }
    velmora::bench::check(state, view->model()->rowCount() == 10000 + state.iterations(),
                          std::to_string(view->model()->rowCount()) + " rows shown");
}
BENCHMARK(BM_RowAfterTenThousand)->Unit(benchmark::kMicrosecond);

// The marketer selects all of 10,000 rows; the selection reaches the model.
void BM_SelectAllTenThousand(benchmark::State& state) {
    FormModel form;
    EventRouter router;
    MainWindow window(form, router);
    velmora::form::showPage(form, 2);
    window.show();
    form.list(ctl::超级列表框_采集).appendNumberedRows(offers(10000));
    window.applyPendingChanges();
    auto* view = window.findChild<QTableView*>(QStringLiteral("超级列表框_采集"));
    if (!velmora::bench::check(state, view != nullptr, "no list view"))
        return;
    for (auto _ : state) {
        view->selectAll();
        window.applyPendingChanges();
        state.PauseTiming();
        std::size_t selected = 0;
        for (const velmora::form::Row& row : form.list(ctl::超级列表框_采集).rows())
            selected += row.selected;
        if (!velmora::bench::check(state, selected == 10000,
                                   std::to_string(selected) + " rows selected in the model"))
            break;
        view->clearSelection();
        window.applyPendingChanges();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SelectAllTenThousand)->Unit(benchmark::kMillisecond);

}  // namespace
