#include <algorithm>
#include <charconv>
#include <limits>

#include "velmora/common/text_ops.h"
#include "velmora/platform/desktop.h"

namespace velmora::platform {

std::string handleToText(WindowHandle handle) {
    return handle == 0 ? std::string() : std::to_string(handle);
}

WindowHandle handleFromText(std::string_view text) {
    WindowHandle value = 0;
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return 0;
    return value;
}

ClickPoint packedClickPoint(int x, int y) {
    // Unsigned arithmetic wraps to 32 bits as the message does, without
    // signed overflow.
    const std::uint32_t packed =
        static_cast<std::uint32_t>(x) + 65536u * static_cast<std::uint32_t>(y);
    return {static_cast<std::int16_t>(packed & 0xFFFFu), static_cast<std::int16_t>(packed >> 16)};
}

bool sameClass(std::string_view a, std::string_view b, ClassMatch match) {
    return match == ClassMatch::Exact ? a == b : equalsNoCase(a, b);
}

SimulatedDesktop::SimulatedDesktop(const SimulatedClipboard* clipboard) : clipboard_(clipboard) {}

SimulatedDesktop::Window* SimulatedDesktop::find(WindowHandle window) {
    const auto it = std::ranges::find(windows_, window, &Window::handle);
    return it == windows_.end() ? nullptr : &*it;
}

const SimulatedDesktop::Window* SimulatedDesktop::find(WindowHandle window) const {
    const auto it = std::ranges::find(windows_, window, &Window::handle);
    return it == windows_.end() ? nullptr : &*it;
}

// Topmost windows stay in front of all others, as on the real desktop.
void SimulatedDesktop::placeInFront(WindowHandle window) {
    const auto it = std::ranges::find(windows_, window, &Window::handle);
    Window w = *it;
    windows_.erase(it);
    const auto at =
        w.topmost ? windows_.begin()
                  : std::ranges::find_if(windows_, [](const Window& o) { return !o.topmost; });
    windows_.insert(at, std::move(w));
}

void SimulatedDesktop::placeBehind(WindowHandle window) {
    const auto it = std::ranges::find(windows_, window, &Window::handle);
    Window w = *it;
    windows_.erase(it);
    const auto at = w.topmost
                        ? std::ranges::find_if(windows_, [](const Window& o) { return !o.topmost; })
                        : windows_.end();
    windows_.insert(at, std::move(w));
}

void SimulatedDesktop::activate(Window& w) {
    foreground_ = w.handle;
    placeInFront(w.handle);
}

// A window that leaves the screen hands the foreground to the front-most one
// still showing.
void SimulatedDesktop::passForegroundOn() {
    const auto it = std::ranges::find_if(windows_, [](const Window& w) { return !w.minimised; });
    foreground_ = it == windows_.end() ? 0 : it->handle;
}

SimulatedDesktop::Step& SimulatedDesktop::record(Action action, WindowHandle window) {
    Step step;
    step.action = action;
    step.window = window;
    step.foreground = foreground_;
    transcript_.push_back(std::move(step));
    return transcript_.back();
}

WindowHandle SimulatedDesktop::openWindow(std::string windowClass, std::string title) {
    std::lock_guard lock(mutex_);
    Window w;
    w.handle = nextHandle_++;
    w.windowClass = std::move(windowClass);
    w.title = std::move(title);
    windows_.push_back(w);
    activate(windows_.back());
    return w.handle;
}

void SimulatedDesktop::closeWindow(WindowHandle window) {
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [&](const Window& w) { return w.handle == window; });
    if (foreground_ == window)
        passForegroundOn();
}

void SimulatedDesktop::setTitle(WindowHandle window, std::string title) {
    std::lock_guard lock(mutex_);
    if (Window* w = find(window))
        w->title = std::move(title);
}

void SimulatedDesktop::refuseFront(WindowHandle window, bool refuse) {
    std::lock_guard lock(mutex_);
    if (Window* w = find(window))
        w->refusesFront = refuse;
}

void SimulatedDesktop::setForeground(WindowHandle window) {
    std::lock_guard lock(mutex_);
    if (Window* w = find(window)) {
        w->minimised = false;
        activate(*w);
    } else {
        foreground_ = 0;
    }
}

void SimulatedDesktop::makeUnavailable(std::string why) {
    std::lock_guard lock(mutex_);
    unavailable_ = why.empty() ? std::string("桌面不可用") : std::move(why);
}

std::optional<SimulatedDesktop::Window> SimulatedDesktop::window(WindowHandle window) const {
    std::lock_guard lock(mutex_);
    const Window* w = find(window);
    return w == nullptr ? std::nullopt : std::optional<Window>(*w);
}

std::vector<WindowHandle> SimulatedDesktop::zOrder() const {
    std::lock_guard lock(mutex_);
    std::vector<WindowHandle> out;
    for (const Window& w : windows_)
        out.push_back(w.handle);
    return out;
}

std::vector<SimulatedDesktop::Step> SimulatedDesktop::transcript() const {
    std::lock_guard lock(mutex_);
    return transcript_;
}

