// The real program, started on the test's X server: its login window opens
// beside the main window at start. Closing the main window, answering its
// two boxes with Enter, must end the whole process.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "chat_desktop_fixture.h"

// Xlib last: its macros (Status, Bool, None) would break the Qt headers.
#include <X11/Xlib.h>

namespace velmora::delivery {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Our own connection, for what the desktop layer does not do: finding a
// window by its title alone and asking it to close as a window manager would.
class XClient {
  public:
    XClient() : d_(XOpenDisplay(serverDisplay().c_str())) {}
    ~XClient() {
        if (d_ != nullptr)
            XCloseDisplay(d_);
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool open() const { return d_ != nullptr; }

    // A viewable window titled so, searched two levels down (a window
    // manager puts each top-level window into a frame).
    Window byTitle(const std::string& title) const {
        return search(DefaultRootWindow(d_), title, 2);
    }

    void requestClose(Window w) const {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d_, w, False, NoEventMask, &e);
        XSync(d_, False);
    }

  private:
    std::string titleOf(Window w) const {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::string title;
        if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False), 0, 1024, False,
                               XInternAtom(d_, "UTF8_STRING", False), &type, &format, &count,
                               &after, &data) == Success &&
            data != nullptr) {
            title.assign(reinterpret_cast<const char*>(data), count);
        }
        if (data != nullptr)
            XFree(data);
        return title;
    }

    Window search(Window parent, const std::string& title, int depth) const {
        Window root = 0;
        Window up = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(d_, parent, &root, &up, &children, &n) == 0)
            return 0;
        Window found = 0;
        for (unsigned int i = n; i-- > 0 && found == 0;) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(d_, children[i], &a) == 0 || a.map_state != IsViewable)
                continue;
            if (titleOf(children[i]) == title)
                found = children[i];
            else if (depth > 1)
                found = search(children[i], title, depth - 1);
        }
        if (children != nullptr)
            XFree(children);
        return found;
    }

    Display* d_;
};

class ProgramCloseTest : public ChatDesktopTest {
  protected:
    void TearDown() override {
        if (program > 0) {
            kill(program, SIGKILL);
            waitpid(program, nullptr, 0);
        }
        ChatDesktopTest::TearDown();
    }

    Window await(const XClient& x, const std::string& title, std::chrono::seconds limit) {
        Window w = 0;
        pumpUntil([&] { return (w = x.byTitle(title)) != 0; }, limit);
        return w;
    }

    // The box in front of everything, answered with its default button.
    bool answer(const XClient& x, const std::string& title) {
        const Window box = await(x, title, 20s);
        if (box == 0)
            return false;
        desktop.raiseWindow(box);
        std::this_thread::sleep_for(300ms);  // the box takes the focus
        return desktop.pressKeys(platform::KeyChord::Enter);
    }

    bool exited(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(program, &status, WNOHANG) == program) {
                program = -1;
                exitStatus = status;
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    pid_t program = -1;
    int exitStatus = -1;
};

TEST_F(ProgramCloseTest, ClosingTheMainWindowWithTheLoginWindowOpenEndsTheProgram) {
    XClient x;
    ASSERT_TRUE(x.open());
    // No request leaves the machine: the platform's and the login's hosts
    // point nowhere.
    ASSERT_TRUE(writeFileAtomic(folder / "velmora.ini",
                                "[endpoints]\nPUBLISHER_HOST=\nIP_LOOKUP_URL=\n"
                                "LOGIN_HOST=127.0.0.1:9\n"));
    program =
        testsupport::launchQuietly({VELMORA_PROGRAM, "--home", folder.string()}, serverDisplay());
    ASSERT_GT(program, 0);

    const Window main = await(x, "Velmora助手", 60s);
    ASSERT_NE(main, 0u);
    ASSERT_NE(await(x, "阿里妈妈登录", 60s), 0u) << "the login window never opened";

    x.requestClose(main);
    ASSERT_TRUE(answer(x, "提示关闭"));  // Yes: save, then end
    ASSERT_TRUE(answer(x, "确认关闭？"));
    ASSERT_TRUE(exited(10s)) << "the program is still running";
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << exitStatus;
}

}  // namespace
}  // namespace velmora::delivery
