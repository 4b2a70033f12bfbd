#pragma once

// The page "QQ群监控": starts the robot program, fetches the robot account's
// QQ groups from the plug-in over the bridge, sends the watched groups and
// takes in the offers the plug-in relays. The bridge's events arrive on its
// dispatch thread and go straight into the form model. The window's thread
// never waits on the bridge: the connect runs on a worker and its outcome,
// like a close of the connection, is applied on the window's thread, where
// the connection's state and the monitoring state change.
//
// The source may instead be a OneBot 11 host (单选框_OneBot监控): the group
// list comes from its get_group_list, and its group messages pass the same
// filter and watched-group rules as the plug-in applies before the console's
// own rules. While monitoring, the connection is kept up with reconnects;
// 标签_OneBot状态 shows its state.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmora/bridge/framed.h"
#include "velmora/form/dialogs.h"
#include "velmora/form/events.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"
#include "velmora/onebot/onebot_client.h"
#include "velmora/platform/shell.h"
#include "velmora/plugin/group_filter.h"
#include "velmora/stats/recorder.h"

namespace velmora::monitor {

inline constexpr std::string_view kRobotExecutable = "CQA.exe";
// A group-list answer that is no JSON the reader takes (broken, or nested
// past its bound): the table keeps its rows.
inline constexpr std::string_view kGroupListUnreadable = "群列表无法读取，已忽略";
// "运行" while the robot already runs: it is not started a second time.
inline constexpr std::string_view kRobotRunningLine = "机器人已在运行，无需重复启动！";
// A close of the bridge while monitoring ends the monitoring.
inline constexpr std::string_view kMonitorLostLine = "与机器人插件的连接已断开，QQ群监控已停止！";

// Runs work on the window's thread, later; the console's own tests may run
// it at once on the calling thread instead.
using PostFn = std::function<void(std::function<void()>)>;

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
    // Where accepted relayed offers are counted; none: nowhere.
    stats::Recorder* recorder = nullptr;
};

class MonitorConsole {
  public:
    // The OneBot client may be null (no OneBot source then); it must outlive
    // the console, which takes its message and state handlers.
    // Without a post function, outcomes are applied on the thread that has
    // them.
    MonitorConsole(form::FormModel& form, const form::OperationLog& log, form::Dialogs& dialogs,
                   platform::Shell& shell, MonitorSettings settings,
                   onebot::OneBotClient* oneBot = nullptr, PostFn postToWindow = {});
    ~MonitorConsole();  // closes the bridge and lets the OneBot connection go
    MonitorConsole(const MonitorConsole&) = delete;
    MonitorConsole& operator=(const MonitorConsole&) = delete;

    void registerHandlers(form::EventRouter& router);

    void runRobot();  // "运行"
    // Connects unless connected, on a worker; then, on the window's thread,
    // the label shows the outcome and then(connected) runs. Connected
    // already: then(true) runs at once. Clicks during a connect wait for it.
    void ensureBridge(std::function<void(bool)> then);
    bool connectingBridge() const { return connecting_; }
    void refreshGroupList();  // "刷新群列表"
    void toggleMonitoring();  // "开始监控" / "断开"
    void handleBridgeEvent(const bridge::ClientEvent& event);
    // A group message from the OneBot host, on its connection's thread.
    void handleOneBotMessage(const onebot::GroupMessage& message);
    bool oneBotSource() const;
    // The OneBot group-list fetch runs on a thread of its own; true while
    // one runs.
    bool fetchingGroupList() const { return fetching_; }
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
    // The console's own rules for one relayed offer.
    void takeRelayed(const std::string& value);
    void refreshOneBotGroupList();
    void startOneBotMonitoring();
    void joinFetch();
    void startRobot();
    void post(std::function<void()> work);
    void bridgeEvent(const bridge::ClientEvent& event, std::uint64_t serial);
    // On the window's thread.
    void connectDone(bool ok);
    void bridgeClosed(std::uint64_t serial);
    void endMonitoring();

    form::FormModel& form_;
    const form::OperationLog& log_;
    form::Dialogs& dialogs_;
    platform::Shell& shell_;
    MonitorSettings settings_;
    std::atomic<bool> bridgeConnected_{false};
    std::atomic<bool> monitoring_{false};

    onebot::OneBotClient* oneBot_;
    plugin::OfferHosts hosts_;
    mutable std::mutex watchedMutex_;
    std::shared_ptr<const plugin::WatchedGroups> watched_;
    std::atomic<bool> fetching_{false};
    std::thread fetch_;

    PostFn post_;
    // Dropped first by the destructor: posted work that runs later finds it
    // gone and does nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>();
    // The window's thread's, but held briefly: without a post function the
    // outcome is applied on the connecting worker.
    std::mutex afterMutex_;
    std::atomic<bool> connecting_{false};
    std::vector<std::function<void(bool)>> afterConnect_;
    std::atomic<std::uint64_t> monitorRun_{0};
    // The connect attempt whose connection's events count; earlier ones'
    // are stale.
    std::atomic<std::uint64_t> linkSerial_{0};
    std::thread connect_;
    bridge::FramedClient link_;  // last: closed first
};

}  // namespace velmora::monitor
