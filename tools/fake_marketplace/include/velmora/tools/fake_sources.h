#pragma once

// The goods sources' outside services, for the fake marketplace: the
// vendor's collection site and the affiliate platform's keyword search.
//
//   vendor      /m/caiji_user-<type>-4376-<page>.html  a listing page of offers
//               /plus/search.php                       keyword search (typeid, q)
//   publisher   /items/search.json                     keyword search; an item
//                                                      address in q still gets
//                                                      the single-goods answer
//               /items/channel/qqhd.json               the qqhd channel's search
//
// Listing pages (types 1..40, pages 1..20) are made up from their type and page: offersPerPage
// offers, each titled "类型<type>第<page>页商品<k>", with a coupon link whose "&" is written
// "&amp;" as the real site does; pages past pagesPerType list none. A keyword search lists
// searchOffers offers whose titles mark the keyword with <font color='red'>. The platform's search
// answers searchHits hits in pages of perPageSize, titles marking the keyword with <span class=H>.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "velmora/tools/fake_marketplace.h"

namespace velmora::tools {

struct SourcesState {
    int offersPerPage = 3;
    int pagesPerType = 5;
    int searchOffers = 2;
    int searchHits = 52;
    // Pages served as given instead of made up, by path (without query).
    std::map<std::string, std::string> pages;
    // Paths answered with a server error.
    std::vector<std::string> failing;
};

// One offer as the vendor's pages write it.
struct FakeVendorOffer {
    std::string title;
    std::string recommendation;
    std::string couponLink;  // written as it stands: "&amp;" stays
    std::string itemLink;
};

// A page listing the offers in the vendor's layout.
std::string vendorPage(const std::vector<FakeVendorOffer>& offers);

class FakeSources {
  public:
    static constexpr const char* kDefaultVendorHost = "collect.vendor.test";

    // Serves the endpoints above on the marketplace's server.
    explicit FakeSources(FakeMarketplace& marketplace, SourcesState state = {},
                         std::string vendorHost = kDefaultVendorHost);

    const std::string& vendorHost() const { return vendorHost_; }
    // "HOST:80:127.0.0.1:PORT" for the vendor host, beside the marketplace's.
    std::string connectTo() const;

    SourcesState state() const;
    void update(const std::function<void(SourcesState&)>& change);

  private:
    CannedResponse listing(const RecordedRequest& request);
    CannedResponse keywordSearch(const RecordedRequest& request);
    CannedResponse platformSearch(const RecordedRequest& request, MarketplaceState& market,
                                  bool general);

    FakeMarketplace& marketplace_;
    std::string vendorHost_;
    mutable std::mutex mutex_;
    SourcesState state_;
};

}  // namespace velmora::tools
