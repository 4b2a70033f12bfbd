#pragma once

// The options of the fake-marketplace program (tools/fake_marketplace/main.cpp):
//
//   fake-marketplace --state-dir DIR [--update-version V] [--account NAME]
//                    [--password TEXT] [--push-server ADDR]
//
// It serves the whole fake (marketplace, platform, login pages, positions,
// sources, update page, group list and the demo catalogue) on loopback ports
// of its own choosing and writes into DIR what a program home needs to use it.

#include <optional>
#include <string>
#include <vector>

namespace velmora::tools {

struct FakeMarketplaceOptions {
    std::string stateDir;
    // The version the update page names; the demo gives the program's own,
    // so no update is offered.
    std::string updateVersion = "1.0";
    std::string account = "demo";
    std::string password = "demo-pass";
    std::string pushServer;  // PUSH_SERVER in the endpoints; empty: none
};

// The options, or nothing with the reason in `error` (unknown option, a
// value missing, no state folder).
std::optional<FakeMarketplaceOptions> parseFakeMarketplaceOptions(
    const std::vector<std::string>& args, std::string& error);

}  // namespace velmora::tools
