// fake_marketplace: the fake marketplace as a program, for trying the
// program (or a demonstration) against a marketplace that breaks down. Prints
// the velmora.ini lines that send the program to it, then runs until
// interrupted.
//
//   fake_marketplace [--fault HOST/PATH=KIND]... [--random-faults PERCENT [--seed N]]
//
// KIND is one of refuse, server-error, garbage, invalid-json, close, hang,
// drip, huge, bomb, foreign-redirect; --random-faults gives that share of all
// answers a random fault of every kind but refuse, hang and drip.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velmora/tools/fake_marketplace.h"

namespace {

constexpr const char* kUsage =
    "usage: fake_marketplace [--fault HOST/PATH=KIND]... [--random-faults PERCENT [--seed N]]\n"
    "KIND: refuse server-error garbage invalid-json close hang drip huge bomb "
    "foreign-redirect\n";

}  // namespace

int main(int argc, char** argv) {
    using velmora::tools::Fault;
    struct Wanted {
        std::string host;
        std::string path;
        Fault fault;
    };
    std::vector<Wanted> faults;
    double percent = 0;
    unsigned long seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        const std::string value = argv[++i];
        if (arg == "--fault") {
            const std::size_t slash = value.find('/');
            const std::size_t eq = value.rfind('=');
            Fault fault = Fault::None;
            if (slash == std::string::npos || eq == std::string::npos || eq < slash ||
                !velmora::tools::faultFromName(std::string_view(value).substr(eq + 1), fault)) {
                std::fputs(kUsage, stderr);
                return 2;
            }
            faults.push_back({value.substr(0, slash), value.substr(slash, eq - slash), fault});
        } else if (arg == "--random-faults") {
            percent = std::strtod(value.c_str(), nullptr);
        } else if (arg == "--seed") {
            seed = std::strtoul(value.c_str(), nullptr, 10);
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // Block the stop signals before the server's threads start, so that
    // only sigwait below receives them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    velmora::tools::FakeMarketplace market;
    if (!market.start()) {
        std::fputs("fake_marketplace: the server did not start\n", stderr);
        return 1;
    }
    for (const Wanted& w : faults)
        market.setFault(w.host, w.path, w.fault);
    if (percent > 0) {
        market.setRandomFaults(percent / 100,
                               {Fault::ServerError, Fault::Garbage, Fault::InvalidJson,
                                Fault::CloseAtOnce, Fault::HugeBody, Fault::CompressedBomb,
                                Fault::ForeignRedirect},
                               static_cast<std::uint32_t>(seed));
    }
    const velmora::tools::MarketplaceHosts& h = market.hosts();
    std::string connectTo;
    for (const std::string& mapping : market.connectTo())
        connectTo += (connectTo.empty() ? "" : ", ") + mapping;
    std::printf(
        "[endpoints]\nPUBLISHER_HOST=%s\nITEM_HOST=%s\nMALL_ITEM_HOST=%s\nSHOP_MOBILE_HOST=%s\n"
        "COUPON_SITE_HOST=%s\nLANDING_HOST=%s\nMOBILE_API_HOST=%s\n"
        "OPEN_API_ROUTER=https://%s/router/rest\nRELAY_HOST=%s\n"
        "[network]\nca_file=%s\nconnect_to=%s\n",
        h.publisher.c_str(), h.item.c_str(), h.mallItem.c_str(), h.shopMobile.c_str(),
        h.couponSite.c_str(), h.landing.c_str(), h.mobileApi.c_str(), h.openApi.c_str(),
        h.relay.c_str(), market.caFile().c_str(), connectTo.c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&stop, &received);
    return 0;
}
