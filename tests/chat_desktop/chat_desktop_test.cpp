// Deliveries into the stand-in's windows, and what a delivery does while the
// focus sits in a window of another program.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "chat_desktop_fixture.h"

// After our own headers: Xlib defines macros such as None and Bool.
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

namespace velmora::delivery {
namespace {

using namespace testing_support;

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
        chat.deliverToWeChatGroup(handle, "好价 https://s.example/1", picture, never);
        chat.deliverToWeChatGroup(handle, "只有文字", Bytes(), never);
        chat.sendWeChatLine(handle, "尾巴", never);
    });
    ASSERT_TRUE(awaitMessages(4)) << ::testing::PrintToString(messages());
    ASSERT_TRUE(pictureMark.starts_with("[图片 40x30 ")) << pictureMark;
    EXPECT_EQ(messages(),
              (Lines{"message\t" + name + "\t" + pictureMark,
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
    const std::string shortcut = qqShortcut("测试群 vs 1");

    runOnWorker([&] { chat.deliverToQQGroup({shortcut, "测试群"}, "好价", picture, never); });
    ASSERT_TRUE(awaitMessages(1)) << ::testing::PrintToString(transcriptLines());
    EXPECT_EQ(messages(), (Lines{"message\t测试群 vs 1\t" + pictureMark + "\\r\\n好价"}));
}

TEST_F(ChatDesktopTest, QQCtrlEnterSendsAndCloseTicksCloseTheGroup) {
    startClient({"--qq-ctrl-enter", "--qq", "测试群 vs 2"});
    ASSERT_NE(awaitWindow("TXGuiFoundation", "测试群 vs 2"), 0u);
    form.setChecked(ctl::单选框_CEnter键发送, true);
    form.setChecked(ctl::选择框_发完关闭群, true);
    const std::string shortcut = qqShortcut("测试群 vs 2");

    runOnWorker([&] { chat.sendQQLine({shortcut, "测试群"}, "尾巴", never); });
    ASSERT_TRUE(awaitMessages(2)) << ::testing::PrintToString(transcriptLines());
    EXPECT_EQ(messages(), (Lines{"message\t测试群 vs 2\t尾巴", "closed\t测试群 vs 2"}));
}

// A top-level window of its own connection, standing for another program:
// it counts the key presses and clicks the server hands it.
class ForeignWindow {
  public:
    struct Place {
        int x, y, width, height;
    };

    ForeignWindow(const std::string& windowClass, const std::string& title, Place at,
                  bool takesFocus)
        : x_(XOpenDisplay(serverDisplay().c_str())) {
        if (x_ == nullptr)
            return;
        const ::Window root = DefaultRootWindow(x_);
        w_ = XCreateSimpleWindow(x_, root, at.x, at.y, static_cast<unsigned>(at.width),
                                 static_cast<unsigned>(at.height), 1, BlackPixel(x_, 0),
                                 WhitePixel(x_, 0));
        XSizeHints size{};
        size.flags = USPosition | USSize;
        size.x = at.x;
        size.y = at.y;
        size.width = at.width;
        size.height = at.height;
        XSetWMNormalHints(x_, w_, &size);
        std::string name = "foreign";
        XClassHint hint{name.data(), const_cast<char*>(windowClass.c_str())};
        XSetClassHint(x_, w_, &hint);
        // Without the input hint (and without WM_TAKE_FOCUS) no window
        // manager can give the window the focus.
        XWMHints wmHints{};
        wmHints.flags = InputHint;
        wmHints.input = takesFocus ? True : False;
        XSetWMHints(x_, w_, &wmHints);
        XChangeProperty(x_, w_, XInternAtom(x_, "_NET_WM_NAME", False),
                        XInternAtom(x_, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()),
                        static_cast<int>(title.size()));
        XSelectInput(x_, w_, KeyPressMask | ButtonPressMask | StructureNotifyMask);
        XMapRaised(x_, w_);
        XSync(x_, False);
    }
    ~ForeignWindow() {
        if (x_ != nullptr)
            XCloseDisplay(x_);
    }
    ForeignWindow(const ForeignWindow&) = delete;
    ForeignWindow& operator=(const ForeignWindow&) = delete;

    WindowHandle handle() const { return w_; }

    // Once the window manager has mapped it.
    bool mapped() {
        if (x_ == nullptr)
            return false;
        drain();
        XWindowAttributes a{};
        return XGetWindowAttributes(x_, w_, &a) != 0 && a.map_state == IsViewable;
    }
    void takeFocus() {
        XSetInputFocus(x_, w_, RevertToParent, CurrentTime);
        XSync(x_, False);
    }
    // Everything the server sent before this call is counted.
    int keys() {
        drain();
        return keys_;
    }
    int clicks() {
        drain();
        return clicks_;
    }

    void forget() {
        drain();
        keys_ = 0;
        clicks_ = 0;
    }

  private:
    void drain() {
        XSync(x_, False);
        while (XPending(x_) > 0) {
            XEvent event{};
            XNextEvent(x_, &event);
            keys_ += event.type == KeyPress;
            clicks_ += event.type == ButtonPress;
        }
    }

    Display* x_;
    ::Window w_ = 0;
    int keys_ = 0;
    int clicks_ = 0;
};

// Without a window manager the desktop gives the focus itself, to any window.
bool windowManagerRuns() {
    Display* x = XOpenDisplay(serverDisplay().c_str());
    if (x == nullptr)
        return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False),
                       0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data);
    if (data != nullptr)
        XFree(data);
    XCloseDisplay(x);
    return count == 1;
}

