#include "velmora/common/text_ops.h"
#include "velmora/platform/platform.h"

namespace velmora::platform {

bool SimulatedClipboard::setText(const std::string& text, const WaitControl* /*control*/) {
    std::lock_guard lock(mutex_);
    history_.push_back({false, text});
    return true;
}

bool SimulatedClipboard::setImage(const Bytes& encoded, const WaitControl* /*control*/) {
    std::lock_guard lock(mutex_);
    history_.push_back({true, encoded});
    return !encoded.empty();
}

std::string SimulatedClipboard::text() const {
    std::lock_guard lock(mutex_);
    if (history_.empty() || history_.back().isImage)
        return {};
    return history_.back().data;
}

std::vector<SimulatedClipboard::Entry> SimulatedClipboard::history() const {
    std::lock_guard lock(mutex_);
    return history_;
}

std::optional<SimulatedClipboard::Entry> SimulatedClipboard::last() const {
    std::lock_guard lock(mutex_);
    if (history_.empty())
        return std::nullopt;
    return history_.back();
}

bool SimulatedHotKeys::registerKey(HotKey key, std::function<void()> handler, std::string& why) {
    const int i = static_cast<int>(key);
    if (refused_[i]) {
        why = "已被其他程序占用";
        return false;
    }
    handlers_[i] = std::move(handler);
    return true;
}

bool SimulatedHotKeys::press(HotKey key) const {
    const auto& h = handlers_[static_cast<int>(key)];
    if (!h)
        return false;
    h();
    return true;
}

bool SimulatedShell::open(const std::string& target) {
    opened.push_back(target);
    return succeed;
}

bool SimulatedShell::start(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> call{program};
    call.insert(call.end(), args.begin(), args.end());
    started.push_back(std::move(call));
    return succeed;
}

bool SimulatedShell::processRunning(const std::string& name) {
    const std::string wanted = asciiLower(name);
    for (const std::string& r : running) {
        if (asciiLower(r) == wanted)
            return true;
    }
    return false;
}

Services makeSimulatedServices() {
    Services s;
    auto clipboard = std::make_unique<SimulatedClipboard>();
    s.desktop = std::make_unique<SimulatedDesktop>(clipboard.get());
    s.clipboard = std::move(clipboard);
    s.hotKeys = std::make_unique<SimulatedHotKeys>();
    s.shell = std::make_unique<SimulatedShell>();
    s.browser = std::make_unique<SimulatedBrowser>();
    s.processes = std::make_unique<SimulatedProcesses>();
    s.spreadsheets = std::make_unique<SimulatedSpreadsheets>();
    return s;
}

}  // namespace velmora::platform
