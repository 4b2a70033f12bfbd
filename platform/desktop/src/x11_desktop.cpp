#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "velmora/platform/desktop_backends.h"

// After our own headers: Xlib defines macros such as None and Bool.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace velmora::platform {
namespace {

using XWindow = ::Window;

// Xlib reports protocol errors to one process-wide handler whose default ends
// the program. A window can vanish between any two requests, so errors on our
// connections are caught and read back after XSync; other connections keep
// the handler they had.
std::mutex gTrapMutex;
std::unordered_map<Display*, int> gTrapped;
XErrorHandler gPreviousHandler = nullptr;

int trapError(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(gTrapMutex);
        const auto it = gTrapped.find(display);
        if (it != gTrapped.end()) {
            it->second = event->error_code;
            return 0;
        }
    }
    return gPreviousHandler != nullptr ? gPreviousHandler(display, event) : 0;
}

void watchErrors(Display* display) {
    static std::once_flag installed;
    std::call_once(installed, [] { gPreviousHandler = XSetErrorHandler(trapError); });
    std::lock_guard lock(gTrapMutex);
    gTrapped[display] = 0;
}

void unwatchErrors(Display* display) {
    std::lock_guard lock(gTrapMutex);
    gTrapped.erase(display);
}

std::string latin1ToUtf8(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | u >> 6);
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

constexpr long kSourcePager = 2;  // EWMH: a request on the user's behalf
constexpr long kStateRemove = 0;
constexpr long kStateAdd = 1;
constexpr int kSettleSteps = 150;  // up to three seconds for a busy window manager
constexpr Milliseconds kSettleStep{20};

}  // namespace

struct X11Desktop::Connection {
    Display* display = nullptr;
    XWindow root = 0;
    int screen = 0;
    std::string why;
    Clock* clock = nullptr;
    SystemClock systemClock;
    mutable std::mutex mutex;

    Atom clientListStacking = 0, clientList = 0, activeWindow = 0, wmName = 0, utf8 = 0,
         wmState = 0, stateAbove = 0, supportingCheck = 0;

    // Between a Press and its Release the button stays down and the pointer
    // stays where the press left it; the Release puts it back home.
    bool buttonDown = false;
    int homeX = 0;
    int homeY = 0;

    ~Connection() {
        if (display != nullptr) {
            if (buttonDown)
                XTestFakeButtonEvent(display, 1, False, CurrentTime);
            XCloseDisplay(display);
            unwatchErrors(display);
        }
    }

    void clearError() const {
        std::lock_guard lock(gTrapMutex);
        gTrapped[display] = 0;
    }

    // Flushes the requests made since clearError; true when none failed.
    bool syncOk() const {
        XSync(display, False);
        std::lock_guard lock(gTrapMutex);
        return gTrapped[display] == 0;
    }

    // Hands the property's items to `use` when it has the type and format.
    template <typename Use>
    void readProperty(XWindow w, Atom property, Atom type, int wantedFormat, Use use) const {
        Atom actualType = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        clearError();
        const int status = XGetWindowProperty(display, w, property, 0, 1 << 16, False, type,
                                              &actualType, &format, &count, &after, &data);
        if (status == Success && syncOk() && data != nullptr && format == wantedFormat)
            use(data, count);
        if (data != nullptr)
            XFree(data);
    }

    std::vector<unsigned long> longs(XWindow w, Atom property, Atom type) const {
        std::vector<unsigned long> out;
        readProperty(w, property, type, 32, [&](const unsigned char* data, unsigned long count) {
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            out.assign(values, values + count);
        });
        return out;
    }

    std::string text(XWindow w, Atom property, Atom type) const {
        std::string out;
        readProperty(w, property, type, 8, [&](const unsigned char* data, unsigned long count) {
            out.assign(reinterpret_cast<const char*>(data), count);
        });
        return out;
    }

    // A window manager that follows EWMH proves it with a live check window.
    bool managed() const {
        const auto check = longs(root, supportingCheck, XA_WINDOW);
        if (check.empty() || check.front() == 0)
            return false;
        const auto again = longs(check.front(), supportingCheck, XA_WINDOW);
        return !again.empty() && again.front() == check.front();
    }

