#pragma once

// The console's surroundings without a window: the form model, the log on a
// virtual clock, scripted message boxes, a simulated shell, and helpers that
// wait (with a deadline) for what the bridge's dispatch thread writes.

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "velmora/common/clock.h"
#include "velmora/form/dialogs.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"
#include "velmora/monitor/monitor_console.h"
#include "velmora/platform/shell.h"

#include "eventually.h"

namespace velmora::monitor::testing {

inline MonitorSettings testSettings(std::uint16_t port) {
    MonitorSettings s;
    s.shopMobileHost = "shop.m.taobao.com";
    s.clickHost = "s.click.taobao.com";
    s.mallItemHost = "detail.tmall.com";
    s.itemHost = "item.taobao.com";
    s.vendorSite = "www.vendor.test";
    s.bridgePort = port;
    s.timing = {std::chrono::milliseconds(5), std::chrono::milliseconds(2000)};
    return s;
}

inline MonitorSettings withRecorder(MonitorSettings s, stats::Recorder* recorder) {
    s.recorder = recorder;
    return s;
}

struct ConsoleWorld {
    explicit ConsoleWorld(std::uint16_t port, stats::Recorder* recorder = nullptr)
        : log(form, clock), console(form, log, dialogs, shell, withRecorder(testSettings(port), recorder)) {
        form.setText(ctl::编辑框_机器人目录, "/opt/velmora/KUQ/CQA.exe");
    }
    form::FormModel form;
    VirtualClock clock;
    form::OperationLog log;
    form::ScriptedDialogs dialogs;
    platform::SimulatedShell shell;
    MonitorConsole console;

    std::string logText() const { return form.text(ctl::编辑框_运行日志); }
    std::string label() const { return form.caption(ctl::标签_链接状态); }
    std::size_t rows(form::ControlId list) const { return form.list(list).rowCount(); }
    std::string cell(form::ControlId list, std::size_t row, std::size_t column) const {
        const auto r = form.list(list).rowAt(row);
        return r && column < r->cells.size() ? r->cells[column] : std::string();
    }
    std::vector<std::string> boxes() const {
        std::vector<std::string> out;
        for (const auto& b : dialogs.shown())
            out.push_back(b.text);
        return out;
    }
};

using ::velmora::testing_support::eventually;

}  // namespace velmora::monitor::testing
