#pragma once

// The login browser for a program that must stay small: the real browser
// (WebEngineBrowser, and the browser engine with it) runs in
// velmora-login-helper, a process of its own that lives only while the
// login window is shown. Every call is forwarded as one request (see
// browser_wire.h) and its answer waited for, bounded in size and time.
//
// The helper starts on show() or navigate() and ends on hide(), when its
// window has been shown with no call for the idle time, or when this object
// goes. Between logins no browser engine is in memory: the cookies the
// helper kept stay in the storage folder's `cookies` file, and cookie reads
// then come from that file, so the five-minute session check starts no
// helper. A helper that dies, hangs, answers out of turn or too much is
// ended; the call that met it fails (false, empty), and the next show()
// starts another. The caller's end request cuts every wait at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmora/common/clock.h"
#include "velmora/platform/browser.h"
#include "velmora/platform/browser_wire.h"

namespace velmora::platform {

struct HelperBrowserOptions {
    // The helper program (loginHelperProgram()) and arguments it gets first.
    std::filesystem::path program;
    std::vector<std::string> arguments;
    // The browser's storage folder, handed to the helper: its profile and
    // its `cookies` file. Empty: the helper keeps nothing on disk.
    std::filesystem::path storage;
    // Where the helper's own output goes (the engine is talkative); empty:
    // nowhere.
    std::filesystem::path output;
    // The helper's page operations give up after 10 s themselves; a helper
    // that has not answered by this time is taken for hung. A start (the
    // helper's Ready) and the first show, which starts the engine, get the
    // same bound each.
    Milliseconds answerTimeout{20000};
    // A shown window with no call for this long is closed: the close handler
    // runs (as if the marketer had closed it), then the helper ends.
    Milliseconds idleTimeout{60000};
    // With the idle close, the window's picture is kept here first (the
    // page the unfinished login stopped at). Empty: none.
    std::filesystem::path idlePicture;
    // A helper asked to quit is killed when it has not ended by then.
    Milliseconds quitGrace{5000};
    // The time of the bounds above; nullptr: the system clock.
    Clock* clock = nullptr;
    // The caller's end request (the program's stop): every wait for the
    // helper ends at once when it is set, the call failing.
    const WaitControl* control = nullptr;
};

class HelperProcessBrowser final : public Browser {
  public:
    explicit HelperProcessBrowser(HelperBrowserOptions options);
    // Ends the helper (it saves its cookies) and waits for it at most the
    // quit grace.
    ~HelperProcessBrowser() override;
    HelperProcessBrowser(const HelperProcessBrowser&) = delete;
    HelperProcessBrowser& operator=(const HelperProcessBrowser&) = delete;

    void show() override;
    // Ends the helper without waiting for it; the next start waits for it.
    void hide() override;
    bool isVisible() const override;
    // The handler runs when the idle time closes the window, on a thread of
    // this browser. Replacing it waits for a running handler to return.
    void setCloseHandler(std::function<void()> handler) override;
    void setUserAgent(const std::string& userAgent) override;
    std::string userAgent() const override;
    void navigate(const std::string& url) override;
    // True while no helper runs: nothing is loading.
    bool isLoaded() const override;
    void attach(DocumentAccessor accessor) override;
    bool isDisplayed(std::string_view id) override;
    bool clickById(std::string_view id, DocumentAccessor method) override;
    bool setValueById(std::string_view id, const std::string& text) override;
    bool mouseClick(int x, int y) override;
    // The helper's cookies while it runs, else the storage folder's file.
    std::string cookiesFor(std::string_view url, bool includeHttpOnly) const override;
    Bytes picturePng() override;

    // Cuts a call under way short and ends the helper now (killed if it
    // does not quit within the grace).
    void endHelper();
    // The running helper's process id; 0 when none runs.
    long helperPid() const;

  private:
    struct Channel;
    enum class Io { Done, Interrupted, Failed };

    // One request and its answer, starting a helper first when `start`
    // says so. False on any fault; a fault of the helper's ends it.
    bool call(wire::Kind kind, std::vector<std::string> fields, std::vector<std::string>& answer,
              bool start) const;
    // With callMutex_ held:
    bool ensureStarted() const;
    Io exchange(wire::Kind kind, std::vector<std::string> fields,
                std::vector<std::string>& answer) const;
    Io waitFor(int fd, short events, TimePoint deadline) const;
    Io receive(int fd, std::size_t limit, std::string& body, TimePoint deadline) const;
    // Closes the connection: the helper ends at its end of input (it saves
    // its cookies), or at once when killed. Reaped by the watcher.
    void stopHelper(bool kill) const;

    bool interrupted() const;
    bool isRunning() const;
    void reapQuitting(bool wait) const;
    // Waits until the helpers told to end are gone (killed after the
    // grace); false when interrupted first.
    bool awaitQuitting() const;
    void watch();
    void closeForIdle();

    HelperBrowserOptions o_;
    Clock& clock_;

    mutable std::mutex callMutex_;  // one request at a time; held through its wait
    mutable std::unique_ptr<Channel> channel_;

    mutable std::mutex stateMutex_;
    mutable std::condition_variable watchChanged_;
    mutable long pid_ = 0;
    // Helpers told to end, not yet reaped: pid, when to kill it (real time).
    mutable std::vector<std::pair<long, std::chrono::steady_clock::time_point>> quitting_;
    mutable TimePoint lastCall_{};
    mutable bool visible_ = false;
    bool attached_[2] = {false, false};
    std::string userAgent_;
    bool ending_ = false;
    mutable std::atomic<int> interrupts_{0};

    std::mutex handlerMutex_;  // held while the close handler runs
    std::function<void()> closeHandler_;
    std::thread::id watcherId_;  // under stateMutex_
    std::thread watcher_;
};

// velmora-login-helper beside the running program, else the one the build
// made.
std::filesystem::path loginHelperProgram();

// The login browser of a program without a display: the helper beside the
// program, the browser's storage folder, the program's end request.
std::unique_ptr<HelperProcessBrowser> makeHelperProcessBrowser(
    const std::filesystem::path& storage, const WaitControl* control = nullptr);

}  // namespace velmora::platform
