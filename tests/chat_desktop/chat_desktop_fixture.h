#pragma once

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
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "velmora/broadcast/delivery_lock.h"
#include "velmora/broadcast/qq_shortcut_targets.h"
#include "velmora/broadcast/records.h"
#include "velmora/common/clock.h"
#include "velmora/common/files.h"
#include "velmora/delivery/chat_groups.h"
#include "velmora/delivery/desktop_chat_delivery.h"
#include "velmora/form/dialogs.h"
#include "velmora/form/operation_log.h"
#include "velmora/platform/desktop_backends.h"
#include "velmora/platform/shortcut.h"
#include "velmora/tools/chat_transcript.h"
#include "xvfb_server.h"

namespace velmora::delivery {

// Set by main once the X server runs; empty when it could not start.
std::string& serverDisplay();

namespace testing_support {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using platform::WindowHandle;

inline Bytes testPicture() {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The real clock with every wait cut to a thousandth: the send loop's
// 300-second pause between offers takes 0.3 s. Only the loop's and the
// workbench's pacing run on it; the deliveries keep the real clock, because
// the stand-in needs the clients' reaction times to fetch each paste before
// the clipboard changes again.
class BriefClock final : public Clock {
  public:
    TimePoint now() const override { return systemClock().now(); }
    WaitResult sleepFor(Milliseconds d, const WaitControl* control,
                        const std::function<void()>& pump) override {
        return systemClock().sleepFor(d / 1000, control, pump);
    }
};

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
        // The window task may be waiting for the clipboard, which this thread serves.
        runOnWorker([&] { lock.endWindowTask(); });
        for (const pid_t pid : clients) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    pid_t startClient(std::vector<std::string> args) {
        args.insert(args.begin(), {VELMORA_FAKE_CHAT, "--transcript", transcript.string()});
        clients.push_back(testsupport::launchQuietly(args));
        return clients.back();
    }

    // The command line of a QQ group's shortcut: it runs the stand-in again,
    // which activates the open group of that title.
    std::string qqShortcut(const std::string& title) const {
        return platform::commandLine(
            {VELMORA_FAKE_CHAT, {"--transcript", transcript.string(), "--qq", title}});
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

    // The log's messages without their time prefix.
    Lines logLines() const { return form::logMessages(form.text(ctl::编辑框_运行日志)); }

    std::string groupCell(form::ControlId list, std::size_t row, std::size_t column) const {
        const auto r = form.list(list).rowAt(row);
        return r ? r->cells[column] : std::string();
    }

    fs::path folder = makeFolder();
    fs::path transcript = folder / "transcript.txt";
    std::vector<pid_t> clients;
    form::FormModel form;
    // The control of a caller that never ends its deliveries.
    WaitControl never;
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
    // The picture as the stand-in writes it down.
    const std::string pictureMark = tools::pictureMark(picture);
};

}  // namespace testing_support
}  // namespace velmora::delivery
