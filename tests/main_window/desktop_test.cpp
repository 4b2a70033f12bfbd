#include "velmora/platform/desktop_backends.h"

#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "velmora/main_window/qt_dialogs.h"
#include "velmora/platform/processor_pin.h"

namespace velmora {
namespace {

// Runs the window's thread until `done`, as the worker waits for it.
void serveUntil(const std::atomic<bool>& done) {
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

TEST(DesktopPlatformTest, HotKeysNeedAnX11Display) {
    platform::X11HotKeys keys;
    std::string why;
    EXPECT_FALSE(keys.registerKey(
        platform::HotKey::AltF11, [] {}, why));
    EXPECT_EQ(why, "当前显示环境不支持全局快捷键");
}

TEST(DesktopPlatformTest, ClipboardTakesTextAndPicturesFromAnyThread) {
    platform::QtClipboard clipboard;
    QImage image(6, 3, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    image.save(&buffer, "PNG");

    std::atomic<bool> done = false;
    bool textSet = false;
    std::string readBack;
    std::thread worker([&] {
        textSet = clipboard.setText("复制文案成功");
        readBack = clipboard.text();
        done = true;
    });
    serveUntil(done);
    worker.join();
    EXPECT_TRUE(textSet);
    EXPECT_EQ(readBack, "复制文案成功");

    EXPECT_TRUE(clipboard.setImage(png.toStdString()));
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(6, 3));
    EXPECT_FALSE(clipboard.setImage("GIF89a but broken"));
    EXPECT_FALSE(clipboard.setImage(""));
}

TEST(DesktopPlatformTest, ShellStartsProgramsWithoutAShell) {
    platform::DesktopShell shell;
    EXPECT_TRUE(shell.start("/bin/true", {"a b; rm -rf /", "$(x)"}));
    EXPECT_FALSE(shell.start("/nonexistent/program", {}));
    EXPECT_FALSE(shell.open(""));
}

// The program's threads are pinned to the first processor; what it starts
// (the chat client, the robot host, the updater) must not be.
TEST(DesktopPlatformTest, AProgramStartedFromAPinnedThreadGetsEveryProcessor) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    if (CPU_COUNT(&all) < 2)
        GTEST_SKIP() << "one processor: nothing to pin";
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("velmora-nproc-" + std::to_string(::getpid()));
    std::filesystem::remove(out);
    std::thread([&] {
        ASSERT_TRUE(platform::pinThreadsToFirstProcessor());
        platform::DesktopShell shell;
        EXPECT_TRUE(shell.start("/bin/sh", {"-c", "nproc > \"$0\"", out.string()}));
    }).join();
    // A process of its own: wait for it in real time, within bounds.
    std::string text;
    for (int i = 0; i < 500 && text.find('\n') == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(out);
        std::getline(in, text, '\0');
    }
    std::filesystem::remove(out);
    EXPECT_EQ(std::atoi(text.c_str()), CPU_COUNT(&all));
}

TEST(DesktopPlatformTest, TheDesktopSetIsComplete) {
    const platform::Services services = platform::makeDesktopServices();
    EXPECT_NE(services.clipboard, nullptr);
    EXPECT_NE(services.hotKeys, nullptr);
    EXPECT_NE(services.shell, nullptr);
}

TEST(QtDialogsTest, AWorkersQuestionIsAnsweredOnTheWindowsThread) {
    main_window::QtDialogs dialogs;
    QString text;
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        text = box->text();
        caption = box->windowTitle();
        icon = box->icon();
        box->button(QMessageBox::Yes)->click();
    });
    poll.start(0);

    std::atomic<bool> done = false;
    form::Answer answer = form::Answer::Cancel;
    std::thread worker([&] {
        answer =
            dialogs.ask({"清除过滤重复缓存？", "提示", form::Buttons::YesNo, form::Icon::Question});
        done = true;
    });
    serveUntil(done);
    worker.join();
    EXPECT_EQ(answer, form::Answer::Yes);
    EXPECT_EQ(text, "清除过滤重复缓存？");
    EXPECT_EQ(caption, "提示");
    EXPECT_EQ(icon, QMessageBox::Question);
}

}  // namespace
}  // namespace velmora
