#include "velmora/settings/queue_file.h"

namespace velmora {
namespace {

constexpr char kEscape = '\xFF';
constexpr std::string_view kRecordSeparator = "||\r\n";
constexpr std::string_view kFieldEnd = "&&";

// Length of the GBK character at i: two bytes for a lead byte followed by a
// valid trail byte, else one.
std::size_t charLength(std::string_view s, std::size_t i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x81 || lead > 0xFE || i + 1 >= s.size())
        return 1;
    const auto trail = static_cast<unsigned char>(s[i + 1]);
    return trail >= 0x40 && trail <= 0xFE && trail != 0x7F ? 2 : 1;
}

void appendField(Bytes& out, std::string_view text) {
    const Bytes gbk = utf8ToGbk(text);
    for (std::size_t i = 0; i < gbk.size();) {
        const std::size_t len = charLength(gbk, i);
        const char c = gbk[i];
        if (len == 1 && (c == '|' || c == '&')) {
            const bool last = i + 1 == gbk.size();
            if ((!last && gbk[i + 1] == c) || (c == '&' && last))
                out += kEscape;
        }
        out.append(gbk, i, len);
        i += len;
    }
    out += kFieldEnd;
}

}  // namespace

void appendQueueRecord(Bytes& out, const QueueRecord& record, bool first) {
    if (!first)
        out += kRecordSeparator;
    appendField(out, record.offerText);
    appendField(out, record.queueState);
    appendField(out, record.sourceKind);
}

Bytes encodeQueueFile(const std::vector<QueueRecord>& records) {
    Bytes out;
    for (std::size_t i = 0; i < records.size(); ++i)
        appendQueueRecord(out, records[i], i == 0);
    return out;
}

std::vector<std::vector<std::string>> decodeQueueFile(std::string_view gbk) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> fields;
    Bytes field;
    bool recordEmpty = true;
    const auto endField = [&] {
        fields.push_back(gbkToUtf8(field));
        field.clear();
    };
    const auto endRecord = [&] {
        endField();
        if (!recordEmpty)
            records.push_back(std::move(fields));
        fields.clear();
        recordEmpty = true;
    };
    const auto pairAt = [&gbk](std::size_t i, char c) {
        return gbk[i] == c && i + 1 < gbk.size() && gbk[i + 1] == c;
    };

    for (std::size_t i = 0; i < gbk.size();) {
        const char c = gbk[i];
        if (c == kEscape && i + 1 < gbk.size() && (gbk[i + 1] == '|' || gbk[i + 1] == '&')) {
            field += gbk[i + 1];
            recordEmpty = false;
            i += 2;
        } else if (pairAt(i, '|')) {
            endRecord();
            i += 2;
            if (gbk.substr(i, 2) == "\r\n")
                i += 2;
        } else if (pairAt(i, '&')) {
            endField();
            recordEmpty = false;
            i += 2;
        } else {
            const std::size_t len = charLength(gbk, i);
            field.append(gbk, i, len);
            recordEmpty = false;
            i += len;
        }
    }
    endRecord();
    return records;
}

}  // namespace velmora
