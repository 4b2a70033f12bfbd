#include "xls_dates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace velmora::platform {
namespace {

constexpr std::string_view kCompoundMagic{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kLastRegularSector = 0xFFFFFFFA;

// BIFF8 record types.
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kDateMode = 0x0022;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kXf = 0x00E0;
constexpr std::uint16_t kFormat = 0x041E;
constexpr std::uint16_t kNumber = 0x0203;
constexpr std::uint16_t kRk = 0x027E;
constexpr std::uint16_t kMulRk = 0x00BD;
constexpr std::uint16_t kFormula = 0x0006;

std::uint16_t u16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      (static_cast<unsigned char>(b[at + 1]) << 8));
}

std::uint32_t u32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(u16(b, at)) |
           (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}

// The compound document's streams, read only as far as this scan needs.
class Compound {
  public:
    explicit Compound(std::string_view file) : file_(file) {}

    // The sectors of the named stream and its size; nothing when the file is
    // not understood or the stream lies in the small-stream area.
    bool findStream(std::u16string_view name, std::vector<std::uint32_t>& sectors,
                    std::uint64_t& size) {
        if (file_.size() < 512 || file_.substr(0, 8) != kCompoundMagic)
            return false;
        const unsigned shift = u16(file_, 0x1E);
        if (shift != 9 && shift != 12)
            return false;
        sectorSize_ = std::size_t{1} << shift;
        if (!readFat())
            return false;
        std::vector<std::uint32_t> directory;
        if (!chain(u32(file_, 0x30), directory))
            return false;
        const std::uint32_t cutoff = u32(file_, 0x38);
        for (const std::uint32_t sector : directory) {
            for (std::size_t entry = 0; entry + 128 <= sectorSize_; entry += 128) {
                const std::size_t at = offsetOf(sector) + entry;
                const std::size_t nameBytes = u16(file_, at + 0x40);
                if (nameBytes < 2 || nameBytes > 64 || file_[at + 0x42] != 2)
                    continue;
                std::u16string entryName;
                for (std::size_t i = 0; i + 2 < nameBytes; i += 2)
                    entryName += static_cast<char16_t>(u16(file_, at + i));
                if (entryName != name)
                    continue;
                size = u32(file_, at + 0x78);
                if (size < cutoff)
                    return false;
                return chain(u32(file_, at + 0x74), sectors) &&
                       sectors.size() * sectorSize_ >= size;
            }
        }
        return false;
    }

    std::size_t sectorSize() const { return sectorSize_; }
    std::size_t offsetOf(std::uint32_t sector) const { return (sector + 1) * sectorSize_; }

  private:
    bool sectorInFile(std::uint32_t sector) const {
        return sector <= kLastRegularSector && offsetOf(sector) + sectorSize_ <= file_.size();
    }

    bool readFat() {
        const std::uint32_t fatSectors = u32(file_, 0x2C);
        const std::size_t perSector = sectorSize_ / 4;
        if (fatSectors > file_.size() / sectorSize_)
            return false;
        std::vector<std::uint32_t> fatList;
        for (std::size_t i = 0; i < 109 && fatList.size() < fatSectors; ++i)
            fatList.push_back(u32(file_, 0x4C + 4 * i));
        std::uint32_t difat = u32(file_, 0x44);
        for (std::size_t hops = 0; fatList.size() < fatSectors; ++hops) {
            if (!sectorInFile(difat) || hops > file_.size() / sectorSize_)
                return false;
            const std::size_t at = offsetOf(difat);
            for (std::size_t i = 0; i + 1 < perSector && fatList.size() < fatSectors; ++i)
                fatList.push_back(u32(file_, at + 4 * i));
            difat = u32(file_, at + 4 * (perSector - 1));
        }
        fat_.reserve(fatList.size() * perSector);
        for (const std::uint32_t sector : fatList) {
            if (!sectorInFile(sector))
                return false;
            for (std::size_t i = 0; i < perSector; ++i)
                fat_.push_back(u32(file_, offsetOf(sector) + 4 * i));
        }
        return true;
    }

    bool chain(std::uint32_t first, std::vector<std::uint32_t>& out) const {
        out.clear();
        for (std::uint32_t s = first; s != kEndOfChain; s = fat_[s]) {
            if (!sectorInFile(s) || s >= fat_.size() || out.size() > fat_.size())
                return false;  // outside the file, or a loop
            out.push_back(s);
        }
        return true;
    }

