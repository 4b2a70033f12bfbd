// Moving a whole spreadsheet import (ten thousand ticked rows) to the pending
// list, and renumbering a pending list of that size, without a view attached.
#include <benchmark/benchmark.h>

#include <string>

#include "velmora/broadcast/goods_lists.h"
#include "velmora/broadcast/records.h"
#include "velmora/broadcast/rows.h"

namespace {

using namespace velmora;

constexpr int kRows = 10000;

std::string offer(int i) {
    return "【今日特价】夏季新款纯棉短袖T恤男士宽松半袖 " + std::to_string(i) +
           "\r\n原价39.9元，券后19.9元\r\nhttps://item.example.com/item.htm?id=" +
           std::to_string(600000000000LL + i);
}

void BM_MoveToPending(benchmark::State& state) {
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

    for (auto _ : state) {
        state.PauseTiming();
        form.list(ctl::超级列表框_待推送列表).clear();
        source.setCellWhere(broadcast::kSourcePushState, std::string(broadcast::kStateNotPushed),
                            [](const form::Row&) { return true; });
        form.setText(ctl::编辑框_运行日志, "");
        state.ResumeTiming();

        benchmark::DoNotOptimize(lists.moveToPending(ctl::超级列表框_大数据));
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_MoveToPending)->Unit(benchmark::kMillisecond);

void BM_RenumberPending(benchmark::State& state) {
    form::FormModel form;
    for (int i = 0; i < kRows; ++i)
        broadcast::insertPendingFirst(form, offer(i), broadcast::kKindFollow);
    for (auto _ : state)
        broadcast::renumber(form, ctl::超级列表框_待推送列表);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RenumberPending)->Unit(benchmark::kMillisecond);

}  // namespace
