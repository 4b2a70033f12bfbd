#include "velmora/tools/fake_marketplace_program.h"

#include <cstdlib>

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
        if (known)
            continue;
        const bool faultOption = args[i] == "--fault" || args[i] == "--random-faults" ||
                                 args[i] == "--seed";
        if (!faultOption) {
            error = "unknown option " + args[i];
            return std::nullopt;
        }
        if (i + 1 >= args.size()) {
            error = args[i] + " needs a value";
            return std::nullopt;
        }
        const std::string& value = args[++i];
        if (args[i - 1] == "--fault") {
            const std::size_t slash = value.find('/');
            const std::size_t eq = value.rfind('=');
            Fault fault = Fault::None;
            if (slash == std::string::npos || eq == std::string::npos || eq < slash ||
                !faultFromName(std::string_view(value).substr(eq + 1), fault)) {
                error = "--fault wants HOST/PATH=KIND, not " + value;
                return std::nullopt;
            }
            options.faults.push_back({value.substr(0, slash), value.substr(slash, eq - slash), fault});
        } else if (args[i - 1] == "--random-faults") {
            options.randomFaultPercent = std::strtod(value.c_str(), nullptr);
            if (!(options.randomFaultPercent >= 0 && options.randomFaultPercent <= 100)) {
                error = "--random-faults wants a percentage, not " + value;
                return std::nullopt;
            }
        } else {
            options.seed = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        }
    }
    if (options.stateDir.empty()) {
        error = "--state-dir is required";
        return std::nullopt;
    }
    return options;
}

}  // namespace velmora::tools
