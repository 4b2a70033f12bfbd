#include "velmora/monitor/monitor_console.h"

#include "velmora/broadcast/records.h"
#include "velmora/broadcast/rows.h"
#include "velmora/common/gbk.h"
#include "velmora/common/json_path.h"

namespace velmora::monitor {
namespace {

constexpr std::string_view kStart = "开始监控";
constexpr std::string_view kStop = "断开";
constexpr std::string_view kConnected = "连接成功";
constexpr std::string_view kFailed = "连接失败";
constexpr std::string_view kMonitoring = "监控成功";
constexpr std::string_view kNotConnectedBox = "未连接成功，请重启酷Q！";
constexpr std::string_view kStartingRobotBox = "机器人未运行，正在启动机器人！.";
constexpr std::string_view kBadSenderBox = "QQ号不正确！";

// Columns of 超级列表框_群对接.
constexpr std::size_t kGroupName = 1;
constexpr std::size_t kGroupNumber = 2;
constexpr std::size_t kGroupSender = 3;

bool holds(std::string_view text, const std::string& host) {
    return !host.empty() && text.find(host) != std::string_view::npos;
}

}  // namespace

MonitorConsole::MonitorConsole(form::FormModel& form, const form::OperationLog& log,
                               form::Dialogs& dialogs, platform::Shell& shell,
                               MonitorSettings settings, onebot::OneBotClient* oneBot,
                               PostFn postToWindow)
    : form_(form),
      log_(log),
      dialogs_(dialogs),
      shell_(shell),
      settings_(std::move(settings)),
      oneBot_(oneBot),
      hosts_{settings_.shopMobileHost, settings_.clickHost, settings_.mallItemHost,
             settings_.itemHost},
      watched_(std::make_shared<const plugin::WatchedGroups>()),
      post_(std::move(postToWindow)),
      link_(settings_.timing) {
    if (oneBot_ != nullptr) {
        oneBot_->setMessageHandler(
            [this](const onebot::GroupMessage& m) { handleOneBotMessage(m); });
        oneBot_->setStateHandler([this](std::string_view state) {
            form_.setCaption(ctl::标签_OneBot状态, std::string(state));
        });
    }
}

MonitorConsole::~MonitorConsole() {
    alive_.reset();
    // A connect under way ends within the connect timeout.
    if (connect_.joinable())
        connect_.join();
    link_.close();
    joinFetch();
    if (oneBot_ != nullptr) {
        oneBot_->release();
        oneBot_->setMessageHandler({});
        oneBot_->setStateHandler({});
    }
}

bool MonitorConsole::oneBotSource() const {
    return oneBot_ != nullptr && form_.checked(ctl::单选框_OneBot监控);
}

void MonitorConsole::joinFetch() {
    if (fetch_.joinable())
        fetch_.join();
}

void MonitorConsole::refreshOneBotGroupList() {
    // One fetch at a time; a second click while it runs is ignored.
    if (fetching_.exchange(true))
        return;
    joinFetch();
    log_.appendLog("获取QQ群列表信息（OneBot）...");
    fetch_ = std::thread([this] {
        const onebot::CallResult r = oneBot_->call("get_group_list", "{}");
        if (!r.ok) {
            log_.appendLog("OneBot获取群列表失败：" + r.error);
        } else {
            std::vector<std::vector<std::string>> rows;
            for (const onebot::GroupInfo& g : onebot::parseGroupList(r.answer.dataJson))
                rows.push_back({std::to_string(rows.size() + 1), g.name, std::to_string(g.id), ""});
            if (!rows.empty())
                form_.list(ctl::超级列表框_群对接).reset(std::move(rows));
            form_.setEnabled(ctl::超级列表框_群对接, true);
            form_.setEnabled(ctl::按钮_开始对接, true);
        }
        fetching_ = false;
    });
}

void MonitorConsole::startOneBotMonitoring() {
    const std::string message = watchMessage(form_);
    auto groups = std::make_shared<const plugin::WatchedGroups>(plugin::parseWatchedGroups(
        message.substr(message.find("：") + std::string_view("：").size())));
    {
        std::lock_guard lock(watchedMutex_);
        watched_ = std::move(groups);
    }
    if (!oneBot_->configured()) {
        form_.setCaption(ctl::标签_链接状态, std::string(kFailed));
        log_.appendLog("QQ群对接失败！未配置OneBot地址");
        return;
    }
    oneBot_->keep();
    form_.setCaption(ctl::标签_链接状态, std::string(kMonitoring));
    log_.appendLog("QQ群监控开始...");
}

void MonitorConsole::handleOneBotMessage(const onebot::GroupMessage& message) {
    if (!monitoring_)
        return;
    std::shared_ptr<const plugin::WatchedGroups> groups;
    {
        std::lock_guard lock(watchedMutex_);
        groups = watched_;
    }
    for (const std::string& text :
         plugin::relayedTexts(message.text, message.groupId, message.userId, *groups, hosts_))
        takeRelayed(text);
}

void MonitorConsole::registerHandlers(form::EventRouter& router) {
    router.on(ctl::按钮_运行机器人, [this] { runRobot(); });
    router.on(ctl::按钮_取群列表, [this] { refreshGroupList(); });
    router.on(ctl::按钮_开始对接, [this] { toggleMonitoring(); });
    router.on(ctl::按钮1, [this] { confirmSender(); });
    router.onMenu(ctl::超级列表框_群对接, [this] { return groupMenu(); });
}

void MonitorConsole::post(std::function<void()> work) {
    std::weak_ptr<int> alive = alive_;
    auto guarded = [alive, work = std::move(work)] {
        if (!alive.expired())
            work();
    };
    if (post_)
        post_(std::move(guarded));
    else
        guarded();
}

void MonitorConsole::startRobot() {
    const std::string program = form_.text(ctl::编辑框_机器人目录);
    if (program.empty() || !shell_.start(program, {}))
        log_.appendLog("启动机器人失败：" + program);
}

void MonitorConsole::runRobot() {
    // A second robot host could not open the bridge's port and would say so
    // only on its standard output.
    if (shell_.processRunning(std::string(kRobotExecutable))) {
        log_.appendLog(kRobotRunningLine);
        if (!oneBotSource())
            ensureBridge([](bool) {});
        return;
    }
    startRobot();
}

void MonitorConsole::ensureBridge(std::function<void(bool)> then) {
    // The link's own flag: it goes false before its close event is handed on.
    if (link_.connected()) {
        bridgeConnected_ = true;
        then(true);
        return;
    }
    {
        std::lock_guard lock(afterMutex_);
        afterConnect_.push_back(std::move(then));
        if (connecting_.exchange(true))
            return;
    }
    // The earlier worker posted its outcome already: it is at its end.
    if (connect_.joinable())
        connect_.join();
    const std::uint64_t serial = ++linkSerial_;
    connect_ = std::thread([this, serial] {
        const bool ok = link_.connect(
            settings_.bridgeHost, settings_.bridgePort,
            [this, serial](const bridge::ClientEvent& event) { bridgeEvent(event, serial); });
        post([this, ok] { connectDone(ok); });
    });
}

void MonitorConsole::connectDone(bool ok) {
    // A close that came before this outcome wins over the connect.
    const bool live = ok && link_.connected();
    bridgeConnected_ = live;
    form_.setCaption(ctl::标签_链接状态, std::string(live ? kConnected : kFailed));
    std::vector<std::function<void(bool)>> waiting;
    {
        std::lock_guard lock(afterMutex_);
        waiting.swap(afterConnect_);
        connecting_ = false;
    }
    for (const auto& then : waiting)
        then(live);
}

void MonitorConsole::refreshGroupList() {
    if (oneBotSource()) {
        refreshOneBotGroupList();
        return;
    }
    ensureBridge([this](bool connected) {
        if (connected) {
            // Without the vendor's site there is no address to offer.
            const std::string link =
                settings_.vendorSite.empty() ? "" : "：http://" + settings_.vendorSite + "/soft/";
            log_.appendLog("获取QQ群列表信息...（如果获取不到群列表，请到官网下载1.34版以上的软件包" +
                           link + "）");
            if (!link_.send(bridge::encodeBridgeMessage(bridge::kKeyGroupList, "")))
                dialogs_.tell(std::string(kNotConnectedBox));
            return;
        }
        if (shell_.processRunning(std::string(kRobotExecutable))) {
            dialogs_.tell(std::string(kNotConnectedBox));
            return;
        }
        startRobot();
        dialogs_.tell(std::string(kStartingRobotBox));
    });
}

std::string MonitorConsole::watchMessage(const form::FormModel& form) {
    std::string items;
    for (const form::Row& row : form.list(ctl::超级列表框_群对接).rows()) {
        if (!row.checked)
            continue;
        const auto cell = [&row](std::size_t c) {
            return c < row.cells.size() ? row.cells[c] : std::string();
        };
        items += "[" + cell(kGroupNumber);
        if (!cell(kGroupSender).empty())
            items += "|" + cell(kGroupSender);
        items += "]";
    }
    return std::string(bridge::kKeyWatchGroups) + "：" + items;
}

void MonitorConsole::endMonitoring() {
    ++monitorRun_;
    monitoring_ = false;
    form_.setCaption(ctl::按钮_开始对接, std::string(kStart));
    form_.setEnabled(ctl::按钮_开始对接, true);
    form_.setEnabled(ctl::超级列表框_群对接, true);
    form_.setEnabled(ctl::按钮_取群列表, true);
    form_.setEnabled(ctl::单选框_插件监控, true);
    form_.setEnabled(ctl::单选框_OneBot监控, true);
    if (oneBot_ != nullptr)
        oneBot_->release();
}

void MonitorConsole::toggleMonitoring() {
    if (form_.caption(ctl::按钮_开始对接) == kStop) {
        // The plug-in keeps its watched groups and goes on relaying; what
        // it sends is dropped here until monitoring starts again.
        log_.appendLog("QQ群对接失败！");
        endMonitoring();
        return;
    }
    monitoring_ = true;
    const std::uint64_t run = ++monitorRun_;
    form_.setCaption(ctl::按钮_开始对接, std::string(kStop));
    form_.setEnabled(ctl::超级列表框_群对接, false);
    form_.setEnabled(ctl::按钮_取群列表, false);
    // The source stays as it was while monitoring.
    form_.setEnabled(ctl::单选框_插件监控, false);
    form_.setEnabled(ctl::单选框_OneBot监控, false);
    if (oneBotSource()) {
        startOneBotMonitoring();
        return;
    }
    // Not connected (the connection was lost, say): connect again first.
    ensureBridge([this, run](bool connected) {
        if (run != monitorRun_)
            return;  // stopped while connecting
        if (connected) {
            link_.send(utf8ToGbk(watchMessage(form_)));
            form_.setCaption(ctl::标签_链接状态, std::string(kMonitoring));
            log_.appendLog("QQ群监控开始...");
        } else {
            form_.setCaption(ctl::标签_链接状态, std::string(kFailed));
            log_.appendLog("QQ群对接失败！");
            bridgeConnected_ = false;
        }
    });
}

bool MonitorConsole::accepts(std::string_view value) const {
    return form_.checked(ctl::选择框_发无链信息) || holds(value, settings_.shopMobileHost) ||
           (holds(value, settings_.clickHost) && holds(value, settings_.mallItemHost) &&
            holds(value, settings_.itemHost));
}

void MonitorConsole::showGroupList(std::string_view json) {
    JsonDoc doc;
    if (json.empty())
        return;
    // The reader refuses an answer nested past its bound before anything
    // walks it; the bridge already bounds its size.
    if (!json_parse(doc, json)) {
        log_.appendLog(std::string(kGroupListUnreadable));
        return;
    }
    const std::size_t joined = json_count(doc, "join");
    const std::size_t created = json_count(doc, "create");
    if (joined + created == 0)
        return;
    std::vector<std::vector<std::string>> rows;
    rows.reserve(joined + created);
    const auto add = [&](const std::string& member, std::size_t i) {
        const std::string at = member + "[" + std::to_string(i) + "].";
        rows.push_back({std::to_string(rows.size() + 1), json_get(doc, at + "gn"),
                        json_get(doc, at + "gc"), ""});
    };
    for (std::size_t i = 0; i < joined; ++i)
        add("join", i);
    for (std::size_t i = 0; i < created; ++i)
        add("create", i);
    // Emptied and filled in one pass: the old rows never mix with the new.
    form_.list(ctl::超级列表框_群对接).reset(std::move(rows));
}

void MonitorConsole::handleBridgeEvent(const bridge::ClientEvent& event) {
    bridgeEvent(event, linkSerial_);
}

void MonitorConsole::bridgeClosed(std::uint64_t serial) {
    if (serial != linkSerial_)
        return;  // an earlier connection's
    form_.setCaption(ctl::标签_链接状态, std::string(kFailed));
    bridgeConnected_ = false;
    if (monitoring_ && !oneBotSource()) {
        // Monitoring cannot go on: it ends as with "断开", so that the group
        // list, the table and "开始监控" (which connects again) are back.
        log_.appendLog(kMonitorLostLine);
        endMonitoring();
        return;
    }
    form_.setEnabled(ctl::超级列表框_群对接, false);
    form_.setEnabled(ctl::按钮_开始对接, false);
}

void MonitorConsole::bridgeEvent(const bridge::ClientEvent& event, std::uint64_t serial) {
    if (event.kind != bridge::ClientEvent::Data) {
        post([this, serial] { bridgeClosed(serial); });
        return;
    }
    bridgeConnected_ = true;
    form_.setCaption(ctl::标签_链接状态, std::string(kConnected));
    const auto message = bridge::splitBridgeMessage(event.data);
    if (!message)
        return;
    if (message->key == bridge::kKeyGroupList) {
        form_.setEnabled(ctl::超级列表框_群对接, true);
        form_.setEnabled(ctl::按钮_开始对接, true);
        showGroupList(message->value);
        return;
    }
    if (message->key != bridge::kKeyRelayed || !monitoring_)
        return;
    takeRelayed(message->value);
}

void MonitorConsole::takeRelayed(const std::string& value) {
    if (!accepts(value))
        return;
    const form::RowId row = broadcast::appendSourceRow(form_, ctl::超级列表框_群监控, value);
    const bool transfer = form_.checked(ctl::选择框_群对接自动推送);
    if (settings_.recorder != nullptr)
        settings_.recorder->relayedOffer(transfer);
    if (transfer) {
        form_.list(ctl::超级列表框_群监控)
            .setCell(row, broadcast::kSourcePushState, std::string(broadcast::kStatePushed));
        broadcast::appendPending(form_, value, broadcast::kKindMonitor);
    }
}

form::PopupMenu MonitorConsole::groupMenu() {
    return {"群对接菜单",
            {{"指定发单员", [this] { openSenderWindow(); }}, {"全选", {}}, {"反选", {}}}};
}

void MonitorConsole::openSenderWindow() {
    dialogs_.showWindow(form::WindowId::Sender);
}

void MonitorConsole::confirmSender() {
    const std::string sender = form_.text(ctl::编辑框1);
    if (gbkLength(sender) <= 4) {
        log_.appendLog("QQ号长度不正确！");
        dialogs_.tell(std::string(kBadSenderBox));
        return;
    }
    form::ListModel& groups = form_.list(ctl::超级列表框_群对接);
    const std::vector<form::Row> selected = groups.selectedRows();
    if (!selected.empty())
        groups.setCell(selected.front().id, kGroupSender, sender);
    dialogs_.closeWindow(form::WindowId::Sender);
}

}  // namespace velmora::monitor
