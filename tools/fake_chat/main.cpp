// fake_chat: a stand-in for the desktop WeChat and QQ clients, for end-to-end
// runs of the deliveries on an X server (Xvfb in the tests, or a demo desktop).
//
//   fake_chat --transcript FILE [--wechat] [--chat NAME]... [--qq TITLE]...
//             [--qq-ctrl-enter]
//
// --wechat opens WeChat's main window (class WeChatMainWndForPC, "微信"): Ctrl+V
// there fills the search box, and dragging the first hit (a press at the
// first chat entry, released left of the window) opens the searched chat as a
// window of its own. --chat opens a chat window (class ChatWnd) and --qq a
// QQ group window (class TXGuiFoundation); when a QQ window of that title is
// already open on the display, it is activated instead, as QQ does when a
// group shortcut runs again. Every window pastes text and pictures from the
// clipboard into its input, sends it on Enter (QQ: on Ctrl+Enter with
// --qq-ctrl-enter, where Enter only breaks the line) and closes on Alt+C.
//
// Each line of the transcript is one event, fields separated by a tab:
//   opened <title> | closed <title> | message <title> <content>
// Pictures show in the content as "[图片 WIDTHxHEIGHT HASH]" (chat_transcript.h); CR, LF and
// backslash are written as \r, \n and \\.
//
// Each window also draws what it holds, as the clients do: a chat its name on
// top, the last messages it received (text and pictures scaled to fit, newest
// at the bottom) and the input; WeChat's main window its search box and chat
// list. Text goes through Xft, as the core fonts have no Chinese.

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velmora/tools/chat_transcript.h"

// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/Xft/Xft.h>
// clang-format on

namespace {

enum class Kind { WeChatMain, Chat, QQ };

// A piece of a message as it shows: text, or a picture already scaled to fit.
struct Part {
    std::string text;
    QImage picture;  // null for text
};

struct Message {
    std::vector<Part> parts;
};

// What a window shows stays bounded however long the demo runs.
constexpr std::size_t kKeptMessages = 50;
constexpr std::size_t kShownTextBytes = 2000;
constexpr int kPictureMaxWidth = 320, kPictureMaxHeight = 240;

struct ChatWindow {
    Kind kind = Kind::Chat;
    std::string title;
    std::string input;
    std::string search;  // the main window's search box
    bool pressedOnHit = false;
    bool draggedOut = false;       // the pointer left the window with the hit held
    std::vector<Part> inputParts;  // the input as it shows
    std::deque<Message> messages;
    int width = 0, height = 0;
    XftDraw* draw = nullptr;
};

struct App {
    Display* x = nullptr;
    std::FILE* transcript = nullptr;
    bool qqCtrlEnter = false;
    std::map<Window, ChatWindow> windows;
    std::vector<std::string> chatNames;  // the main window's chat list
    XftFont* font = nullptr;
    XftFont* bold = nullptr;
    XftColor ink{}, dim{}, white{};
    unsigned long paper = 0, header = 0, bubble = 0, inputBox = 0, picturePlace = 0;
    Atom clipboard = 0, targets = 0, utf8 = 0, png = 0, incr = 0, property = 0, netWmName = 0,
         netActive = 0, netClientList = 0;
};

constexpr int kFirstHitX = 135, kFirstHitY = 94;

unsigned long pixelOf(App& app, const char* name) {
    XColor color{}, exact{};
    const Colormap map = DefaultColormap(app.x, DefaultScreen(app.x));
    if (XAllocNamedColor(app.x, map, name, &color, &exact) == 0)
        return WhitePixel(app.x, DefaultScreen(app.x));
    return color.pixel;
}

void loadLook(App& app) {
    const int screen = DefaultScreen(app.x);
    app.font = XftFontOpenName(app.x, screen, "Noto Sans CJK SC,sans-serif:pixelsize=14");
    app.bold = XftFontOpenName(app.x, screen, "Noto Sans CJK SC,sans-serif:pixelsize=16:bold");
    Visual* visual = DefaultVisual(app.x, screen);
    const Colormap map = DefaultColormap(app.x, screen);
    XftColorAllocName(app.x, visual, map, "#1a1a1a", &app.ink);
    XftColorAllocName(app.x, visual, map, "#888888", &app.dim);
    XftColorAllocName(app.x, visual, map, "#ffffff", &app.white);
    app.paper = pixelOf(app, "#f5f5f5");
    app.header = pixelOf(app, "#e9e9e9");
    app.bubble = pixelOf(app, "#95ec69");
    app.inputBox = pixelOf(app, "#ffffff");
    app.picturePlace = pixelOf(app, "#c8c8c8");
}

int textWidth(App& app, XftFont* font, const std::string& text) {
    XGlyphInfo extents{};
    XftTextExtentsUtf8(app.x, font, reinterpret_cast<const FcChar8*>(text.data()),
                       static_cast<int>(text.size()), &extents);
    return extents.xOff;
}

// Text broken into lines no wider than the width, at line breaks and, inside
// a line, between characters (Chinese has no spaces to break at).
std::vector<std::string> wrap(App& app, const std::string& text, int width) {
    std::vector<std::string> lines;
    std::string line;
    int lineWidth = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\n') {
            lines.push_back(line);
            line.clear();
            lineWidth = 0;
            ++i;
            continue;
        }
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80    ? std::size_t{1}
                             : lead >= 0xf0 ? std::size_t{4}
                             : lead >= 0xe0 ? std::size_t{3}
                                            : std::size_t{2};
        length = std::min(length, text.size() - i);
        const std::string glyph = text.substr(i, length);
        const int glyphWidth = textWidth(app, app.font, glyph);
        if (lineWidth + glyphWidth > width && !line.empty()) {
            lines.push_back(line);
            line.clear();
            lineWidth = 0;
        }
        if (glyph != "\r") {
            line += glyph;
            lineWidth += glyphWidth;
        }
        i += length;
    }
    if (!line.empty() || lines.empty())
        lines.push_back(line);
    return lines;
}

