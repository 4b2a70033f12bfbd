#pragma once

// The OneBot 11 messages as text: actions going out ({"action", "params",
// "echo"}), and what comes back over the WebSocket, sorted into action
// answers (matched by echo) and events. Group messages given as segment
// arrays become the same text with picture codes that the robot host's
// plug-in sees; a message given as a CQ string is taken as it is.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/common/gbk.h"
#include "velmora/common/json_path.h"

namespace velmora::onebot {

// The number the hosts give anonymous members.
inline constexpr std::int64_t kAnonymousUser = 80000000;
// A frame larger or nested deeper than this is not read.
inline constexpr std::size_t kMaxFrameBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxFrameDepth = kJsonMaxDepth;

struct GroupMessage {
    std::int64_t groupId = 0;
    std::int64_t userId = 0;  // kAnonymousUser for an anonymous member
    std::string text;         // CQ-code text
};

struct ActionAnswer {
    std::string echo;
    std::string status;  // "ok", "async", "failed"
    std::int64_t retcode = -1;
    std::string msg;
    std::string wording;
    std::string dataJson;  // "data" as JSON text, "null" when missing
    bool ok() const { return retcode == 0 && status != "failed"; }
};

struct Incoming {
    // OverLimit: larger than kMaxFrameBytes or nested deeper than
    // kMaxFrameDepth, refused unread.
    enum Kind { Invalid, OverLimit, Answer, GroupMessageEvent, OtherEvent };
    Kind kind = Invalid;
    ActionAnswer answer;
    GroupMessage message;
};

// One text frame. A frame over the bounds is OverLimit; anything else that
// is not a JSON object, or an event that lacks what it needs, is Invalid or
// OtherEvent; nothing throws.
Incoming decodeIncoming(std::string_view frame);

// Segments as CQ-code text: text as it is, every other segment as
// "[CQ:type,key=value,...]" (an image as [CQ:image,file=...]).
std::string segmentsToText(std::string_view segmentsJson);

// {"action":..., "params":..., "echo":...}; params is JSON text.
std::string encodeAction(std::string_view action, std::string_view paramsJson,
                         std::string_view echo);

// The params of send_group_msg: the picture as a base64 image segment (the
// host never fetches it from anywhere), then the text, in one message.
std::string sendGroupMessageParams(std::int64_t groupId, std::string_view text,
                                   const Bytes& picture);

struct GroupInfo {
    std::int64_t id = 0;
    std::string name;
};
// The data of get_group_list; entries without a number are left out.
std::vector<GroupInfo> parseGroupList(std::string_view dataJson);

// The host's own words for a failed answer: "retcode=N msg wording".
std::string describeFailure(const ActionAnswer& answer);

// A group number typed or stored as text: whole decimal digits only.
bool parseGroupId(std::string_view text, std::int64_t& id);

}  // namespace velmora::onebot
