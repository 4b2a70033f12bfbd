// The bridge: how fast the codec frames and reads messages, and how long a
// group message takes from the plug-in's _eventGroupMsg to the console's
// monitor row over loopback.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmora/bridge/codec.h"
#include "velmora/common/clock.h"
#include "velmora/common/gbk.h"
#include "velmora/form/dialogs.h"
#include "velmora/form/operation_log.h"
#include "velmora/monitor/monitor_console.h"
#include "velmora/platform/shell.h"
#include "velmora/plugin/monitor.h"

#include "bench_check.h"

namespace {

using namespace velmora;

void BM_EncodeMessage(benchmark::State& state) {
    const std::string data(static_cast<std::size_t>(state.range(0)), 'x');
    bridge::Bytes out;
    for (auto _ : state) {
        out.clear();
        bridge::appendPackets(out, "0011", data);
        benchmark::DoNotOptimize(out.data());
    }
    bridge::Decoder decoder;
    std::string back;
    for (const bridge::Unit& unit : decoder.feed(out))
        back += unit.id == "0011" ? unit.data : "?";
    bench::check(state, back == data, "the packets do not decode to the message");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EncodeMessage)->Arg(512)->Arg(20000)->Arg(1 << 20);

void BM_DecodeStream(benchmark::State& state) {
    // Messages of the given size back to back, read in 16 KB pieces as the
    // socket hands them over.
    const std::string data(static_cast<std::size_t>(state.range(0)), 'x');
    bridge::Bytes stream;
    std::size_t messages = 0;
    while (stream.size() < (4u << 20)) {
        bridge::appendPackets(stream, "0011", data);
        ++messages;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        bridge::Decoder decoder;
        bytes = 0;
        for (std::size_t at = 0; at < stream.size(); at += 16384) {
            for (const bridge::Unit& unit : decoder.feed(std::string_view(stream).substr(at, 16384)))
                bytes += unit.data.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    bench::check(state, bytes == messages * data.size(),
                 std::to_string(bytes) + " bytes decoded of " +
                     std::to_string(messages * data.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_DecodeStream)->Arg(512)->Arg(20000)->Arg(1 << 20);

class Host final : public plugin::HostApi {
  public:
    std::string appDirectory() override { return {}; }
    std::int64_t loginQQ() override { return 1; }
    std::int32_t csrfToken() override { return 1; }
    std::string cookies() override { return {}; }
    void setFatal(const std::string&) override {}
};

// Wakes the bench when a row lands in the monitor list.
class RowWatch final : public form::FormObserver {
  public:
    void controlChanged(const form::ControlChange&) override {}
    void listChanged(form::ControlId list, const form::ListChange& change) override {
        if (list != ctl::超级列表框_群监控 || change.kind != form::ListChange::Kind::Inserted)
            return;
        {
            std::lock_guard lock(mutex);
            ++rows;
        }
        cv.notify_one();
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t rows = 0;
};

void BM_RelayLatency(benchmark::State& state) {
    Host host;
    plugin::MonitorPlugin robot(host, {});
    if (!robot.startup(0)) {
        state.SkipWithError("cannot listen");
        return;
    }
    form::FormModel form;
    VirtualClock clock;
    form::OperationLog log(form, clock);
    form::ScriptedDialogs dialogs;
    platform::SimulatedShell shell;
    monitor::MonitorSettings settings;
    settings.shopMobileHost = "shop.m.taobao.com";
    settings.bridgePort = robot.port();
    monitor::MonitorConsole console(form, log, dialogs, shell, settings);
    RowWatch watch;
    form.subscribe(&watch, [](const form::FormModel::Snapshot&) {});
    form.setChecked(ctl::选择框_群对接自动推送, false);
    // Without a window the connect's outcome arrives on its worker.
    std::promise<bool> connected;
    console.ensureBridge([&connected](bool ok) { connected.set_value(ok); });
    if (!connected.get_future().get()) {
        state.SkipWithError("cannot connect");
        return;
    }
    form.list(ctl::超级列表框_群对接).reset({{"1", "g", "123", ""}});
    form.list(ctl::超级列表框_群对接).setAllChecks(true);
    console.toggleMonitoring();
    while (robot.watchedGroups().empty())
        std::this_thread::yield();

    const std::string offer = utf8ToGbk(
        "纯棉T恤 券后49.9 https://shop.m.taobao.com/shop/coupon.htm?activityId=act1 "
        "https://item.taobao.com/item.htm?id=520001");
    std::vector<double> micros;
    for (auto _ : state) {
        std::size_t before = 0;
        {
            std::lock_guard lock(watch.mutex);
            before = watch.rows;
        }
        const auto start = std::chrono::steady_clock::now();
        robot.groupMessage(123, 42, offer);
        std::unique_lock lock(watch.mutex);
        watch.cv.wait(lock, [&] { return watch.rows > before; });
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    form.unsubscribe(&watch);
    const std::size_t rows = form.list(ctl::超级列表框_群监控).rowCount();
    if (!bench::check(state,
                      rows == static_cast<std::size_t>(state.iterations()) && !micros.empty(),
                      std::to_string(rows) + " monitor rows"))
        return;
    std::sort(micros.begin(), micros.end());
    const auto at = [&micros](double q) {
        return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
}
BENCHMARK(BM_RelayLatency)->Iterations(5000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
