#pragma once

// The desktop's windows, mouse and keyboard. The chat clients have no
// programming interface, so deliveries drive their windows: find them, bring
// them to the front, click into them and type. Every call is safe from any
// thread; errors come back as false, 0 or empty text.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/platform/clipboard.h"

namespace velmora::platform {

// A top-level window; 0 names none. Group lists keep it as decimal text.
using WindowHandle = std::uint64_t;

// "1234567"; empty text for 0.
std::string handleToText(WindowHandle handle);
// 0 unless the text is a plain decimal number that fits.
WindowHandle handleFromText(std::string_view text);

// A point in a window's client area.
struct ClickPoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const ClickPoint&, const ClickPoint&) = default;
};

// The point a posted click really lands on. The chat clients read a posted
// click's point from one 32-bit value, x + 65536·y computed in whole numbers,
// as two signed 16-bit halves, so a negative x borrows one from y: (−90, 65)
// lands at (−90, 64). The clients' points are given for this packing.
ClickPoint packedClickPoint(int x, int y);

enum class ClickKind {
    Click,    // button down and up
    Press,    // button down only
    Release,  // button up only
};

enum class KeyChord { CtrlV, Enter, CtrlEnter, AltC, CtrlA };

enum class ClassMatch { Exact, IgnoreCase };

// Whether two window class names are the same under the match (ASCII case).
bool sameClass(std::string_view a, std::string_view b, ClassMatch match);

class Desktop {
  public:
    virtual ~Desktop() = default;

    // False when the desktop cannot be driven (no display); every operation
    // then fails and whyUnavailable says why.
    virtual bool available() const = 0;
    virtual std::string whyUnavailable() const = 0;

    // The front-most top-level window with exactly this class and title.
    virtual WindowHandle findWindow(std::string_view windowClass, std::string_view title) const = 0;
    // Top-level windows of a class, minimised ones included, front to back.
    virtual std::vector<WindowHandle> windowsOfClass(std::string_view windowClass,
                                                     ClassMatch match) const = 0;
    virtual bool isWindow(WindowHandle window) const = 0;
    virtual std::string windowTitle(WindowHandle window) const = 0;
    virtual std::string windowClass(WindowHandle window) const = 0;
    // The window that receives keystrokes; 0 when none.
    virtual WindowHandle foregroundWindow() const = 0;

    // Restores the window if minimised, keeps it above normal windows, puts it
    // on top and gives it the foreground. True when it is the foreground
    // window afterwards.
    virtual bool raiseWindow(WindowHandle window) = 0;
    // Gives it the foreground only. True when it is the foreground afterwards.
    virtual bool bringToForeground(WindowHandle window) = 0;
    // Lets it sink among normal windows again; its place is kept.
    virtual bool removeTopmost(WindowHandle window) = 0;
    virtual bool minimiseWindow(WindowHandle window) = 0;

    // The left mouse button at a point of the window's client area (negative
    // points lie left of or above it), landing at packedClickPoint(x, y). A
    // Press is finished by a Release, which may be at another point: together
    // they drag.
    virtual bool postClick(WindowHandle window, int x, int y, ClickKind kind) = 0;
    // A click by the real mouse pointer at a client point; the pointer is put
    // back where it was.
    virtual bool mouseClick(WindowHandle window, int x, int y) = 0;
    // Keystrokes to whatever window has the foreground.
    virtual bool pressKeys(KeyChord keys) = 0;
};

// A scripted desktop for tests: windows that tests open and close, and a
// transcript of every action the program took.
class SimulatedDesktop final : public Desktop {
  public:
    struct Window {
        WindowHandle handle = 0;
        std::string windowClass;
        std::string title;
        bool minimised = false;
        bool topmost = false;
        bool refusesFront = false;  // never becomes the foreground window
    };

    enum class Action {
        Raise,
        BringToForeground,
        RemoveTopmost,
        Minimise,
        PostClick,
        MouseClick,
        Keys
    };

    struct Step {
        Action action = Action::Keys;
        WindowHandle window = 0;  // 0 for Keys
        // Where the click lands: a posted click's point after packing.
        int x = 0;
        int y = 0;
        ClickKind click = ClickKind::Click;
        KeyChord keys = KeyChord::Enter;
        // The foreground window when the action was taken, before its effect.
        WindowHandle foreground = 0;
        // At Ctrl+V, when a clipboard is attached: its last entry, nothing
        // when it was never set.
        std::optional<SimulatedClipboard::Entry> pasted;
        bool succeeded = false;
    };

    // Pastes record what `clipboard` holds; it must outlive the desktop.
    explicit SimulatedDesktop(const SimulatedClipboard* clipboard = nullptr);

    // Opens a window in front of the normal windows; it takes the foreground.
    WindowHandle openWindow(std::string windowClass, std::string title);
    void closeWindow(WindowHandle window);
    void setTitle(WindowHandle window, std::string title);
    void refuseFront(WindowHandle window, bool refuse = true);
    // The marketer switching to another window (0: to the bare desktop).
    void setForeground(WindowHandle window);
    void makeUnavailable(std::string why);

    // A live window's state.
    std::optional<Window> window(WindowHandle window) const;
    // Live windows, front to back.
    std::vector<WindowHandle> zOrder() const;
    std::vector<Step> transcript() const;
    void clearTranscript();

    bool available() const override;
    std::string whyUnavailable() const override;
    WindowHandle findWindow(std::string_view windowClass, std::string_view title) const override;
    std::vector<WindowHandle> windowsOfClass(std::string_view windowClass,
                                             ClassMatch match) const override;
    bool isWindow(WindowHandle window) const override;
    std::string windowTitle(WindowHandle window) const override;
    std::string windowClass(WindowHandle window) const override;
    WindowHandle foregroundWindow() const override;
    bool raiseWindow(WindowHandle window) override;
    bool bringToForeground(WindowHandle window) override;
    bool removeTopmost(WindowHandle window) override;
    bool minimiseWindow(WindowHandle window) override;
    bool postClick(WindowHandle window, int x, int y, ClickKind kind) override;
    bool mouseClick(WindowHandle window, int x, int y) override;
    bool pressKeys(KeyChord keys) override;

  private:
    Window* find(WindowHandle window);
    const Window* find(WindowHandle window) const;
    void placeInFront(WindowHandle window);
    void placeBehind(WindowHandle window);
    void activate(Window& w);
    void passForegroundOn();
    Step& record(Action action, WindowHandle window);

    const SimulatedClipboard* clipboard_;
    mutable std::mutex mutex_;
    std::vector<Window> windows_;  // front to back
    WindowHandle foreground_ = 0;
    WindowHandle nextHandle_ = 1049602;
    std::string unavailable_;
    std::vector<Step> transcript_;
};

}  // namespace velmora::platform