void SimulatedDesktop::clearTranscript() {
    std::lock_guard lock(mutex_);
    transcript_.clear();
}

bool SimulatedDesktop::available() const {
    std::lock_guard lock(mutex_);
    return unavailable_.empty();
}

std::string SimulatedDesktop::whyUnavailable() const {
    std::lock_guard lock(mutex_);
    return unavailable_;
}

WindowHandle SimulatedDesktop::findWindow(std::string_view windowClass,
                                          std::string_view title) const {
    std::lock_guard lock(mutex_);
    if (!unavailable_.empty())
        return 0;
    for (const Window& w : windows_) {
        if (w.windowClass == windowClass && w.title == title)
            return w.handle;
    }
    return 0;
}

std::vector<WindowHandle> SimulatedDesktop::windowsOfClass(std::string_view windowClass,
                                                           ClassMatch match) const {
    std::lock_guard lock(mutex_);
    std::vector<WindowHandle> out;
    if (!unavailable_.empty())
        return out;
    for (const Window& w : windows_) {
        if (sameClass(w.windowClass, windowClass, match))
            out.push_back(w.handle);
    }
    return out;
}

bool SimulatedDesktop::isWindow(WindowHandle window) const {
    std::lock_guard lock(mutex_);
    return unavailable_.empty() && find(window) != nullptr;
}

std::string SimulatedDesktop::windowTitle(WindowHandle window) const {
    std::lock_guard lock(mutex_);
    const Window* w = unavailable_.empty() ? find(window) : nullptr;
    return w == nullptr ? std::string() : w->title;
}

std::string SimulatedDesktop::windowClass(WindowHandle window) const {
    std::lock_guard lock(mutex_);
    const Window* w = unavailable_.empty() ? find(window) : nullptr;
    return w == nullptr ? std::string() : w->windowClass;
}

WindowHandle SimulatedDesktop::foregroundWindow() const {
    std::lock_guard lock(mutex_);
    return unavailable_.empty() ? foreground_ : 0;
}

// A window that refuses the front is still restored, made topmost and put on
// top, as the real desktop does when only the foreground request is denied.
bool SimulatedDesktop::raiseWindow(WindowHandle window) {
    std::lock_guard lock(mutex_);
    Step& step = record(Action::Raise, window);
    Window* w = unavailable_.empty() ? find(window) : nullptr;
    if (w == nullptr)
        return false;
    w->minimised = false;
    w->topmost = true;
    if (w->refusesFront) {
        placeInFront(window);
        return false;
    }
    activate(*w);
    step.succeeded = true;
    return true;
}

bool SimulatedDesktop::bringToForeground(WindowHandle window) {
    std::lock_guard lock(mutex_);
    Step& step = record(Action::BringToForeground, window);
    Window* w = unavailable_.empty() ? find(window) : nullptr;
    if (w == nullptr || w->refusesFront)
        return false;
    w->minimised = false;
    activate(*w);
    step.succeeded = true;
    return true;
}

bool SimulatedDesktop::removeTopmost(WindowHandle window) {
    std::lock_guard lock(mutex_);
    Step& step = record(Action::RemoveTopmost, window);
    Window* w = unavailable_.empty() ? find(window) : nullptr;
    if (w == nullptr)
        return false;
    if (w->topmost) {
        w->topmost = false;
        placeInFront(window);
    }
    step.succeeded = true;
    return true;
}

bool SimulatedDesktop::minimiseWindow(WindowHandle window) {
    std::lock_guard lock(mutex_);
    Step& step = record(Action::Minimise, window);
    Window* w = unavailable_.empty() ? find(window) : nullptr;
    if (w == nullptr)
        return false;
    w->minimised = true;
    placeBehind(window);
    if (foreground_ == window)
        passForegroundOn();
    step.succeeded = true;
    return true;
}

bool SimulatedDesktop::postClick(WindowHandle window, int x, int y, ClickKind kind) {
    std::lock_guard lock(mutex_);
    Step& step = record(Action::PostClick, window);
    const ClickPoint at = packedClickPoint(x, y);
    step.x = at.x;
    step.y = at.y;
    step.click = kind;
    step.succeeded = unavailable_.empty() && find(window) != nullptr;
    return step.succeeded;
}

// The real pointer activates what it clicks.
bool SimulatedDesktop::mouseClick(WindowHandle window, int x, int y) {
    std::lock_guard lock(mutex_);
    Step& step = record(Action::MouseClick, window);
    step.x = x;
    step.y = y;
    Window* w = unavailable_.empty() ? find(window) : nullptr;
    if (w == nullptr || w->minimised)
        return false;
    if (!w->refusesFront)
        activate(*w);
    step.succeeded = true;
    return true;
}

bool SimulatedDesktop::pressKeys(KeyChord keys) {
    std::lock_guard lock(mutex_);
    Step& step = record(Action::Keys, 0);
    step.keys = keys;
    if (keys == KeyChord::CtrlV && clipboard_ != nullptr) {
        step.pasted = clipboard_->last();
    }
    step.succeeded = unavailable_.empty();
    return step.succeeded;
}

}  // namespace velmora::platform
