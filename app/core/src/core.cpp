#include "velmora/core/core.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "velmora/affiliate/check_session.h"
#include "velmora/affiliate/login.h"
#include "velmora/affiliate/positions.h"
#include "velmora/affiliate/session_values.h"
#include "velmora/broadcast/goods_lists.h"
#include "velmora/broadcast/qq_shortcut_targets.h"
#include "velmora/broadcast/schedule.h"
#include "velmora/broadcast/send_loop.h"
#include "velmora/broadcast/send_report.h"
#include "velmora/broadcast/workbench.h"
#include "velmora/common/clock.h"
#include "velmora/common/http.h"
#include "velmora/conversion/converter.h"
#include "velmora/conversion/goods_detail.h"
#include "velmora/conversion/templates.h"
#include "velmora/delivery/chat_groups.h"
#include "velmora/delivery/desktop_chat_delivery.h"
#include "velmora/form/log_file.h"
#include "velmora/delivery/onebot_chat_delivery.h"
#include "velmora/form/operation_log.h"
#include "velmora/form/pages.h"
#include "velmora/monitor/monitor_console.h"
#include "velmora/settings/deployment_config.h"
#include "velmora/settings/marketplace.h"
#include "velmora/settings/settings.h"
#include "velmora/settings/startup.h"
#include "velmora/settings/update_check.h"
#include "velmora/sources/affiliate_search.h"
#include "velmora/sources/cloud_picks.h"
#include "velmora/sources/daily_import.h"
#include "velmora/sources/push_follow.h"
#include "velmora/sources/vendor_collection.h"
#include "velmora/stats/stats_recorder.h"

namespace velmora {

// The conversion needs the public address, which the start-up steps find
// after the send loop and the workbench exist; they hold this stand-in,
// which passes every call on once the converter is made.
class ConverterSlot final : public conversion::OfferConverter {
  public:
    std::string convertOffer(std::string& offerText, std::string_view broadcastMode,
                             std::string_view sourceKind,
                             conversion::ConversionResult& result) override {
        return inner ? inner->convertOffer(offerText, broadcastMode, sourceKind, result)
                     : std::string(conversion::kStatusFailed);
    }
    std::string convertOfferWith(std::string& offerText, std::string_view broadcastMode,
                                 std::string_view sourceKind, conversion::ConversionResult& result,
                                 const WaitControl& control) override {
        return inner
                   ? inner->convertOfferWith(offerText, broadcastMode, sourceKind, result, control)
                   : std::string(conversion::kStatusFailed);
    }
    void forgetConverted(std::string_view itemId) override {
        if (inner)
            inner->forgetConverted(itemId);
    }
    std::unique_ptr<conversion::Converter> inner;
};

delivery::ChatClientLayout chatLayout(const ChatWindowSettings& s) {
    auto point = [](WindowPoint p) { return delivery::ClientPoint{p.x, p.y}; };
    delivery::ChatClientLayout l;
    l.weChatMainClass = s.weChatMainClass;
    l.weChatMainTitle = s.weChatMainTitle;
    l.weChatChatClass = s.weChatChatClass;
    l.qqClass = s.qqClass;
    l.qqTitleMarker = s.qqTitleMarker;
    l.weChatInput = point(s.weChatInput);
    l.weChatSearch = point(s.weChatSearch);
    l.weChatSearchField = point(s.weChatSearchField);
    l.weChatFirstChat = point(s.weChatFirstChat);
    l.weChatDrop = point(s.weChatDrop);
    l.qqMessageInput = point(s.qqMessageInput);
    l.qqLineInput = point(s.qqLineInput);
    return l;
}

onebot::OneBotSettings oneBotSettings(const DeploymentConfig& config) {
    onebot::OneBotSettings s;
    switch (config.oneBot().mode) {
        case OneBotMode::Forward:
            s.mode = onebot::Mode::Forward;
            break;
        case OneBotMode::Reverse:
            s.mode = onebot::Mode::Reverse;
            break;
        case OneBotMode::Off:
            s.mode = onebot::Mode::Off;
            break;
    }
    s.url = config.oneBot().url;
    s.listen = config.oneBot().listen;
    s.accessToken = config.oneBot().accessToken;
    return s;
}

monitor::MonitorSettings monitorSettings(const DeploymentConfig& config, stats::Recorder* recorder) {
    monitor::MonitorSettings s;
    s.recorder = recorder;
    s.shopMobileHost = config.endpoint(EndpointRole::SHOP_MOBILE_HOST);
    s.clickHost = config.endpoint(EndpointRole::CLICK_HOST);
    s.mallItemHost = config.endpoint(EndpointRole::MALL_ITEM_HOST);
    s.itemHost = config.endpoint(EndpointRole::ITEM_HOST);
    s.vendorSite = config.endpoint(EndpointRole::VENDOR_SITE);
    return s;
}

// Message boxes until (and unless) a window gives its own: each box is a
// log line and gets its most cautious answer, as no one is there to read it.
class DialogsSlot final : public form::Dialogs {
  public:
    explicit DialogsSlot(const form::OperationLog& log) : log_(log) {}
    void setTarget(form::Dialogs* target) { target_ = target; }