void drawText(App&, ChatWindow& chat, XftFont* font, XftColor& color, int x, int baseline,
              const std::string& text) {
    XftDrawStringUtf8(chat.draw, &color, font, x, baseline,
                      reinterpret_cast<const FcChar8*>(text.data()), static_cast<int>(text.size()));
}

// A picture onto the window; on a display that is not 24-bit true colour a
// grey box of its size stands in.
void drawPicture(App& app, Window w, GC gc, const QImage& picture, int x, int y) {
    const int screen = DefaultScreen(app.x);
    Visual* visual = DefaultVisual(app.x, screen);
    const int depth = DefaultDepth(app.x, screen);
    if ((depth != 24 && depth != 32) || visual->red_mask != 0xff0000 || visual->blue_mask != 0xff) {
        XSetForeground(app.x, gc, app.picturePlace);
        XFillRectangle(app.x, w, gc, x, y, static_cast<unsigned>(picture.width()),
                       static_cast<unsigned>(picture.height()));
        return;
    }
    QImage pixels = picture.convertToFormat(QImage::Format_RGB32);
    XImage* image = XCreateImage(
        app.x, visual, static_cast<unsigned>(depth), ZPixmap, 0,
        reinterpret_cast<char*>(pixels.bits()), static_cast<unsigned>(pixels.width()),
        static_cast<unsigned>(pixels.height()), 32, static_cast<int>(pixels.bytesPerLine()));
    if (image == nullptr)
        return;
    XPutImage(app.x, w, gc, image, 0, 0, x, y, static_cast<unsigned>(pixels.width()),
              static_cast<unsigned>(pixels.height()));
    image->data = nullptr;  // the pixels are the QImage's
    XDestroyImage(image);
}

constexpr int kHeaderHeight = 44, kInputHeight = 90, kPad = 10, kLine = 20;

