// Any bytes as a shell link and as a desktop entry: no crash, and whatever
// is read gives back its parts through the command line it is stored as.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velmora/common/gbk.h"
#include "velmora/platform/shortcut.h"

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

void checkRoundTrip(const velmora::platform::ShortcutTarget& target) {
    std::vector<std::string> parts{target.program};
    parts.insert(parts.end(), target.arguments.begin(), target.arguments.end());
    require(velmora::platform::splitCommandLine(velmora::platform::commandLine(target)) == parts);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (const auto link = velmora::platform::parseShellLink(input)) {
        require(velmora::sanitizeUtf8(link->targetPath) == link->targetPath);
        require(velmora::sanitizeUtf8(link->arguments) == link->arguments);
    }
    if (const auto target = velmora::platform::shellLinkTarget(input)) {
        require(!target->program.empty());
        checkRoundTrip(*target);
    }
    if (const auto target = velmora::platform::desktopEntryTarget(input)) {
        require(!target->program.empty());
        checkRoundTrip(*target);
    }
    checkRoundTrip({std::string(input.substr(0, input.size() / 2)),
                    velmora::platform::splitCommandLine(input.substr(input.size() / 2))});
    return 0;
}
