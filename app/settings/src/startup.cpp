#include "velmora/settings/startup.h"

#include <arpa/inet.h>

#include "velmora/broadcast/goods_lists.h"
#include "velmora/common/files.h"
#include "velmora/common/gbk.h"
#include "velmora/common/http.h"
#include "velmora/common/text_ops.h"
#include "velmora/form/pages.h"
#include "velmora/settings/settings.h"

namespace velmora {
namespace {

void registerHotKey(const StartupContext& c, platform::HotKey key, std::string_view keyName,
                    form::ControlId button, bool onlyWhenEnabled) {
    std::string why;
    auto handler = [&form = c.form, &router = c.router, button, onlyWhenEnabled] {
        if (onlyWhenEnabled && !form.enabled(button))
            return;
        router.fire(button);
    };
    if (!c.services.hotKeys->registerKey(key, handler, why)) {
        c.log.appendLog("快捷键" + std::string(keyName) + "未能注册：" + why);
    }
}

}  // namespace

std::string lookupPublicIp(const DeploymentConfig& config, const form::OperationLog& log) {
    const std::string& url = config.endpoint(EndpointRole::IP_LOOKUP_URL);
    if (url.empty()) {
        log.appendLog("未配置IP_LOOKUP_URL，不查询本机公网IP");
        return {};
    }
    WebRequest request;
    request.url = url + "?ie=gb2312";
    const std::string answer = web_fetch_text(request);
    const std::string found = textBetween(answer, "cip#引号: #引号", "#引号");
    if (found.empty() || isIpAddress(found))
        return found;
    // The address goes into request addresses: anything else the lookup
    // answers (a page, a script) must not.
    log.appendLog("查询到的本机公网IP不是IP地址，改用默认IP：" + truncateGbkBytes(sanitizeUtf8(found), 40));
    return {};
}

bool isIpAddress(std::string_view text) {
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN)
        return false;
    const std::string s(text);
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, s.c_str(), buffer) == 1 || inet_pton(AF_INET6, s.c_str(), buffer) == 1;
}

std::size_t removeInterruptedSaves(const ProgramHome& home, const form::OperationLog& log) {
    // Saves cut short by a crash leave their temporary files; nobody else
    // would ever remove them.
    std::size_t stale = 0;
    for (const auto& folder : {home.root(), home.dataFolder()})
        stale += removeStaleTempFiles(folder);
    if (stale > 0)
        log.appendLog("已清除" + std::to_string(stale) + "个中断保存留下的临时文件");
    return stale;
}

StartupResult createMainWindowState(const StartupContext& c) {
    for (const std::string& problem : c.config.problems())
        c.log.appendLog(problem);
    removeInterruptedSaves(c.home, c.log);

    // Alt+F11 is a click on the start button; Alt+F12 a click on the pause
    // button, but only while that button can be pressed.
    registerHotKey(c, platform::HotKey::AltF11, "Alt+F11", ctl::按钮_开始发送, false);
    registerHotKey(c, platform::HotKey::AltF12, "Alt+F12", ctl::按钮_暂停发送, true);

    broadcast::loadDedupeCache(c.form, c.home.dedupeFile(), &c.log);
    broadcast::forgetUnsentConversion(c.form, c.home.dedupeFile(), c.home.unsentConversionFile(),
                                      c.log);
    c.form.setText(ctl::编辑框_机器人目录, c.home.robotProgram().string());
    // The application text names the vendor's site, which is the deployment's.
    const std::string& site = c.config.endpoint(EndpointRole::VENDOR_SITE);
    c.form.setText(ctl::编辑框_申请文案,
                   replaceAll(c.form.text(ctl::编辑框_申请文案),
                              site.empty() ? "{VENDOR_SITE} " : "{VENDOR_SITE}", site));
    // The vendor's notice page on the first page; no site, no page.
    c.form.setText(ctl::超文本浏览框_公告,
                   site.empty() ? std::string() : "http://" + site + "/info/soft_gonggao.html");

    StartupResult result;
    result.publicIp = lookupPublicIp(c.config, c.log);
    if (result.publicIp.empty())
        result.publicIp = c.config.fallbackPublicIp();
    c.log.appendLog("系统启动完毕，等待操作，本次登录IP为：" + result.publicIp);

    loadSettings(c.form, c.home, c.config.credentialPassphrase(), &c.log);
    form::showPage(c.form, 0);
    restoreGroupNames(c.form, c.home, &c.log);
    restoreQueue(c.form, c.home, &c.log);
    return result;
}

}  // namespace velmora