// The height a message takes at the width, its lines laid out in `out`.
int layoutMessage(App& app, const std::vector<Part>& parts, int width,
                  std::vector<std::pair<std::string, const QImage*>>& out) {
    int height = 0;
    for (const Part& part : parts) {
        if (!part.picture.isNull()) {
            out.emplace_back(std::string(), &part.picture);
            height += part.picture.height() + 4;
            continue;
        }
        for (std::string& line : wrap(app, part.text, width)) {
            out.emplace_back(std::move(line), nullptr);
            height += kLine;
        }
    }
    return height;
}

void drawLines(App& app, Window w, GC gc, ChatWindow& chat,
               const std::vector<std::pair<std::string, const QImage*>>& lines, int x, int y) {
    for (const auto& [text, picture] : lines) {
        if (picture != nullptr) {
            drawPicture(app, w, gc, *picture, x, y + 2);
            y += picture->height() + 4;
        } else {
            drawText(app, chat, app.font, app.ink, x, y + 15, text);
            y += kLine;
        }
    }
}

void drawMainWindow(App& app, Window w, GC gc, ChatWindow& main) {
    XSetForeground(app.x, gc, app.header);
    XFillRectangle(app.x, w, gc, 0, 0, static_cast<unsigned>(main.width), 54);
    XSetForeground(app.x, gc, app.inputBox);
    XFillRectangle(app.x, w, gc, kPad, 12,
                   static_cast<unsigned>(std::max(main.width - 2 * kPad, 1)), 30);
    if (main.search.empty())
        drawText(app, main, app.font, app.dim, kPad + 8, 32, "搜索");
    else
        drawText(app, main, app.font, app.ink, kPad + 8, 32, main.search);
    // Searching shows the hits in place of the list, the first where a drag
    // tears it out (kFirstHitX, kFirstHitY).
    std::vector<std::string> rows = app.chatNames;
    if (!main.search.empty())
        rows = {main.search};
    int y = 74;
    for (const std::string& name : rows) {
        if (y > main.height)
            break;
        XSetForeground(app.x, gc, app.picturePlace);
        XFillRectangle(app.x, w, gc, kPad + 4, y, 36, 36);
        drawText(app, main, app.bold, app.ink, kPad + 52, y + 24, name);
        y += 50;
    }
}

void redraw(App& app, Window w) {
    const auto it = app.windows.find(w);
    if (it == app.windows.end() || it->second.draw == nullptr || app.font == nullptr ||
        app.bold == nullptr)
        return;
    ChatWindow& chat = it->second;
    GC gc = XCreateGC(app.x, w, 0, nullptr);
    XSetForeground(app.x, gc, app.paper);
    XFillRectangle(app.x, w, gc, 0, 0, static_cast<unsigned>(chat.width),
                   static_cast<unsigned>(chat.height));
    if (chat.kind == Kind::WeChatMain) {
        drawMainWindow(app, w, gc, chat);
        XFreeGC(app.x, gc);
        XFlush(app.x);
        return;
    }
    const int textWidthMax = std::max(chat.width - 8 * kPad, 80);
    // The input at the bottom, then the messages upwards from above it, the
    // newest lowest, until the header is reached.
    const int inputTop = chat.height - kInputHeight;
    XSetForeground(app.x, gc, app.inputBox);
    XFillRectangle(app.x, w, gc, 0, inputTop, static_cast<unsigned>(chat.width), kInputHeight);
    std::vector<std::pair<std::string, const QImage*>> inputLines;
    layoutMessage(app, chat.inputParts, textWidthMax, inputLines);
    drawLines(app, w, gc, chat, inputLines, kPad, inputTop + 6);
    int bottom = inputTop - kPad;
    for (auto m = chat.messages.rbegin(); m != chat.messages.rend() && bottom > kHeaderHeight;
         ++m) {
        std::vector<std::pair<std::string, const QImage*>> lines;
        const int height = layoutMessage(app, m->parts, textWidthMax, lines);
        const int top = bottom - height - 2 * 6;
        XSetForeground(app.x, gc, app.bubble);
        XFillRectangle(app.x, w, gc, 3 * kPad, top, static_cast<unsigned>(textWidthMax + 2 * 8),
                       static_cast<unsigned>(height + 2 * 6));
        drawLines(app, w, gc, chat, lines, 3 * kPad + 8, top + 6);
        bottom = top - kPad;
    }
    // The header last, over a message cut at the top.
    XSetForeground(app.x, gc, app.header);
    XFillRectangle(app.x, w, gc, 0, 0, static_cast<unsigned>(chat.width), kHeaderHeight);
    drawText(app, chat, app.bold, app.ink, kPad + 6, 29, chat.title);
    XFreeGC(app.x, gc);
    XFlush(app.x);
}

