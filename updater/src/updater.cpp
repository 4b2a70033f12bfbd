#include "velmora/updater/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "velmora/common/descriptor_write.h"
#include "velmora/common/http_download.h"
#include "velmora/common/release_signature.h"
#include "velmora/common/text_ops.h"
#include "velmora/settings/update_check.h"

namespace velmora::updater {
namespace {

bool syncPath(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    return (::close(fd) == 0) && ok;
}

// Gives the file a second name: a hard link, or a flushed copy (with the
// same mode) where the folder takes no links.
bool secondName(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::remove(to, ec);
    if (::link(from.c_str(), to.c_str()) == 0)
        return true;
    ec.clear();
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec && syncPath(to, O_RDONLY))
        return true;
    std::filesystem::remove(to, ec);
    return false;
}

}  // namespace

RenewerArguments parseRenewerArguments(int argc, const char* const* argv) {
    RenewerArguments out;
    auto value = [&](int& i, std::string_view name, auto& target) {
        const std::string_view arg = argv[i];
        if (arg == name) {
            if (i + 1 < argc && argv[i + 1][0] != '\0')
                target = std::filesystem::path(argv[++i]);
            return true;
        }
        if (arg.size() > name.size() + 1 && arg.starts_with(name) && arg[name.size()] == '=') {
            target = std::filesystem::path(arg.substr(name.size() + 1));
            return true;
        }
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        if (!value(i, "--home", out.home))
            value(i, "--program", out.program);
    }
    return out;
}

ReplaceResult replaceAndStart(const std::filesystem::path& verified,
                              const std::filesystem::path& program, platform::Shell& shell,
                              const std::vector<std::string>& args) {
    std::error_code ec;
    std::filesystem::path kept = program;
    kept += ".previous";
    std::filesystem::path staged = program;
    staged += ".new-" + std::to_string(::getpid());
    const bool hadOld = std::filesystem::exists(program, ec);
    // The old program keeps a second name until the new one runs.
    if (hadOld && !secondName(program, kept))
        return ReplaceResult::NotReplaced;
    // The new program is staged beside the old one, so that the rename that
    // puts it under the old name stays in one folder and is atomic.
    if (!secondName(verified, staged)) {
        std::filesystem::remove(kept, ec);
        return ReplaceResult::NotReplaced;
    }
    std::filesystem::rename(staged, program, ec);
    if (ec) {
        std::filesystem::remove(staged, ec);
        std::filesystem::remove(kept, ec);
        return ReplaceResult::NotReplaced;
    }
    syncPath(program.parent_path(), O_RDONLY | O_DIRECTORY);
    if (shell.start(program.string(), args)) {
        std::filesystem::remove(kept, ec);
        return ReplaceResult::Started;
    }
    if (hadOld) {
        std::filesystem::rename(kept, program, ec);
        syncPath(program.parent_path(), O_RDONLY | O_DIRECTORY);
    }
    return ReplaceResult::NotStarted;
}

bool launchGuard(const platform::Processes& processes, const std::vector<std::string>& shellNames) {
    const std::vector<platform::ProcessEntry> all = processes.list();
    const long self = processes.ownPid();
    long parent = -1;
    for (const auto& p : all) {
        if (p.pid == self) {
            parent = p.parentPid;
            break;
        }
    }
    if (parent <= 0)
        return true;
    for (const auto& p : all) {
        if (p.pid != parent)
            continue;
        const std::string name = asciiLower(p.name);
        for (const std::string& shell : shellNames) {
            if (asciiLower(shell) == name)
                return false;
        }
    }
    return true;
}

int progressPosition(long long bytes, long long total) {
    if (total <= 0)
        return -1;
    return static_cast<int>(std::min<long long>(kProgressMax, bytes * kProgressMax / total));
}

std::string downloadMessage(DownloadResult result) {
    switch (result) {
        case DownloadResult::NoInternet:
            return "Internet连接错误!";
        case DownloadResult::CannotOpenUrl:
            return "不能打开该URL!";
        case DownloadResult::CannotOpenFile:
            return "不能打开本地的文件!";
        case DownloadResult::ReadError:
            return "读文件出错!";
        case DownloadResult::TooLarge:
            return "下载的文件过大!";
        case DownloadResult::Done:
        case DownloadResult::Stopped:
            break;
    }
    return {};
}

