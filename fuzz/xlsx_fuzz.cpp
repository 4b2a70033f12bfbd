// Any bytes as an ".xlsx" workbook (a zip of XML parts): opening fails with a
// reason or gives a sheet whose cells can all be read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velmora/platform/spreadsheet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto opened = velmora::platform::openXlsxBytes(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (!opened.sheet) {
        if (opened.error.empty())
            std::abort();
        return 0;
    }
    const std::size_t rows = std::min<std::size_t>(opened.sheet->usedRows(), 200);
    for (std::size_t r = 0; r <= rows + 1; ++r)
        for (std::size_t c = 0; c <= 20; ++c)
            (void)opened.sheet->cellText(r, c);
    return 0;
}
