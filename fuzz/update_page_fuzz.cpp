// Any update page: reading never fails, and the version and the address are
// UTF-8 text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velmora/common/gbk.h"
#include "velmora/settings/update_check.h"

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

bool utf8(std::string_view text) {
    return velmora::sanitizeUtf8(text) == text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const velmora::UpdatePage page = velmora::parseUpdatePage(text);
    require(utf8(page.version) && utf8(page.updateUrl));
    return 0;
}
