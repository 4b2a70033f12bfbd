#include "velmora/application/process_setup.h"

#include <QCoreApplication>

#include "velmora/platform/web_engine_setup.h"

namespace velmora {

void prepareProcess(const std::filesystem::path& webHelper) {
    // The program runs on the first processor only, as it always has: the
    // window thread and the desktop automation share one core's timing. The
    // browser engine's processes are not the program's and keep every one.
    platform::pinToFirstProcessor(webHelper);
    platform::prepareWebEngine();
    // The browser windows (Qt WebEngine) share their GL contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

}  // namespace velmora
