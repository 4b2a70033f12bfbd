// ".xls" workbooks (BIFF in a compound document) through FreeXL.

#include <freexl.h>

#include <string>

#include "velmora/platform/spreadsheet.h"

namespace velmora::platform {
namespace {

std::string freexlReason(int code) {
    switch (code) {
        case FREEXL_FILE_NOT_FOUND:
            return "文件不存在或无法读取";
        case FREEXL_INSUFFICIENT_MEMORY:
            return "内存不足";
        case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
        case FREEXL_BIFF_ILLEGAL_SHEET_INDEX:
            return "文件中没有工作表";
        default:
            return "文件已损坏或不是xls表格（FreeXL " + std::to_string(code) + "）";
    }
}

class XlsSheet final : public Sheet {
  public:
    XlsSheet(const void* handle, unsigned rows, unsigned short columns)
        : handle_(handle), rows_(rows), columns_(columns) {}
    ~XlsSheet() override { freexl_close(handle_); }
    XlsSheet(const XlsSheet&) = delete;
    XlsSheet& operator=(const XlsSheet&) = delete;

    std::size_t usedRows() const override { return rows_; }

    std::string cellText(std::size_t row, std::size_t column) const override {
        if (row == 0 || column == 0 || row > rows_ || column > columns_)
            return {};
        FreeXL_CellValue value{};
        if (freexl_get_cell_value(handle_, static_cast<unsigned>(row - 1),
                                  static_cast<unsigned short>(column - 1), &value) != FREEXL_OK)
            return {};
        switch (value.type) {
            case FREEXL_CELL_INT:
                return std::to_string(value.value.int_value);
            case FREEXL_CELL_DOUBLE:
                return numberText(value.value.double_value);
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

  private:
    const void* handle_;
    unsigned rows_;
    unsigned short columns_;
};

}  // namespace

OpenedSheet openXlsFile(const std::filesystem::path& file) {
    const void* handle = nullptr;
    if (const int code = freexl_open(file.c_str(), &handle); code != FREEXL_OK) {
        if (handle != nullptr)
            freexl_close(handle);
        return {nullptr, freexlReason(code)};
    }
    unsigned password = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK &&
        password == FREEXL_BIFF_OBFUSCATED) {
        freexl_close(handle);
        return {nullptr, "表格有密码保护"};
    }
    unsigned rows = 0;
    unsigned short columns = 0;
    int code = freexl_select_active_worksheet(handle, 0);
    if (code == FREEXL_OK)
        code = freexl_worksheet_dimensions(handle, &rows, &columns);
    if (code != FREEXL_OK) {
        freexl_close(handle);
        return {nullptr, freexlReason(code)};
    }
    return {std::make_unique<XlsSheet>(handle, rows, columns), {}};
}

}  // namespace velmora::platform
