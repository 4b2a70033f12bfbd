#pragma once

// The demo's catalogue: a dozen goods beside the fixture table, each with a
// coupon on the phone page and a picture that is a real PNG image, served by
// the fake marketplace on the picture host over plain HTTP (the platform
// names pictures without a scheme). The demo's queue holds one offer for
// each goods, in the shape the marketer pastes: title, coupon link, a line
// of praise.

#include <string>
#include <vector>

#include "velmora/common/gbk.h"
#include "velmora/tools/fake_marketplace.h"

namespace velmora::tools {

inline constexpr const char* kDemoPictureHost = "img.market.test";

// Adds the goods and their coupons to the state.
void addDemoCatalogue(MarketplaceState& state);

// Serves every demo picture on the picture host of the marketplace's HTTP
// server; the caller routes kDemoPictureHost:80 there.
void serveDemoPictures(FakeMarketplace& market);

// The offers of the demo queue, one per goods, in catalogue order.
std::vector<std::string> demoOffers();

// The PNG bytes of the picture of the goods at the index (0-based), 240×240,
// different for every index.
Bytes demoPicture(int index);

}  // namespace velmora::tools
