// The X11 desktop against real X servers: each run starts its own Xvfb
// servers on free displays, one bare and one under openbox, and plain Xlib
// windows stand in for the chat clients.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "velmora/platform/desktop_backends.h"
#include "xvfb_server.h"

// clang-format off
// Last: Xlib defines macros such as Bool and None.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
// clang-format on

namespace velmora::platform {
namespace {

// Each server starts when a test first needs it; ctest runs one test per
// process, so most runs start only one.
class XServers : public ::testing::Environment {
  public:
    static const std::string& display(bool managed) {
        testsupport::XvfbServer& server = managed ? managed_ : bare_;
        bool& started = managed ? managedStarted_ : bareStarted_;
        if (!started) {
            started = true;
            server.start(managed ? testsupport::WindowManager::Required
                                 : testsupport::WindowManager::Bare);
        }
        return server.display();
    }

    void TearDown() override {
        bare_.stop();
        managed_.stop();
    }

  private:
    static testsupport::XvfbServer bare_;
    static testsupport::XvfbServer managed_;
    static bool bareStarted_;
    static bool managedStarted_;
};

testsupport::XvfbServer XServers::bare_;
testsupport::XvfbServer XServers::managed_;
bool XServers::bareStarted_ = false;
bool XServers::managedStarted_ = false;
[[maybe_unused]] auto* const kServers = ::testing::AddGlobalTestEnvironment(new XServers);

// Runs without a window manager (the fallbacks) and under openbox (EWMH).
class X11DesktopTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        const std::string& display = XServers::display(GetParam());
        if (display.empty())
            GTEST_SKIP() << (GetParam() ? "Xvfb with openbox could not start"
                                        : "Xvfb could not start");
        x = XOpenDisplay(display.c_str());
        ASSERT_NE(x, nullptr);
        desktop = std::make_unique<X11Desktop>(display);
        ASSERT_TRUE(desktop->available()) << desktop->whyUnavailable();
    }

    void TearDown() override {
        desktop.reset();
        if (x != nullptr)
            XCloseDisplay(x);
    }

    // A window manager acts on its own time; the server is local, so two
    // seconds is plenty.
    template <typename F>
    bool eventually(F done) {
        for (int i = 0; i < 400; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            XSync(x, False);
        }
        return done();
    }

    // A shown top-level window with class and title, listening for input.
    Window open(const char* windowClass, const std::string& title, bool utf8Title = true,
                int left = 100, int top = 100) {
        const Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), left, top, 400, 300, 0, 0, 0);
        XClassHint hint{const_cast<char*>("velmora-test"), const_cast<char*>(windowClass)};
        XSetClassHint(x, w, &hint);
        XSizeHints size{};
        size.flags = USPosition | USSize;
        size.x = left;
        size.y = top;
        size.width = 400;
        size.height = 300;
        XSetWMNormalHints(x, w, &size);
        if (utf8Title)
            XChangeProperty(x, w, XInternAtom(x, "_NET_WM_NAME", False),
                            XInternAtom(x, "UTF8_STRING", False), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(title.data()),
                            static_cast<int>(title.size()));
        else
            XStoreName(x, w, title.c_str());
        XSelectInput(x, w, ButtonPressMask | ButtonReleaseMask | KeyPressMask);
        XMapWindow(x, w);
        XSync(x, False);
        eventually([&] {
            return mapState(w) == IsViewable && desktop->isWindow(w) &&
                   !desktop->windowsOfClass(windowClass, ClassMatch::Exact).empty() &&
                   desktop->windowsOfClass(windowClass, ClassMatch::Exact).front() == w;
        });
        return w;
    }

    bool next(Window w, int type, XEvent& event) {
        return eventually([&] { return XCheckTypedWindowEvent(x, w, type, &event) != 0; });
    }

    // The first key press of `keysym`, with every key press before it dropped.
    bool nextKey(Window w, KeySym keysym, XEvent& event) {
        while (next(w, KeyPress, event)) {
            if (XLookupKeysym(&event.xkey, 0) == keysym)
                return true;
        }
        return false;
    }

    int mapState(Window w) {
        XWindowAttributes a{};
        XGetWindowAttributes(x, w, &a);
        return a.map_state;
    }

    bool above(Window w) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(x, w, XInternAtom(x, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                           &type, &format, &count, &after, &data);
        bool found = false;
        const Atom want = XInternAtom(x, "_NET_WM_STATE_ABOVE", False);
        for (unsigned long i = 0; data != nullptr && i < count; ++i)
            found = found || reinterpret_cast<Atom*>(data)[i] == want;
        if (data != nullptr)
            XFree(data);
        return found;
    }

    void pointer(int& px, int& py) {
        Window r = 0, child = 0;
        int wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(x, DefaultRootWindow(x), &r, &child, &px, &py, &wx, &wy, &mask);
    }

    Display* x = nullptr;
    std::unique_ptr<X11Desktop> desktop;
};