    bool alive(XWindow w, XWindowAttributes* attributes = nullptr) const {
        if (w == 0)
            return false;
        XWindowAttributes a{};
        clearError();
        const Status got = XGetWindowAttributes(display, w, &a);
        if (got == 0 || !syncOk())
            return false;
        if (attributes != nullptr)
            *attributes = a;
        return true;
    }

    std::string className(XWindow w) const {
        XClassHint hint{};
        clearError();
        std::string out;
        if (XGetClassHint(display, w, &hint) != 0 && hint.res_class != nullptr)
            out = hint.res_class;
        if (hint.res_name != nullptr)
            XFree(hint.res_name);
        if (hint.res_class != nullptr)
            XFree(hint.res_class);
        return syncOk() ? out : std::string();
    }

    bool hasClass(XWindow w) const { return !text(w, XA_WM_CLASS, XA_STRING).empty(); }

    std::string title(XWindow w) const {
        std::string name = text(w, wmName, utf8);
        if (!name.empty())
            return name;
        XTextProperty property{};
        clearError();
        if (XGetWMName(display, w, &property) == 0 || !syncOk() || property.value == nullptr)
            return {};
        const std::string raw(reinterpret_cast<const char*>(property.value), property.nitems);
        if (property.encoding == XA_STRING) {
            name = latin1ToUtf8(raw);
        } else if (property.encoding == utf8) {
            name = raw;
        } else {
            char** list = nullptr;
            int count = 0;
            if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >= Success &&
                count > 0 && list != nullptr)
                name = list[0];
            if (list != nullptr)
                XFreeStringList(list);
        }
        XFree(property.value);
        return name;
    }

    XWindow parentOf(XWindow w) const {
        XWindow rootReturn = 0, parent = 0;
        XWindow* children = nullptr;
        unsigned int count = 0;
        clearError();
        const Status ok = XQueryTree(display, w, &rootReturn, &parent, &children, &count);
        if (children != nullptr)
            XFree(children);
        return ok != 0 && syncOk() ? parent : 0;
    }

    std::vector<XWindow> childrenOf(XWindow w) const {
        XWindow rootReturn = 0, parent = 0;
        XWindow* children = nullptr;
        unsigned int count = 0;
        clearError();
        std::vector<XWindow> out;
        if (XQueryTree(display, w, &rootReturn, &parent, &children, &count) != 0 && syncOk())
            out.assign(children, children + count);
        if (children != nullptr)
            XFree(children);
        return out;
    }

    // The application's window inside a child of the root: the child itself
    // when no window manager framed it, else the framed client below it.
    XWindow clientIn(XWindow w, int depth = 0) const {
        if (hasClass(w))
            return w;
        if (depth == 2)
            return 0;
        for (const XWindow child : childrenOf(w)) {
            if (const XWindow client = clientIn(child, depth + 1))
                return client;
        }
        return 0;
    }

    // The child of the root that holds w: w's frame, or w when unframed.
    XWindow topOf(XWindow w) const {
        while (w != 0) {
            const XWindow parent = parentOf(w);
            if (parent == root || parent == 0)
                return parent == root ? w : 0;
            w = parent;
        }
        return 0;
    }

    std::vector<XWindow> topLevels() const {
        std::vector<XWindow> out;
        if (managed()) {
            for (const unsigned long w : longs(root, clientListStacking, XA_WINDOW))
                out.push_back(static_cast<XWindow>(w));
            if (out.empty()) {
                for (const unsigned long w : longs(root, clientList, XA_WINDOW))
                    out.push_back(static_cast<XWindow>(w));
            }
        }
        if (out.empty()) {
            for (const XWindow child : childrenOf(root)) {
                if (const XWindow client = clientIn(child))
                    out.push_back(client);
            }
        }
        std::ranges::reverse(out);  // both lists run bottom to top
        return out;
    }

    XWindow foreground() const {
        if (managed()) {
            const auto active = longs(root, activeWindow, XA_WINDOW);
            if (!active.empty())
                return static_cast<XWindow>(active.front());
        }
        XWindow focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        if (focus == None || focus == PointerRoot || focus == root)
            return 0;
        const XWindow top = topOf(focus);
        return top == 0 ? 0 : clientIn(top);
    }

    void sendToManager(XWindow w, Atom type, long d0, long d1 = 0, long d2 = 0, long d3 = 0) const {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        event.xclient.data.l[0] = d0;
        event.xclient.data.l[1] = d1;
        event.xclient.data.l[2] = d2;
        event.xclient.data.l[3] = d3;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }

    // With a window manager the state is a request to it; without one the
    // property is the whole of it, so it is written directly.
    void setAbove(XWindow w, bool above, bool wm) const {
        if (wm) {
            sendToManager(w, wmState, above ? kStateAdd : kStateRemove,
                          static_cast<long>(stateAbove), 0, kSourcePager);
            return;
        }
        std::vector<unsigned long> states = longs(w, wmState, XA_ATOM);
        std::erase(states, stateAbove);
        if (above)
            states.push_back(stateAbove);
        std::vector<long> values(states.begin(), states.end());
        XChangeProperty(display, w, wmState, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values.data()),
                        static_cast<int>(values.size()));
    }

    bool activate(XWindow w, bool restoreAndAbove) const {
        XWindowAttributes a{};
        if (!alive(w, &a))
            return false;
        const bool wm = managed();
        clearError();
        if (restoreAndAbove) {
            if (a.map_state != IsViewable)
                XMapRaised(display, w);
            setAbove(w, true, wm);
        }
        if (wm)
            sendToManager(w, activeWindow, kSourcePager, CurrentTime);
        XRaiseWindow(display, w);
        if (!syncOk())
            return false;
        if (!wm) {
            if (!alive(w, &a) || a.map_state != IsViewable)
                return false;
            clearError();
            XSetInputFocus(display, w, RevertToParent, CurrentTime);
            return syncOk();
        }
        return true;
    }

    bool rootPoint(XWindow w, int x, int y, int& rx, int& ry) const {
        XWindow child = 0;
        clearError();
        const bool same = XTranslateCoordinates(display, w, root, x, y, &rx, &ry, &child) != 0;
        return same && syncOk();
    }

    void pointer(int& x, int& y) const {
        XWindow rootReturn = 0, child = 0;
        int wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(display, root, &rootReturn, &child, &x, &y, &wx, &wy, &mask);
    }

    XWindow topUnderPointer() const {
        XWindow rootReturn = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(display, root, &rootReturn, &child, &x, &y, &wx, &wy, &mask);
        return child;
    }

    void movePointer(int x, int y) const {
        XTestFakeMotionEvent(display, screen, x, y, CurrentTime);
        XSync(display, False);
    }

    void button(bool down) const {
        XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
        XSync(display, False);
    }

    // A window manager that grabs the pointer on a click (to raise or focus
    // the window) holds the release back until it lets go; the pointer goes
    // home only after that, or the release would arrive at home instead.
    void awaitPointerFree() const {
        for (int i = 0; i < kSettleSteps; ++i) {
            const int grabbed = XGrabPointer(display, root, False, 0, GrabModeAsync, GrabModeAsync,
                                             None, None, CurrentTime);
            if (grabbed == GrabSuccess) {
                XUngrabPointer(display, CurrentTime);
                XSync(display, False);
                return;
            }
            clock->sleepFor(kSettleStep);
        }
    }

    // Moves the pointer onto the point; true when the window itself is the
    // one showing there, so a click never lands on another program's window.
    bool pointAt(XWindow w, int x, int y) const {
        int rx = 0, ry = 0;
        if (!rootPoint(w, x, y, rx, ry))
            return false;
        movePointer(rx, ry);
        const XWindow top = topOf(w);
        return top != 0 && topUnderPointer() == top;
    }
};