    form::Answer ask(const form::MessageBoxRequest& request) override {
        if (form::Dialogs* t = target_)
            return t->ask(request);
        log_.appendLog("提示：" + request.text);
        switch (request.buttons) {
            case form::Buttons::Ok:
                return form::Answer::Ok;
            case form::Buttons::YesNo:
                return form::Answer::No;
            default:
                return form::Answer::Cancel;
        }
    }
    void showWindow(form::WindowId window) override {
        if (form::Dialogs* t = target_)
            t->showWindow(window);
    }
    void closeWindow(form::WindowId window) override {
        if (form::Dialogs* t = target_)
            t->closeWindow(window);
    }
    std::string chooseOpenFile(std::string_view filter) override {
        form::Dialogs* t = target_;
        return t != nullptr ? t->chooseOpenFile(filter) : std::string();
    }

  private:
    const form::OperationLog& log_;
    std::atomic<form::Dialogs*> target_{nullptr};
};

// The answer "是" to the closing question, for a close nobody is asked about.
class AnswerYes final : public form::Dialogs {
  public:
    explicit AnswerYes(form::Dialogs& others) : others_(others) {}
    form::Answer ask(const form::MessageBoxRequest& request) override {
        if (request.buttons == form::Buttons::YesNoCancel && !asked_) {
            asked_ = true;
            return form::Answer::Yes;
        }
        return others_.ask(request);
    }
    void showWindow(form::WindowId) override {}

  private:
    form::Dialogs& others_;
    bool asked_ = false;
};

// The form's timers (时钟_…) on the core's thread: each runs while the model
// gives it a period and fires its control on the router. The model announces
// changes from any thread, so starting and stopping is posted here.
class FormTimers final : public form::FormObserver {
  public:
    FormTimers(form::FormModel& model, form::EventRouter& router, QObject& context)
        : model_(model) {
        for (const form::ControlInfo& c : form::allControls()) {
            if (c.window != form::WindowId::Main || c.kind != form::ControlKind::Timer)
                continue;
            auto* timer = new QTimer(&context);
            timer->setObjectName(QString::fromUtf8(c.name));
            const form::ControlId id = c.id;
            QObject::connect(timer, &QTimer::timeout, &context, [&router, id] { router.fire(id); });
            timers_.emplace_back(id, timer);
        }
        model.subscribe(this, [this](const form::FormModel::Snapshot& s) {
            for (auto& [id, timer] : timers_)
                apply(timer, s.controls[id].timerPeriod);
        });
    }
    ~FormTimers() override { model_.unsubscribe(this); }
    void stopAll() {
        for (auto& [id, timer] : timers_)
            timer->stop();
    }
    FormTimers(const FormTimers&) = delete;
    FormTimers& operator=(const FormTimers&) = delete;

    void controlChanged(const form::ControlChange& change) override {
        if (change.property != form::Property::TimerPeriod)
            return;
        for (auto& [id, timer] : timers_) {
            if (id == change.id)
                apply(timer, change.number);
        }
    }
    void listChanged(form::ControlId, const form::ListChange&) override {}

  private:
    static void apply(QTimer* timer, int period) {
        QMetaObject::invokeMethod(
            timer,
            [timer, period] {
                if (period > 0)
                    timer->start(period);
                else
                    timer->stop();
            },
            Qt::QueuedConnection);
    }

