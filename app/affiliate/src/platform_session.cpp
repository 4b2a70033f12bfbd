#include "velmora/affiliate/platform_session.h"

namespace velmora::affiliate {

void PlatformSession::requestRelogin() {
    log_.appendLog("正在重新登录阿里妈妈联盟中...");
    log_.appendLog("登录窗口暂不可用，请更新会话Cookie，恢复后自动继续");
}

bool PlatformSession::checkSession() {
    return affiliate::checkSession(endpoints_, cookies_, values_);
}

}  // namespace velmora::affiliate