// Text added to the input as it shows, run together with the text before it.
void showInInput(ChatWindow& chat, const std::string& text) {
    if (chat.inputParts.empty() || !chat.inputParts.back().picture.isNull())
        chat.inputParts.push_back(Part{});
    std::string& shown = chat.inputParts.back().text;
    if (shown.size() < kShownTextBytes)
        shown += text.substr(0, kShownTextBytes - shown.size());
}

void record(App& app, const std::string& line) {
    std::fputs((line + "\n").c_str(), app.transcript);
    std::fflush(app.transcript);
}

std::string readProperty(Display* x, Window w, Atom name, Atom* typeOut = nullptr) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(x, w, name, 0, 1 << 24, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        // Xlib hands 32-bit items over as longs.
        const unsigned long item =
            format == 32 ? sizeof(long) : static_cast<unsigned long>(format / 8);
        out.assign(reinterpret_cast<char*>(data), count * item);
    }
    if (data != nullptr)
        XFree(data);
    if (typeOut != nullptr)
        *typeOut = type;
    return out;
}

// Waits for an event of the type on the window, up to the timeout.
bool awaitEvent(Display* x, Window w, int type, XEvent& event, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (XCheckTypedWindowEvent(x, w, type, &event))
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return false;
        pollfd p{ConnectionNumber(x), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left < 50 ? left : 50));
        XSync(x, False);
    }
}

// The clipboard in one format; nothing when its owner has none.
std::optional<std::string> readClipboard(App& app, Window w, Atom target) {
    XDeleteProperty(app.x, w, app.property);
    XConvertSelection(app.x, app.clipboard, target, app.property, w, CurrentTime);
    XEvent event{};
    if (!awaitEvent(app.x, w, SelectionNotify, event, 3000) || event.xselection.property == None)
        return std::nullopt;
    Atom type = 0;
    std::string data = readProperty(app.x, w, app.property, &type);
    XDeleteProperty(app.x, w, app.property);
    if (type != app.incr)
        return data;
    // Large data comes in pieces, each announced by a new value of the property.
    data.clear();
    while (true) {
        if (!awaitEvent(app.x, w, PropertyNotify, event, 3000))
            return std::nullopt;
        if (event.xproperty.atom != app.property || event.xproperty.state != PropertyNewValue)
            continue;
        const std::string piece = readProperty(app.x, w, app.property);
        XDeleteProperty(app.x, w, app.property);
        if (piece.empty())
            return data;
        data += piece;
    }
}

// The formats the clipboard's owner offers.
std::vector<Atom> offeredFormats(App& app, Window w) {
    std::vector<Atom> out;
    const auto list = readClipboard(app, w, app.targets);
    for (std::size_t i = 0; list && i + sizeof(long) <= list->size(); i += sizeof(long)) {
        long atom = 0;
        std::memcpy(&atom, list->data() + i, sizeof(long));
        out.push_back(static_cast<Atom>(atom));
    }
    return out;
}