// Whatever cannot be brought to the front gets nothing typed into the window
// that holds the focus instead: not a key, not a click.
TEST_F(ChatDesktopTest, NothingReachesAForeignWindowWhenTheTargetCannotComeToTheFront) {
    // The stubborn chat's input point (300, 550) lies outside it, on the
    // foreign window: a click there would land in the other program.
    ForeignWindow foreign("OtherApp", "别的程序", {900, 600, 320, 260}, true);
    ForeignWindow stubborn("ChatWnd", "不能聚焦的群", {700, 100, 200, 150}, false);
    ASSERT_TRUE(pumpUntil([&] { return foreign.mapped() && stubborn.mapped(); }));
    const pid_t closing = startClient({"--chat", "已关闭的群"});
    const WindowHandle closed = awaitWindow("ChatWnd", "已关闭的群");
    ASSERT_NE(closed, 0u);
    kill(closing, SIGTERM);
    waitpid(closing, nullptr, 0);
    std::erase(clients, closing);
    ASSERT_TRUE(pumpUntil([&] { return !desktop.isWindow(closed); }));

    const struct {
        const char* name;
        bool needsWindowManager;
        std::function<void()> deliver;
    } cases[] = {
        {"a closed chat window", false,
         [&] { chat.deliverToWeChatGroup(std::to_string(closed), "不该出现", picture, never); }},
        {"the foreign window's own handle", false,
         [&] {
             chat.deliverToWeChatGroup(std::to_string(foreign.handle()), "不该出现", picture,
                                       never);
         }},
        {"a chat window that never takes the focus", true,
         [&] { chat.sendWeChatLine(std::to_string(stubborn.handle()), "不该出现", never); }},
        {"a QQ group whose chat does not open", false,
         [&] {
             chat.deliverToQQGroup({"/bin/true", "没有窗口的群"}, "不该出现", picture, never);
         }},
    };
    const bool managed = windowManagerRuns();
    for (const auto& c : cases) {
        if (c.needsWindowManager && !managed)
            continue;
        SCOPED_TRACE(c.name);
        foreign.takeFocus();
        ASSERT_TRUE(pumpUntil([&] { return desktop.foregroundWindow() == foreign.handle(); }));

        runOnWorker(c.deliver);
        EXPECT_EQ(foreign.keys(), 0);
        EXPECT_EQ(foreign.clicks(), 0);

        // The window does take keys that are pressed while it has the focus.
        desktop.pressKeys(platform::KeyChord::Enter);
        EXPECT_EQ(foreign.keys(), 1);
        foreign.forget();
    }
    EXPECT_EQ(messages(), Lines{});
}

}  // namespace
}  // namespace velmora::delivery
