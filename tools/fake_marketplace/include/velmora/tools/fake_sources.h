#pragma once

// The goods sources' outside services, for the fake marketplace: the
// vendor's collection site and the affiliate platform's keyword search.
//
//   vendor      /m/caiji_user-<type>-4376-<page>.html  a listing page of offers
//               /plus/search.php                       keyword search (typeid, q)
//               /list-1.html                           the cloud picks page
//               /go.php                                where its action links lead
//               /view-<id>-1.html                      the offers of one pick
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
//
// The cloud picks page shows cloudPicks picks (ids 1001 up, at most kMaxCloudPicks), each a card
// with two action links to /go.php: "一键群发" with "&gosoft=<id>&gourl=<item>" and "手动转链"
// with "&gogo=<id>&gourl=<item>". /go.php sends the browser back to the picks page, at the card.
// The offer page of a pick lists offersPerView offers in the vendor's layout, titled
// cloudPickTitle(id, k); other ids have no page (404).

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmora/tools/fake_marketplace.h"

namespace velmora::tools {

struct SourcesState {
    int offersPerPage = 3;
    int pagesPerType = 5;
    int searchOffers = 2;
    int searchHits = 52;
    int cloudPicks = 8;
    int offersPerView = 3;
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

inline constexpr int kMaxCloudPicks = 40;
// The k-th offer (from 1) on the offer page of the pick with this id.
std::string cloudPickTitle(int id, int k);

class FakeSources {
  public:
    static constexpr const char* kDefaultVendorHost = "collect.vendor.test";

    // Serves the endpoints above on the marketplace's server.
    explicit FakeSources(FakeMarketplace& marketplace, SourcesState state = {},
                         std::string vendorHost = kDefaultVendorHost);
    // Takes its endpoints off the marketplace, waiting for a request being
    // answered: the marketplace's server may outlive these sources.
    ~FakeSources();
    FakeSources(const FakeSources&) = delete;
    FakeSources& operator=(const FakeSources&) = delete;

    const std::string& vendorHost() const { return vendorHost_; }
    // "HOST:80:127.0.0.1:PORT" for the vendor host, beside the marketplace's.
    std::string connectTo() const;

    SourcesState state() const;
    void update(const std::function<void(SourcesState&)>& change);

  private:
    void serve(const std::string& host, const std::string& path, FakeMarketplace::Handler handler);
    CannedResponse listing(const RecordedRequest& request);
    CannedResponse keywordSearch(const RecordedRequest& request);
    CannedResponse cloudPicksPage(const RecordedRequest& request);
    CannedResponse cloudPickOffers(const RecordedRequest& request);
    // A failing path's server error, or a page given for the path; else nothing.
    std::optional<CannedResponse> scripted(const RecordedRequest& request) const;
    CannedResponse platformSearch(const RecordedRequest& request, MarketplaceState& market,
                                  bool general);

    FakeMarketplace& marketplace_;
    std::string vendorHost_;
    std::vector<std::pair<std::string, std::string>> served_;  // host, path
    mutable std::mutex mutex_;
    SourcesState state_;
};

}  // namespace velmora::tools
