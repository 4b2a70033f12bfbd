#pragma once

// A simulated desktop, clipboard and shell around one DesktopChatDelivery,
// and a compact text form of the desktop's transcript to compare against.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "velmora/common/clock.h"
#include "velmora/delivery/desktop_chat_delivery.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"
#include "velmora/platform/desktop.h"
#include "velmora/platform/shell.h"

namespace velmora::delivery {

// Starting a program may open a window, as a QQ shortcut makes QQ do.
class LaunchingShell final : public platform::Shell {
  public:
    bool open(const std::string& target) override {
        opened.push_back(target);
        return true;
    }
    bool start(const std::string& program, const std::vector<std::string>& args) override {
        std::vector<std::string> call{program};
        call.insert(call.end(), args.begin(), args.end());
        started.push_back(call);
        if (!succeed)
            return false;
        if (onStart)
            onStart(call);
        return true;
    }
    std::vector<std::string> opened;
    std::vector<std::vector<std::string>> started;
    std::function<void(const std::vector<std::string>&)> onStart;
    bool succeed = true;
};

class DeliveryFixture : public ::testing::Test {
  protected:
    using Handle = platform::WindowHandle;

    // "raise W", "front W", "untop W", "min W", "click W x,y", "press W x,y",
    // "release W x,y", "keys ^V [picture]" / "keys ^V text" / "keys Enter",
    // with W the window's title. Only what succeeded is listed, so a skipped
    // or refused step is simply missing.
    std::vector<std::string> steps() const {
        using A = platform::SimulatedDesktop::Action;
        std::vector<std::string> out;
        for (const auto& s : desktop.transcript()) {
            if (!s.succeeded)
                continue;
            const std::string w = titles.contains(s.window) ? titles.at(s.window) : "?";
            const std::string at = " " + std::to_string(s.x) + "," + std::to_string(s.y);
            switch (s.action) {
                case A::Raise:
                    out.push_back("raise " + w);
                    break;
                case A::BringToForeground:
                    out.push_back("front " + w);
                    break;
                case A::RemoveTopmost:
                    out.push_back("untop " + w);
                    break;
                case A::Minimise:
                    out.push_back("min " + w);
                    break;
                case A::PostClick: {
                    const char* kind = s.click == platform::ClickKind::Click   ? "click "
                                       : s.click == platform::ClickKind::Press ? "press "
                                                                               : "release ";
                    out.push_back(kind + w + at);
                    break;
                }
                case A::MouseClick:
                    out.push_back("mouse " + w + at);
                    break;
                case A::Keys:
                    out.push_back("keys " + keyName(s) + " @" +
                                  (titles.contains(s.foreground) ? titles.at(s.foreground) : "?"));
                    break;
            }
        }
        return out;
    }

    static std::string keyName(const platform::SimulatedDesktop::Step& s) {
        switch (s.keys) {
            case platform::KeyChord::CtrlV:
                if (!s.pasted)
                    return "^V";
                return s.pasted->isImage ? "^V [picture " + s.pasted->data + "]"
                                         : "^V \"" + s.pasted->data + "\"";
            case platform::KeyChord::Enter:
                return "Enter";
            case platform::KeyChord::CtrlEnter:
                return "^Enter";
            case platform::KeyChord::AltC:
                return "Alt+C";
            case platform::KeyChord::CtrlA:
                return "^A";
        }
        return "?";
    }

    Handle open(const std::string& windowClass, const std::string& title) {
        const Handle h = desktop.openWindow(windowClass, title);
        titles[h] = title;
        return h;
    }

    std::string handleText(Handle h) const { return platform::handleToText(h); }

    VirtualClock clock;
    form::FormModel form;
    form::OperationLog log{form, clock};
    platform::SimulatedClipboard clipboard;
    platform::SimulatedDesktop desktop{&clipboard};
    LaunchingShell shell;
    DesktopChatDelivery chat{form, log, desktop, clipboard, shell, clock};
    std::map<Handle, std::string> titles;
};

}  // namespace velmora::delivery
