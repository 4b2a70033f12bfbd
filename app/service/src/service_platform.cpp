#include "service_platform.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::service {

namespace {

// TEMPORARY stand-in until the offscreen login browser (a platform::Browser
// that runs the WebEngine browser in a short-lived helper process) arrives;
// makeServiceBrowser is the one place that picks it. It has no page: every
// page operation fails and the log's login lines say so, no picture exists.
// Its cookies are those the home's "browser/cookies" file holds (the format
// of saveBrowserCookies), read afresh on every request, so that a session
// the helper (or the desktop program on the same home) left is used.
class NoPageBrowser final : public platform::Browser {
  public:
    explicit NoPageBrowser(std::filesystem::path cookieFile) : cookieFile_(std::move(cookieFile)) {}

    void show() override { visible_ = true; }
    void hide() override { visible_ = false; }
    bool isVisible() const override { return visible_; }
    void setCloseHandler(std::function<void()>) override {}
    void setUserAgent(const std::string& userAgent) override {
        std::lock_guard lock(mutex_);
        userAgent_ = userAgent;
    }
    std::string userAgent() const override {
        std::lock_guard lock(mutex_);
        return userAgent_;
    }
    void navigate(const std::string&) override {}
    bool isLoaded() const override { return true; }
    void attach(platform::DocumentAccessor) override {}
    bool isDisplayed(std::string_view) override { return false; }
    bool clickById(std::string_view, platform::DocumentAccessor) override { return false; }
    bool setValueById(std::string_view, const std::string&) override { return false; }
    bool mouseClick(int, int) override { return false; }
    std::string cookiesFor(std::string_view url, bool includeHttpOnly) const override {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        return platform::cookieTextFor(platform::loadBrowserCookies(cookieFile_, now), url,
                                       includeHttpOnly);
    }

  private:
    const std::filesystem::path cookieFile_;
    std::atomic<bool> visible_{false};
    mutable std::mutex mutex_;
    std::string userAgent_;
};

}  // namespace

std::unique_ptr<platform::Browser> makeServiceBrowser(const ProgramHome& home) {
    return std::make_unique<NoPageBrowser>(home.root() / "browser" / "cookies");
}

platform::Services makeServiceServices(const ProgramHome& home) {
    platform::Services s;
    auto clipboard = std::make_unique<platform::SimulatedClipboard>();
    // A desktop with no windows: every window request finds nothing.
    s.desktop = std::make_unique<platform::SimulatedDesktop>(clipboard.get());
    s.clipboard = std::move(clipboard);
    s.hotKeys = std::make_unique<platform::SimulatedHotKeys>();
    s.shell = std::make_unique<platform::SimulatedShell>();
    s.browser = makeServiceBrowser(home);
    s.processes = std::make_unique<platform::SimulatedProcesses>();
    s.spreadsheets = std::make_unique<platform::WorkbookFileReader>();
    return s;
}

}  // namespace velmora::service
