// velmora-login-helper: the login window's browser in a process of its own,
// for a program that keeps the browser engine out of its own memory (the
// service). It runs WebEngineBrowser on Qt's offscreen platform with the
// program's engine settings and answers the requests its caller sends on
// standard input, a socket (platform/browser_wire.h). It ends when the
// caller says Quit or goes away; the browser then keeps its cookies in the
// storage folder's `cookies` file for the next start.
//
//   velmora-login-helper [--storage DIR]

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QMetaObject>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "velmora/main_window/chinese_interface.h"
#include "velmora/platform/browser_wire.h"
#include "velmora/platform/desktop_backends.h"
#include "velmora/platform/web_engine_setup.h"

namespace {

// A window's thread that does not come back to quit within this time is
// not waited for.
constexpr std::chrono::seconds kQuitLimit{10};

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path storage;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--storage") == 0 && i + 1 < argc) {
            storage = argv[++i];
        } else {
            std::fprintf(stderr, "velmora-login-helper: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    struct stat in {};
    if (::fstat(STDIN_FILENO, &in) != 0 || !S_ISSOCK(in.st_mode)) {
        std::fprintf(stderr,
                     "velmora-login-helper: started by the program only (standard input must be "
                     "its socket)\n");
        return 2;
    }

    // No display: the window is drawn offscreen, for its pictures only.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    velmora::main_window::prepareChineseInterface();
    velmora::platform::prepareWebEngine();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    velmora::platform::WebEngineBrowser browser(storage);
    // The requests are read and answered on a thread of their own; the
    // browser carries each one over to the window's thread.
    std::thread server([&app, &browser] {
        velmora::platform::wire::serveBrowser(STDIN_FILENO, browser);
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        std::this_thread::sleep_for(kQuitLimit);
        std::_Exit(1);
    });
    server.detach();
    app.exec();
    // The browser goes here, before the application: it saves its cookies.
    return 0;
}