X11Desktop::X11Desktop(const std::string& displayName, Clock* clock)
    : x_(std::make_unique<Connection>()) {
    Connection& c = *x_;
    c.clock = clock != nullptr ? clock : &c.systemClock;
    const char* name = displayName.empty() ? std::getenv("DISPLAY") : displayName.c_str();
    if (name == nullptr || *name == '\0') {
        c.why = "没有X显示（未设置DISPLAY）";
        return;
    }
    c.display = XOpenDisplay(name);
    if (c.display == nullptr) {
        c.why = std::string("无法连接X显示“") + name + "”";
        return;
    }
    watchErrors(c.display);
    int event = 0, error = 0, major = 0, minor = 0;
    if (XTestQueryExtension(c.display, &event, &error, &major, &minor) == 0) {
        c.why = std::string("X显示“") + name + "”不支持XTest扩展";
        return;
    }
    c.screen = DefaultScreen(c.display);
    c.root = RootWindow(c.display, c.screen);
    const auto atom = [&](const char* atomName) { return XInternAtom(c.display, atomName, False); };
    c.clientListStacking = atom("_NET_CLIENT_LIST_STACKING");
    c.clientList = atom("_NET_CLIENT_LIST");
    c.activeWindow = atom("_NET_ACTIVE_WINDOW");
    c.wmName = atom("_NET_WM_NAME");
    c.utf8 = atom("UTF8_STRING");
    c.wmState = atom("_NET_WM_STATE");
    c.stateAbove = atom("_NET_WM_STATE_ABOVE");
    c.supportingCheck = atom("_NET_SUPPORTING_WM_CHECK");
}

