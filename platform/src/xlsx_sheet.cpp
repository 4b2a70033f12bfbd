// ".xlsx" workbooks (Office Open XML): the zip through libzip, the parts
// through pugixml. Only what the first sheet's cell texts need is read: the
// workbook (first sheet, 1904 dates), its relationships, the shared strings,
// the number formats that mark dates, and the sheet itself.

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "sheet_cells.h"
#include "velmora/platform/spreadsheet.h"

namespace velmora::platform {
namespace {

constexpr std::size_t kMaxRows = 1048576;  // the format's own limits
constexpr std::size_t kMaxColumns = 16384;

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ZipCloser>;

// The whole entry, or false when it is missing, too large or damaged.
bool readEntry(zip_t* archive, const std::string& name, std::string& out, std::string& error) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(archive, name.c_str(), 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
        error = "缺少" + name;
        return false;
    }
    if (stat.size > kMaxPartBytes) {
        error = name + "过大";
        return false;
    }
    zip_file_t* file = zip_fopen(archive, name.c_str(), 0);
    if (file == nullptr) {
        error = "无法解压" + name;
        return false;
    }
    // The size the archive claims is only reserved (address space, not
    // memory: nothing is written until data arrives), and only what arrives
    // is kept, so a small damaged file costs no more than it holds.
    const auto claimed = static_cast<std::size_t>(stat.size);
    out.clear();
    out.reserve(claimed);
    char chunk[1 << 16];
    zip_int64_t n = 0;
    while ((n = zip_fread(file, chunk, sizeof chunk)) > 0 && out.size() < claimed)
        out.append(chunk, static_cast<std::size_t>(n));
    zip_fclose(file);
    // A failed read (a check sum that fails at the end) or a length other
    // than the one claimed is a damaged part.
    if (n < 0 || out.size() != claimed) {
        error = name + "已损坏";
        return false;
    }
    return true;
}

std::string_view localName(const pugi::xml_node& node) {
    std::string_view name = node.name();
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (localName(c) == name)
            return c;
    return {};
}

// An attribute by its local name ("r:id" is found as "id").
pugi::xml_attribute attribute(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        std::string_view n = a.name();
        const std::size_t colon = n.rfind(':');
        if ((colon == std::string_view::npos ? n : n.substr(colon + 1)) == name)
            return a;
    }
    return {};
}

// Parses in place: the text must outlive the document.
bool parse(pugi::xml_document& doc, std::string& text) {
    return doc.load_buffer_inplace(text.data(), text.size(),
                                   pugi::parse_default | pugi::parse_ws_pcdata)
               .status == pugi::status_ok;
}

// The text of a string item: its own <t>, or the <t> of each run; phonetic
// hints are left out.
std::string itemText(const pugi::xml_node& item) {
    std::string text;
    for (pugi::xml_node c = item.first_child(); c; c = c.next_sibling()) {
        const std::string_view name = localName(c);
        if (name == "t")
            text += c.text().get();
        else if (name == "r")
            text += child(c, "t").text().get();
    }
    return text;
}

// Whether a number format shows dates or times, and which parts.
enum class DateKind { None, Date, Time, DateTime };

DateKind builtInDateKind(unsigned id) {
    if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) ||
        (id >= 50 && id <= 58))
        return DateKind::Date;
    if (id == 22)
        return DateKind::DateTime;
    if ((id >= 18 && id <= 21) || (id >= 32 && id <= 33) || (id >= 45 && id <= 47))
        return DateKind::Time;
    return DateKind::None;
}

DateKind customDateKind(std::string_view code) {
    bool date = false;
    bool time = false;
    bool quoted = false;
    int bracket = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"')
            quoted = !quoted;
        else if (quoted)
            continue;
        else if (c == '\\' || c == '_' || c == '*')
            ++i;
        else if (c == '[')
            ++bracket;
        else if (c == ']')
            bracket = bracket > 0 ? bracket - 1 : 0;
        else if (bracket > 0)
            continue;
        else if (c == ';')
            break;  // the first section decides
        else if (c == 'y' || c == 'Y' || c == 'd' || c == 'D')
            date = true;
        else if (c == 'h' || c == 'H' || c == 's' || c == 'S')
            time = true;
        else if (c == 'm' || c == 'M')
            date = date || !time;
    }
    if (date && time)
        return DateKind::DateTime;
    return date ? DateKind::Date : time ? DateKind::Time : DateKind::None;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// A serial day number as the sheet's date text, the form FreeXL gives for