    std::string_view file_;
    std::size_t sectorSize_ = 512;
    std::vector<std::uint32_t> fat_;
};

// A stream's bytes in order, mapped back to their places in the file.
struct Stream {
    std::string bytes;
    std::vector<std::uint32_t> sectors;
    std::size_t sectorSize = 512;

    std::size_t fileOffset(std::size_t at) const {
        return (sectors[at / sectorSize] + 1) * sectorSize + at % sectorSize;
    }
};

struct Record {
    std::uint16_t type;
    std::string_view data;
    std::size_t dataAt;  // in the stream
};

// The record at `at`, or nothing at the stream's end or a record cut short.
std::optional<Record> recordAt(std::string_view stream, std::size_t at) {
    if (at + 4 > stream.size())
        return std::nullopt;
    const std::uint16_t length = u16(stream, at + 2);
    if (at + 4 + length > stream.size())
        return std::nullopt;
    return Record{u16(stream, at), stream.substr(at + 4, length), at + 4};
}

// A BIFF8 unicode string at the start of `data`: 16-bit count, flags, characters.
std::string formatText(std::string_view data) {
    if (data.size() < 3)
        return {};
    const std::size_t count = u16(data, 0);
    const bool wide = (static_cast<unsigned char>(data[2]) & 0x01) != 0;
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 3 + (wide ? 2 * i : i);
        if (at + (wide ? 2 : 1) > data.size())
            break;
        const unsigned c = wide ? u16(data, at) : static_cast<unsigned char>(data[at]);
        out += c < 0x80 ? static_cast<char>(c) : '?';  // only the ASCII letters matter
    }
    return out;
}

void civilFromDays(long long z, int& y, unsigned& m, unsigned& d) {
    // Days since 1970-01-01 to a proleptic Gregorian date.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2 ? 1 : 0));
}

}  // namespace

DateKind builtInFormatKind(unsigned index) {
    if (index >= 14 && index <= 17)
        return DateKind::Date;
    if ((index >= 18 && index <= 21) || (index >= 45 && index <= 47))
        return DateKind::Time;
    if (index == 22)
        return DateKind::DateTime;
    return DateKind::None;
}

DateKind formatTextKind(std::string_view format) {
    bool date = false, time = false, month = false;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '"') {
            const std::size_t close = format.find('"', i + 1);
            if (close == std::string_view::npos)
                break;
            i = close;
        } else if (c == '[') {
            const std::size_t close = format.find(']', i + 1);
            if (close == std::string_view::npos)
                break;
            i = close;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;  // the next character is literal (or a fill)
        } else if (c == ';') {
            break;  // the first section decides
        } else {
            switch (c) {
                case 'y': case 'Y': case 'd': case 'D':
                    date = true;
                    break;
                case 'm': case 'M':
                    month = true;
                    break;
                case 'h': case 'H': case 's': case 'S':
                    time = true;
                    break;
                default:
                    break;
            }
        }
    }
    // "m" is minutes beside hours or seconds, otherwise months.
    date = date || (month && !time);
    if (date && time)
        return DateKind::DateTime;
    if (date)
        return DateKind::Date;
    return time ? DateKind::Time : DateKind::None;
}

std::string dateCellText(double serial, DateKind kind, bool dates1904) {
    if (!std::isfinite(serial) || serial < 0 || serial >= 2958466 || kind == DateKind::None)
        return {};
    long long days = static_cast<long long>(std::floor(serial));
    long long seconds = std::llround((serial - static_cast<double>(days)) * 86400.0);
    if (seconds >= 86400) {
        ++days;
        seconds -= 86400;
    }
    // Day 0 of the 1900 system is 1899-12-31 and its day 60 the 29th of
    // February 1900, which never was: from day 61 on the count runs from
    // 1899-12-30. The 1904 system counts from 1904-01-01.
    long long sinceEpoch = 0;  // days since 1970-01-01
    if (dates1904)
        sinceEpoch = days - 24107;
    else
        sinceEpoch = days >= 61 ? days - 25569 : days - 25568;
    int y = 0;
    unsigned m = 0, d = 0;
    civilFromDays(sinceEpoch, y, m, d);
    if (!dates1904 && days == 60) {
        y = 1900;
        m = 2;
        d = 29;
    }
    char text[32];
    const int hh = static_cast<int>(seconds / 3600), mm = static_cast<int>(seconds / 60 % 60),
              ss = static_cast<int>(seconds % 60);
    switch (kind) {
        case DateKind::Date:
            std::snprintf(text, sizeof text, "%04d-%02u-%02u", y, m, d);
            break;
        case DateKind::DateTime:
            std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", y, m, d, hh, mm, ss);
            break;
        default:
            std::snprintf(text, sizeof text, "%02d:%02d:%02d", hh, mm, ss);
            break;
    }
    return text;
}

