#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <array>
#include <cstdlib>

#include "velmora/platform/desktop_backends.h"

namespace velmora::platform {
namespace {

constexpr std::uint32_t kKeySymF11 = 0xffc8;
constexpr std::uint32_t kKeySymF12 = 0xffc9;

// Caps Lock and Num Lock (Mod2 on every usual layout) must not stop the key:
// each grab is made once per combination of them.
constexpr std::array<std::uint16_t, 4> kLockVariants = {
    0,
    XCB_MOD_MASK_LOCK,
    XCB_MOD_MASK_2,
    XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2,
};
constexpr std::uint16_t kRelevantMods = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 |
                                        XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;

xcb_keycode_t keycodeOf(xcb_connection_t* conn, std::uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(conn);
    const int first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, static_cast<std::uint8_t>(count)),
        nullptr);
    if (reply == nullptr)
        return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int perCode = reply->keysyms_per_keycode;
    xcb_keycode_t found = 0;
    for (int code = 0; code < count && found == 0; ++code) {
        for (int i = 0; i < perCode; ++i) {
            if (syms[code * perCode + i] == keysym) {
                found = static_cast<xcb_keycode_t>(first + code);
                break;
            }
        }
    }
    std::free(reply);
    return found;
}

}  // namespace

struct X11HotKeys::Grabs final : QAbstractNativeEventFilter {
    struct Entry {
        xcb_keycode_t code;
        std::function<void()> handler;
    };
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    std::vector<Entry> entries;
    bool filtering = false;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
            return false;
        const auto* press = static_cast<const xcb_key_press_event_t*>(message);
        if ((press->state & kRelevantMods) != XCB_MOD_MASK_1)
            return false;
        for (const Entry& e : entries) {
            if (e.code == press->detail) {
                e.handler();
                return true;
            }
        }
        return false;
    }

    void ungrab(xcb_keycode_t code) const {
        for (std::uint16_t lock : kLockVariants)
            xcb_ungrab_key(conn, code, root, XCB_MOD_MASK_1 | lock);
        xcb_flush(conn);
    }

    ~Grabs() override {
        if (conn != nullptr) {
            for (const Entry& e : entries)
                ungrab(e.code);
        }
        if (filtering && QCoreApplication::instance() != nullptr)
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }
};

X11HotKeys::X11HotKeys() : grabs_(std::make_unique<Grabs>()) {}
X11HotKeys::~X11HotKeys() = default;

bool X11HotKeys::registerKey(HotKey key, std::function<void()> handler, std::string& why) {
    auto* x11 = qGuiApp == nullptr ? nullptr
                                   : qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || QGuiApplication::platformName() != "xcb" ||
        x11->connection() == nullptr) {
        why = "当前显示环境不支持全局快捷键";
        return false;
    }
    Grabs& g = *grabs_;
    g.conn = x11->connection();
    g.root = xcb_setup_roots_iterator(xcb_get_setup(g.conn)).data->root;

    const xcb_keycode_t code = keycodeOf(g.conn, key == HotKey::AltF11 ? kKeySymF11 : kKeySymF12);
    if (code == 0) {
        why = "键盘上没有这个键";
        return false;
    }
    for (std::size_t i = 0; i < kLockVariants.size(); ++i) {
        xcb_generic_error_t* error = xcb_request_check(
            g.conn, xcb_grab_key_checked(g.conn, 1, g.root, XCB_MOD_MASK_1 | kLockVariants[i], code,
                                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (error != nullptr) {
            std::free(error);
            g.ungrab(code);
            why = "已被其他程序占用";
            return false;
        }
    }
    std::erase_if(g.entries, [code](const Grabs::Entry& e) { return e.code == code; });
    g.entries.push_back({code, std::move(handler)});
    if (!g.filtering) {
        qGuiApp->installNativeEventFilter(&g);
        g.filtering = true;
    }
    return true;
}

}  // namespace velmora::platform