DownloadResult downloadToFile(const std::string& address, const std::filesystem::path& file,
                              const Clock& clock, const DownloadCallbacks& callbacks,
                              long long resumeOffset, long long maxBytes) {
    WebDownload download;
    download.url = address;
    download.headers = std::string(kDownloadHeaders);
    if (resumeOffset > 0)
        download.headers += "\r\nRange:bytes=" + std::to_string(resumeOffset) + "-";
    download.pieceSize = kPieceBytes;
    download.stopRequested = callbacks.stopRequested;

    const TimePoint began = clock.now();
    int fd = -1;
    bool fileFailed = false;
    bool writeFailed = false;
    bool tooLarge = false;
    long long total = -1;
    long long thisRun = 0;
    download.onStart = [&](long long length) {
        if (length > maxBytes) {
            tooLarge = true;
            return false;
        }
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (resumeOffset > 0 ? O_APPEND : O_TRUNC);
        // Not executable: it becomes so only after its signature passed.
        fd = ::open(file.c_str(), flags, 0644);
        fileFailed = fd < 0;
        total = length;
        return !fileFailed;
    };
    download.onPiece = [&](std::string_view piece) {
        if (thisRun + static_cast<long long>(piece.size()) > maxBytes) {
            tooLarge = true;
            return false;
        }
        if (!writeAllToDescriptor(fd, piece)) {
            writeFailed = true;
            return false;
        }
        thisRun += static_cast<long long>(piece.size());
        if (callbacks.progress) {
            long long ms = std::chrono::duration_cast<Milliseconds>(clock.now() - began).count();
            callbacks.progress({resumeOffset + thisRun, ms == 0 ? 10 : ms, thisRun, total});
        }
        return true;
    };
    const DownloadOutcome outcome = web_download(download);
    if (fd >= 0 && ::close(fd) != 0 && outcome == DownloadOutcome::Finished)
        return DownloadResult::ReadError;
    switch (outcome) {
        case DownloadOutcome::Finished:
            return DownloadResult::Done;
        case DownloadOutcome::NoHandle:
            return DownloadResult::NoInternet;
        case DownloadOutcome::CannotOpen:
            return DownloadResult::CannotOpenUrl;
        case DownloadOutcome::Refused:
            if (tooLarge)
                return DownloadResult::TooLarge;
            return fileFailed && !writeFailed ? DownloadResult::CannotOpenFile
                                              : DownloadResult::ReadError;
        case DownloadOutcome::Stopped:
            return DownloadResult::Stopped;
        case DownloadOutcome::ReadError:
            return DownloadResult::ReadError;
    }
    return DownloadResult::ReadError;
}

std::filesystem::path newProgramFile(const std::filesystem::path& folder,
                                     std::string_view version) {
    // The version comes from the vendor's page; it names a file and must not
    // lead out of the folder.
    if (version.empty() || version == "." || version == ".." ||
        version.find('/') != std::string_view::npos) {
        return {};
    }
    for (const char ch : version) {
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
            return {};
    }
    return folder / (std::string(kNewProgramPrefix) + std::string(version));
}

Updater::Updater(UpdaterContext context) : c_(std::move(context)) {}

Updater::~Updater() {
    requestStop();
    wait();
}

void Updater::start() {
    if (!launchGuard(c_.processes, c_.config.desktopShellProcesses())) {
        c_.log("更新程序由桌面启动，已拒绝运行");
        c_.dialogs.tell(std::string(kStandaloneRefused));
        if (c_.view.quit)
            c_.view.quit();
        return;
    }
    if (worker_.joinable())
        return;
    running_ = true;
    worker_ = std::thread([this] {
        run();
        running_ = false;
    });
}

void Updater::requestStop() {
    stop_ = true;
}

void Updater::wait() {
    if (worker_.joinable())
        worker_.join();
}

