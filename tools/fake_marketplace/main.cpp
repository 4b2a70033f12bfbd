// fake-marketplace: the whole fake marketplace as a program, for the demo and
// for trying the program by hand. It serves, on loopback ports of its own,
// the marketplace and the affiliate platform (with the demo catalogue and its
// pictures), the mini login pages over HTTPS with a throwaway CA, the guides
// and positions, the goods sources, the update page and the QQ group list,
// and writes into the state folder:
//
//   ca.pem           the CAs of its HTTPS servers
//   endpoints.ini    the [endpoints] and [network] sections of a velmora.ini
//                    that send every role to it (the vendor's site and the
//                    IP lookup left empty)
//   browser-rules    Chromium's --host-resolver-rules value for the login
//                    window: the login, publisher and vendor collection
//                    hosts to the fake, every other name unresolvable
//
// then prints "fake-marketplace: ready (...)" and runs until SIGINT or
// SIGTERM. While it runs it prints one line per login ("login N") and per
// request the marketplace received ("request HOST PATH?QUERY"), so that a
// script can tell from outside what the program did.
// Options: see velmora/tools/fake_marketplace_program.h.

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "velmora/common/files.h"
#include "velmora/tools/demo_catalogue.h"
#include "velmora/tools/fake_login.h"
#include "velmora/tools/fake_marketplace.h"
#include "velmora/tools/fake_marketplace_program.h"
#include "velmora/tools/fake_positions.h"
#include "velmora/tools/fake_sources.h"

namespace {

using namespace velmora;
using namespace velmora::tools;

std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : separator) + p;
    return out;
}