X11Desktop::~X11Desktop() = default;

bool X11Desktop::available() const {
    return x_->why.empty();
}

std::string X11Desktop::whyUnavailable() const {
    return x_->why;
}

WindowHandle X11Desktop::findWindow(std::string_view windowClass, std::string_view title) const {
    if (!available())
        return 0;
    std::lock_guard lock(x_->mutex);
    for (const XWindow w : x_->topLevels()) {
        if (x_->className(w) == windowClass && x_->title(w) == title)
            return w;
    }
    return 0;
}

std::vector<WindowHandle> X11Desktop::windowsOfClass(std::string_view windowClass,
                                                     ClassMatch match) const {
    std::vector<WindowHandle> out;
    if (!available())
        return out;
    std::lock_guard lock(x_->mutex);
    for (const XWindow w : x_->topLevels()) {
        if (sameClass(x_->className(w), windowClass, match))
            out.push_back(w);
    }
    return out;
}

bool X11Desktop::isWindow(WindowHandle window) const {
    if (!available() || window > 0xFFFFFFFFu)
        return false;
    std::lock_guard lock(x_->mutex);
    return x_->alive(static_cast<XWindow>(window));
}

std::string X11Desktop::windowTitle(WindowHandle window) const {
    if (!isWindow(window))
        return {};
    std::lock_guard lock(x_->mutex);
    return x_->title(static_cast<XWindow>(window));
}

std::string X11Desktop::windowClass(WindowHandle window) const {
    if (!isWindow(window))
        return {};
    std::lock_guard lock(x_->mutex);
    return x_->className(static_cast<XWindow>(window));
}

WindowHandle X11Desktop::foregroundWindow() const {
    if (!available())
        return 0;
    std::lock_guard lock(x_->mutex);
    return x_->foreground();
}

// A window manager carries out activation on its own time: wait a moment for
// the window to become the active one.
bool X11Desktop::activateAndWait(WindowHandle window, bool topmost) {
    if (!isWindow(window))
        return false;
    {
        std::lock_guard lock(x_->mutex);
        if (!x_->activate(static_cast<XWindow>(window), topmost))
            return false;
    }
    for (int i = 0; i < kSettleSteps; ++i) {
        if (foregroundWindow() == window)
            return true;
        x_->clock->sleepFor(kSettleStep);
    }
    return foregroundWindow() == window;
}

bool X11Desktop::raiseWindow(WindowHandle window) {
    return activateAndWait(window, true);
}