    form::FormModel& model_;
    std::vector<std::pair<form::ControlId, QTimer*>> timers_;
};

struct Core::Impl {
    explicit Impl(CoreOptions& opts)
        : options(std::move(opts)),
          home(resolveProgramHome(currentHomeSources(options.home))),
          config(DeploymentConfig::load(home)),
          clock(options.clock != nullptr ? *options.clock : systemClock()),
          log(form, clock),
          services(options.makeServices(home)),
          dialogs(log),
          chat(form, log, *services.desktop, *services.clipboard, *services.shell, clock,
               chatLayout(config.chatWindows())),
          oneBot(oneBotSettings(config), clock),
          routedChat(chat, oneBot, log),
          chatGroups(form, dialogs, deliveryLock, qqTargets, chat, clock, home.qqGroupFolder()),
          positions({web.endpoints, session, form, log, dialogs, *services.clipboard,
                     *services.shell, clock, [this] { return publicIp; },
                     [this] { return login.checkSession(); }}),
          login({form, log, dialogs, clock, *services.browser, session, web.endpoints,
                 config.defaultCredentials(), affiliate::sessionCookieFile(home.root()),
                 [this] { positions.reloadPositions(); }, [this] { positions.refreshPidLabels(); },
                 [this] { push.connectPushServer(); }, [] { QCoreApplication::processEvents(); },
                 [this](std::function<void()> work) { post(std::move(work)); }}),
          goods(
              form, log, dialogs, *services.clipboard, home.dedupeFile(),
              [this](int page) { form::showPage(form, page); },
              [this](int listCode) {
                  conversion::showGoodsDetail({web, session, login.cookieSource(), form, log, {}},
                                              listCode);
              }),
          reporter({config.endpoint(EndpointRole::RELAY_HOST), config.reportAccount()}, clock,
                   [this](std::string_view line) { log.appendLog(line); }),
          sending(form, log, dialogs, clock, sendServices()),
          workbench(form, log, dialogs, clock, workbenchServices()),
          schedule(form, log, dialogs, clock, home.scheduleFile(), sending, deliveryLock, &routedChat,
                   [this](std::function<void()> work) { post(std::move(work)); }),
          monitor(form, log, dialogs, *services.shell, monitorSettings(config, &statistics), &oneBot,
                  [this](std::function<void()> work) { post(std::move(work)); }) {
        chatGroups.setOneBot(&oneBot, &log);
        oneBot.setLogHandler([this](std::string_view line) { log.appendLog(line); });
        // In reverse mode the host may connect from now on.
        oneBot.begin();
        dialogs.setTarget(options.dialogs);
    }

    ~Impl() {
        // No tick may reach a handler whose objects are going.
        timers.stopAll();
        // Window work (greetings, a single send, a group refresh) ends before
        // the objects it uses go.
        deliveryLock.endWindowTask();
    }

    // Called once the start-up steps have found the public address.
    void makeConverter() {
        converter.inner = std::make_unique<conversion::Converter>(
            conversion::ConverterServices{form, log, clock, web, session, login.cookieSource(),
                                          config.defaultCredentials(), home.dedupeFile()});
    }

    broadcast::SendServices sendServices() {
        broadcast::SendServices s;
        s.converter = &converter;
        s.session = &login;
        s.delivery = &routedChat;
        s.deliveryLock = &deliveryLock;
        s.qqTargets = &qqTargets;
        s.report = [this](broadcast::ReportChannel channel, std::string_view group,
                          std::string_view itemRecord) {
            reporter.sendReport(channel, group, itemRecord);
        };
        s.scheduleFile = home.scheduleFile();
        s.unsentFile = home.unsentConversionFile();
        s.recorder = &statistics;
        s.postToWindow = [this](std::function<void()> work) { post(std::move(work)); };
        return s;
    }

    broadcast::WorkbenchServices workbenchServices() {
        broadcast::WorkbenchServices s;
        s.converter = &converter;
        s.chat = &routedChat;
        s.checkSession = [this] { return login.checkSession(); };
        s.deliveryLock = &deliveryLock;
        s.qqTargets = &qqTargets;
        s.clipboard = services.clipboard.get();
        s.showPage = [this](int page) { form::showPage(form, page); };
        return s;
    }

