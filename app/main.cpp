#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QStyleFactory>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "velmora/application/application.h"
#include "velmora/application/process_setup.h"
#include "velmora/main_window/chinese_interface.h"
#include "velmora/settings/app_version.h"
#include "velmora/settings/home_lock.h"
#include "velmora/settings/program_home.h"

namespace {

constexpr const char* kProgramName = "Velmora助手";

void printHelp() {
    std::printf(
        "%s %s — broadcasts marketplace offers with the marketer's affiliate links\n"
        "\n"
        "Usage: velmora [--home DIR] [--screenshot-dir DIR] [--control-map FILE] [--version]\n"
        "               [--help]\n"
        "\n"
        "  --home DIR            keep settings, queue and caches in DIR\n"
        "                        (default: the program's folder when writable,\n"
        "                        else $XDG_DATA_HOME/velmora or ~/.local/share/velmora)\n"
        "  --screenshot-dir DIR  start, save a picture of each page as DIR/page-N.png, exit\n"
        "  --control-map FILE    keep FILE listing every visible control with its place on\n"
        "                        the screen, for driving the window from outside\n"
        "  --version             print the program version and exit\n"
        "  --help, -h            print this help and exit\n"
        "\n"
        "The home holds velmora.ini (the outside services, network and desktop\n"
        "settings), data/setsoft.ini (the window's settings), data/config.ini (the\n"
        "schedule), ListGoods.txt (the queue), itemid.txt, WXGroup.txt, QQGroup/\n"
        "(the QQ groups' shortcuts) and KUQ/CQA.exe (the robot program).\n"
        "\n"
        "Environment:\n"
        "  VELMORA_XLS_READER          the \".xls\" reader to run instead of the\n"
        "                              velmora-xls-reader beside the program\n"
        "  QTWEBENGINE_CHROMIUM_FLAGS  extra flags of the login window's browser\n"
        "  SSL_CERT_FILE               the trusted certificates (default: the system's)\n"
        "\n"
        "The guide (in Chinese): docs/使用说明.md, installed under share/doc/velmora.\n",
        kProgramName, velmora::AppVersion.data());
}

struct Arguments {
    std::optional<std::string> home;
    std::optional<std::string> screenshotDir;
    std::optional<std::string> controlMap;
};

// Returns false (after saying why) for arguments the program does not know.
bool parseArguments(int argc, char** argv, Arguments& out, int& exitCode) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        auto value = [&](const char* name, std::optional<std::string>& target) {
            const std::size_t n = std::strlen(name);
            if (std::strncmp(a, name, n) == 0 && a[n] == '=') {
                target = a + n + 1;
                return true;
            }
            if (std::strcmp(a, name) == 0 && i + 1 < argc) {
                target = argv[++i];
                return true;
            }
            return false;
        };
        if (std::strcmp(a, "--version") == 0) {
            std::printf("%s %s\n", kProgramName, velmora::AppVersion.data());
            exitCode = 0;
            return false;
        }
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            printHelp();
            exitCode = 0;
            return false;
        }
        if (value("--home", out.home) || value("--screenshot-dir", out.screenshotDir) ||
            value("--control-map", out.controlMap))
            continue;
        std::fprintf(stderr, "velmora: unknown or incomplete option %s (see --help)\n", a);
        exitCode = 2;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    int exitCode = 0;
    if (!parseArguments(argc, argv, args, exitCode))
        return exitCode;

    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    velmora::prepareProcess(self.parent_path() / "velmora-web-helper");
    velmora::main_window::prepareChineseInterface();
    QApplication app(argc, argv);
    velmora::main_window::installChineseTranslations(&app);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setApplicationName(QString::fromUtf8(kProgramName));
    // The launcher (velmora.desktop) and the window belong together.
    QApplication::setDesktopFileName(QStringLiteral("velmora"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/velmora/velmora.png")));

    // One home, one program: a second one on the same home says who holds it.
    std::optional<std::filesystem::path> homeOption;
    if (args.home)
        homeOption = *args.home;
    const velmora::ProgramHome home =
        velmora::resolveProgramHome(velmora::currentHomeSources(homeOption));
    const velmora::HomeLock lock = velmora::HomeLock::take(home);
    if (!lock.held()) {
        const std::string refusal = lock.refusal(home);
        std::fprintf(stderr, "velmora: %s\n", refusal.c_str());
        QMessageBox::warning(nullptr, QString::fromUtf8(kProgramName),
                             QString::fromStdString(refusal));
        return 3;
    }

    velmora::ApplicationOptions options;
    options.home = home.root();
    velmora::Application velmora(options);
    if (velmora.endedForUpdate())
        return 0;

    if (args.screenshotDir) {
        return velmora::main_window::saveScreenshots(velmora.window(),
                                                     QString::fromStdString(*args.screenshotDir))
                   ? 0
                   : 1;
    }
    if (args.controlMap)
        velmora::main_window::startControlMap(QString::fromStdString(*args.controlMap));
    velmora.show();
    return QApplication::exec();
}
