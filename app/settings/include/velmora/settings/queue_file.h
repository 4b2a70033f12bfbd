#pragma once

// The pending queue on disk ("ListGoods.txt", GBK): one record per row,
// records joined by "||" CR LF, each record the offer text, the queue state
// and the source word, each followed by "&&".
//
// Offer texts may themselves hold "||" and "&&". Such a text is written with
// an escape: the byte 0xFF put before a "|" or "&" makes that character plain
// text. The escape goes only where a separator could otherwise be read: before
// a "|" followed by another "|", and before a "&" followed by another "&" or
// ending its field (it would run into the "&&" after it). Texts without such
// spots are written exactly as before.
//
// 0xFF is neither a lead nor a trail byte of GBK, so no GBK encoder ever
// writes it and files from earlier versions cannot contain the escape. In a
// foreign file a stray 0xFF that is not followed by "|" or "&" still reads as
// before (an invalid byte, "?"); only the pair itself changes meaning.
//
// Reading walks GBK characters, not bytes: the second byte of a Chinese
// character may be 0x7C ("|") and is never taken for a separator.

#include <string>
#include <string_view>
#include <vector>

#include "velmora/common/gbk.h"

namespace velmora {

struct QueueRecord {
    std::string offerText;
    std::string queueState;
    std::string sourceKind;
    friend bool operator==(const QueueRecord&, const QueueRecord&) = default;
};

// The file's bytes for the records (nothing after the last record; no
// records give no bytes).
Bytes encodeQueueFile(const std::vector<QueueRecord>& records);

// One record's bytes appended to `out`, the separator before it unless it
// is the first: encodeQueueFile piece by piece, for a save that streams.
void appendQueueRecord(Bytes& out, const QueueRecord& record, bool first);

// The non-empty records of the file, each as its fields in order (UTF-8,
// escapes resolved). A CR LF right after "||" belongs to the separator.
std::vector<std::vector<std::string>> decodeQueueFile(std::string_view gbk);

}  // namespace velmora