void paste(App& app, Window w, ChatWindow& chat) {
    const std::vector<Atom> formats = offeredFormats(app, w);
    const auto offers = [&](Atom a) {
        return std::find(formats.begin(), formats.end(), a) != formats.end();
    };
    if (chat.kind != Kind::WeChatMain && offers(app.png)) {
        if (const auto picture = readClipboard(app, w, app.png)) {
            chat.input += velmora::tools::pictureMark(*picture);
            const QImage image = QImage::fromData(
                QByteArray(picture->data(), static_cast<qsizetype>(picture->size())));
            if (image.isNull())
                showInInput(chat, "[图片]");
            else
                chat.inputParts.push_back(
                    Part{{},
                         image.width() > kPictureMaxWidth || image.height() > kPictureMaxHeight
                             ? image.scaled(kPictureMaxWidth, kPictureMaxHeight,
                                            Qt::KeepAspectRatio, Qt::SmoothTransformation)
                             : image});
        }
        return;
    }
    if (!offers(app.utf8))
        return;
    if (const auto text = readClipboard(app, w, app.utf8)) {
        if (chat.kind == Kind::WeChatMain) {
            chat.search = *text;
        } else {
            chat.input += *text;
            showInInput(chat, *text);
        }
    }
}

void setTitle(App& app, Window w, const std::string& title) {
    XChangeProperty(app.x, w, app.netWmName, app.utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XStoreName(app.x, w, title.c_str());
}

Window openWindow(App& app, Kind kind, const std::string& title) {
    const int width = kind == Kind::WeChatMain ? 400 : 640;
    const int height = kind == Kind::WeChatMain ? 600 : 700;
    // The main window stands well right of the screen's edge, so that a
    // release left of it is still left of it on the screen.
    const int left =
        kind == Kind::WeChatMain ? 500 : 40 + 20 * static_cast<int>(app.windows.size());
    const int top = 40;
    const Window w = XCreateSimpleWindow(app.x, DefaultRootWindow(app.x), left, top, width, height,
                                         1, BlackPixel(app.x, 0), WhitePixel(app.x, 0));
    XSizeHints size{};
    size.flags = USPosition | USSize;
    size.x = left;
    size.y = top;
    size.width = width;
    size.height = height;
    XSetWMNormalHints(app.x, w, &size);
    const char* windowClass = kind == Kind::WeChatMain ? "WeChatMainWndForPC"
                              : kind == Kind::Chat     ? "ChatWnd"
                                                       : "TXGuiFoundation";
    XClassHint hint{const_cast<char*>("fake_chat"), const_cast<char*>(windowClass)};
    XSetClassHint(app.x, w, &hint);
    XWMHints wmHints{};
    wmHints.flags = InputHint;
    wmHints.input = True;
    XSetWMHints(app.x, w, &wmHints);
    setTitle(app, w, title);
    XSelectInput(app.x, w,
                 KeyPressMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask |
                     LeaveWindowMask | PropertyChangeMask | StructureNotifyMask | ExposureMask);
    XMapRaised(app.x, w);
    // A new window takes the focus, as the clients' windows do, once it shows.
    XEvent mapped{};
    if (awaitEvent(app.x, w, MapNotify, mapped, 3000))
        XSetInputFocus(app.x, w, RevertToParent, CurrentTime);
    XSync(app.x, False);
    ChatWindow chat;
    chat.kind = kind;
    chat.title = title;
    chat.width = width;
    chat.height = height;
    chat.draw = XftDrawCreate(app.x, w, DefaultVisual(app.x, DefaultScreen(app.x)),
                              DefaultColormap(app.x, DefaultScreen(app.x)));
    app.windows[w] = std::move(chat);
    redraw(app, w);
    record(app, "opened\t" + title);
    return w;
}

// A QQ window of that title already on the display (this or another run).
Window findQQWindow(App& app, const std::string& title) {
    std::vector<Window> all;
    Atom type = 0;
    const std::string list =
        readProperty(app.x, DefaultRootWindow(app.x), app.netClientList, &type);
    if (type == XA_WINDOW) {
        for (std::size_t i = 0; i + sizeof(long) <= list.size(); i += sizeof(long)) {
            long id = 0;
            std::memcpy(&id, list.data() + i, sizeof(long));
            all.push_back(static_cast<Window>(id));
        }
    } else {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(app.x, DefaultRootWindow(app.x), &root, &parent, &children, &count)) {
            all.assign(children, children + count);
            XFree(children);
        }
    }
    for (const Window w : all) {
        XClassHint hint{};
        if (!XGetClassHint(app.x, w, &hint))
            continue;
        const bool qq =
            hint.res_class != nullptr && std::strcmp(hint.res_class, "TXGuiFoundation") == 0;
        XFree(hint.res_name);
        XFree(hint.res_class);
        if (qq && readProperty(app.x, w, app.netWmName) == title)
            return w;
    }
    return 0;
}

