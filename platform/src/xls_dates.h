#pragma once

// Date cells of an ".xls" workbook, read as numbers and written as text here.
//
// FreeXL turns every date cell into text while it opens the workbook, and it
// counts the days from 1900 one at a time: for a daily goods sheet with a
// date in every row that is most of the reading time. So the reader looks at
// the workbook first: it finds the cell formats (XF records) that show dates
// or times and the cells of the first sheet that use them, and hands FreeXL a
// copy whose date formats are the general number format. FreeXL then gives
// those cells as plain numbers, and dateCellText writes them as FreeXL would
// have: "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS".
//
// Anything the scan does not understand (no compound document, a workbook
// stream in the small-stream area, records cut short) leaves the file as it
// is: FreeXL then reads the original, slower but the same.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora::platform {

enum class DateKind { None, Date, DateTime, Time };

// The kind a number format shows: the built-in formats by their index, the
// workbook's own by their format text (letters inside quotes, brackets and
// after a backslash are literal and do not count).
DateKind builtInFormatKind(unsigned index);
DateKind formatTextKind(std::string_view format);

// An Excel serial day number as text of the kind; empty for a value that is
// no date (negative, or past the year 9999).
std::string dateCellText(double serial, DateKind kind, bool dates1904);

struct XlsDateScan {
    bool patched = false;  // `bytes` is a copy with the date formats made general
    std::string bytes;     // the workbook to give FreeXL
    bool dates1904 = false;
    // The first sheet's cells shown as dates, by (row << 16 | column), both 0-based.
    std::unordered_map<std::uint64_t, DateKind> dateCells;

    static std::uint64_t key(std::uint32_t row, std::uint32_t column) {
        return (static_cast<std::uint64_t>(row) << 16) | column;
    }
};

// Scans the workbook's bytes as described above.
XlsDateScan scanXlsDates(std::string bytes);

}  // namespace velmora::platform
