#pragma once

// A fake of the marketplace, its affiliate platform, the coupon lookup site
// and the API relay, for tests. One HTTP server answers for every host name
// of MarketplaceHosts, and one HTTPS server per secure host (each with a
// certificate of its own, all their CAs in one bundle); tests route those
// names to it with HttpSettings' connectTo and extraCaFile, see
// MarketplaceRouting. Every endpoint is served from one shared
// MarketplaceState, and every request is recorded in the order it came.
//
// Each endpoint is one handler keyed by host and path; on() replaces one or
// adds a new one, so further endpoints (login pages, link conversion) plug in
// beside these:
//
//   publisher   /myunion.htm                            session page
//               /items/search.json                      goods search
//               /pubauc/getCommonCampaignByItemId.json  campaigns of a goods
//               /pubauc/applyForCommonCampaign.json     apply (POST)
//               /campaign/joinedCampaigns.json          joined campaigns of a shop
//               /campaign/exitCampaign.json             leave a campaign (POST)
//   item        /item.htm                               item page with the shop score
//   mallItem    /item.htm                               the same for the mall
//               /common/code/getAuctionCode.json        affiliate links of a goods
//   shopMobile  /shop/coupon.htm                        phone coupon page
//   couponSite  /tools/index/                           coupon lookup (JSONP)
//   landing     /coupon/edetail                         2-in-1 landing page (sets ctoken)
//               /cp/coupon                              coupon of a landing link (JSON)
//   mobileApi   /h5/mtop.taobao.wireless.share.password.getpasswordshareinfo/1.0/
//                                                       share password (signed JSONP)
//   openApi     /router/rest                            open platform, taobao.tbk.spread.get
//   relay       /taobao/dock                            relay, taobao.wireless.share.tpwd.create
//   groupList   /cgi-bin/get_group_list                 the robot account's QQ groups
//
// The platform's endpoints want the session cookie and, where the real ones
// do, the `_tb_token_`; the signed services check their signatures. A
// rejected request gets the error answer the real service would give.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/common/http.h"
#include "velmora/tools/fake_http.h"
#include "velmora/tools/fake_update_site.h"

namespace velmora::tools {

struct MarketplaceHosts {
    std::string publisher = "pub.union.test";
    std::string item = "item.market.test";
    std::string mallItem = "detail.mall.test";
    std::string shopMobile = "shop.m.market.test";
    std::string couponSite = "coupons.lookup.test";
    std::string landing = "uland.market.test";
    std::string mobileApi = "h5api.m.market.test";
    std::string openApi = "router.open.test";
    std::string relay = "relay.api.test";
    std::string update = "update.vendor.test";  // see fake_update_site.h
    std::string groupList = "qun.qq.test";  // the robot account's QQ groups

    std::vector<std::string> all() const;
    // Also served over HTTPS.
    std::vector<std::string> secure() const;
};

// Where the affiliate links of the platform's answers point.
inline constexpr std::string_view kFakeClickHost = "s.click.market.test";

// The short link the open platform makes of an address.
std::string fakeShortLink(std::string_view address);

// One goods as the search and the item page know it. Numbers are texts and
// go out as JSON numbers when they read as one.
struct FakeGoods {
    std::string itemId;
    std::string title;
    std::string pictUrl;
    std::string couponAmount;
    std::string zkPrice;
    std::string biz30day;
    std::string tkRate;
    std::string sellerId;
    std::string userType = "0";
    std::string nick;
    std::string eventRate;            // empty: the member is left out
    std::string targetedRateMapJson;  // tkSpecialCampaignIdRateMap; empty: left out
    bool freeShipping = true;
    // The shop's scores on the item page, in page order, inside the newer
    // ("tb-rate-higher") or the older ("main-info") layout.
    std::vector<std::string> shopScores;
    bool newerShopLayout = true;
    // false: the event campaign's link is refused ("gen url item not found").
    bool eventLinkFound = true;
};

struct FakeCoupon {
    std::string sellerId;
    std::string activityId;
    std::string value;
    std::string remaining;
    std::string taken;
    bool onPhonePage = true;  // false: only the lookup site knows it
    // The "e" of the coupon's encrypted landing links; empty: it has none.
    std::string landingKey = {};
};

// A targeted campaign of a goods. Exist "1": the marketer is in one of the
// shop's campaigns; ExistStatus "1": an application waits for the shop.
struct FakeCampaign {
    std::string itemId;
    std::string campaignId;
    std::string name;
    std::string shopKeeperId;
    std::string commissionRate;
    bool manualApproval = false;
    std::string exist = "0";
    std::string existStatus = "0";
    std::string shopNick;  // where an approved application shows up as joined
};

struct FakeJoinedCampaign {
    std::string shopNick;
    std::string id;
};

// A promotion position of the marketer: guide (site) and adzone.
struct FakePosition {
    std::string siteId;
    std::string adzoneId;
};

// An application registered with the open platform.
struct FakeOpenApp {
    std::string appKey;
    std::string secret;
};

// A QQ group at the group-list service.
struct FakeQQGroup {
    std::string number;
    std::string name;
};

// The robot account as the group-list service knows it: the request must
// name its number as uin and its token as g_tk and carry its cookie.
struct FakeGroupAccount {
    std::string uin = "20001";
    std::string csrfToken = "5381";
    std::string cookie = "skey=@Zk9xQ2";
    std::vector<FakeQQGroup> joined;
    std::vector<FakeQQGroup> created;
};

struct MarketplaceState {
    // The platform accepts a request as logged in while sessionLive holds and
    // its Cookie header carries the pair sessionCookie; write requests must
    // also name the token as `_tb_token_`.
    bool sessionLive = true;
    std::string sessionCookie = "cookie2=live-session";
    std::string token = "tok123";
    // Set-Cookie values the session page sends to a logged-in visitor.
    std::vector<std::string> sessionPageCookies;

