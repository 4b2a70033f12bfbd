#include "velmora/application/process_setup.h"

#include <sched.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdlib>

namespace velmora {
namespace {

// The program runs on the first processor only, as it always has: the
// window thread and the desktop automation share one core's timing.
void pinToFirstProcessor() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    sched_setaffinity(0, sizeof(set), &set);
}

}  // namespace

void prepareProcess() {
    pinToFirstProcessor();
    // Chromium, under the login window's browser, refuses to start as root
    // with its sandbox on; as root there is no lower privilege to fall back to.
    if (::geteuid() == 0 && std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") == nullptr)
        ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox", 0);
    // The login window's browser (Qt WebEngine) shares its GL contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

}  // namespace velmora
