#include "velmora/updater/updater_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <thread>

namespace velmora::updater {
namespace {

void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

TEST(UpdaterWindowTest, ShowsTheTitleLabelAndBarOfTheUpdate) {
    UpdaterWindow window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("软件更新"));
    EXPECT_EQ(window.size(), QSize(509, 116));
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("透明标签1")), window.label());
    EXPECT_EQ(window.findChild<QProgressBar*>(QStringLiteral("进度条1")), window.progressBar());
    EXPECT_EQ(window.label()->text(), QStringLiteral("正在更新中..."));
    EXPECT_EQ(window.progressBar()->maximum(), 10000);
}

TEST(UpdaterWindowTest, FollowsTheViewFromAWorkerThread) {
    UpdaterWindow window;
    int quits = 0;
    const UpdaterView view = window.view([&quits] { ++quits; });
    std::thread worker([&view] {
        view.setProgress(-1);
        view.setProgress(4096);
        view.setLabel("更新完成！");
        view.quit();
    });
    worker.join();
    EXPECT_EQ(window.progressBar()->value(), 0);  // nothing changes off the window's thread
    settle();
    EXPECT_EQ(window.progressBar()->maximum(), 10000);
    EXPECT_EQ(window.progressBar()->value(), 4096);
    EXPECT_EQ(window.label()->text(), QStringLiteral("更新完成！"));
    EXPECT_EQ(quits, 1);

    view.setProgress(-1);
    settle();
    EXPECT_EQ(window.progressBar()->maximum(), 0);  // busy: no length known
}

TEST(UpdaterWindowTest, ClosingAsksTheHandlerAndOnlyHides) {
    UpdaterWindow window;
    int asked = 0;
    window.setCloseHandler([&asked] { ++asked; });
    window.show();
    settle();
    window.close();
    settle();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(window.isVisible());
}

TEST(UpdaterWindowTest, ChangesAfterTheWindowIsGoneAreDropped) {
    auto window = std::make_unique<UpdaterWindow>();
    const UpdaterView view = window->view({});
    window.reset();
    view.setLabel("更新完成！");
    view.setProgress(10000);
    view.quit();
    settle();
    SUCCEED();
}

}  // namespace
}  // namespace velmora::updater