    std::vector<FakeGoods> goods;
    std::vector<FakeCoupon> coupons;
    std::vector<FakeCampaign> campaigns;
    std::vector<FakeJoinedCampaign> joined;
    std::vector<FakePosition> positions;

    // The landing host's ctoken cookie, the mobile API's H5 token (the part
    // of "_m_h5_tk" before "_") and what the password services give.
    std::string landingToken = "ctk5f2a";
    std::string h5Token = "6d1c0a7be2f94e31a8b05c2d9e7f4a60";
    std::string sharePassword = "￥SHARE8888￥";
    std::string shareWakeUrl = "https://m.market.test/h.share1";
    std::vector<FakeOpenApp> openApps;
    std::string relayPassword = "￥RELAY6666￥";
    bool relayUp = true;  // false: the relay answers with its service error
    FakeGroupAccount groupAccount;

    FakeUpdateSite update;

    const FakeGoods* findGoods(std::string_view itemId) const;
};

// The fixture table every fake marketplace starts from:
//   520001  纯棉T恤, a mall shop (seller 7001, nick "Mian棉"), event rate 25,
//           targeted campaigns 330 (30, automatic), 331 (15.3, manual, an
//           application waiting) and 332 (20, automatic, joined as 777),
//           free shipping, scores 4.8 4.9 4.7 in the newer layout;
//           coupon act1: 10 yuan, 8800 left, 1200 taken, on the phone page
//   520002  保温杯, an ordinary shop (seller 7002), no event or targeted
//           campaigns, no free shipping, score 4.6 in the older layout;
//           coupon act2: 5 yuan, 300 left, 20 taken, only at the lookup site,
//           landing key "EnC2"
//   positions: site 1001 with adzone 2001 (WeChat), site 1002 with 2002 (QQ)
//   open-platform apps: 07608992 (the deployment default) and 23456789
//   QQ groups of robot 20001: joined 123 发单一群, 456 发单二群,
//           4000000001 大号群; created 880001 自建一群, 880002 自建二群
MarketplaceState fixtureMarketplace();

// What an endpoint of the fake does instead of its answer in fault mode.
enum class Fault {
    None,             // the endpoint's own answer
    Refuse,           // connections to the endpoint's host are refused (the whole host)
    ServerError,      // 500 with a short page
    Garbage,          // 200 with bytes that are neither a page nor JSON
    InvalidJson,      // 200 with JSON cut off in the middle
    CloseAtOnce,      // the connection is dropped before a byte of the answer
    Hang,             // nothing is sent until the fault is lifted
    Drip,             // a long answer, four bytes a second
    HugeBody,         // 200 with a body of FaultOptions::hugeBytes, without a length
    CompressedBomb,   // a small gzip body that unpacks to FaultOptions::bombBytes
    ForeignRedirect,  // 302 to kForeignHost, which the fake also serves
};

// Its name as the command line and test output spell it ("hang"), and back;
// fromName gives false for an unknown name.
std::string_view faultName(Fault fault);
bool faultFromName(std::string_view name, Fault& out);
// Every fault but None, in declaration order.
std::vector<Fault> allFaults();

// The host a ForeignRedirect sends the client to; the fake answers every
// path there with a plain page and records the request.
inline constexpr std::string_view kForeignHost = "foreign.elsewhere.test";

struct FaultOptions {
    std::size_t hugeBytes = std::size_t{64} << 20;
    std::size_t bombBytes = std::size_t{64} << 20;  // twice the program's default cap
};

class FakeMarketplace {
  public:
    // Runs with the state locked.
    using Handler = std::function<CannedResponse(const RecordedRequest&, MarketplaceState&)>;

