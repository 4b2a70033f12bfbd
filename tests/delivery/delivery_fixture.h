#pragma once

// A simulated desktop, clipboard and shell around one DesktopChatDelivery,
// and a compact text form of the desktop's transcript to compare against.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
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

// Remembers each wait with the number of desktop steps taken before it, so
// the waits can be shown in their place among the steps.
class WaitLog final : public Clock {
  public:
    WaitLog(VirtualClock& clock, const platform::SimulatedDesktop& desktop)
        : clock_(clock), desktop_(desktop) {}

    TimePoint now() const override { return clock_.now(); }
    WaitResult sleepFor(Milliseconds d, const WaitControl* control,
                        const std::function<void()>& pump) override {
        {
            std::lock_guard lock(mutex_);
            waits_.emplace_back(desktop_.transcript().size(), d);
        }
        return clock_.sleepFor(d, control, pump);
    }

    std::vector<std::pair<std::size_t, Milliseconds>> all() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }

  private:
    VirtualClock& clock_;
    const platform::SimulatedDesktop& desktop_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::size_t, Milliseconds>> waits_;
};

class DeliveryFixture : public ::testing::Test {
  protected:
    using Handle = platform::WindowHandle;

    // "raise W", "front W", "untop W", "min W", "click W x,y", "press W x,y",
    // "release W x,y", "keys ^V [picture]" / "keys ^V text" / "keys Enter",
    // with W the window's title. Only what succeeded is listed, so a skipped
    // or refused step is simply missing.
    std::vector<std::string> steps() const { return describe(false); }
    // The steps with the delivery's waits in their place ("wait 500"), as
    // long as the transcript was never cleared.
    std::vector<std::string> timeline() const { return describe(true); }

    std::vector<std::string> describe(bool withWaits) const {
        using A = platform::SimulatedDesktop::Action;
        std::vector<std::string> out;
        const auto transcript = desktop.transcript();
        const auto pauses = waits.all();
        auto pause = pauses.begin();
        const auto waitsBefore = [&](std::size_t step) {
            for (; pause != pauses.end() && pause->first <= step; ++pause) {
                if (withWaits)
                    out.push_back("wait " + std::to_string(pause->second.count()));
            }
        };
        for (std::size_t i = 0; i < transcript.size(); ++i) {
            waitsBefore(i);
            const auto& s = transcript[i];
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
        waitsBefore(transcript.size());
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
    // The control of a caller that never ends its deliveries.
    WaitControl never;
    form::FormModel form;
    form::OperationLog log{form, clock};
    platform::SimulatedClipboard clipboard;
    platform::SimulatedDesktop desktop{&clipboard};
    LaunchingShell shell;
    WaitLog waits{clock, desktop};
    DesktopChatDelivery chat{form, log, desktop, clipboard, shell, waits};
    std::map<Handle, std::string> titles;
};

}  // namespace velmora::delivery