// ".xls" dates.
std::string dateText(double serial, DateKind kind, bool date1904) {
    if (!std::isfinite(serial) || serial < 0 || serial > 2958466)
        return numberText(serial);
    double days = std::floor(serial);
    auto seconds = static_cast<long>(std::lround((serial - days) * 86400.0));
    if (seconds >= 86400) {
        days += 1;
        seconds -= 86400;
    }
    char buffer[64];
    char clock[32];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    if (kind == DateKind::Time)
        return clock;
    // Serial 0 is 1899-12-31 (1904-01-01 in 1904 workbooks); the 1900 system
    // counts a 29 February 1900 that never was, so later days step back one.
    std::int64_t fromEpoch;
    if (date1904)
        fromEpoch = static_cast<std::int64_t>(days) - 24107;
    else
        fromEpoch = static_cast<std::int64_t>(days) - (days >= 61 ? 25569 : 25568);
    std::int64_t y;
    unsigned m, d;
    civilFromDays(fromEpoch, y, m, d);
    if (!date1904 && days == 60) {
        y = 1900;
        m = 2;
        d = 29;
    }
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
    if (kind == DateKind::DateTime)
        return std::string(buffer) + " " + clock;
    return buffer;
}

// "AB12" → column 28; 0 when the reference has no letters.
std::size_t columnOf(std::string_view ref) {
    std::size_t column = 0;
    for (char c : ref) {
        if (c >= 'A' && c <= 'Z')
            column = column * 26 + static_cast<std::size_t>(c - 'A' + 1);
        else if (c >= 'a' && c <= 'z')
            column = column * 26 + static_cast<std::size_t>(c - 'a' + 1);
        else
            break;
        if (column > kMaxColumns)
            return kMaxColumns + 1;
    }
    return column;
}

std::size_t positiveNumber(const char* text, std::size_t limit) {
    std::size_t n = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        n = n * 10 + static_cast<std::size_t>(*text - '0');
        if (n > limit)
            return limit + 1;
    }
    return n;
}

class XlsxLoader {
  public:
    explicit XlsxLoader(zip_t* archive) : archive_(archive) {}

    OpenedSheet load() {
        std::string sheetPart;
        if (!readWorkbook(sheetPart) || !readSharedStrings() || !readStyles())
            return {nullptr, error_};
        std::string text;
        pugi::xml_document doc;
        if (!readEntry(archive_, sheetPart, text, error_))
            return {nullptr, error_};
        if (!parse(doc, text))
            return {nullptr, sheetPart + "不是有效的XML"};
        return {readSheet(doc), {}};
    }

  private:
    bool readWorkbook(std::string& sheetPart) {
        std::string text;
        pugi::xml_document workbook;
        if (!readEntry(archive_, "xl/workbook.xml", text, error_))
            return false;
        if (!parse(workbook, text)) {
            error_ = "xl/workbook.xml不是有效的XML";
            return false;
        }
        const pugi::xml_node root = child(workbook, "workbook");
        const std::string_view flag = attribute(child(root, "workbookPr"), "date1904").value();
        date1904_ = flag == "1" || flag == "true";
        const pugi::xml_node first = child(child(root, "sheets"), "sheet");
        if (!first) {
            error_ = "文件中没有工作表";
            return false;
        }
        const std::string id = attribute(first, "id").value();

        sheetPart = "xl/worksheets/sheet1.xml";
        pugi::xml_document rels;
        std::string relsText;
        std::string ignored;
        if (!readEntry(archive_, "xl/_rels/workbook.xml.rels", relsText, ignored) ||
            !parse(rels, relsText))
            return true;
        for (pugi::xml_node r = child(rels, "Relationships").first_child(); r;
             r = r.next_sibling()) {
            if (localName(r) != "Relationship" || attribute(r, "Id").value() != id)
                continue;
            const std::string target = attribute(r, "Target").value();
            if (target.empty())
                break;
            sheetPart = target.front() == '/' ? target.substr(1) : "xl/" + target;
            break;
        }
        return true;
    }

    bool readSharedStrings() {
        std::string text;
        std::string missing;
        if (!readEntry(archive_, "xl/sharedStrings.xml", text, missing)) {
            if (missing.starts_with("缺少"))
                return true;  // a sheet of numbers only has none
            error_ = missing;
            return false;
        }
        pugi::xml_document doc;
        if (!parse(doc, text)) {
            error_ = "xl/sharedStrings.xml不是有效的XML";
            return false;
        }
        for (pugi::xml_node si = child(doc, "sst").first_child(); si; si = si.next_sibling())
            if (localName(si) == "si")
                shared_.push_back(itemText(si));
        return true;
    }

