// The chat desktop tests need a real X server before Qt starts: main starts
// Xvfb on a display it picks itself (under openbox when that is installed),
// points DISPLAY at it, and only then creates the application. Listing the
// tests starts nothing.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QGuiApplication>
#include <memory>
#include <string>

#include "xvfb_server.h"

namespace velmora::delivery {
std::string& serverDisplay() {
    static std::string display;
    return display;
}
}  // namespace velmora::delivery

namespace {

class XServer : public ::testing::Environment {
  public:
    XServer(int argc, char** argv) : argc_(argc), argv_(argv) {}

    void SetUp() override {
        const std::string display =
            server_.start(velmora::testsupport::WindowManager::IfAvailable, "1280x1024x24");
        if (display.empty())
            return;
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        app_ = std::make_unique<QGuiApplication>(argc_, argv_);
        velmora::delivery::serverDisplay() = display;
    }

    void TearDown() override {
        app_.reset();
        server_.stop();
    }

  private:
    int argc_;
    char** argv_;
    velmora::testsupport::XvfbServer server_;
    std::unique_ptr<QGuiApplication> app_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new XServer(argc, argv));
    return RUN_ALL_TESTS();
}
