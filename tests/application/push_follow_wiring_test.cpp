// The push-follow client in the running program: the start-up step runs once
// and the check box reaches the client, both without holding the window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "velmora/application/application.h"
#include "velmora/form/operation_log.h"
#include "velmora/tools/fake_http.h"

namespace velmora {
namespace {

class PushFollowWiringTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // No deployment file: PUSH_SERVER is empty, so nothing leaves the machine.
        ApplicationOptions options;
        options.home = home.path();
        options.makeServices = [] { return platform::makeSimulatedServices(); };
        options.dialogs = &dialogs;
        app = std::make_unique<Application>(options);
        app->show();
    }

    bool serveUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    long logged(std::string_view line) const {
        const auto lines = form::logMessages(app->form().text(ctl::编辑框_运行日志));
        return std::count(lines.begin(), lines.end(), line);
    }

    tools::TempDir home;
    form::ScriptedDialogs dialogs;
    std::unique_ptr<Application> app;
};

TEST_F(PushFollowWiringTest, StartUpTriesOnceAndTheCheckBoxReportsTheMissingServer) {
    ASSERT_TRUE(serveUntil([&] { return logged("未配置PUSH_SERVER，不连接跟发服务器") == 1; }));
    auto* box = qobject_cast<QAbstractButton*>(app->window().controlWidget(ctl::选择框_自动跟发));
    ASSERT_NE(box, nullptr);
    box->click();  // its page need not be the one showing
    ASSERT_TRUE(
        serveUntil([&] { return logged("跟发操作失败，服务器未连接，已启动重连！") == 1; }));
    EXPECT_EQ(app->form().timerPeriod(ctl::时钟_服务器判断), 300000);
    EXPECT_EQ(logged("未配置PUSH_SERVER，不连接跟发服务器"), 1);
}

}  // namespace
}  // namespace velmora
