// Any bytes as an ".xls" workbook: FreeXL reads from a file, so the bytes go
// into an anonymous in-memory file that is opened by its /proc name (the
// reader process inherits it). Opening fails or gives a sheet whose cells can
// all be read. FreeXL itself runs in velmora-xls-reader; a workbook that
// makes it read out of bounds (seed freexl_iconv_underflow.xls, found here)
// ends that process only, and the file reads as damaged.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "velmora/platform/spreadsheet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = memfd_create("sheet.xls", 0);
    if (fd < 0)
        return 0;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    if (written == size) {
        const auto opened = velmora::platform::openXlsFile("/proc/self/fd/" + std::to_string(fd));
        if (opened.sheet) {
            const std::size_t rows = std::min<std::size_t>(opened.sheet->usedRows(), 200);
            for (std::size_t r = 0; r <= rows + 1; ++r)
                for (std::size_t c = 0; c <= 20; ++c)
                    (void)opened.sheet->cellText(r, c);
        }
    }
    close(fd);
    return 0;
}
