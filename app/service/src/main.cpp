// velmora-service: the assistant without a display, all day on a server
// beside a OneBot host. It runs the core on a QCoreApplication, delivers QQ
// rows through OneBot, logs to the day file and to standard error (the
// journal), answers the HTTP API, and talks to systemd (Type=notify).

#include <fcntl.h>
#include <signal.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "service_platform.h"
#include "velmora/console/console.h"
#include "velmora/core/core.h"
#include "velmora/form/form_model.h"
#include "velmora/monitor/monitor_console.h"
#include "velmora/onebot/onebot_client.h"
#include "velmora/service_api/service_api.h"
#include "velmora/settings/app_version.h"
#include "velmora/settings/deployment_config.h"
#include "velmora/settings/home_lock.h"
#include "velmora/settings/program_home.h"

namespace {

using namespace velmora;

constexpr int kExitUsage = 2;
constexpr int kExitLocked = 3;
constexpr int kExitSetup = 4;
// A stop signal ends the program within this, whatever a worker does.
constexpr std::chrono::seconds kLongestStop{8};

void printHelp() {
    std::printf(
        "velmora-service %s — Velmora助手 without a display, delivering through OneBot\n"
        "\n"
        "Usage: velmora-service --home DIR [--version] [--help]\n"
        "\n"
        "  --home DIR   the program home (velmora.ini, data/, the queue)\n"
        "\n"
        "The HTTP API listens on [service] listen of velmora.ini (127.0.0.1:8650);\n"
        "every request needs 'Authorization: Bearer TOKEN', the token being in\n"
        "DIR/data/service-token. The web console is at / on the same address (sign\n"
        "in with the token). SIGTERM or SIGINT saves and ends; SIGHUP re-reads\n"
        "velmora.ini.\n",
        AppVersion.data());
}

// Signals arrive as bytes on a pipe that the core's loop watches.
int signalPipe[2] = {-1, -1};

void onSignal(int number) {
    const char byte = static_cast<char>(number);
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

bool installSignals() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        if (::sigaction(s, &action, nullptr) != 0)
            return false;
    }
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

// The monitor of [service] monitor: the groups watched through the OneBot
// host from the start, their offers going to the queue.
void startMonitor(Core& core, const std::vector<std::int64_t>& groups) {
    if (groups.empty())
        return;
    form::FormModel& form = core.form();
    form.setChecked(ctl::单选框_OneBot监控, true);
    form.setChecked(ctl::单选框_插件监控, false);
    form.setChecked(ctl::选择框_群对接自动推送, true);
    std::vector<std::vector<std::string>> rows;
    for (std::int64_t id : groups)
        rows.push_back({std::to_string(rows.size() + 1), std::to_string(id), std::to_string(id), ""});
    form::ListModel& list = form.list(ctl::超级列表框_群对接);
    list.reset(std::move(rows));
    for (const form::Row& row : list.rows())
        list.setChecked(row.id, true);
    core.monitor().toggleMonitoring();
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::filesystem::path> homeOption;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            printHelp();
            return 0;
        }
        if (a == "--version") {
            std::printf("velmora-service %s\n", AppVersion.data());
            return 0;
        }
        if (a == "--home" && i + 1 < argc) {
            homeOption = argv[++i];
        } else if (a.starts_with("--home=")) {
            homeOption = a.substr(7);
        } else {
            std::fprintf(stderr, "velmora-service: unknown or incomplete option %s (see --help)\n",
                         a.c_str());
            return kExitUsage;
        }
    }
    if (!homeOption) {
        std::fprintf(stderr, "velmora-service: --home DIR is required\n");
        return kExitUsage;
    }

    const ProgramHome home = resolveProgramHome(currentHomeSources(homeOption));
    // One home, one program.
    const HomeLock lock = HomeLock::take(home);
    if (!lock.held()) {
        std::fprintf(stderr, "velmora-service: %s\n", lock.refusal(home).c_str());
        return kExitLocked;
    }
    if (!installSignals()) {
        std::fprintf(stderr, "velmora-service: the signal handlers could not be set up\n");
        return kExitSetup;
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-service"));

    CoreOptions options;
    options.home = home.root();
    options.makeServices = service::makeServiceServices;
    options.checkForUpdates = false;  // a service is updated by its package
    options.desktopDelivery = false;
    Core core(options);
    // Every log line on standard error too: under systemd that is the journal.
    service::LogLines logLines(core.form(), [](std::string_view line) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    });

    const ServiceSettings& settings = core.config().service();
    std::string host;
    int port = 0;
    if (!service::parseListen(settings.listen, host, port)) {
        std::fprintf(stderr, "velmora-service: [service] listen=%s is not HOST:PORT\n",
                     settings.listen.c_str());
        return kExitSetup;
    }
    if (!service::isLoopback(host)) {
        if (!settings.allowRemote) {
            std::fprintf(stderr,
                         "velmora-service: [service] listen=%s is not a loopback address; "
                         "set [service] allow_remote=true to allow it\n",
                         settings.listen.c_str());
            return kExitSetup;
        }
        core.log().appendLog("警告：接口在 " + settings.listen +
                             " 上监听，本机以外也能连接（allow_remote=true）");
    }
    const std::string token = service::loadOrMakeToken(home);
    if (token.empty()) {
        std::fprintf(stderr, "velmora-service: the token file %s could not be made\n",
                     (home.dataFolder() / "service-token").c_str());
        return kExitSetup;
    }

    core.start();
    service::QueueKeeper queueKeeper(core);
    const std::vector<service::SelectedGroup> groups = service::loadSelectedGroups(home);
    std::thread([&core, groups] { service::showSelectedGroups(core, groups); }).join();
    startMonitor(core, settings.monitorGroups);

    httplib::Server server;
    service::ServiceApi api(core, logLines, token);
    // The web console at "/", its pages' /api requests admitted by session.
    console::Console webConsole(core, token);
    api.mount(server, webConsole.admitter());
    webConsole.mount(server);
    if (!server.bind_to_port(host, port)) {
        std::fprintf(stderr, "velmora-service: cannot listen on %s\n", settings.listen.c_str());
        core.endProgram();
        QCoreApplication::exec();
        return kExitSetup;
    }
    std::thread http([&server] { server.listen_after_bind(); });
    core.log().appendLog("服务已启动，接口地址 http://" + settings.listen + "/api/，网页控制台 http://" +
                         settings.listen + "/");

    // What arrives by signal is handled on the core's thread.
    bool stopping = false;
    bool saved = false;
    const auto saveOnce = [&core, &saved] {
        if (saved)
            return;
        saved = true;
        if (!core.saveAsClosing())
            core.log().appendLog("退出时保存失败");
    };
    QTimer stopGuard;
    stopGuard.setSingleShot(true);
    QObject::connect(&stopGuard, &QTimer::timeout, [&] {
        core.log().appendLog("工作线程未及时结束，保存后退出");
        saveOnce();
        std::fflush(stderr);
        std::_Exit(0);
    });
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        char byte = 0;
        while (::read(signalPipe[0], &byte, 1) == 1) {
            if (byte == SIGHUP) {
                // Network settings apply at once; addresses, the OneBot host
                // and the API's own address at the next start.
                const DeploymentConfig reread = DeploymentConfig::load(home);
                for (const std::string& problem : reread.problems())
                    core.log().appendLog(problem);
                applyNetworkSettings(reread.network());
                core.log().appendLog("已重新读取velmora.ini（网络设置已生效，其余设置重启后生效）");
                sd_notify(0, "RELOADING=0\nREADY=1");
                continue;
            }
            if (stopping)
                continue;
            stopping = true;
            sd_notify(0, "STOPPING=1");
            core.log().appendLog(byte == SIGINT ? "收到中断信号，保存后退出" : "收到结束信号，保存后退出");
            stopGuard.start(kLongestStop);
            core.endProgram(saveOnce);
        }
    });

    // The watchdog's beat comes from the core's loop, so a stuck loop is seen.
    QTimer watchdog;
    std::uint64_t watchdogUsec = 0;
    if (sd_watchdog_enabled(0, &watchdogUsec) > 0 && watchdogUsec > 0) {
        QObject::connect(&watchdog, &QTimer::timeout, [] { sd_notify(0, "WATCHDOG=1"); });
        watchdog.start(static_cast<int>(std::max<std::uint64_t>(watchdogUsec / 2000, 100)));
    }
    sd_notify(0, "READY=1");

    const int code = QCoreApplication::exec();
    server.stop();
    http.join();
    saveOnce();
    return code;
}