    bool readStyles() {
        std::string text;
        std::string missing;
        if (!readEntry(archive_, "xl/styles.xml", text, missing)) {
            if (missing.starts_with("缺少"))
                return true;  // every number in the general format
            error_ = missing;
            return false;
        }
        pugi::xml_document doc;
        if (!parse(doc, text))
            return true;  // without styles every number shows in the general format
        const pugi::xml_node sheet = child(doc, "styleSheet");
        std::unordered_map<unsigned, DateKind> custom;
        for (pugi::xml_node f = child(sheet, "numFmts").first_child(); f; f = f.next_sibling())
            custom[attribute(f, "numFmtId").as_uint()] =
                customDateKind(attribute(f, "formatCode").value());
        for (pugi::xml_node xf = child(sheet, "cellXfs").first_child(); xf;
             xf = xf.next_sibling()) {
            if (localName(xf) != "xf")
                continue;
            const unsigned id = attribute(xf, "numFmtId").as_uint();
            const auto it = custom.find(id);
            styleDates_.push_back(it != custom.end() ? it->second : builtInDateKind(id));
        }
        return true;
    }

    std::string valueText(const pugi::xml_node& c) const {
        const std::string_view type = attribute(c, "t").value();
        const char* v = child(c, "v").text().get();
        if (type == "s") {
            const std::size_t index = positiveNumber(v, shared_.size());
            return *v != '\0' && index < shared_.size() ? shared_[index] : std::string();
        }
        if (type == "inlineStr")
            return itemText(child(c, "is"));
        if (type == "b")
            return std::string_view(v) == "1" ? "TRUE" : "FALSE";
        if (type == "str" || type == "e" || type == "d")
            return v;
        if (*v == '\0')
            return {};
        char* end = nullptr;
        const double number = std::strtod(v, &end);
        if (end == v)
            return v;
        const std::size_t style = attribute(c, "s").as_uint();
        const DateKind kind = style < styleDates_.size() ? styleDates_[style] : DateKind::None;
        return kind == DateKind::None ? numberText(number) : dateText(number, kind, date1904_);
    }

    std::unique_ptr<Sheet> readSheet(const pugi::xml_document& doc) const {
        auto sheet = std::make_unique<CellStore>();
        const pugi::xml_node data = child(child(doc, "worksheet"), "sheetData");
        std::size_t rowNumber = 0;
        for (pugi::xml_node row = data.first_child(); row; row = row.next_sibling()) {
            if (localName(row) != "row")
                continue;
            const pugi::xml_attribute r = attribute(row, "r");
            rowNumber = r ? positiveNumber(r.value(), kMaxRows) : rowNumber + 1;
            if (rowNumber == 0 || rowNumber > kMaxRows)
                break;
            std::size_t column = 0;
            for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
                if (localName(c) != "c")
                    continue;
                const pugi::xml_attribute ref = attribute(c, "r");
                column = ref ? columnOf(ref.value()) : column + 1;
                if (column == 0 || column > kMaxColumns)
                    break;
                std::string text = valueText(c);
                if (text.empty())
                    continue;
                sheet->add(rowNumber, column, text);
            }
        }
        sheet->finish();
        return sheet;
    }

    zip_t* archive_;
    std::string error_;
    bool date1904_ = false;
    std::vector<std::string> shared_;
    std::vector<DateKind> styleDates_;
};

// libzip's reasons are English; the marketer reads Chinese.
std::string zipReason(int code) {
    switch (code) {
        case ZIP_ER_NOZIP:
            return "不是xlsx表格文件";
        case ZIP_ER_NOENT:
        case ZIP_ER_OPEN:
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
            return "文件不存在或无法读取";
        case ZIP_ER_MEMORY:
            return "内存不足";
        case ZIP_ER_MULTIDISK:
            return "不支持分卷压缩的文件";
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
            return "表格有密码保护";
        default:
            return "文件已损坏（压缩包错误" + std::to_string(code) + "）";
    }
}

OpenedSheet loadArchive(zip_t* opened, int error) {
    if (opened == nullptr)
        return {nullptr, "不是有效的xlsx文件：" + zipReason(error)};
    Archive archive(opened);
    return XlsxLoader(archive.get()).load();
}

}  // namespace

OpenedSheet openXlsxFile(const std::filesystem::path& file) {
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    return loadArchive(archive, error);
}

OpenedSheet openXlsxBytes(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        return {nullptr, "内存不足"};
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    if (archive == nullptr)
        zip_source_free(source);
    return loadArchive(archive, code);
}

}  // namespace velmora::platform
