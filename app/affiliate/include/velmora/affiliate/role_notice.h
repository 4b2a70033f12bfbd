#pragma once

// An endpoint role the deployment left empty switches its service off. The
// calls that need it fail quietly, but the marketer should learn once why a
// service never answers: the first call that finds a role empty says so in
// the log, later ones say nothing.

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "velmora/form/operation_log.h"

namespace velmora::affiliate {

class RoleNotice {
  public:
    explicit RoleNotice(const form::OperationLog& log) : log_(log) {}

    // Whether the host is empty; the first time a role is found empty the
    // log says "未配置<role>，无法访问该服务". Callable from any thread.
    bool missing(std::string_view host, std::string_view role);

  private:
    const form::OperationLog& log_;
    std::mutex mutex_;
    std::set<std::string, std::less<>> reported_;
};

// Whether the host is empty; a notice, when given, hears of it.
inline bool roleMissing(RoleNotice* notice, std::string_view host, std::string_view role) {
    if (!host.empty())
        return false;
    if (notice != nullptr)
        notice->missing(host, role);
    return true;
}

}  // namespace velmora::affiliate
