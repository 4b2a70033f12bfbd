#pragma once

// The window "Velmora云端爆款": its size at creation and where its two
// controls, the browser 超文本浏览框_手动采集 and the log box 编辑框_采集日志,
// stand for a given window size. The window applies the rule on every size
// change, so the browser takes what the window gains and the log box keeps
// its 100 pixels beneath it.

namespace velmora::form {

inline constexpr const char* kCloudPicksCaption = "Velmora云端爆款";
inline constexpr int kCloudPicksWidth = 1277;
inline constexpr int kCloudPicksHeight = 760;

struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

struct CloudPicksLayout {
    WindowRect browser;
    WindowRect log;
};

constexpr CloudPicksLayout cloudPicksLayout(int width, int height) {
    const WindowRect browser{2, 2, width - 20, height - 130};
    return {browser, {2, browser.height + 2, width - 20, 100}};
}

}  // namespace velmora::form