void activate(App& app, Window w) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = app.netActive;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // as a pager: focus-stealing prevention lets it through
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(app.x, DefaultRootWindow(app.x), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XRaiseWindow(app.x, w);
    XSetInputFocus(app.x, w, RevertToParent, CurrentTime);
    XSync(app.x, False);
}

void send(App& app, ChatWindow& chat) {
    if (chat.input.empty())
        return;  // an empty input box sends nothing
    record(app, "message\t" + chat.title + "\t" + velmora::tools::transcriptEscape(chat.input));
    chat.input.clear();
    chat.messages.push_back(Message{std::move(chat.inputParts)});
    chat.inputParts.clear();
    while (chat.messages.size() > kKeptMessages)
        chat.messages.pop_front();
}

void forget(App& app, Window w) {
    const auto it = app.windows.find(w);
    if (it == app.windows.end())
        return;
    if (it->second.draw != nullptr)
        XftDrawDestroy(it->second.draw);
    app.windows.erase(it);
}

void onKey(App& app, Window w, const XKeyEvent& key) {
    const auto it = app.windows.find(w);
    if (it == app.windows.end())
        return;
    ChatWindow& chat = it->second;
    XKeyEvent copy = key;
    const KeySym sym = XLookupKeysym(&copy, 0);
    const bool ctrl = (key.state & ControlMask) != 0;
    const bool alt = (key.state & Mod1Mask) != 0;
    if (ctrl && sym == XK_v) {
        paste(app, w, chat);
        redraw(app, w);
    } else if (alt && sym == XK_c) {
        record(app, "closed\t" + chat.title);
        forget(app, w);
        XDestroyWindow(app.x, w);
        XSync(app.x, False);
    } else if (sym == XK_Return || sym == XK_KP_Enter) {
        if (chat.kind == Kind::WeChatMain)
            return;
        const bool sendKey = chat.kind == Kind::QQ && app.qqCtrlEnter ? ctrl : !ctrl;
        if (sendKey) {
            send(app, chat);
        } else {
            chat.input += "\n";
            showInInput(chat, "\n");
        }
        redraw(app, w);
    }
}

void onButton(App& app, Window w, const XButtonEvent& button, bool press) {
    const auto it = app.windows.find(w);
    if (it == app.windows.end() || it->second.kind != Kind::WeChatMain || button.button != 1)
        return;
    ChatWindow& main = it->second;
    if (press) {
        const bool onHit = button.x >= kFirstHitX - 60 && button.x <= kFirstHitX + 60 &&
                           button.y >= kFirstHitY - 20 && button.y <= kFirstHitY + 20;
        main.pressedOnHit = onHit && !main.search.empty();
        main.draggedOut = false;
        return;
    }
    // Released outside the main window, or dragged out of it on the way:
    // the chat is torn out into a window of its own.
    if (main.pressedOnHit && (main.draggedOut || button.x < 0 || button.y < 0))
        openWindow(app, Kind::Chat, main.search);
    main.pressedOnHit = false;
    main.draggedOut = false;
}

void onMotion(App& app, Window w, int x, int y) {
    const auto it = app.windows.find(w);
    if (it != app.windows.end() && it->second.pressedOnHit && (x < 0 || y < 0))
        it->second.draggedOut = true;
}

}  // namespace

