// Deliveries end to end: a real X server (Xvfb under openbox), the X11
// desktop, the Qt clipboard and shell, and fake_chat standing in for the chat
// clients. Waits on the server are real; each is bounded and polls for what it
// waits for.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "velmora/broadcast/delivery_lock.h"
#include "velmora/broadcast/qq_shortcut_targets.h"
#include "velmora/broadcast/records.h"
#include "velmora/common/files.h"
#include "velmora/delivery/chat_groups.h"
#include "velmora/delivery/desktop_chat_delivery.h"
#include "velmora/form/dialogs.h"
#include "velmora/form/operation_log.h"
#include "velmora/platform/desktop_backends.h"
#include "velmora/platform/shortcut.h"

namespace velmora::delivery {

// Set by main once the X server runs; empty when it could not start.
std::string& serverDisplay() {
    static std::string display;
    return display;
}

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using platform::WindowHandle;

pid_t launch(const std::vector<std::string>& argv) {
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

Bytes testPicture() {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

class ChatDesktopTest : public ::testing::Test {
  protected:
    static fs::path makeFolder() {
        std::string name = (fs::temp_directory_path() / "velmora-chat-XXXXXX").string();
        return ::mkdtemp(name.data());
    }

    void SetUp() override {
        if (serverDisplay().empty())
            GTEST_SKIP() << "Xvfb could not start";
        ASSERT_TRUE(desktop.available()) << desktop.whyUnavailable();
    }

    void TearDown() override {
        lock.endWindowTask();
        for (const pid_t pid : clients) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    void startClient(std::vector<std::string> args) {
        args.insert(args.begin(), {VELMORA_FAKE_CHAT, "--transcript", transcript.string()});
        clients.push_back(launch(args));
    }

    // Keeps the Qt event loop turning (the clipboard is served from it) until
    // the condition holds or the time is up.
    template <typename F>
    bool pumpUntil(F done, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Runs f on a worker, as the delivery lock's thread would, while this
    // thread serves the clipboard.
    template <typename F>
    void runOnWorker(F f) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            f();
            done = true;
        });
        pumpUntil([&] { return done.load(); }, std::chrono::seconds(120));
        worker.join();
    }

    WindowHandle awaitWindow(const std::string& windowClass, const std::string& title) {
        WindowHandle w = 0;
        pumpUntil([&] { return (w = desktop.findWindow(windowClass, title)) != 0; });
        return w;
    }

    Lines transcriptLines() const {
        Bytes text;
        readFileBytes(transcript, text);
        Lines out;
        std::size_t start = 0;
        for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            out.push_back(text.substr(start, nl - start));
        return out;
    }

    Lines messages() const {
        Lines out;
        for (const std::string& line : transcriptLines()) {
            if (!line.starts_with("opened\t"))
                out.push_back(line);
        }
        return out;
    }

    bool awaitMessages(std::size_t count) {
        return pumpUntil([&] { return messages().size() >= count; });
    }

    fs::path folder = makeFolder();
    fs::path transcript = folder / "transcript.txt";
    std::vector<pid_t> clients;
    form::FormModel form;
    SystemClock clock;
    form::OperationLog log{form, clock};
    form::ScriptedDialogs dialogs;
    platform::X11Desktop desktop{serverDisplay()};
    platform::QtClipboard clipboard;
    platform::DesktopShell shell;
    DesktopChatDelivery chat{form, log, desktop, clipboard, shell, clock};
    broadcast::DeliveryLock lock;
    broadcast::QQShortcutTargets qqTargets;
    ChatGroups groups{form, dialogs, lock, qqTargets, chat, clock, folder / "QQGroup"};
    const Bytes picture = testPicture();
};

TEST_F(ChatDesktopTest, WeChatGroupsAreListedAndReceivePictureThenText) {
    startClient({"--wechat", "--chat", "群A", "--chat", "群B", "--chat", "群C"});
    ASSERT_NE(awaitWindow("ChatWnd", "群C"), 0u);
    ASSERT_NE(awaitWindow("WeChatMainWndForPC", "微信"), 0u);

    runOnWorker([&] { groups.refreshWeChatGroups(); });
    const form::ListModel& list = form.list(ctl::超级列表框_微信群_模拟);
    ASSERT_EQ(list.rowCount(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const form::Row row = *list.rowAt(i);
        EXPECT_EQ(row.cells[broadcast::kGroupId], std::to_string(i + 1));
        EXPECT_EQ(row.cells[broadcast::kGroupSentCount], "0");
    }
    const std::string name = list.rowAt(0)->cells[broadcast::kGroupName];
    const std::string handle = list.rowAt(0)->cells[broadcast::kGroupWindowHandle];

    form.setText(ctl::编辑框_图文间隔, "1");
    runOnWorker([&] {
        chat.deliverToWeChatGroup(handle, "好价 https://s.example/1", picture);
        chat.deliverToWeChatGroup(handle, "只有文字", Bytes());
        chat.sendWeChatLine(handle, "尾巴");
    });
    ASSERT_TRUE(awaitMessages(4)) << ::testing::PrintToString(messages());
    EXPECT_EQ(messages(),
              (Lines{"message\t" + name + "\t[图片 40x30]",
                     "message\t" + name + "\t好价 https://s.example/1",
                     "message\t" + name + "\t只有文字", "message\t" + name + "\t尾巴"}));
}

TEST_F(ChatDesktopTest, ASavedGroupIsReopenedByDraggingItOutOfTheMainWindow) {
    startClient({"--wechat", "--chat", "群A"});
    ASSERT_NE(awaitWindow("ChatWnd", "群A"), 0u);
    ASSERT_NE(awaitWindow("WeChatMainWndForPC", "微信"), 0u);
    form.setChecked(ctl::选择框_保存微信群列表, true);
    form.list(ctl::超级列表框_微信群_模拟).append({"1", "群D", "", ""});

    runOnWorker([&] { groups.refreshWeChatGroups(); });
    std::vector<std::string> names;
    for (const form::Row& row : form.list(ctl::超级列表框_微信群_模拟).rows())
        names.push_back(row.cells[broadcast::kGroupName]);
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"群A", "群D"}));
}

