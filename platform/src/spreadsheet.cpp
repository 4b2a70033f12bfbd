#include "velmora/platform/spreadsheet.h"

#include <fstream>

namespace velmora::platform {
namespace {

// The first bytes of a compound document (".xls") and of a zip (".xlsx").
constexpr std::string_view kCompoundMagic{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};
constexpr std::string_view kZipMagic{"PK\x03\x04", 4};

class RowsSheet final : public Sheet {
  public:
    explicit RowsSheet(SimulatedSpreadsheets::Rows rows) : rows_(std::move(rows)) {}
    std::size_t usedRows() const override { return rows_.size(); }
    std::string cellText(std::size_t row, std::size_t column) const override {
        if (row == 0 || column == 0 || row > rows_.size() || column > rows_[row - 1].size())
            return {};
        return rows_[row - 1][column - 1];
    }

  private:
    SimulatedSpreadsheets::Rows rows_;
};

}  // namespace

OpenedSheet openXlsxFile(const std::filesystem::path& file);

OpenedSheet WorkbookFileReader::open(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {nullptr, "文件不存在或无法读取"};
    char head[8] = {};
    in.read(head, sizeof head);
    const std::string_view magic(head, static_cast<std::size_t>(in.gcount()));
    in.close();
    if (magic == kCompoundMagic)
        return openXlsFile(file);
    if (magic.substr(0, kZipMagic.size()) == kZipMagic)
        return openXlsxFile(file);
    return {nullptr, "不是Excel表格文件"};
}

OpenedSheet SimulatedSpreadsheets::open(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    const auto it = sheets_.find(file);
    if (it == sheets_.end())
        return {nullptr, "文件不存在或无法读取"};
    return {std::make_unique<RowsSheet>(it->second), {}};
}

void SimulatedSpreadsheets::put(const std::filesystem::path& file, Rows rows) {
    std::lock_guard lock(mutex_);
    sheets_[file] = std::move(rows);
}

}  // namespace velmora::platform