    // Runs the work on the core's thread: what workers hand back, in order.
    void post(std::function<void()> work) {
        QMetaObject::invokeMethod(&loop, std::move(work), Qt::QueuedConnection);
    }

    CoreOptions options;
    // Lives on the core's thread; posts and timers run there.
    QObject loop;
    ProgramHome home;
    DeploymentConfig config;
    Clock& clock;
    form::FormModel form;
    // Declared before everything that logs, so that it ends after them and
    // writes their last lines.
    form::LogFile logFile{form, clock, home.logFolder()};
    form::EventRouter router;
    form::OperationLog log;
    // Requests that get no answer say so in the log, whichever thread made them.
    HttpFailureLog httpFailures{[this](std::string_view line) { log.appendLog(line); }};
    // The statistics (data/stats.db), written on a thread of their own;
    // before everything that records, so that it writes their last records.
    stats::StatsRecorder statistics{clock,
                                    home.dataFolder() / "stats.db",
                                    {stats::kDefaultQueueCapacity,
                                     [this](std::string_view line) { log.appendLog(line); },
                                     true}};
    platform::Services services;
    DialogsSlot dialogs;
    FormTimers timers{form, router, loop};
    // The marketplace as the conversion and the details view reach it; the
    // public address is filled in by the start-up steps. Both share one
    // notice, so an empty role is named once per run.
    conversion::WebContext web{
        marketplaceEndpoints(config), {}, &clock, std::make_shared<affiliate::RoleNotice>(log)};
    affiliate::SessionValues session;
    broadcast::DeliveryLock deliveryLock;
    broadcast::QQShortcutTargets qqTargets;
    delivery::DesktopChatDelivery chat;
    // The OneBot host, shared by the monitor and QQ delivery; the deliveries
    // go through routedChat, which sends QQ groups listed from the host there.
    onebot::OneBotClient oneBot;
    delivery::OneBotChatDelivery routedChat;
    delivery::ChatGroups chatGroups;
    affiliate::PromotionPositions positions;
    affiliate::LoginController login;
    ConverterSlot converter;
    broadcast::GoodsLists goods;
    broadcast::SendReporter reporter;
    broadcast::SendController sending;
    broadcast::Workbench workbench;
    broadcast::Schedule schedule;
    monitor::MonitorConsole monitor;
    std::string publicIp;
    // The goods sources; their runs end before anything they use goes.
    sources::VendorCollection vendorCollection{form, log,
                                               config.endpoint(EndpointRole::VENDOR_COLLECT_HOST)};
    sources::AffiliateSearch affiliateSearch{
        {form, log, dialogs, clock, web.endpoints.publisherHost, [this] { return publicIp; }}};
    sources::DailyImport dailyImport{{form, log, dialogs, *services.spreadsheets, web.endpoints,
                                      [] { QCoreApplication::processEvents(); }}};
    // The push-follow connection; its steps run on its own thread, and the
    // server timer's tick (which also checks the session) runs there too.
    sources::PushFollowClient push{form,
                                   log,
                                   {config.endpoint(EndpointRole::PUSH_SERVER),
                                    config.pushClientName(),
                                    sources::kPushPort,
                                    {},
                                    nullptr,
                                    &statistics}};
    // The window "Velmora云端爆款": any number of openings, each fetching its
    // offer pages on threads of this one.
    sources::CloudPicks cloudPicks{{form, clock, config.endpoint(EndpointRole::VENDOR_COLLECT_HOST),
                                    [this](std::function<void()> work) { post(std::move(work)); },
                                    [this](int page) { form::showPage(form, page); },
                                    {},
                                    [this](std::string_view line) { log.appendLog(line); }}};
    bool ending = false;
    bool endedForUpdate = false;
    bool weChatTicked = false;  // the saved 选择框_微信群发送, without a desktop
    QTimer endingTimer;

