#pragma once

// The assistant's core: the program home and its configuration, the form
// model, the platform services, the subsystems with their handlers, the
// start-up steps, saving on exit and the end of the workers. It needs no
// window: its own thread's event loop (QtCore) carries what workers post
// back and runs the form's timers. The desktop program binds it to the main
// window (app/application); the service runs it alone (app/service).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velmora/form/dialogs.h"
#include "velmora/form/events.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"
#include "velmora/platform/platform.h"
#include "velmora/settings/program_home.h"

namespace velmora {

class Clock;
class DeploymentConfig;

namespace affiliate {
class LoginController;
}
namespace broadcast {
class SendController;
class QQShortcutTargets;
class DeliveryLock;
}  // namespace broadcast
namespace delivery {
class ChatGroups;
}
namespace monitor {
class MonitorConsole;
}
namespace onebot {
class OneBotClient;
}
namespace sources {
class VendorCollection;
class AffiliateSearch;
class DailyImport;
class PushFollowClient;
class CloudPicks;
}  // namespace sources
namespace stats {
class StatsRecorder;
}

struct CoreOptions {
    // --home DIR; otherwise the executable's folder when writable, else the
    // user's data folder.
    std::optional<std::filesystem::path> home;
    // The outside services, made once the home is known. Required.
    std::function<platform::Services(const ProgramHome&)> makeServices;
    // Message boxes. When null (and until setDialogs), every box is a log
    // line and gets its most cautious answer.
    form::Dialogs* dialogs = nullptr;
    // The clock of the log and of every wait; the system's when null.
    Clock* clock = nullptr;
    // The version check with its update offer before the start-up steps.
    bool checkForUpdates = true;
    // Deliveries may drive the desktop's chat windows. Without them
    // "发送微信群" stays unticked, which the log says once.
    bool desktopDelivery = true;
    // 按钮_手动采集 (a window of the desktop's); nothing without it.
    std::function<void()> openCloudPicks;
    // 按钮_数据统计 (the desktop's window "数据统计"); nothing without it.
    std::function<void()> openStats;
    // Called once the close is decided, after the workers were asked to end:
    // the desktop hides its other windows.
    std::function<void()> onEnding;
};

// Made and used on one thread, whose event loop (a QCoreApplication or
// QApplication) must run for posts, timers and the end of the program.
class Core {
  public:
    explicit Core(CoreOptions options);
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // The message boxes from now on (null: the log's). The box must outlive
    // its use.
    void setDialogs(form::Dialogs* dialogs);

    // The version check, then the start-up steps in their order: settings,
    // lists, the public address, the login and the push-follow connection.
    // Returns false when an accepted update ends the program instead.
    bool start();
    bool endedForUpdate() const;

    // Runs the work on the core's thread, in order.
    void post(std::function<void()> work);

    // The close as closing the window with "是" saves: settings, lists and
    // queue. False (and a log line) when a file could not be written.
    bool saveAsClosing();
    // Once the close is decided: every worker is asked to end (a delivery
    // under way is cut short and not counted); the event loop quits when the
    // last has finished, or the process ends after the longest wait.
    // whenEnded runs on the core's thread just before either.
    void endProgram(std::function<void()> whenEnded = {});
    bool ending() const;
    // The workers asked to end have finished.
    bool everythingEnded();

    form::FormModel& form();
    form::EventRouter& router();
    const form::OperationLog& log() const;
    const ProgramHome& home() const;
    const DeploymentConfig& config() const;
    Clock& clock();
    platform::Services& services();
    const std::string& publicIp() const;

    affiliate::LoginController& login();
    broadcast::SendController& sending();
    broadcast::QQShortcutTargets& qqTargets();
    broadcast::DeliveryLock& deliveryLock();
    delivery::ChatGroups& chatGroups();
    monitor::MonitorConsole& monitor();
    onebot::OneBotClient& oneBot();
    sources::VendorCollection& vendorCollection();
    sources::AffiliateSearch& affiliateSearch();
    sources::DailyImport& dailyImport();
    sources::PushFollowClient& push();
    sources::CloudPicks& cloudPicks();
    // data/stats.db's writer; queryStats reads the same file.
    stats::StatsRecorder& statistics();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
