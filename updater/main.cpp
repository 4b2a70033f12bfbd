// renewer: the updater of Velmora助手. The main program starts it as
//   renewer --home DIR --program FILE
// --home names the program home whose velmora.ini it reads (by default the
// same home the main program finds) and is handed on to the new program;
// --program is the main program the new one replaces (without it the new
// program is only started under its versioned name).

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "velmora/common/clock.h"
#include "velmora/common/http.h"
#include "velmora/form/operation_log.h"
#include "velmora/main_window/chinese_interface.h"
#include "velmora/main_window/qt_dialogs.h"
#include "velmora/platform/platform.h"
#include "velmora/settings/deployment_config.h"
#include "velmora/settings/program_home.h"
#include "velmora/updater/updater.h"
#include "velmora/updater/updater_window.h"

int main(int argc, char** argv) {
    using namespace velmora;
    main_window::prepareChineseInterface();
    QApplication app(argc, argv);
    main_window::installChineseTranslations(&app);
    QApplication::setQuitOnLastWindowClosed(false);

    updater::RenewerArguments arguments = updater::parseRenewerArguments(argc, argv);
    std::error_code ec;
    if (!arguments.program.empty())
        arguments.program = std::filesystem::absolute(arguments.program, ec);
    const ProgramHome home = resolveProgramHome(currentHomeSources(arguments.home));
    const DeploymentConfig config = DeploymentConfig::load(home);
    HttpSettings http = httpSettings();
    http.extraCaFile = config.network().caFile;
    http.connectTo = config.network().connectTo;
    setHttpSettings(http);

    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    platform::Services services = platform::makeDesktopServices();
    SystemClock clock;

    updater::UpdaterWindow window;
    main_window::QtDialogs dialogs(&window);
    auto log = [&clock](std::string_view line) {
        const std::string text = form::formatLogLine(clock.localNow(), line);
        std::fwrite(text.data(), 1, text.size(), stderr);
    };
    updater::Updater run({config, dialogs, *services.shell, *services.processes, self.parent_path(),
                          clock, log, window.view([] { QCoreApplication::quit(); }),
                          arguments.program,
                          arguments.home ? home.root() : std::filesystem::path()});
    // Closing the window ends a download under way; the program ends once
    // the worker has wound up, so the window's thread never waits on it.
    window.setCloseHandler([&run] {
        if (run.running()) {
            run.requestStop();
        } else {
            QCoreApplication::quit();
        }
    });
    window.show();
    QTimer::singleShot(0, &window, [&run] { run.start(); });
    return QApplication::exec();
}