int main(int argc, char** argv) {
    App app;
    std::string transcriptPath;
    bool wechat = false;
    std::vector<std::string> chats, qqs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--transcript" && hasValue)
            transcriptPath = argv[++i];
        else if (arg == "--wechat")
            wechat = true;
        else if (arg == "--chat" && hasValue)
            chats.emplace_back(argv[++i]);
        else if (arg == "--qq" && hasValue)
            qqs.emplace_back(argv[++i]);
        else if (arg == "--qq-ctrl-enter")
            app.qqCtrlEnter = true;
        else {
            std::fprintf(stderr, "fake_chat: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (transcriptPath.empty()) {
        std::fprintf(stderr, "fake_chat: --transcript FILE is required\n");
        return 2;
    }
    app.x = XOpenDisplay(nullptr);
    // Windows come and go under us (a chat closed, a window of another run);
    // a failed request is no reason to end.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (app.x == nullptr) {
        std::fprintf(stderr, "fake_chat: no X display\n");
        return 1;
    }
    app.transcript = std::fopen(transcriptPath.c_str(), "a");
    if (app.transcript == nullptr) {
        std::fprintf(stderr, "fake_chat: cannot write %s\n", transcriptPath.c_str());
        return 1;
    }
    app.clipboard = XInternAtom(app.x, "CLIPBOARD", False);
    app.targets = XInternAtom(app.x, "TARGETS", False);
    app.utf8 = XInternAtom(app.x, "UTF8_STRING", False);
    app.png = XInternAtom(app.x, "image/png", False);
    app.incr = XInternAtom(app.x, "INCR", False);
    app.property = XInternAtom(app.x, "FAKE_CHAT_PASTE", False);
    app.netWmName = XInternAtom(app.x, "_NET_WM_NAME", False);
    app.netActive = XInternAtom(app.x, "_NET_ACTIVE_WINDOW", False);
    app.netClientList = XInternAtom(app.x, "_NET_CLIENT_LIST", False);
    loadLook(app);
    app.chatNames = chats;

    for (const std::string& title : qqs) {
        if (const Window existing = findQQWindow(app, title)) {
            activate(app, existing);
            continue;
        }
        openWindow(app, Kind::QQ, title);
    }
    for (const std::string& name : chats)
        openWindow(app, Kind::Chat, name);
    if (wechat)
        openWindow(app, Kind::WeChatMain, "微信");

    while (!app.windows.empty()) {
        while (XPending(app.x) > 0) {
            XEvent event{};
            XNextEvent(app.x, &event);
            if (event.type == KeyPress)
                onKey(app, event.xkey.window, event.xkey);
            else if (event.type == ButtonPress || event.type == ButtonRelease)
                onButton(app, event.xbutton.window, event.xbutton, event.type == ButtonPress);
            else if (event.type == MotionNotify)
                onMotion(app, event.xmotion.window, event.xmotion.x, event.xmotion.y);
            else if (event.type == LeaveNotify)
                onMotion(app, event.xcrossing.window, event.xcrossing.x, event.xcrossing.y);
            else if (event.type == DestroyNotify)
                forget(app, event.xdestroywindow.window);
            else if (event.type == Expose && event.xexpose.count == 0)
                redraw(app, event.xexpose.window);
            else if (event.type == ConfigureNotify) {
                const auto it = app.windows.find(event.xconfigure.window);
                if (it != app.windows.end() && (it->second.width != event.xconfigure.width ||
                                                it->second.height != event.xconfigure.height)) {
                    it->second.width = event.xconfigure.width;
                    it->second.height = event.xconfigure.height;
                    redraw(app, event.xconfigure.window);
                }
            }
        }
        pollfd p{ConnectionNumber(app.x), POLLIN, 0};
        poll(&p, 1, 200);
    }
    std::fclose(app.transcript);
    XCloseDisplay(app.x);
    return 0;
}
