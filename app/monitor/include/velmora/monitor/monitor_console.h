#pragma once

// The page "QQ群监控": starts the robot program, fetches the robot account's
// QQ groups from the plug-in over the bridge, sends the watched groups and
// takes in the offers the plug-in relays. The bridge's events arrive on its
// dispatch thread and go straight into the form model; the window's thread
// never waits on the bridge beyond the connect itself.

#include <atomic>
#include <cstdint>
#include <string>

#include "velmora/bridge/framed.h"
#include "velmora/form/dialogs.h"
#include "velmora/form/events.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"
#include "velmora/platform/shell.h"

namespace velmora::monitor {

inline constexpr std::string_view kRobotExecutable = "CQA.exe";

struct MonitorSettings {
    // The roles of the accept test; an empty role matches nothing.
    std::string shopMobileHost;
    std::string clickHost;
    std::string mallItemHost;
    std::string itemHost;
    std::string vendorSite;  // for the download address in the log
    std::string bridgeHost = "127.0.0.1";
    std::uint16_t bridgePort = bridge::kBridgePort;
    bridge::Timing timing;
};

class MonitorConsole {
  public:
    MonitorConsole(form::FormModel& form, const form::OperationLog& log, form::Dialogs& dialogs,
                   platform::Shell& shell, MonitorSettings settings);
    ~MonitorConsole();  // closes the bridge
    MonitorConsole(const MonitorConsole&) = delete;
    MonitorConsole& operator=(const MonitorConsole&) = delete;

    void registerHandlers(form::EventRouter& router);

    void runRobot();          // "运行"
    bool ensureBridge();      // connect unless connected
    void refreshGroupList();  // "刷新群列表"
    void toggleMonitoring();  // "开始监控" / "断开"
    void handleBridgeEvent(const bridge::ClientEvent& event);
    form::PopupMenu groupMenu();  // "群对接菜单"
    void openSenderWindow();      // "指定发单员"
    void confirmSender();         // "确定" of "添加指定发单员"

    bool bridgeConnected() const { return bridgeConnected_; }
    bool monitoring() const { return monitoring_; }

    // "指定群采集：" and the items of the ticked rows of the group table.
    static std::string watchMessage(const form::FormModel& form);

  private:
    bool accepts(std::string_view value) const;
    void showGroupList(std::string_view json);

    form::FormModel& form_;
    const form::OperationLog& log_;
    form::Dialogs& dialogs_;
    platform::Shell& shell_;
    MonitorSettings settings_;
    std::atomic<bool> bridgeConnected_{false};
    std::atomic<bool> monitoring_{false};
    bridge::FramedClient link_;  // last: closed first
};

}  // namespace velmora::monitor