std::string endpointsIni(const FakeMarketplace& market, const FakeLogin& login,
                         const FakeSources& sources, const FakeMarketplaceOptions& options,
                         const std::string& caFile) {
    const MarketplaceHosts& h = market.hosts();
    std::vector<std::string> connectTo = market.connectTo();
    connectTo.push_back(std::string(kDemoPictureHost) +
                        ":80:127.0.0.1:" + std::to_string(market.port()));
    // The short links' host answers nothing here, but must not be looked up
    // outside either.
    connectTo.push_back(std::string(kFakeClickHost) +
                        ":80:127.0.0.1:" + std::to_string(market.port()));
    connectTo.push_back(sources.connectTo());
    connectTo.push_back(login.host() + ":443:127.0.0.1:" + std::to_string(login.port()));
    const std::pair<const char*, std::string> endpoints[] = {
        {"PUBLISHER_HOST", h.publisher},
        {"AFFILIATE_COOKIE_DOMAIN", "union.test"},
        {"LOGIN_HOST", login.host()},
        {"ITEM_HOST", h.item},
        {"MALL_ITEM_HOST", h.mallItem},
        {"MARKET_DOMAIN", "market.test"},
        {"MALL_DOMAIN", "mall.test"},
        {"SHOP_MOBILE_HOST", h.shopMobile},
        {"CLICK_HOST", std::string(kFakeClickHost)},
        {"LANDING_HOST", h.landing},
        {"MOBILE_API_HOST", h.mobileApi},
        {"OPEN_API_ROUTER", "https://" + h.openApi + "/router/rest"},
        {"RELAY_HOST", h.relay},
        {"COUPON_SITE_HOST", h.couponSite},
        {"GROUP_LIST_HOST", h.groupList},
        {"IP_LOOKUP_URL", ""},
        {"VENDOR_SITE", ""},
        {"VENDOR_COLLECT_HOST", sources.vendorHost()},
        {"VENDOR_UPDATE_HOST", h.update},
        {"PUSH_SERVER", options.pushServer},
    };
    std::string ini = "[endpoints]\n";
    for (const auto& [key, value] : endpoints)
        ini += std::string(key) + "=" + value + "\n";
    return ini + "[network]\nca_file=" + caFile + "\nconnect_to=" + joined(connectTo, ",") + "\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto options =
        parseFakeMarketplaceOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::fprintf(stderr,
                     "fake-marketplace: %s\n"
                     "usage: fake-marketplace --state-dir DIR [--update-version V] "
                     "[--account NAME] [--password TEXT] [--push-server ADDR]\n"
                     "       [--fault HOST/PATH=KIND]... [--random-faults PERCENT [--seed N]]\n"
                     "KIND: refuse server-error garbage invalid-json close hang drip huge bomb "
                     "foreign-redirect\n",
                     error.c_str());
        return 2;
    }
    // Block the stop signals before the servers' threads start, so that only
    // sigwait below receives them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    MarketplaceState state = fixtureMarketplace();
    addDemoCatalogue(state);
    FakeMarketplace market({}, std::move(state));
    const std::string updateHost = market.hosts().update;
    market.update([&](MarketplaceState& s) {
        s.update.version = options->updateVersion;
        s.update.updateUrl = "http://" + updateHost + kFakeProgramPath;
    });
    serveDemoPictures(market);
    FakeLogin login(market);
    login.setScenario({options->account, options->password, false, false});
    // The positions the demo account has: a WeChat and a general one, whose
    // PIDs the platform's link service accepts.
    FakePositions positions(market);
    positions.update([](PositionsState& s) {
        s.guides = {{"1001", "微信导购", "微信"}, {"1002", "通用导购", "QQ群"}};
        s.positions = {{"1001", "微信导购", "微信推广位", "2001", "mm_10_1001_2001"},
                       {"1002", "通用导购", "通用推广位", "2002", "mm_10_1002_2002"}};
    });
    FakeSources sources(market);
    if (!market.start() || !login.start()) {
        std::fprintf(stderr, "fake-marketplace: the servers did not start\n");
        return 1;
    }
    for (const FakeMarketplaceOptions::EndpointFault& f : options->faults)
        market.setFault(f.host, f.path, f.fault);
    if (options->randomFaultPercent > 0) {
        market.setRandomFaults(options->randomFaultPercent / 100,
                               {Fault::ServerError, Fault::Garbage, Fault::InvalidJson,
                                Fault::CloseAtOnce, Fault::HugeBody, Fault::CompressedBomb,
                                Fault::ForeignRedirect},
                               options->seed);
    }

    const std::filesystem::path dir = options->stateDir;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    Bytes marketCa, loginCa;
    readFileBytes(market.caFile(), marketCa);
    readFileBytes(login.caFile(), loginCa);
    const std::string caFile = std::filesystem::absolute(dir / "ca.pem").string();
    const std::string rules = "MAP " + login.host() + " 127.0.0.1:" + std::to_string(login.port()) +
                              ",MAP " + market.hosts().publisher +
                              " 127.0.0.1:" + std::to_string(market.port()) + ",MAP " +
                              sources.vendorHost() + " 127.0.0.1:" +
                              std::to_string(market.port()) + ",MAP * ~NOTFOUND";
    if (!writeFileAtomic(caFile, marketCa + loginCa) ||
        !writeFileAtomic(dir / "endpoints.ini",
                         endpointsIni(market, login, sources, *options, caFile)) ||
        !writeFileAtomic(dir / "browser-rules", rules + "\n")) {
        std::fprintf(stderr, "fake-marketplace: cannot write into %s\n", dir.c_str());
        return 1;
    }
    std::printf("fake-marketplace: ready (HTTP port %d, login port %d, CA %s)\n", market.port(),
                login.port(), caFile.c_str());
    std::fflush(stdout);
    // The list of requests puts those nobody serves last, so a new request may
    // land before older ones: lines already printed are counted, not indexed.
    int logins = 0;
    std::map<std::string, std::size_t> printed;
    const timespec tick{0, 200'000'000};
    while (sigtimedwait(&stop, nullptr, &tick) < 0) {
        for (; logins < login.logins(); ++logins)
            std::printf("login %d\n", logins + 1);
        std::map<std::string, std::size_t> now;
        for (const RecordedRequest& r : market.requests()) {
            const std::string line = "request " + requestHost(r) + " " + r.target;
            if (++now[line] > printed[line]) {
                std::printf("%s\n", line.c_str());
                ++printed[line];
            }
        }
        std::fflush(stdout);
    }
    return 0;
}
