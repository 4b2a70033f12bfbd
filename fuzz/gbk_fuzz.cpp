// Decoding arbitrary bytes as GBK or UTF-8 must never crash and must always
// give valid UTF-8 that survives a round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velmora/common/gbk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string fromGbk = velmora::gbkToUtf8(bytes);
    if (velmora::sanitizeUtf8(fromGbk) != fromGbk)
        std::abort();
    const std::string clean = velmora::sanitizeUtf8(bytes);
    if (velmora::sanitizeUtf8(clean) != clean)
        std::abort();
    const std::string once = velmora::gbkSanitize(clean);
    if (velmora::gbkSanitize(once) != once)
        std::abort();
    if (velmora::gbkLength(once) != velmora::utf8ToGbk(once).size())
        std::abort();
    const std::string cut = velmora::truncateGbkBytes(once, size / 2);
    if (velmora::gbkLength(cut) > size / 2)
        std::abort();
    return 0;
}