    // Once the close is decided, every worker is asked to end and the event
    // loop keeps turning (a worker may need the window's thread for the
    // clipboard or the login window until it has wound up); the program
    // quits when the last has finished, whatever other windows are open.
    void endProgram(std::function<void()> whenEnded = {}) {
        if (endingTimer.isActive())
            return;
        ending = true;
        services.browser->hide();
        sending.endAllWorkers();
        workbench.requestEnd();
        deliveryLock.endWindowWork();
        login.requestEnd();
        cloudPicks.requestEnd();
        vendorCollection.requestEnd();
        affiliateSearch.requestEnd();
        dailyImport.requestEnd();
        push.requestEnd();
        if (options.onEnding)
            options.onEnding();
        const auto begun = std::chrono::steady_clock::now();
        QObject::connect(&endingTimer, &QTimer::timeout, [this, begun, whenEnded] {
            if (everythingEnded()) {
                endingTimer.stop();
                if (whenEnded)
                    whenEnded();
                QCoreApplication::quit();
            } else if (std::chrono::steady_clock::now() - begun > kLongestEnding) {
                // A request that does not give up must not keep a program
                // without a window alive; every file is written whole or not.
                std::fputs("velmora: workers did not end in time; exiting\n", stderr);
                if (whenEnded)
                    whenEnded();
                logFile.flush();
                std::_Exit(0);
            }
        });
        endingTimer.start(20);
    }

    bool everythingEnded() {
        return sending.allWorkersEnded() && !workbench.conversionRunning() &&
               !deliveryLock.windowWorkInProgress() && !login.runsActive() &&
               !positions.windowWorkRunning() && !goods.detailViewsRunning() &&
               !cloudPicks.fetchesRunning() && !vendorCollection.running() &&
               !affiliateSearch.running() && !dailyImport.running() && !push.stepRunning();
    }
    static constexpr std::chrono::seconds kLongestEnding{15};

    void openVendorPage(std::string_view path) {
        const std::string& site = config.endpoint(EndpointRole::VENDOR_SITE);
        if (site.empty()) {
            log.appendLog("未配置VENDOR_SITE，无法打开页面");
            return;
        }
        services.shell->open("http://" + site + std::string(path));
    }

