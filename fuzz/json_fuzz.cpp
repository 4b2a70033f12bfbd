// Any answer text and any path: reads never fail, and what json_serialize
// writes parses back to the same document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velmora/common/gbk.h"
#include "velmora/common/json_path.h"

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

// The first line is the path, the rest the JSON text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nl = input.find('\n');
    const std::string_view path = nl == std::string_view::npos ? "" : input.substr(0, nl);
    const std::string_view text = nl == std::string_view::npos ? input : input.substr(nl + 1);

    velmora::JsonDoc doc;
    const bool parsed = velmora::json_parse(doc, text);
    const std::string got = velmora::json_get(doc, path);
    require(velmora::gbkSanitize(got) == got);
    const std::size_t count = velmora::json_count(doc, path);
    const std::size_t rootCount = velmora::json_count(doc, "");
    const std::string written = velmora::json_serialize(doc);
    if (!parsed) {
        require(written == "null" && rootCount == 0 && got.empty());
    } else {
        velmora::JsonDoc again;
        require(velmora::json_parse(again, written));
        require(velmora::json_serialize(again) == written);
        require(velmora::json_get(again, path) == got);
        require(velmora::json_count(again, path) == count);
    }

    const std::string_view value = text.substr(0, 16);
    if (velmora::json_set(doc, path, value)) {
        require(velmora::json_get(doc, path) == velmora::gbkSanitize(velmora::sanitizeUtf8(value)));
        velmora::JsonDoc again;
        require(velmora::json_parse(again, velmora::json_serialize(doc)));
    }
    return 0;
}
