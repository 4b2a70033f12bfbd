#include "velmora/application/application.h"

#include <QApplication>

#include "velmora/affiliate/check_session.h"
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
#include "velmora/conversion/goods_detail.h"
#include "velmora/conversion/templates.h"
#include "velmora/form/operation_log.h"
#include "velmora/form/pages.h"
#include "velmora/main_window/qt_dialogs.h"
#include "velmora/settings/deployment_config.h"
#include "velmora/settings/marketplace.h"
#include "velmora/settings/settings.h"
#include "velmora/settings/startup.h"

namespace velmora {

struct Application::Impl {
    explicit Impl(ApplicationOptions& options)
        : home(resolveProgramHome(currentHomeSources(options.home))),
          config(DeploymentConfig::load(home)),
          clock(options.clock != nullptr ? *options.clock : systemClock()),
          log(form, clock),
          services(options.makeServices ? options.makeServices() : platform::makeDesktopServices()),
          window(form, router),
          dialogs(options.dialogs != nullptr ? *options.dialogs : window.dialogs()),
          cookieSource(affiliate::sessionCookieFile(home.root())),
          goods(
              form, log, dialogs, *services.clipboard, home.dedupeFile(),
              [this](int page) { form::showPage(form, page); },
              [this](int listCode) {
                  conversion::showGoodsDetail({web, session, cookieSource, form, log, {}},
                                              listCode);
              }),
          reporter({config.endpoint(EndpointRole::RELAY_HOST), config.reportAccount()}, clock,
                   [this](std::string_view line) { log.appendLog(line); }),
          positions(
              {web.endpoints, session, form, log, dialogs, *services.clipboard, *services.shell,
               clock, [this] { return publicIp; },
               [this] { return affiliate::checkSession(web.endpoints, cookieSource, session); }}),
          sending(form, log, dialogs, clock, sendServices()),
          workbench(form, log, dialogs, clock, workbenchServices()),
          schedule(form, log, dialogs, clock, home.scheduleFile(), sending, deliveryLock, nullptr,
                   [this](std::function<void()> work) {
                       QMetaObject::invokeMethod(&window, std::move(work), Qt::QueuedConnection);
                   }) {}

    // The converter, the session and the chat delivery are not part of the
    // program yet; without them sending refuses to start.
    broadcast::SendServices sendServices() {
        broadcast::SendServices s;
        s.deliveryLock = &deliveryLock;
        s.qqTargets = &qqTargets;
        s.report = [this](broadcast::ReportChannel channel, std::string_view group,
                          std::string_view itemRecord) {
            reporter.sendReport(channel, group, itemRecord);
        };
        s.scheduleFile = home.scheduleFile();
        return s;
    }

    broadcast::WorkbenchServices workbenchServices() {
        broadcast::WorkbenchServices s;
        s.checkSession = [this] {
            return affiliate::checkSession(web.endpoints, cookieSource, session);
        };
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
    form::EventRouter router;
    form::OperationLog log;
    platform::Services services;
    main_window::MainWindow window;
    form::Dialogs& dialogs;
    // The marketplace as the conversion and the details view reach it; the
    // public address is filled in by the start-up steps.
    conversion::WebContext web{marketplaceEndpoints(config), {}, &clock};
    affiliate::SessionValues session;
    affiliate::FileCookieSource cookieSource;
    broadcast::GoodsLists goods;
    broadcast::DeliveryLock deliveryLock;
    broadcast::QQShortcutTargets qqTargets;
    broadcast::SendReporter reporter;
    affiliate::PromotionPositions positions;
    broadcast::SendController sending;
    broadcast::Workbench workbench;
    broadcast::Schedule schedule;
    std::string publicIp;
    bool ending = false;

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
        conversion::registerTemplateHandlers(router, form);
        positions.registerHandlers(router);
        workbench.registerHandlers(router);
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
            return true;
        });
    }
};

Application::Application(ApplicationOptions options) : impl_(std::make_unique<Impl>(options)) {
    Impl& d = *impl_;
    const NetworkSettings& network = d.config.network();
    HttpSettings http = httpSettings();
    http.extraCaFile = network.caFile;
    http.connectTo = network.connectTo;
    setHttpSettings(http);

    d.registerHandlers();
    const StartupResult result =
        createMainWindowState({d.form, d.router, d.log, d.services, d.home, d.config});
    d.publicIp = result.publicIp;
    d.web.publicIp = result.publicIp;
    d.sending.onTailSwitch();  // the loaded settings may have tails on
}

Application::~Application() = default;

void Application::show() {
    impl_->window.show();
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

}  // namespace velmora
