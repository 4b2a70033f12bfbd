#pragma once

#include "velmora/tools/fake_marketplace.h"

namespace velmora::tools {

// Puts the standard endpoints of the marketplace on the fake.
void addStandardEndpoints(FakeMarketplace& marketplace);
// The vendor's update host (update_site.cpp).
void addUpdateEndpoints(FakeMarketplace& marketplace);

// The QQ group-list service (group_list.cpp).
void addGroupListEndpoint(FakeMarketplace& marketplace);

// The goods search's answer for one item address in q, for handlers that
// serve more than that on the same path.
CannedResponse goodsSearchAnswer(const RecordedRequest& request, MarketplaceState& state);

}  // namespace velmora::tools
