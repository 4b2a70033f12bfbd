// Importing the platform's daily sheet of 10,000 goods into 超级列表框_大数据,
// ".xls" and ".xlsx", with the main window attached and brought up to date:
// from the click on "导入" to the last row shown (wall time; the import runs
// on its worker). The sheets are made by LibreOffice with
// tests/data/spreadsheets/make_fixtures.sh (see there) into
// VELMORA_BENCH_SHEETS, by default build/<preset>/bench/sheets.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>

#include "velmora/common/clock.h"
#include "velmora/form/dialogs.h"
#include "velmora/form/events.h"
#include "velmora/form/operation_log.h"
#include "velmora/main_window/main_window.h"
#include "velmora/platform/spreadsheet.h"
#include "velmora/sources/daily_import.h"

#include "bench_check.h"

namespace {

using namespace velmora;

// CPU time of this process and of the finished ".xls" reader processes.
double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    const auto ms = [](const timeval& v) {
        return static_cast<double>(v.tv_sec) * 1e3 + static_cast<double>(v.tv_usec) / 1e3;
    };
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6 +
           ms(children.ru_utime) + ms(children.ru_stime);
}

std::filesystem::path sheetFolder() {
    const char* set = std::getenv("VELMORA_BENCH_SHEETS");
    return set != nullptr && *set != '\0' ? std::filesystem::path(set)
                                          : std::filesystem::path(VELMORA_BENCH_SHEETS_DEFAULT);
}

void BM_DailyImport(benchmark::State& state, const char* name) {
    const std::filesystem::path file = sheetFolder() / name;
    if (!std::filesystem::exists(file)) {
        state.SkipWithError(
            ("missing " + file.string() + "; make it with make_fixtures.sh").c_str());
        return;
    }
    form::FormModel form;
    VirtualClock clock;
    form::OperationLog log(form, clock);
    form::ScriptedDialogs dialogs;
    form::EventRouter router;
    platform::WorkbookFileReader reader;
    affiliate::MarketplaceEndpoints hosts;
    hosts.shopMobileHost = "shop.m.example";
    hosts.itemHost = "item.example";
    hosts.mallItemHost = "detail.mall.example";
    sources::DailyImport import({form, log, dialogs, reader, hosts});
    main_window::MainWindow window(form, router);
    form.setText(ctl::编辑框_文件路径, file.string());
    form.setText(ctl::编辑框_起始数, "1");

    // The machine is shared: besides the wall time, the CPU time of every
    // thread of the process (the worker and the window's) and of the ".xls"
    // reader process per import.
    double cpuMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        form.setText(ctl::编辑框_结尾数, "10000");
        form.setText(ctl::编辑框_运行日志, "");
        window.applyPendingChanges();
        state.ResumeTiming();

        const double before = processCpuMs();
        import.onImportClicked();
        import.waitForRun();
        window.applyPendingChanges();
        cpuMs += processCpuMs() - before;
    }
    state.counters["process_cpu_ms"] = cpuMs / static_cast<double>(state.iterations());
    bench::check(state, form.list(ctl::超级列表框_大数据).rowCount() == 9999,
                 "the sheet did not give 9,999 rows");
    // The ".xls" reader writes date cells itself (FreeXL gets them as
    // numbers): they must read as before.
    const platform::OpenedSheet sheet = reader.open(file);
    bench::check(state, sheet.sheet && sheet.sheet->cellText(2, 16) == "2026-12-31" &&
                            sheet.sheet->cellText(10001, 16) == "2026-12-31",
                 "the date cells do not read as the sheet shows them");
    state.SetItemsProcessed(state.iterations() * 9999);
}
BENCHMARK_CAPTURE(BM_DailyImport, xls, "daily_10000.xls")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_DailyImport, xlsx, "daily_10000.xlsx")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The same sheet with column 16 as text instead of date cells. FreeXL turns
// every date cell into text at opening by counting the days from 1900 one by
// one; the reader hands it a copy whose date formats are general numbers and
// writes the dates itself, so both ".xls" sheets cost about the same.
BENCHMARK_CAPTURE(BM_DailyImport, xls_text_dates, "daily_10000_textdates.xls")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
