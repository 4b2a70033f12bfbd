#include "velmora/affiliate/role_notice.h"

namespace velmora::affiliate {

bool RoleNotice::missing(std::string_view host, std::string_view role) {
    if (!host.empty())
        return false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!reported_.emplace(role).second)
            return true;
    }
    log_.appendLog("未配置" + std::string(role) + "，无法访问该服务");
    return true;
}

}  // namespace velmora::affiliate
