#include <QApplication>
#include <QStyleFactory>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "velmora/application/application.h"
#include "velmora/application/process_setup.h"
#include "velmora/settings/app_version.h"

namespace {

constexpr const char* kProgramName = "Velmora助手";

void printHelp() {
    std::printf(
        "%s %s — broadcasts marketplace offers with the marketer's affiliate links\n"
        "\n"
        "Usage: velmora [--home DIR] [--screenshot-dir DIR] [--version] [--help]\n"
        "\n"
        "  --home DIR            keep settings, queue and caches in DIR\n"
        "                        (default: the program's folder when writable,\n"
        "                        else ~/.local/share/velmora)\n"
        "  --screenshot-dir DIR  start, save a picture of each page as DIR/page-N.png, exit\n"
        "  --version             print the program version and exit\n"
        "  --help                print this help and exit\n",
        kProgramName, velmora::AppVersion.data());
}

struct Arguments {
    std::optional<std::string> home;
    std::optional<std::string> screenshotDir;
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
        if (value("--home", out.home) || value("--screenshot-dir", out.screenshotDir))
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
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setApplicationName(QString::fromUtf8(kProgramName));

    velmora::ApplicationOptions options;
    if (args.home)
        options.home = *args.home;
    velmora::Application velmora(options);
    if (velmora.endedForUpdate())
        return 0;

    if (args.screenshotDir) {
        return velmora::main_window::saveScreenshots(velmora.window(),
                                                     QString::fromStdString(*args.screenshotDir))
                   ? 0
                   : 1;
    }
    velmora.show();
    return QApplication::exec();
}
