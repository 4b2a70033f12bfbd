#pragma once

// What every web step of a conversion needs besides its own arguments: the
// deployment's hosts, the machine's public address (sent in the platform's
// "pvid" fields) and the clock the time stamps are read from.

#include <string>

#include "velmora/affiliate/endpoints.h"
#include "velmora/common/clock.h"

namespace velmora::conversion {

struct WebContext {
    affiliate::MarketplaceEndpoints endpoints;
    std::string publicIp;  // PublicIp, found at start-up
    const Clock* clock = &systemClock();
};

}  // namespace velmora::conversion
