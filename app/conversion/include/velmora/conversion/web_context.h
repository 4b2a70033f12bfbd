#pragma once

// What every web step of a conversion needs besides its own arguments: the
// deployment's hosts, the machine's public address (sent in the platform's
// "pvid" fields), the clock the time stamps are read from and the notice
// that says once which empty role switched a service off.

#include <memory>
#include <string>
#include <string_view>

#include "velmora/affiliate/endpoints.h"
#include "velmora/affiliate/role_notice.h"
#include "velmora/common/clock.h"

namespace velmora::conversion {

struct WebContext {
    affiliate::MarketplaceEndpoints endpoints;
    std::string publicIp;  // PublicIp, found at start-up
    const Clock* clock = &systemClock();
    // Shared by the copies, so each role is named once; none keeps quiet.
    std::shared_ptr<affiliate::RoleNotice> roles;
};

// Whether the web context's host for the role is empty, telling its notice.
inline bool roleMissing(const WebContext& web, std::string_view host, std::string_view role) {
    return affiliate::roleMissing(web.roles.get(), host, role);
}

}  // namespace velmora::conversion