bool X11Desktop::bringToForeground(WindowHandle window) {
    return activateAndWait(window, false);
}

bool X11Desktop::removeTopmost(WindowHandle window) {
    if (!isWindow(window))
        return false;
    std::lock_guard lock(x_->mutex);
    const bool wm = x_->managed();
    x_->clearError();
    x_->setAbove(static_cast<XWindow>(window), false, wm);
    return x_->syncOk();
}

// Without a window manager nobody keeps icons: the window is only hidden, and
// raising maps it again.
bool X11Desktop::minimiseWindow(WindowHandle window) {
    if (!isWindow(window))
        return false;
    std::lock_guard lock(x_->mutex);
    const auto w = static_cast<XWindow>(window);
    const bool wm = x_->managed();
    x_->clearError();
    if (wm)
        XIconifyWindow(x_->display, w, x_->screen);
    else
        XUnmapWindow(x_->display, w);
    return x_->syncOk();
}

bool X11Desktop::postClick(WindowHandle window, int x, int y, ClickKind kind) {
    const ClickPoint at = packedClickPoint(x, y);
    return click(window, at.x, at.y, kind);
}

// The real pointer takes the point as it is: only posted clicks are packed.
bool X11Desktop::mouseClick(WindowHandle window, int x, int y) {
    return click(window, x, y, ClickKind::Click);
}

bool X11Desktop::click(WindowHandle window, int x, int y, ClickKind kind) {
    if (!available())
        return false;
    const bool exists = isWindow(window);
    std::lock_guard lock(x_->mutex);
    Connection& c = *x_;
    const auto w = static_cast<XWindow>(window);
    if (kind == ClickKind::Release) {
        // A held button is always let go, even when its window vanished.
        if (!c.buttonDown)
            return exists;
        int rx = 0, ry = 0;
        if (exists && c.rootPoint(w, x, y, rx, ry))
            c.movePointer(rx, ry);
        c.button(false);
        c.buttonDown = false;
        c.awaitPointerFree();
        c.movePointer(c.homeX, c.homeY);
        return exists;
    }
    if (!exists)
        return false;
    if (c.buttonDown) {
        c.button(false);
        c.buttonDown = false;
    } else {
        c.pointer(c.homeX, c.homeY);
    }
    if (!c.pointAt(w, x, y)) {
        c.movePointer(c.homeX, c.homeY);
        return false;
    }
    c.button(true);
    if (kind == ClickKind::Press) {
        c.buttonDown = true;
        return true;
    }
    c.button(false);
    c.awaitPointerFree();
    c.movePointer(c.homeX, c.homeY);
    return true;
}

bool X11Desktop::pressKeys(KeyChord keys) {
    if (!available())
        return false;
    KeySym modifier = XK_Control_L;
    KeySym key = XK_v;
    switch (keys) {
        case KeyChord::CtrlV:
            break;
        case KeyChord::Enter:
            modifier = NoSymbol;
            key = XK_Return;
            break;
        case KeyChord::CtrlEnter:
            key = XK_Return;
            break;
        case KeyChord::AltC:
            modifier = XK_Alt_L;
            key = XK_c;
            break;
        case KeyChord::CtrlA:
            key = XK_a;
            break;
    }
    std::lock_guard lock(x_->mutex);
    Display* d = x_->display;
    const KeyCode modCode = modifier == NoSymbol ? 0 : XKeysymToKeycode(d, modifier);
    const KeyCode keyCode = XKeysymToKeycode(d, key);
    if (keyCode == 0 || (modifier != NoSymbol && modCode == 0))
        return false;
    if (modCode != 0)
        XTestFakeKeyEvent(d, modCode, True, CurrentTime);
    XTestFakeKeyEvent(d, keyCode, True, CurrentTime);
    XTestFakeKeyEvent(d, keyCode, False, CurrentTime);
    if (modCode != 0)
        XTestFakeKeyEvent(d, modCode, False, CurrentTime);
    XSync(d, False);
    return true;
}

}  // namespace velmora::platform
