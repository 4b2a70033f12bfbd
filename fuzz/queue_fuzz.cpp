// Any queue file ("ListGoods.txt"): reading never fails, every field is
// UTF-8, and the records read, written again, read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/common/gbk.h"
#include "velmora/settings/queue_file.h"

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto records = velmora::decodeQueueFile(bytes);
    std::vector<velmora::QueueRecord> again;
    for (const auto& fields : records) {
        require(!fields.empty());
        for (const std::string& field : fields)
            require(velmora::sanitizeUtf8(field) == field);
        const auto cell = [&fields](std::size_t k) {
            return k < fields.size() ? fields[k] : std::string();
        };
        again.push_back({cell(0), cell(1), cell(2)});
    }

    // Written, each record reads back as its three fields and the empty one
    // after the last "&&".
    const velmora::Bytes written = velmora::encodeQueueFile(again);
    const auto reread = velmora::decodeQueueFile(written);
    require(reread.size() == again.size());
    for (std::size_t i = 0; i < again.size(); ++i) {
        const std::vector<std::string> expected = {velmora::gbkSanitize(again[i].offerText),
                                                   velmora::gbkSanitize(again[i].queueState),
                                                   velmora::gbkSanitize(again[i].sourceKind), ""};
        require(reread[i] == expected);
    }
    require(velmora::encodeQueueFile(again) == written);
    return 0;
}
