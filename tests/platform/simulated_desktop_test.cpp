#include <gtest/gtest.h>

#include "velmora/platform/platform.h"

namespace velmora::platform {
namespace {

using Action = SimulatedDesktop::Action;
using Handles = std::vector<WindowHandle>;

TEST(WindowHandleTest, TextConversions) {
    EXPECT_EQ(handleToText(1234567), "1234567");
    EXPECT_EQ(handleToText(0), "");
    EXPECT_EQ(handleFromText("1234567"), 1234567u);
    for (const char* bad : {"", "0", "-5", "+5", " 5", "5 ", "12a", "99999999999999999999999"})
        EXPECT_EQ(handleFromText(bad), 0u) << bad;
}

TEST(PackedClickPointTest, ReadsBothHalvesOfTheWholeNumberAsSigned) {
    struct Case {
        int x, y;
        ClickPoint lands;
    };
    for (const Case& c : {
             Case{300, 550, {300, 550}},
             Case{0, 0, {0, 0}},
             Case{-90, 65, {-90, 64}},
             Case{-1, 0, {-1, -1}},
             Case{90, -65, {90, -65}},
             Case{32767, 32767, {32767, 32767}},
             Case{32768, 0, {-32768, 0}},
             Case{65536, 0, {0, 1}},
             Case{0, 32768, {0, -32768}},
             Case{-32768, -32768, {-32768, 32767}},
         }) {
        const ClickPoint got = packedClickPoint(c.x, c.y);
        EXPECT_EQ(got, c.lands) << c.x << "," << c.y << " landed at " << got.x << "," << got.y;
    }
}

class SimulatedDesktopTest : public ::testing::Test {
  protected:
    SimulatedClipboard clipboard;
    SimulatedDesktop desktop{&clipboard};
    WindowHandle main = desktop.openWindow("WeChatMainWndForPC", "微信");
    WindowHandle chatA = desktop.openWindow("ChatWnd", "群A");
    WindowHandle chatB = desktop.openWindow("ChatWnd", "群B");
};

TEST_F(SimulatedDesktopTest, FindsAndListsWindowsFrontToBack) {
    EXPECT_EQ(desktop.findWindow("WeChatMainWndForPC", "微信"), main);
    EXPECT_EQ(desktop.findWindow("ChatWnd", "微信"), 0u);
    EXPECT_EQ(desktop.windowsOfClass("ChatWnd", ClassMatch::Exact), (Handles{chatB, chatA}));
    EXPECT_TRUE(desktop.windowsOfClass("chatwnd", ClassMatch::Exact).empty());
    EXPECT_EQ(desktop.windowsOfClass("chatwnd", ClassMatch::IgnoreCase), (Handles{chatB, chatA}));
    EXPECT_EQ(desktop.windowTitle(chatA), "群A");
    EXPECT_EQ(desktop.windowClass(main), "WeChatMainWndForPC");

    desktop.closeWindow(chatB);
    EXPECT_FALSE(desktop.isWindow(chatB));
    EXPECT_EQ(desktop.windowTitle(chatB), "");
    EXPECT_EQ(desktop.foregroundWindow(), chatA) << "the foreground passes on";
    EXPECT_FALSE(desktop.raiseWindow(chatB));
    EXPECT_FALSE(desktop.postClick(chatB, 300, 550, ClickKind::Click));
}

TEST_F(SimulatedDesktopTest, RaiseRestoresAndKeepsTheWindowAboveOthers) {
    desktop.minimiseWindow(main);
    EXPECT_TRUE(desktop.window(main)->minimised);
    EXPECT_EQ(desktop.zOrder(), (Handles{chatB, chatA, main}));

    EXPECT_TRUE(desktop.raiseWindow(main));
    EXPECT_FALSE(desktop.window(main)->minimised);
    EXPECT_TRUE(desktop.window(main)->topmost);
    EXPECT_EQ(desktop.foregroundWindow(), main);

    // A window opened later stays behind the topmost one, but has the front.
    const WindowHandle chatC = desktop.openWindow("ChatWnd", "群C");
    EXPECT_EQ(desktop.zOrder(), (Handles{main, chatC, chatB, chatA}));
    EXPECT_EQ(desktop.foregroundWindow(), chatC);

    EXPECT_TRUE(desktop.removeTopmost(main));
    EXPECT_FALSE(desktop.window(main)->topmost);
    EXPECT_TRUE(desktop.bringToForeground(chatA));
    EXPECT_EQ(desktop.zOrder(), (Handles{chatA, main, chatC, chatB}));
}

TEST_F(SimulatedDesktopTest, MinimisingTheForegroundPassesItOn) {
    desktop.minimiseWindow(chatB);
    EXPECT_EQ(desktop.foregroundWindow(), chatA);
    desktop.minimiseWindow(chatA);
    desktop.minimiseWindow(main);
    EXPECT_EQ(desktop.foregroundWindow(), 0u);
}

TEST_F(SimulatedDesktopTest, AWindowThatRefusesTheFrontLeavesTheForegroundAlone) {
    desktop.refuseFront(chatA);
    EXPECT_FALSE(desktop.raiseWindow(chatA));
    EXPECT_FALSE(desktop.bringToForeground(chatA));
    EXPECT_EQ(desktop.foregroundWindow(), chatB);
    EXPECT_EQ(desktop.zOrder().front(), chatA) << "raised, only not activated";

    desktop.setForeground(0);
    EXPECT_EQ(desktop.foregroundWindow(), 0u);
}

TEST_F(SimulatedDesktopTest, TranscriptRecordsEachActionWithTheForegroundAndPaste) {
    desktop.clearTranscript();
    desktop.raiseWindow(chatA);
    desktop.postClick(chatA, -90, 65, ClickKind::Release);
    clipboard.setText("第一条");
    desktop.setForeground(chatB);
    desktop.pressKeys(KeyChord::CtrlV);
    desktop.pressKeys(KeyChord::Enter);

    const auto steps = desktop.transcript();
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].action, Action::Raise);
    EXPECT_EQ(steps[0].foreground, chatB) << "before the raise";
    EXPECT_TRUE(steps[0].succeeded);
    EXPECT_EQ(steps[1].action, Action::PostClick);
    EXPECT_EQ(steps[1].window, chatA);
    EXPECT_EQ(steps[1].x, -90);
    EXPECT_EQ(steps[1].y, 64) << "where the packed point lands";
    EXPECT_EQ(steps[1].click, ClickKind::Release);
    EXPECT_EQ(steps[2].keys, KeyChord::CtrlV);
    EXPECT_EQ(steps[2].foreground, chatB);
    ASSERT_TRUE(steps[2].pasted.has_value());
    EXPECT_EQ(steps[2].pasted->data, "第一条");
    EXPECT_FALSE(steps[3].pasted.has_value()) << "only a paste records the clipboard";
}

TEST(SimulatedServicesTest, DesktopPastesFromTheServicesClipboard) {
    Services services = makeSimulatedServices();
    auto& desktop = static_cast<SimulatedDesktop&>(*services.desktop);
    services.clipboard->setImage("\x89PNG");
    desktop.pressKeys(KeyChord::CtrlV);
    ASSERT_TRUE(desktop.transcript().back().pasted.has_value());
    EXPECT_TRUE(desktop.transcript().back().pasted->isImage);

    desktop.makeUnavailable("");
    EXPECT_FALSE(desktop.available());
    EXPECT_FALSE(desktop.whyUnavailable().empty());
    EXPECT_FALSE(desktop.pressKeys(KeyChord::Enter));
    EXPECT_EQ(desktop.foregroundWindow(), 0u);
}

}  // namespace
}  // namespace velmora::platform