    explicit FakeMarketplace(MarketplaceHosts hosts = {},
                             MarketplaceState state = fixtureMarketplace());
    ~FakeMarketplace();
    FakeMarketplace(const FakeMarketplace&) = delete;
    FakeMarketplace& operator=(const FakeMarketplace&) = delete;

    bool start();
    void stop();
    // Before start(): keep connections open between requests, as the real
    // hosts do (see FakeHttpServer::setKeepAlive).
    void setKeepAlive(bool on);

    const MarketplaceHosts& hosts() const { return hosts_; }
    int port() const { return server_.port(); }
    // "HOST:80:127.0.0.1:PORT" for every host and "HOST:443:127.0.0.1:PORT"
    // for every secure one, for HttpSettings::connectTo.
    std::vector<std::string> connectTo() const;
    // The CAs of the HTTPS servers, for HttpSettings::extraCaFile.
    std::string caFile() const;

    void update(const std::function<void(MarketplaceState&)>& change);
    MarketplaceState state() const;

    // Serves host and path (any method) with the handler; replaces the one
    // there was. Requests for a host or path without a handler get a 404.
    void on(const std::string& host, const std::string& path, Handler handler);
    // Takes the handler away again (a 404 from then on). Returns once no
    // request is inside it, so its owner may go away.
    void off(const std::string& host, const std::string& path);

    // Fault mode. A fault set for a host and path replaces that endpoint's
    // answer (also for paths without a handler) until it is set back to
    // None. Refuse acts on the whole host: a refused connection never names
    // a path. It reroutes the host in the process's HttpSettings, so it
    // needs the routing (MarketplaceRouting) in place.
    void setFault(const std::string& host, const std::string& path, Fault fault);
    void clearFaults();
    // Besides the set faults: each request gets, with the given probability,
    // one of the kinds, drawn from a generator seeded with seed. Refuse is
    // not drawn this way. Probability 0 ends it.
    void setRandomFaults(double probability, std::vector<Fault> kinds, std::uint32_t seed);
    void setFaultOptions(FaultOptions options);
    // How many answers a fault replaced so far.
    std::size_t faultsServed() const;

    enum class Scheme { Any, Http, Https };

    // In the order they came; then those for paths no handler serves.
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsTo(std::string_view host, std::string_view path,
                                            Scheme scheme = Scheme::Any) const;
    void clearRequests();

  private:
    struct Served {
        bool secure = false;
        RecordedRequest request;
    };

    CannedResponse dispatch(const RecordedRequest& request, bool secure);
    // The fault for the request, None when it is served normally; caller holds mutex_.
    Fault faultFor(const RecordedRequest& request);
    CannedResponse faultAnswer(Fault fault, const RecordedRequest& request);
    void routeHost(const std::string& host, bool refused);
    void serveEverywhere(const std::string& path);
    std::vector<const FakeHttpServer*> servers() const;

    MarketplaceHosts hosts_;
    FakeHttpServer server_;
    std::map<std::string, std::unique_ptr<FakeHttpServer>> secureServers_;
    std::unique_ptr<TempDir> caDir_;
    std::string caFile_;
    mutable std::mutex mutex_;
    MarketplaceState state_;
    std::map<std::pair<std::string, std::string>, Handler> handlers_;
    std::vector<Served> served_;
    std::map<const FakeHttpServer*, std::size_t> unservedSeen_;

    std::map<std::pair<std::string, std::string>, Fault> faults_;
    std::set<std::string> refusedHosts_;
    std::set<std::string> servedPaths_;
    double randomProbability_ = 0;
    std::vector<Fault> randomKinds_;
    std::mt19937 random_;
    FaultOptions faultOptions_;
    std::string bomb_;  // made on first use
    std::size_t faultsServed_ = 0;
    int refusingSocket_ = -1;  // bound, never listening: connections are refused
    int refusingPort_ = -1;
    // Answers held by a Hang see this change when the fault is lifted.
    std::shared_ptr<std::atomic<unsigned>> faultGeneration_ =
        std::make_shared<std::atomic<unsigned>>(0);
};

// The host name of a recorded request, without its port.
std::string requestHost(const RecordedRequest& request);

// The value of a field in a query or form text, percent-decoded; empty when
// absent.
std::string formField(std::string_view fields, std::string_view name);

// While alive, sends the marketplace's host names to the fake and keeps
// proxies of the environment out of the way; restores both afterwards.
class MarketplaceRouting {
  public:
    explicit MarketplaceRouting(const FakeMarketplace& marketplace);
    ~MarketplaceRouting();
    MarketplaceRouting(const MarketplaceRouting&) = delete;
    MarketplaceRouting& operator=(const MarketplaceRouting&) = delete;

  private:
    HttpSettings saved_;
    std::vector<std::pair<std::string, std::string>> savedEnv_;
};

}  // namespace velmora::tools