INSTANTIATE_TEST_SUITE_P(Desktops, X11DesktopTest, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Openbox" : "NoWindowManager"; });

TEST_P(X11DesktopTest, FindsListsAndReadsWindows) {
    const Window chatA = open("ChatWnd", "群A");
    const Window chatB = open("ChatWnd", "Plain title", false);
    const Window main = open("WeChatMainWndForPC", "微信");

    EXPECT_EQ(desktop->findWindow("WeChatMainWndForPC", "微信"), main);
    EXPECT_EQ(desktop->findWindow("ChatWnd", "微信"), 0u);
    using Handles = std::vector<WindowHandle>;
    EXPECT_EQ(desktop->windowsOfClass("ChatWnd", ClassMatch::Exact), (Handles{chatB, chatA}));
    EXPECT_TRUE(desktop->windowsOfClass("chatwnd", ClassMatch::Exact).empty());
    EXPECT_EQ(desktop->windowsOfClass("chatwnd", ClassMatch::IgnoreCase), (Handles{chatB, chatA}));
    EXPECT_EQ(desktop->windowTitle(chatA), "群A");
    EXPECT_EQ(desktop->windowTitle(chatB), "Plain title");
    EXPECT_EQ(desktop->windowClass(chatA), "ChatWnd");

    ASSERT_TRUE(desktop->raiseWindow(chatA));
    EXPECT_TRUE(eventually([&] {
        return desktop->windowsOfClass("ChatWnd", ClassMatch::Exact) == Handles{chatA, chatB};
    }));
}

TEST_P(X11DesktopTest, RaiseActivatesAndKeepsAbove) {
    const Window a = open("ChatWnd", "A");
    const Window b = open("ChatWnd", "B");

    ASSERT_TRUE(desktop->raiseWindow(a));
    // The window manager may still be settling the window mapped just before
    // and report no active window for a moment.
    EXPECT_TRUE(eventually([&] { return desktop->foregroundWindow() == a; }));
    EXPECT_TRUE(eventually([&] { return above(a); }));
    EXPECT_TRUE(desktop->removeTopmost(a));
    EXPECT_TRUE(eventually([&] { return !above(a); }));

    EXPECT_TRUE(desktop->bringToForeground(b));
    EXPECT_TRUE(eventually([&] { return desktop->foregroundWindow() == b; }));
    EXPECT_FALSE(above(b));
}

TEST_P(X11DesktopTest, ClickArrivesAtTheClientPointAndPutsThePointerBack) {
    const Window w = open("ChatWnd", "A");
    ASSERT_TRUE(desktop->raiseWindow(w));
    int beforeX = 0, beforeY = 0;
    pointer(beforeX, beforeY);

    ASSERT_TRUE(desktop->postClick(w, 30, 40, ClickKind::Click));
    XEvent event{};
    ASSERT_TRUE(next(w, ButtonPress, event));
    EXPECT_EQ(event.xbutton.button, 1u);
    EXPECT_EQ(event.xbutton.x, 30);
    EXPECT_EQ(event.xbutton.y, 40);
    ASSERT_TRUE(next(w, ButtonRelease, event));
    int afterX = 0, afterY = 0;
    pointer(afterX, afterY);
    EXPECT_EQ(afterX, beforeX);
    EXPECT_EQ(afterY, beforeY);

    // Press inside, release left of the window: the drag that tears a chat out.
    // The negative x borrows from y, as in the clients' own messages.
    ASSERT_TRUE(desktop->postClick(w, 135, 94, ClickKind::Press));
    ASSERT_TRUE(desktop->postClick(w, -90, 65, ClickKind::Release));
    ASSERT_TRUE(next(w, ButtonPress, event));
    EXPECT_EQ(event.xbutton.x, 135);
    ASSERT_TRUE(next(w, ButtonRelease, event));
    EXPECT_EQ(event.xbutton.x, -90);
    EXPECT_EQ(event.xbutton.y, 64);
    pointer(afterX, afterY);
    EXPECT_EQ(afterX, beforeX);
}

TEST_P(X11DesktopTest, ClickIsRefusedWhereAnotherWindowCoversThePoint) {
    const Window w = open("ChatWnd", "A");
    const Window cover = open("Other", "cover", true, 50, 50);
    EXPECT_FALSE(desktop->postClick(w, 30, 40, ClickKind::Click));
    XEvent event{};
    XSync(x, False);
    EXPECT_FALSE(XCheckTypedWindowEvent(x, w, ButtonPress, &event));
    EXPECT_FALSE(XCheckTypedWindowEvent(x, cover, ButtonPress, &event));
}

TEST_P(X11DesktopTest, KeyChordsArriveWithTheirModifiers) {
    const Window w = open("TXGuiFoundation", "A");
    ASSERT_TRUE(desktop->raiseWindow(w));
    struct Case {
        KeyChord chord;
        KeySym key;
        unsigned int modifiers;
    };
    for (const Case c :
         {Case{KeyChord::CtrlV, XK_v, ControlMask}, Case{KeyChord::Enter, XK_Return, 0},
          Case{KeyChord::CtrlEnter, XK_Return, ControlMask}, Case{KeyChord::AltC, XK_c, Mod1Mask},
          Case{KeyChord::CtrlA, XK_a, ControlMask}}) {
        ASSERT_TRUE(desktop->pressKeys(c.chord));
        XEvent event{};
        ASSERT_TRUE(nextKey(w, c.key, event)) << static_cast<int>(c.chord);
        EXPECT_EQ(event.xkey.state & (ControlMask | Mod1Mask | ShiftMask), c.modifiers)
            << static_cast<int>(c.chord);
    }
}

TEST_P(X11DesktopTest, MinimiseAndRestoreChangeTheMapState) {
    const Window w = open("ChatWnd", "A");
    ASSERT_TRUE(desktop->raiseWindow(w));
    ASSERT_TRUE(desktop->minimiseWindow(w));
    EXPECT_TRUE(eventually([&] { return mapState(w) == IsUnmapped; }));
    EXPECT_TRUE(eventually([&] { return desktop->foregroundWindow() != w; }));
    EXPECT_EQ(desktop->windowsOfClass("ChatWnd", ClassMatch::Exact), std::vector<WindowHandle>{w})
        << "a minimised window is still listed";

    ASSERT_TRUE(desktop->raiseWindow(w));
    EXPECT_EQ(mapState(w), IsViewable);
    EXPECT_EQ(desktop->foregroundWindow(), w);
}

TEST_P(X11DesktopTest, ADestroyedHandleIsNoLongerAWindow) {
    const Window w = open("ChatWnd", "A");
    ASSERT_TRUE(desktop->isWindow(w));
    XDestroyWindow(x, w);
    XSync(x, False);
    EXPECT_FALSE(desktop->isWindow(w));
    EXPECT_EQ(desktop->windowTitle(w), "");
    EXPECT_FALSE(desktop->raiseWindow(w));
    EXPECT_FALSE(desktop->postClick(w, 1, 1, ClickKind::Click));
    EXPECT_TRUE(desktop->windowsOfClass("ChatWnd", ClassMatch::Exact).empty());
}

TEST(X11DesktopUnavailableTest, FailsSoftlyWithoutADisplay) {
    X11Desktop desktop(":4094");
    EXPECT_FALSE(desktop.available());
    EXPECT_NE(desktop.whyUnavailable(), "");
    EXPECT_EQ(desktop.findWindow("ChatWnd", "A"), 0u);
    EXPECT_EQ(desktop.foregroundWindow(), 0u);
    EXPECT_FALSE(desktop.raiseWindow(1));
    EXPECT_FALSE(desktop.postClick(1, 1, 1, ClickKind::Click));
    EXPECT_FALSE(desktop.pressKeys(KeyChord::Enter));
}

}  // namespace
}  // namespace velmora::platform