TEST_F(ChatDesktopTest, QQShortcutDeliversPictureLineBreakAndTextAsOneMessage) {
    startClient({"--qq", "测试群 vs 1"});
    ASSERT_NE(awaitWindow("TXGuiFoundation", "测试群 vs 1"), 0u);
    // The shortcut runs the stand-in again, which activates the open group.
    const std::string shortcut = platform::commandLine(
        {VELMORA_FAKE_CHAT, {"--transcript", transcript.string(), "--qq", "测试群 vs 1"}});

    runOnWorker([&] { chat.deliverToQQGroup(shortcut, "好价", picture); });
    ASSERT_TRUE(awaitMessages(1)) << ::testing::PrintToString(transcriptLines());
    EXPECT_EQ(messages(), (Lines{"message\t测试群 vs 1\t[图片 40x30]\\r\\n好价"}));
}

TEST_F(ChatDesktopTest, QQCtrlEnterSendsAndCloseTicksCloseTheGroup) {
    startClient({"--qq-ctrl-enter", "--qq", "测试群 vs 2"});
    ASSERT_NE(awaitWindow("TXGuiFoundation", "测试群 vs 2"), 0u);
    form.setChecked(ctl::单选框_CEnter键发送, true);
    form.setChecked(ctl::选择框_发完关闭群, true);
    const std::string shortcut = platform::commandLine(
        {VELMORA_FAKE_CHAT, {"--transcript", transcript.string(), "--qq", "测试群 vs 2"}});

    runOnWorker([&] { chat.sendQQLine(shortcut, "尾巴"); });
    ASSERT_TRUE(awaitMessages(2)) << ::testing::PrintToString(transcriptLines());
    EXPECT_EQ(messages(), (Lines{"message\t测试群 vs 2\t尾巴", "closed\t测试群 vs 2"}));
}

}  // namespace
}  // namespace velmora::delivery
