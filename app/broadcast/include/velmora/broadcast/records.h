#pragma once

// The row records of the goods and group lists, their column indexes and the
// words their status and source cells hold. Every cell is text; code outside
// this header names a column by its constant, never by its number.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::broadcast {

// Status words.
inline constexpr std::string_view kStateWaiting = "待发";    // every pending row
inline constexpr std::string_view kStateUnsent = "未发";     // a sent row not yet delivered
inline constexpr std::string_view kStateSent = "已发";       // delivered to all groups
inline constexpr std::string_view kStateNotPushed = "未推";  // a source row not yet moved
inline constexpr std::string_view kStatePushed = "已推";     // moved to the pending list

// Source words: where a pending row came from. Only kKindMonitor changes how
// the offer is converted.
inline constexpr std::string_view kKindCollected = "采集";
inline constexpr std::string_view kKindAlliance = "联盟";
inline constexpr std::string_view kKindMonitor = "监控";
inline constexpr std::string_view kKindSingle = "单品";
inline constexpr std::string_view kKindFollow = "跟发";
inline constexpr std::string_view kKindManualPick = "手动采集";

// Column 0 of every list is the serial number.
inline constexpr std::size_t kColumnId = 0;

// 超级列表框_待推送列表
inline constexpr std::size_t kPendingId = 0;
inline constexpr std::size_t kPendingOfferText = 1;
inline constexpr std::size_t kPendingQueueState = 2;
inline constexpr std::size_t kPendingSourceKind = 3;

// 超级列表框_已推送列表
inline constexpr std::size_t kSentId = 0;
inline constexpr std::size_t kSentOfferText = 1;
inline constexpr std::size_t kSentSourceKind = 2;
inline constexpr std::size_t kSentWechatText = 3;
inline constexpr std::size_t kSentQqText = 4;
inline constexpr std::size_t kSentPictureUrl = 5;
inline constexpr std::size_t kSentWechatCount = 6;
inline constexpr std::size_t kSentQqCount = 7;
inline constexpr std::size_t kSentSendState = 8;
inline constexpr std::size_t kSentStatus = 9;

// 超级列表框_采集, 超级列表框_大数据, 超级列表框_群监控 (whose fourth column
// exists and stays empty).
inline constexpr std::size_t kSourceId = 0;
inline constexpr std::size_t kSourceOfferText = 1;
inline constexpr std::size_t kSourcePushState = 2;

// 超级列表框_微信群_模拟, 超级列表框_QQ群_模拟
inline constexpr std::size_t kGroupId = 0;
inline constexpr std::size_t kGroupName = 1;
inline constexpr std::size_t kGroupWindowHandle = 2;  // decimal; empty on QQ rows
inline constexpr std::size_t kGroupSentCount = 3;     // an empty count reads as 0

// A missing cell reads as the empty text.
struct PendingRow {
    std::string id;
    std::string offerText;
    std::string queueState{kStateWaiting};
    std::string sourceKind;

    std::vector<std::string> toCells() const;
    static PendingRow fromCells(const std::vector<std::string>& cells);
    friend bool operator==(const PendingRow&, const PendingRow&) = default;
};

struct SentRow {
    std::string id;
    std::string offerText;
    std::string sourceKind;
    std::string wechatText;
    std::string qqText;
    std::string pictureUrl;
    std::string wechatCount{"0"};
    std::string qqCount{"0"};
    std::string sendState{kStateUnsent};
    std::string status;

    std::vector<std::string> toCells() const;
    static SentRow fromCells(const std::vector<std::string>& cells);
    friend bool operator==(const SentRow&, const SentRow&) = default;
};

struct SourceRow {
    std::string id;
    std::string offerText;
    std::string pushState{kStateNotPushed};

    std::vector<std::string> toCells() const;
    static SourceRow fromCells(const std::vector<std::string>& cells);
    friend bool operator==(const SourceRow&, const SourceRow&) = default;
};

struct GroupRow {
    std::string id;
    std::string groupName;
    std::string windowHandle;
    std::string sentCount{"0"};

    std::vector<std::string> toCells() const;
    static GroupRow fromCells(const std::vector<std::string>& cells);
    friend bool operator==(const GroupRow&, const GroupRow&) = default;
};

}  // namespace velmora::broadcast