XlsDateScan scanXlsDates(std::string bytes) {
    XlsDateScan scan;
    scan.bytes = std::move(bytes);
    Compound compound(scan.bytes);
    Stream stream;
    std::uint64_t size = 0;
    if (!compound.findStream(u"Workbook", stream.sectors, size))
        return scan;
    stream.sectorSize = compound.sectorSize();
    stream.bytes.reserve(size);
    for (const std::uint32_t sector : stream.sectors) {
        const std::size_t want = std::min<std::size_t>(stream.sectorSize, size - stream.bytes.size());
        stream.bytes.append(scan.bytes, compound.offsetOf(sector), want);
        if (stream.bytes.size() == size)
            break;
    }
    const std::string_view s = stream.bytes;

    // The globals: number formats, cell formats, the date system, the first sheet.
    std::unordered_map<unsigned, DateKind> formatKinds;
    std::vector<std::pair<std::size_t, unsigned>> xfs;  // where each XF's format index is, which
    std::optional<std::size_t> firstSheet;
    std::size_t at = 0;
    for (;;) {
        const auto r = recordAt(s, at);
        if (!r)
            return scan;
        at = r->dataAt + r->data.size();
        if (r->type == kEof)
            break;
        if (r->type == kFormat && r->data.size() >= 2)
            formatKinds[u16(r->data, 0)] = formatTextKind(formatText(r->data.substr(2)));
        else if (r->type == kXf && r->data.size() >= 4)
            xfs.emplace_back(r->dataAt + 2, u16(r->data, 2));
        else if (r->type == kDateMode && r->data.size() >= 2)
            scan.dates1904 = u16(r->data, 0) != 0;
        else if (r->type == kBoundSheet && r->data.size() >= 4 && !firstSheet)
            firstSheet = u32(r->data, 0);
    }
    std::vector<DateKind> xfKinds(xfs.size(), DateKind::None);
    bool anyDate = false;
    for (std::size_t i = 0; i < xfs.size(); ++i) {
        const unsigned format = xfs[i].second;
        const auto own = formatKinds.find(format);
        xfKinds[i] = own != formatKinds.end() ? own->second : builtInFormatKind(format);
        anyDate = anyDate || xfKinds[i] != DateKind::None;
    }
    if (!anyDate || !firstSheet)
        return scan;

    // The first sheet's number cells in a date format.
    const auto mark = [&](std::uint32_t row, std::uint32_t column, unsigned xf) {
        if (xf < xfKinds.size() && xfKinds[xf] != DateKind::None)
            scan.dateCells[XlsDateScan::key(row, column)] = xfKinds[xf];
    };
    at = *firstSheet;
    for (;;) {
        const auto r = recordAt(s, at);
        if (!r)
            break;
        at = r->dataAt + r->data.size();
        if (r->type == kEof)
            break;
        const std::string_view d = r->data;
        if ((r->type == kNumber || r->type == kRk || r->type == kFormula) && d.size() >= 6) {
            mark(u16(d, 0), u16(d, 2), u16(d, 4));
        } else if (r->type == kMulRk && d.size() >= 6) {
            const std::uint32_t row = u16(d, 0);
            std::uint32_t column = u16(d, 2);
            for (std::size_t p = 4; p + 6 <= d.size() - 2; p += 6)
                mark(row, column++, u16(d, p));
        }
    }

    // The copy for FreeXL: every date format made the general one (index 0).
    for (std::size_t i = 0; i < xfs.size(); ++i) {
        if (xfKinds[i] == DateKind::None)
            continue;
        for (std::size_t b = 0; b < 2; ++b)
            scan.bytes[stream.fileOffset(xfs[i].first + b)] = '\0';
    }
    scan.patched = true;
    return scan;
}

}  // namespace velmora::platform
