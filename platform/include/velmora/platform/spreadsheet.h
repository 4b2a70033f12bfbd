#pragma once

// Reading the affiliate platform's daily goods spreadsheet. The original
// program drove Excel for this; here a reader opens the workbook file itself:
// ".xls" (BIFF, through FreeXL, which runs in velmora-xls-reader, a process
// of its own, since damaged workbooks can make it read out of bounds) and
// ".xlsx" (Office Open XML, through libzip and pugixml). The import needs
// only the first sheet's used-row count and its cells as text, written as the
// sheet shows them: a whole number comes out without a fraction or an
// exponent (a goods id 601234567890 stays 601234567890), a date as
// YYYY-MM-DD.
//
// Every failure (missing file, not a workbook, truncated or damaged) is an
// answer with a reason, never a crash. Opening is bounded: the parts of an
// ".xlsx" are read only up to kMaxPartBytes each, the ".xls" reader gets a
// minute and its output is capped.

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

// The first sheet of an opened workbook. Rows and columns are 1-based, as
// the sheet numbers them.
class Sheet {
  public:
    virtual ~Sheet() = default;
    // The last row holding a cell; 0 for an empty sheet.
    virtual std::size_t usedRows() const = 0;
    // The cell's text; empty for an empty or missing cell.
    virtual std::string cellText(std::size_t row, std::size_t column) const = 0;
};

struct OpenedSheet {
    std::unique_ptr<Sheet> sheet;  // null on failure
    std::string error;             // why it failed, in Chinese, for the marketer and the log
    // The reader itself could not start or run (not the file's fault).
    bool readerFailed = false;
};

class SpreadsheetReader {
  public:
    virtual ~SpreadsheetReader() = default;
    virtual OpenedSheet open(const std::filesystem::path& file) = 0;
};

// Largest part of an ".xlsx" that is unpacked (sheet, shared strings).
inline constexpr std::size_t kMaxPartBytes = 64u << 20;

// Reads ".xls" and ".xlsx" files; the format is told by the file's first
// bytes, not by its name.
class WorkbookFileReader final : public SpreadsheetReader {
  public:
    OpenedSheet open(const std::filesystem::path& file) override;
};

// The two formats on their own, for the fuzzers: an ".xlsx" from its bytes,
// an ".xls" from a file.
OpenedSheet openXlsxBytes(std::string_view bytes);
OpenedSheet openXlsFile(const std::filesystem::path& file);

// A whole number as digits, anything else in the shortest form that reads
// back the same ("12.5", "1e+20"), as a sheet in its general format shows it.
std::string numberText(double value);

// Sheets by path, as rows of cells; for tests and headless runs.
class SimulatedSpreadsheets final : public SpreadsheetReader {
  public:
    using Rows = std::vector<std::vector<std::string>>;
    OpenedSheet open(const std::filesystem::path& file) override;
    void put(const std::filesystem::path& file, Rows rows);

  private:
    std::mutex mutex_;
    std::map<std::filesystem::path, Rows> sheets_;
};

}  // namespace velmora::platform
