#pragma once

// The options of the fake-marketplace program (tools/fake_marketplace/main.cpp):
//
//   fake-marketplace --state-dir DIR [--update-version V] [--account NAME]
//                    [--password TEXT] [--push-server ADDR]
//                    [--fault HOST/PATH=KIND]... [--random-faults PERCENT [--seed N]]
//
// KIND is one of refuse, server-error, garbage, invalid-json, close, hang,
// drip, huge, bomb, foreign-redirect; --random-faults gives that share of all
// answers a random fault of every kind but refuse, hang and drip.
//
// It serves the whole fake (marketplace, platform, login pages, positions,
// sources, update page, group list and the demo catalogue) on loopback ports
// of its own choosing and writes into DIR what a program home needs to use it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/tools/fake_marketplace.h"

namespace velmora::tools {

struct FakeMarketplaceOptions {
    std::string stateDir;
    // The version the update page names; the demo gives the program's own,
    // so no update is offered.
    std::string updateVersion = "1.0";
    std::string account = "demo";
    std::string password = "demo-pass";
    std::string pushServer;  // PUSH_SERVER in the endpoints; empty: none
    struct EndpointFault {
        std::string host;
        std::string path;
        Fault fault = Fault::None;
    };
    std::vector<EndpointFault> faults;
    double randomFaultPercent = 0;
    std::uint32_t seed = 1;
};

// The options, or nothing with the reason in `error` (unknown option, a
// value missing, a fault that is not HOST/PATH=KIND, no state folder).
std::optional<FakeMarketplaceOptions> parseFakeMarketplaceOptions(
    const std::vector<std::string>& args, std::string& error);

}  // namespace velmora::tools
