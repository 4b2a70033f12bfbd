#pragma once

// The deployment's marketplace hosts, as the conversion and the session
// take them.

#include "velmora/affiliate/endpoints.h"
#include "velmora/settings/deployment_config.h"

namespace velmora {

affiliate::MarketplaceEndpoints marketplaceEndpoints(const DeploymentConfig& config);

}  // namespace velmora
