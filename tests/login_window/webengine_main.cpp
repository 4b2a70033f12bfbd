// The login window's tests run Qt WebEngine on Qt's offscreen platform. The
// tests give Chromium its switches themselves (they know the fake servers'
// ports only once those run); WebEngine reads them when its first profile is
// made. Like the program, the test program runs pinned to the first
// processor, with the engine's helpers started through velmora-web-helper.

#include <gtest/gtest.h>

#include <QApplication>

#include "velmora/platform/web_engine_setup.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    velmora::platform::pinToFirstProcessor(VELMORA_WEB_HELPER);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
