#include "velmora/application/application.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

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
#include "velmora/main_window/cloud_picks_window.h"
#include "velmora/main_window/qt_dialogs.h"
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
#include "velmora/stats_window/stats_window.h"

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

struct Application::Impl {
    explicit Impl(ApplicationOptions& options)
        : home(resolveProgramHome(currentHomeSources(options.home))),
          config(DeploymentConfig::load(home)),
          clock(options.clock != nullptr ? *options.clock : systemClock()),
          log(form, clock),
          services(options.makeServices ? options.makeServices()
                                        : platform::makeDesktopServices(home.root() / "browser")),
          window(form, router),
          dialogs(options.dialogs != nullptr ? *options.dialogs : window.dialogs()),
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
                 [this](std::function<void()> work) {
                     QMetaObject::invokeMethod(&window, std::move(work), Qt::QueuedConnection);
                 }}),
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
                   [this](std::function<void()> work) {
                       QMetaObject::invokeMethod(&window, std::move(work), Qt::QueuedConnection);
                   }),
          monitor(form, log, dialogs, *services.shell, monitorSettings(config, &statistics), &oneBot,
                  [this](std::function<void()> work) {
                      QMetaObject::invokeMethod(&window, std::move(work), Qt::QueuedConnection);
                  }) {
        chatGroups.setOneBot(&oneBot, &log);
        oneBot.setLogHandler([this](std::string_view line) { log.appendLog(line); });
        // In reverse mode the host may connect from now on.
        oneBot.begin();
    }

    ~Impl() {
        // The cloud picks windows go before the fetches they started.
        for (QPointer<main_window::CloudPicksWindow>& w : cloudPicksWindows)
            delete w.data();
        delete statsWindow.data();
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
        s.postToWindow = [this](std::function<void()> work) {
            QMetaObject::invokeMethod(&window, std::move(work), Qt::QueuedConnection);
        };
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
    main_window::MainWindow window;
    form::Dialogs& dialogs;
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
                                    [this](std::function<void()> work) {
                                        QMetaObject::invokeMethod(&window, std::move(work),
                                                                  Qt::QueuedConnection);
                                    },
                                    [this](int page) { form::showPage(form, page); },
                                    {},
                                    [this](std::string_view line) { log.appendLog(line); }}};
    std::vector<QPointer<main_window::CloudPicksWindow>> cloudPicksWindows;
    bool ending = false;
    bool endedForUpdate = false;
    bool shownOnce = false;
    QTimer endingTimer;

    // Once the close is decided, every worker is asked to end and the event
    // loop keeps turning (a worker may need the window's thread for the
    // clipboard or the login window until it has wound up); the program
    // quits when the last has finished, whatever other windows are open.
    void endProgram() {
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
        for (QPointer<main_window::CloudPicksWindow>& w : cloudPicksWindows) {
            if (w)
                w->hide();
        }
        if (statsWindow)
            statsWindow->hide();
        const auto begun = std::chrono::steady_clock::now();
        QObject::connect(&endingTimer, &QTimer::timeout, [this, begun] {
            if (everythingEnded()) {
                endingTimer.stop();
                QCoreApplication::quit();
            } else if (std::chrono::steady_clock::now() - begun > kLongestEnding) {
                // A request that does not give up must not keep a program
                // without a window alive; every file is written whole or not.
                std::fputs("velmora: workers did not end in time; exiting\n", stderr);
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

    // 按钮_手动采集: one more cloud picks window, not modal.
    void openCloudPicks() {
        if (cloudPicks.collectHost().empty()) {
            log.appendLog("未配置VENDOR_COLLECT_HOST，无法打开云端选款");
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
    QPointer<stats_window::StatsWindow> statsWindow;
    void openStats() {
        if (!statsWindow) {
            statsWindow = new stats_window::StatsWindow(home.dataFolder() / "stats.db");
            statsWindow->setAttribute(Qt::WA_DeleteOnClose);
        }
        statsWindow->show();
        statsWindow->raise();
        statsWindow->activateWindow();
        statsWindow->refresh();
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
        router.on(ctl::按钮_手动采集, [this] { openCloudPicks(); });
        router.on(ctl::按钮_数据统计, [this] { openStats(); });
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

Application::Application(ApplicationOptions options) : impl_(std::make_unique<Impl>(options)) {
    Impl& d = *impl_;
    // The program ends when its workers have, not when its last window
    // closes: the login window may still be open, or no window at all.
    QApplication::setQuitOnLastWindowClosed(false);
    applyNetworkSettings(d.config.network());

    // The version check comes before the window's own start-up; an accepted
    // update ends the program here.
    std::error_code ec;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (checkForUpdate({d.config, d.dialogs, [&d](std::string_view line) { d.log.appendLog(line); },
                        *d.services.shell, executable.parent_path(), executable,
                        d.home.root()}) ==
        UpdateDecision::Exit) {
        d.endedForUpdate = true;
        return;
    }

    d.registerHandlers();
    const StartupResult result =
        createMainWindowState({d.form, d.router, d.log, d.services, d.home, d.config});
    d.publicIp = result.publicIp;
    d.web.publicIp = result.publicIp;
    d.makeConverter();
    d.sending.onTailSwitch();  // the loaded settings may have tails on
    // The last start-up step: the login window, whose creation starts the
    // first login run.
    d.login.createLoginWindow();
    // Then the push-follow connection, once, without holding the window.
    d.push.startUp();
}

Application::~Application() = default;

void Application::show() {
    impl_->window.show();
    // Start-up is measured up to this line: the window is up and the lists
    // are restored (the start-up steps ran in the constructor).
    if (!impl_->shownOnce) {
        impl_->shownOnce = true;
        impl_->log.appendLog("窗口已就绪");
    }
}

main_window::MainWindow& Application::window() {
    return impl_->window;
}
form::FormModel& Application::form() {
    return impl_->form;
}
form::EventRouter& Application::router() {
    return impl_->router;
}
const ProgramHome& Application::home() const {
    return impl_->home;
}
const std::string& Application::publicIp() const {
    return impl_->publicIp;
}
bool Application::endedForUpdate() const {
    return impl_->endedForUpdate;
}

}  // namespace velmora