    void registerHandlers() {
        goods.registerHandlers(router);
        vendorCollection.registerHandlers(router);
        affiliateSearch.registerHandlers(router);
        dailyImport.registerHandlers(router);
        conversion::registerTemplateHandlers(router, form);
        positions.registerHandlers(router);
        workbench.registerHandlers(router);
        chatGroups.registerHandlers(router);
        login.registerHandlers(router);
        monitor.registerHandlers(router);
        // After the login's handlers: the server timer's tick leaves the
        // window's thread.
        push.registerHandlers(router, [this] { login.serverTimerStep(); });
        router.on(ctl::按钮_手动采集, [this] {
            if (options.openCloudPicks)
                options.openCloudPicks();
        });
        router.on(ctl::按钮_数据统计, [this] {
            if (options.openStats)
                options.openStats();
        });
        router.on(ctl::按钮_开始发送, [this] { sending.onStartClicked(); });
        router.on(ctl::按钮_暂停发送, [this] { sending.onPauseClicked(); });
        router.on(ctl::选择框_自定义尾巴, [this] { sending.onTailSwitch(); });
        router.on(ctl::按钮_定时群发, [this] { schedule.openWindow(); });
        router.on(ctl::按钮_设置定时, [this] { schedule.save(); });
        router.on(ctl::选择框_启动定时, [this] { schedule.onSwitch(); });
        router.on(ctl::时钟_定时群发, [this] { schedule.scheduleTick(); });
        router.on(ctl::按钮_保存配置,
                  [this] { saveSettings(form, home, config.credentialPassphrase(), log); });
        router.on(ctl::图形按钮8, [this] { openVendorPage("/info/15849.html"); });
        router.on(ctl::超级链接框_使用教程, [this] { openVendorPage("/info/29012.html"); });
        router.onClose([this] {
            if (ending)
                return true;
            if (closeProgram(form, home, config.credentialPassphrase(), dialogs) ==
                CloseDecision::Stay)
                return false;
            ending = true;
            // The last word of the original program; its answer changes nothing.
            confirmFinalClose(dialogs);
            endProgram();
            return true;
        });
    }
};

Core::Core(CoreOptions options) : impl_(std::make_unique<Impl>(options)) {}

Core::~Core() = default;

void Core::setDialogs(form::Dialogs* dialogs) {
    impl_->dialogs.setTarget(dialogs);
}

bool Core::start() {
    Impl& d = *impl_;
    applyNetworkSettings(d.config.network());

    // The version check comes before the window's own start-up; an accepted
    // update ends the program here.
    if (d.options.checkForUpdates) {
        std::error_code ec;
        const std::filesystem::path executable =
            std::filesystem::read_symlink("/proc/self/exe", ec);
        if (checkForUpdate({d.config, d.dialogs,
                            [&d](std::string_view line) { d.log.appendLog(line); },
                            *d.services.shell, executable.parent_path(), executable,
                            d.home.root()}) ==
            UpdateDecision::Exit) {
            d.endedForUpdate = true;
            return false;
        }
    }

    d.registerHandlers();
    const StartupResult result =
        createMainWindowState({d.form, d.router, d.log, d.services, d.home, d.config});
    d.publicIp = result.publicIp;
    d.web.publicIp = result.publicIp;
    d.makeConverter();
    if (!d.options.desktopDelivery) {
        // WeChat is reached through its window only; the saved tick is kept
        // for the desktop program (saveAsClosing writes it back).
        d.weChatTicked = d.form.checked(ctl::选择框_微信群发送);
        d.form.setChecked(ctl::选择框_微信群发送, false);
        d.log.appendLog("没有桌面，不发送微信群（“发送微信群”按未勾选处理）");
    }
    d.sending.onTailSwitch();  // the loaded settings may have tails on
    // The last start-up step: the login window, whose creation starts the
    // first login run.
    d.login.createLoginWindow();
    // Then the push-follow connection, once, without holding the window.
    d.push.startUp();
    return true;
}

bool Core::endedForUpdate() const {
    return impl_->endedForUpdate;
}

void Core::post(std::function<void()> work) {
    impl_->post(std::move(work));
}

bool Core::saveAsClosing() {
    Impl& d = *impl_;
    if (!d.options.desktopDelivery)
        d.form.setChecked(ctl::选择框_微信群发送, d.weChatTicked);
    AnswerYes yes(d.dialogs);
    const bool saved =
        closeProgram(d.form, d.home, d.config.credentialPassphrase(), yes) == CloseDecision::End;
    if (!d.options.desktopDelivery)
        d.form.setChecked(ctl::选择框_微信群发送, false);
    return saved;
}

void Core::endProgram(std::function<void()> whenEnded) {
    impl_->endProgram(std::move(whenEnded));
}

bool Core::ending() const {
    return impl_->ending;
}

bool Core::everythingEnded() {
    return impl_->everythingEnded();
}

form::FormModel& Core::form() {
    return impl_->form;
}
form::EventRouter& Core::router() {
    return impl_->router;
}
const form::OperationLog& Core::log() const {
    return impl_->log;
}
const ProgramHome& Core::home() const {
    return impl_->home;
}
const DeploymentConfig& Core::config() const {
    return impl_->config;
}
Clock& Core::clock() {
    return impl_->clock;
}
platform::Services& Core::services() {
    return impl_->services;
}
const std::string& Core::publicIp() const {
    return impl_->publicIp;
}
affiliate::LoginController& Core::login() {
    return impl_->login;
}
broadcast::SendController& Core::sending() {
    return impl_->sending;
}
broadcast::QQShortcutTargets& Core::qqTargets() {
    return impl_->qqTargets;
}
broadcast::DeliveryLock& Core::deliveryLock() {
    return impl_->deliveryLock;
}
delivery::ChatGroups& Core::chatGroups() {
    return impl_->chatGroups;
}
monitor::MonitorConsole& Core::monitor() {
    return impl_->monitor;
}
onebot::OneBotClient& Core::oneBot() {
    return impl_->oneBot;
}
sources::VendorCollection& Core::vendorCollection() {
    return impl_->vendorCollection;
}
sources::AffiliateSearch& Core::affiliateSearch() {
    return impl_->affiliateSearch;
}
sources::DailyImport& Core::dailyImport() {
    return impl_->dailyImport;
}
sources::PushFollowClient& Core::push() {
    return impl_->push;
}
sources::CloudPicks& Core::cloudPicks() {
    return impl_->cloudPicks;
}
stats::StatsRecorder& Core::statistics() {
    return impl_->statistics;
}

}  // namespace velmora
