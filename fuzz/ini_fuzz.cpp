// Any file content: parsing keeps every byte, and a value that was set reads
// back from the written file as the profile routines would give it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velmora/common/gbk.h"
#include "velmora/common/ini.h"

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

std::string_view nextField(std::string_view& input, std::string_view fallback) {
    const std::size_t at = input.find('\x01');
    if (at == std::string_view::npos)
        return fallback;
    const std::string_view field = input.substr(0, at);
    input.remove_prefix(at + 1);
    return field;
}

}  // namespace

// Section, key and value come first, each ended by a 0x01 byte; the rest is
// the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string_view section = nextField(input, "s");
    const std::string_view key = nextField(input, "k");
    const std::string_view value = nextField(input, "v");

    velmora::IniFile ini;
    ini.parse(input);
    require(ini.serialize() == input);
    for (const auto& [s, k] : {std::pair<std::string_view, std::string_view>{section, key},
                               {"s", "k"},
                               {"编辑框", "编辑框_单条间隔"}}) {
        const std::string got = ini.get(s, k);
        require(velmora::sanitizeUtf8(got) == got);
        require(velmora::gbkLength(got) <= velmora::kIniMaxValueBytes);
    }

    if (!ini.set(section, key, value))
        return 0;
    const velmora::Bytes written = ini.serialize();
    velmora::IniFile again;
    again.parse(written);
    const std::string_view firstLine = value.substr(0, value.find_first_of("\r\n"));
    const std::string expected =
        velmora::truncateGbkBytes(velmora::gbkSanitize(firstLine), velmora::kIniMaxValueBytes);
    require(again.get(section, key) == expected);
    require(again.serialize() == written);
    return 0;
}
