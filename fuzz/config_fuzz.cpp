// Any velmora.ini: the shared reader, the program's deployment settings and
// the plug-in's settings never fail; names and values are UTF-8, names in
// lower case, and every line problem names a line of the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/common/config_file.h"
#include "velmora/common/gbk.h"
#include "velmora/plugin/monitor.h"
#include "velmora/settings/deployment_config.h"

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

bool utf8(std::string_view text) {
    return velmora::sanitizeUtf8(text) == text;
}

bool lowerCase(std::string_view name) {
    return std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;

    std::vector<velmora::ConfigLineProblem> problems;
    const velmora::ConfigSections sections = velmora::parseConfigText(text, &problems);
    for (const auto& [section, keys] : sections) {
        require(utf8(section) && lowerCase(section));
        for (const auto& [key, value] : keys) {
            require(utf8(key) && lowerCase(key));
            require(utf8(value.value));
            require(value.line >= 1 && value.line <= lines);
        }
    }
    for (const auto& problem : problems)
        require(problem.line >= 1 && problem.line <= lines && utf8(problem.text));
    for (const std::string& item : velmora::splitConfigList(text))
        require(!item.empty());

    const velmora::DeploymentConfig config = velmora::DeploymentConfig::fromText(text);
    for (const std::string& line : config.problems())
        require(utf8(line));
    require(config.network().requestTimeoutSeconds > 0);
    require(config.network().maxBodyBytes > 0);

    const velmora::plugin::PluginConfig plugin = velmora::plugin::parsePluginConfig(text);
    for (const std::string& item : plugin.connectTo)
        require(!item.empty() && utf8(item));
    return 0;
}
