#include "velmora/application/application.h"

#include <QApplication>
#include <QPointer>
#include <memory>
#include <vector>

#include "velmora/form/operation_log.h"
#include "velmora/main_window/cloud_picks_window.h"
#include "velmora/main_window/qt_dialogs.h"
#include "velmora/sources/cloud_picks.h"
#include "velmora/stats_window/stats_window.h"

namespace velmora {

struct Application::Impl {
    explicit Impl(ApplicationOptions& options)
        : core(coreOptions(options)),
          window(core.form(), core.router(), nullptr, false) {
        core.setDialogs(options.dialogs != nullptr ? options.dialogs : &window.dialogs());
    }

    ~Impl() {
        // The cloud picks windows go before the fetches they started.
        for (QPointer<main_window::CloudPicksWindow>& w : cloudPicksWindows)
            delete w.data();
        delete statsWindow.data();
        // The window's boxes go with the window.
        core.setDialogs(nullptr);
    }

    CoreOptions coreOptions(ApplicationOptions& options) {
        CoreOptions o;
        o.home = options.home;
        if (options.makeServices) {
            o.makeServices = [make = options.makeServices](const ProgramHome&) { return make(); };
        } else {
            o.makeServices = [](const ProgramHome& home) {
                return platform::makeDesktopServices(home.root() / "browser");
            };
        }
        o.clock = options.clock;
        o.openCloudPicks = [this] { openCloudPicks(); };
        o.openStats = [this] { openStats(); };
        o.onEnding = [this] {
            for (QPointer<main_window::CloudPicksWindow>& w : cloudPicksWindows) {
                if (w)
                    w->hide();
            }
            if (statsWindow)
                statsWindow->hide();
        };
        return o;
    }

    // 按钮_手动采集: one more cloud picks window, not modal.
    void openCloudPicks() {
        sources::CloudPicks& cloudPicks = core.cloudPicks();
        if (cloudPicks.collectHost().empty()) {
            core.log().appendLog("未配置VENDOR_COLLECT_HOST，无法打开云端选款");
            return;
        }
        std::erase_if(cloudPicksWindows, [](const auto& w) { return w.isNull(); });
        std::shared_ptr<sources::CloudPicksSession> opening = cloudPicks.open();
        auto* opened = new main_window::CloudPicksWindow(
            {opening->startAddress(), opening->logText(),
             [opening](const std::string& address) { opening->navigating(address); },
             [opening] { opening->closing(); }});
        opened->setAttribute(Qt::WA_DeleteOnClose);
        opening->setLogObserver([w = QPointer(opened)](const std::string& line) {
            if (w)
                w->appendLog(line);
        });
        cloudPicksWindows.emplace_back(opened);
        opened->show();
    }

    // 按钮_数据统计: one window "数据统计", raised when it is open.
    void openStats() {
        if (!statsWindow) {
            statsWindow = new stats_window::StatsWindow(core.home().dataFolder() / "stats.db");
            statsWindow->setAttribute(Qt::WA_DeleteOnClose);
        }
        statsWindow->show();
        statsWindow->raise();
        statsWindow->activateWindow();
        statsWindow->refresh();
    }

    Core core;
    // The core runs the form's timers; the window only shows and reports.
    main_window::MainWindow window;
    std::vector<QPointer<main_window::CloudPicksWindow>> cloudPicksWindows;
    QPointer<stats_window::StatsWindow> statsWindow;
    bool shownOnce = false;
};

Application::Application(ApplicationOptions options) : impl_(std::make_unique<Impl>(options)) {
    // The program ends when its workers have, not when its last window
    // closes: the login window may still be open, or no window at all.
    QApplication::setQuitOnLastWindowClosed(false);
    impl_->core.start();
}

Application::~Application() = default;

void Application::show() {
    impl_->window.show();
    // Start-up is measured up to this line: the window is up and the lists
    // are restored (the start-up steps ran in the constructor).
    if (!impl_->shownOnce) {
        impl_->shownOnce = true;
        impl_->core.log().appendLog("窗口已就绪");
    }
}

main_window::MainWindow& Application::window() {
    return impl_->window;
}
form::FormModel& Application::form() {
    return impl_->core.form();
}
form::EventRouter& Application::router() {
    return impl_->core.router();
}
const ProgramHome& Application::home() const {
    return impl_->core.home();
}
const std::string& Application::publicIp() const {
    return impl_->core.publicIp();
}
bool Application::endedForUpdate() const {
    return impl_->core.endedForUpdate();
}
Core& Application::core() {
    return impl_->core;
}

}  // namespace velmora
