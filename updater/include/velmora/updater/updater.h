#pragma once

// The updater "renewer": started by the main program after the marketer
// accepted an update, with "--home H --program P" (the program's home and
// its own path). It reads the vendor's update page, downloads the new main
// program beside itself as "Velmora助手v" + version with a progress bar,
// checks the vendor's signature over it (made for the main program and the
// version the page names), puts it in the old program's place under the old
// name by an atomic rename, starts it there and ends. The versioned copy
// stays beside it. The old program is kept aside until the new one has
// started, and put back when it cannot start; an update that fails earlier
// never touches it.
//
// Headless: the window ("软件更新") only shows what the view callbacks say,
// and message boxes go through form::Dialogs.

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "velmora/common/clock.h"
#include "velmora/form/dialogs.h"
#include "velmora/platform/processes.h"
#include "velmora/platform/shell.h"
#include "velmora/settings/deployment_config.h"

namespace velmora::updater {

inline constexpr std::string_view kWindowTitle = "软件更新";
inline constexpr int kWindowWidth = 509;
inline constexpr int kWindowHeight = 116;
inline constexpr std::string_view kStartLabel = "正在更新中...";
inline constexpr std::string_view kDoneLabel = "更新完成！";
inline constexpr std::string_view kStandaloneRefused = "程序不能单独启动！";
inline constexpr std::string_view kUpdateFailed = "更新出错！";
inline constexpr std::string_view kNewProgramPrefix = "Velmora助手v";
// Said after every failure when there is an old program to keep.
inline constexpr std::string_view kOldProgramKept = "旧版本保持不变，可以照常使用。";
inline constexpr int kProgressMax = 10000;
inline constexpr std::size_t kPieceBytes = 10240;
// No main program comes near this; a server that sends more is not trusted.
inline constexpr long long kMaxDownloadBytes = 1LL << 30;
inline constexpr std::string_view kDownloadHeaders =
    "Accept: */*\r\nAccept-Language: zh-cn\r\nAccept-Encoding: gzip, deflate\r\n"
    "User-Agent: Mozilla/4.0(compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)";

// True when the updater may run: the process that started it is none of the
// desktop's file managers or launchers (names compared without letter case).
bool launchGuard(const platform::Processes& processes, const std::vector<std::string>& shellNames);

// After each piece of a download.
struct DownloadProgress {
    long long bytesSoFar = 0;    // from the resume offset on
    long long elapsedMs = 0;     // since the download began; 10 when 0
    long long bytesThisRun = 0;  // of this call
    long long total = -1;        // Content-Length; -1 without one
};

// The progress bar's position, bytes × 10000 ÷ total (at most 10000), or -1
// for a busy bar when the total is not known.
int progressPosition(long long bytes, long long total);

enum class DownloadResult {
    Done,
    NoInternet,
    CannotOpenUrl,
    CannotOpenFile,
    ReadError,
    TooLarge,
    Stopped,
};

// The message box of a failed download; empty for Done and Stopped.
std::string downloadMessage(DownloadResult result);

struct DownloadCallbacks {
    std::function<void(const DownloadProgress&)> progress;
    std::function<bool()> stopRequested;
};

// Downloads the address into the file in pieces of 10240 bytes. With a resume
// offset the file is appended to and the request asks for the rest;
// otherwise the file is created or emptied. More than maxBytes (announced or
// received) ends it as TooLarge.
DownloadResult downloadToFile(const std::string& address, const std::filesystem::path& file,
                              const Clock& clock, const DownloadCallbacks& callbacks,
                              long long resumeOffset = 0, long long maxBytes = kMaxDownloadBytes);

// Where the new main program goes: folder / ("Velmora助手v" + version).
// Empty when the version cannot be part of a file name (a "/", a control
// character, empty, "." or "..").
std::filesystem::path newProgramFile(const std::filesystem::path& folder, std::string_view version);

// The updater's command line: "--home DIR" (whose velmora.ini it reads; the
// new program is started with it) and "--program FILE" (the program to
// replace), each also as "--name=VALUE".
struct RenewerArguments {
    std::optional<std::filesystem::path> home;
    std::filesystem::path program;  // empty: nothing to replace
};
RenewerArguments parseRenewerArguments(int argc, const char* const* argv);

// Puts the verified program in place of the old one under the old name and
// starts it there with the arguments. The old program is linked aside first
// and is put back when the new one cannot start, so at every moment a
// runnable program answers to the name.
enum class ReplaceResult {
    Started,
    NotReplaced,  // the new program could not be put there; the old one is untouched
    NotStarted,   // it was put there but did not start; the old one is back
};
ReplaceResult replaceAndStart(const std::filesystem::path& verified,
                              const std::filesystem::path& program, platform::Shell& shell,
                              const std::vector<std::string>& args);

// What the window shows; called from the worker thread.
struct UpdaterView {
    std::function<void(const std::string&)> setLabel;
    std::function<void(int position)> setProgress;  // -1: busy
    std::function<void()> quit;                     // the updater is done
};

struct UpdaterContext {
    const DeploymentConfig& config;
    form::Dialogs& dialogs;
    platform::Shell& shell;
    const platform::Processes& processes;
    std::filesystem::path runFolder;  // the updater's own folder
    const Clock& clock;
    std::function<void(std::string_view)> log;
    UpdaterView view;
    // The program to replace; empty: the new one is only started under its
    // versioned name.
    std::filesystem::path program = {};
    // The home the new program is started with; empty: no --home.
    std::filesystem::path home = {};
};

class Updater {
  public:
    explicit Updater(UpdaterContext context);
    ~Updater();  // stops the worker and waits for it
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Once the window is up: the guard, then the update on a worker thread.
    // When the guard refuses, the box is shown and the view told to quit.
    void start();
    // Ends a download under way (the window was closed); the view is told to
    // quit when the worker has wound up.
    void requestStop();
    bool running() const { return running_.load(); }
    // Waits for the worker (tests).
    void wait();

  private:
    void run();
    void fail(std::string_view box, std::string_view logLine, bool quit);

    UpdaterContext c_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::thread worker_;
};

}  // namespace velmora::updater
