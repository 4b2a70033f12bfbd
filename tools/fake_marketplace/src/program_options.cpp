#include "velmora/tools/fake_marketplace_program.h"

namespace velmora::tools {

std::optional<FakeMarketplaceOptions> parseFakeMarketplaceOptions(
    const std::vector<std::string>& args, std::string& error) {
    FakeMarketplaceOptions options;
    const struct {
        const char* name;
        std::string FakeMarketplaceOptions::*field;
    } kValues[] = {{"--state-dir", &FakeMarketplaceOptions::stateDir},
                   {"--update-version", &FakeMarketplaceOptions::updateVersion},
                   {"--account", &FakeMarketplaceOptions::account},
                   {"--password", &FakeMarketplaceOptions::password},
                   {"--push-server", &FakeMarketplaceOptions::pushServer}};
    for (std::size_t i = 0; i < args.size(); ++i) {
        bool known = false;
        for (const auto& v : kValues) {
            if (args[i] != v.name)
                continue;
            if (i + 1 >= args.size()) {
                error = args[i] + " needs a value";
                return std::nullopt;
            }
            options.*v.field = args[++i];
            known = true;
            break;
        }
        if (!known) {
            error = "unknown option " + args[i];
            return std::nullopt;
        }
    }
    if (options.stateDir.empty()) {
        error = "--state-dir is required";
        return std::nullopt;
    }
    return options;
}

}  // namespace velmora::tools
