// velmora-demo-home: the settings and the queue of the demo's program home,
// written by the program's own writers. The home's velmora.ini must be there
// already (its pass phrase enciphers the account).
//
//   velmora-demo-home --home DIR [--account NAME] [--password TEXT] [--service]
//
// With --service the home is one for velmora-service, whose QQ groups are
// the OneBot host's (no group windows to close after a delivery).
//
// The demo account logs in by itself with account and password, the send
// loop's pauses are seconds, both WeChat and QQ groups are sent to (a QQ
// group's window closed after each delivery), and the
// queue holds one offer for each goods of the demo catalogue.

#include <cstdio>
#include <cstring>
#include <string>

#include "velmora/broadcast/records.h"
#include "velmora/broadcast/rows.h"
#include "velmora/common/clock.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"
#include "velmora/form/registry.h"
#include "velmora/settings/deployment_config.h"
#include "velmora/settings/program_home.h"
#include "velmora/settings/settings.h"
#include "velmora/tools/demo_catalogue.h"

int main(int argc, char** argv) {
    std::string home;
    std::string account = "demo";
    std::string password = "demo-pass";
    bool service = false;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--home") == 0 && hasValue) {
            home = argv[++i];
        } else if (std::strcmp(argv[i], "--account") == 0 && hasValue) {
            account = argv[++i];
        } else if (std::strcmp(argv[i], "--password") == 0 && hasValue) {
            password = argv[++i];
        } else if (std::strcmp(argv[i], "--service") == 0) {
            service = true;
        } else {
            std::fprintf(stderr, "velmora-demo-home: unknown or incomplete option %s\n", argv[i]);
            return 2;
        }
    }
    if (home.empty()) {
        std::fprintf(stderr,
                     "usage: velmora-demo-home --home DIR [--account NAME] [--password TEXT] "
                     "[--service]\n");
        return 2;
    }
    using namespace velmora;
    const ProgramHome programHome(home);
    const DeploymentConfig config = DeploymentConfig::load(programHome);

    form::FormModel form;
    form.setChecked(ctl::选择框_快捷登录, false);
    form.setChecked(ctl::选择框_阿里妈妈_自动登录, true);
    form.setText(ctl::编辑框_阿里妈妈账号, account);
    form.setText(ctl::编辑框_阿里妈妈密码, password);
    form.setText(ctl::编辑框_单条间隔, "3");
    form.setText(ctl::编辑框_群消息间隔, "1");
    form.setText(ctl::编辑框_图文间隔, "1");
    form.setChecked(ctl::选择框_微信群发送, true);
    form.setChecked(ctl::选择框_QQ群发送, true);
    // The QQ stand-in's group windows come up when their shortcuts run; closed
    // after each delivery, the one in front is always the one just opened.
    form.setChecked(ctl::选择框_发完关闭群, !service);
    for (const std::string& offer : tools::demoOffers())
        broadcast::appendPending(form, offer, broadcast::kKindCollected);

    SystemClock clock;
    const form::OperationLog log(form, clock);
    saveSettings(form, programHome, config.credentialPassphrase(), log);
    const std::string last = form::logMessages(form.text(ctl::编辑框_运行日志)).back();
    if (last != "配置已保存！") {
        std::fprintf(stderr, "velmora-demo-home: %s\n", last.c_str());
        return 1;
    }
    return 0;
}
