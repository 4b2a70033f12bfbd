// velmora-xls-reader FILE: reads the first sheet of an ".xls" workbook with
// FreeXL and writes it to standard output for the program. FreeXL runs in
// this process of its own because damaged workbooks can make it read outside
// its buffers: then only this process dies, and the program reports the file
// as unreadable.
//
// Output, integers little-endian:
//   "VXL1" rows:u32 columns:u32, then per non-empty cell row:u32 (1-based)
//   column:u32 (1-based) length:u32 and the UTF-8 text, then row 0;
//   or "VXLE" length:u32 and the reason (UTF-8).
#include <freexl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "velmora/platform/spreadsheet.h"
#include "xls_dates.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORA_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_SANITIZED 1
#endif

namespace {

void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string reason(int code) {
    switch (code) {
        case FREEXL_FILE_NOT_FOUND:
            return "文件不存在或无法读取";
        case FREEXL_INSUFFICIENT_MEMORY:
            return "内存不足";
        case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
        case FREEXL_BIFF_ILLEGAL_SHEET_INDEX:
            return "文件中没有工作表";
        default:
            return "文件已损坏或不是xls表格（错误码" + std::to_string(code) + "）";
    }
}

int fail(const std::string& why) {
    std::string out = "VXLE";
    put32(out, static_cast<std::uint32_t>(why.size()));
    out += why;
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

using velmora::platform::XlsDateScan;

// Workbooks larger than this are given to FreeXL as they are (no date scan).
constexpr std::uintmax_t kMaxScannedBytes = 256u << 20;

// A number cell the scan found in a date format, as FreeXL would write it.
std::string numberCell(const XlsDateScan& scan, unsigned row, unsigned short column, double value,
                       std::string plain) {
    if (!scan.dateCells.empty()) {
        const auto it = scan.dateCells.find(XlsDateScan::key(row, column));
        if (it != scan.dateCells.end()) {
            std::string text = velmora::platform::dateCellText(value, it->second, scan.dates1904);
            if (!text.empty())
                return text;
        }
    }
    return plain;
}

std::string cellText(const void* handle, const XlsDateScan& scan, unsigned row,
                     unsigned short column) {
    FreeXL_CellValue value{};
    if (freexl_get_cell_value(handle, row, column, &value) != FREEXL_OK)
        return {};
    switch (value.type) {
        case FREEXL_CELL_INT:
            return numberCell(scan, row, column, value.value.int_value,
                              std::to_string(value.value.int_value));
        case FREEXL_CELL_DOUBLE:
            return numberCell(scan, row, column, value.value.double_value,
                              velmora::platform::numberText(value.value.double_value));
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
        case FREEXL_CELL_DATE:
        case FREEXL_CELL_DATETIME:
        case FREEXL_CELL_TIME:
            return value.value.text_value != nullptr ? value.value.text_value : "";
        default:
            return {};
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return fail("用法：velmora-xls-reader 文件");
#ifndef VELMORA_SANITIZED
    // A workbook that asks for more than this is not a daily goods sheet.
    // (Sanitizers reserve far more address space than this for themselves.)
    const rlimit memory{rlim_t{2} << 30, rlim_t{2} << 30};
    setrlimit(RLIMIT_AS, &memory);
#endif

    // FreeXL reads a copy whose date formats are general numbers, when the
    // workbook could be scanned; see xls_dates.h.
    XlsDateScan scan;
    std::string path = argv[1];
    std::error_code sizeError;
    if (std::filesystem::file_size(path, sizeError) <= kMaxScannedBytes && !sizeError) {
        std::ifstream in(path, std::ios::binary);
        scan = velmora::platform::scanXlsDates(
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
        if (scan.patched) {
            const int fd = memfd_create("velmora-xls", MFD_CLOEXEC);
            std::size_t done = 0;
            while (fd >= 0 && done < scan.bytes.size()) {
                const ssize_t n = write(fd, scan.bytes.data() + done, scan.bytes.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
            }
            if (fd >= 0 && done == scan.bytes.size())
                path = "/proc/self/fd/" + std::to_string(fd);
            else
                scan = XlsDateScan{};
        }
        scan.bytes = std::string();  // FreeXL reads the file; the copy is not needed twice
        scan.bytes.shrink_to_fit();
    }

    const void* handle = nullptr;
    if (const int code = freexl_open(path.c_str(), &handle); code != FREEXL_OK)
        return fail(reason(code));
    unsigned password = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK &&
        password == FREEXL_BIFF_OBFUSCATED)
        return fail("表格有密码保护");
    unsigned rows = 0;
    unsigned short columns = 0;
    int code = freexl_select_active_worksheet(handle, 0);
    if (code == FREEXL_OK)
        code = freexl_worksheet_dimensions(handle, &rows, &columns);
    if (code != FREEXL_OK)
        return fail(reason(code));

    std::string out = "VXL1";
    put32(out, rows);
    put32(out, columns);
    for (unsigned r = 0; r < rows; ++r) {
        for (unsigned short c = 0; c < columns; ++c) {
            const std::string text = cellText(handle, scan, r, c);
            if (text.empty())
                continue;
            put32(out, r + 1);
            put32(out, c + 1u);
            put32(out, static_cast<std::uint32_t>(text.size()));
            out += text;
        }
        if (out.size() > (1u << 20)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    put32(out, 0);
    std::fwrite(out.data(), 1, out.size(), stdout);
    freexl_close(handle);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