void Updater::fail(std::string_view box, std::string_view logLine, bool quit) {
    c_.log(logLine);
    // The marketer should know the program they had still works.
    const bool kept = !c_.program.empty();
    if (kept)
        c_.log("更新未完成，旧版本保持不变：" + c_.program.string());
    if (!box.empty())
        c_.dialogs.tell(kept ? std::string(box) + "\n" + std::string(kOldProgramKept)
                             : std::string(box));
    if (quit && c_.view.quit)
        c_.view.quit();
}

void Updater::run() {
    const std::string& host = c_.config.endpoint(EndpointRole::VENDOR_UPDATE_HOST);
    if (host.empty()) {
        fail(kUpdateFailed, "未配置VENDOR_UPDATE_HOST，无法更新", false);
        return;
    }
    const UpdatePage page = fetchUpdatePage(host);
    if (!page.problem.empty()) {
        fail(kUpdateFailed, "更新页面无法读取（" + page.problem + "）", false);
        return;
    }
    if (page.updateUrl.empty()) {
        fail(kUpdateFailed, "更新页面没有给出下载地址", false);
        return;
    }
    const std::filesystem::path target = newProgramFile(c_.runFolder, page.version);
    if (target.empty()) {
        fail(kUpdateFailed, "更新页面的版本号不能用作文件名：" + page.version, false);
        return;
    }
    // Downloaded under a private name: an interrupted download never leaves
    // a half program under the real one.
    std::filesystem::path part = target;
    part += ".part";
    DownloadCallbacks callbacks;
    callbacks.stopRequested = [this] { return stop_.load(); };
    callbacks.progress = [this](const DownloadProgress& p) {
        if (c_.view.setProgress)
            c_.view.setProgress(progressPosition(p.bytesSoFar, p.total));
    };
    const DownloadResult result = downloadToFile(page.updateUrl, part, c_.clock, callbacks);
    std::error_code ec;
    if (result != DownloadResult::Done) {
        std::filesystem::remove(part, ec);
        if (result == DownloadResult::Stopped) {
            c_.log("更新已取消");
            if (c_.view.quit)
                c_.view.quit();
            return;
        }
        const std::string message = downloadMessage(result);
        fail(message, "新版本下载失败（" + message + "）：" + page.updateUrl, true);
        return;
    }
    // The signature must name the main program and the very version the
    // page offers: an old build signed for its own version is refused.
    const ReleaseCheck check =
        installSignedProgram(part, target, page.updateUrl + ".sig", c_.config.updatePublicKey(),
                             {std::string(kMainProgramName), page.version});
    if (check != ReleaseCheck::Verified) {
        const std::string reason = releaseCheckReason(check);
        fail(reason + "，已删除，不会运行。",
             "新版本" + target.filename().string() + "未通过签名校验（" + reason +
                 "），已删除，不会运行",
             true);
        return;
    }
    if (c_.view.setLabel)
        c_.view.setLabel(std::string(kDoneLabel));
    if (c_.view.setProgress)
        c_.view.setProgress(kProgressMax);
    std::vector<std::string> args;
    if (!c_.home.empty())
        args = {"--home", c_.home.string()};
    if (c_.program.empty()) {
        if (c_.shell.start(target.string(), args)) {
            c_.log("已启动新版本：" + target.string());
        } else {
            c_.log("新版本无法启动：" + target.string());
            c_.dialogs.tell("新版本已下载到" + target.string() + "，但无法启动，请手动运行。");
        }
    } else {
        switch (replaceAndStart(target, c_.program, c_.shell, args)) {
            case ReplaceResult::Started:
                c_.log("已启动新版本" + page.version + "：" + c_.program.string());
                break;
            case ReplaceResult::NotReplaced:
                fail("新版本无法放到" + c_.program.string() + "，已下载到" + target.string() + "。",
                     "新版本无法替换旧程序：" + c_.program.string(), false);
                break;
            case ReplaceResult::NotStarted:
                fail("新版本无法启动，已恢复旧版本。",
                     "新版本无法启动，已恢复旧版本：" + c_.program.string(), false);
                break;
        }
    }
    if (c_.view.quit)
        c_.view.quit();
}

}  // namespace velmora::updater
