#pragma once

// What the program tells the statistics: every delivery, every conversion
// the send loop finished (a success, a skip or a failure, by its status
// word), every offer sent, relayed from a watched group or pushed. The
// callers hold an optional pointer; a call only queues the record, so it is
// cheap on the sending thread and never touches the disk there.

#include <string_view>

namespace velmora::stats {

// The back-ends a delivery went through.
inline constexpr std::string_view kBackendWeChat = "微信";
inline constexpr std::string_view kBackendQQ = "QQ";
inline constexpr std::string_view kBackendOneBot = "OneBot";

// The results of one group's delivery.
inline constexpr std::string_view kDeliveryDone = "发送完成";
// Cut short by a stop or the program's end: not counted as sent.
inline constexpr std::string_view kDeliveryCut = "已中断";

// The status words of a conversion that went on to delivery.
inline bool isSuccessfulConversion(std::string_view status) {
    return status == "转化成功" || status == "文案消息";
}

class Recorder {
  public:
    virtual ~Recorder() = default;
    // One offer delivered (or cut short) in one group.
    virtual void delivery(std::string_view group, std::string_view backend,
                          std::string_view offerId, std::string_view result) = 0;
    // The final status word of one conversion of the send loop.
    virtual void conversion(std::string_view status, std::string_view offerId) = 0;
    // An offer whose delivery pass is over (its sent row became "已发").
    virtual void offerSent(std::string_view offerId) = 0;
    // An offer a watched group relayed and the monitor accepted;
    // transferred when it went on to the pending list at once.
    virtual void relayedOffer(bool transferred) = 0;
    // An offer the push server pushed.
    virtual void pushedOffer() = 0;
};

}  // namespace velmora::stats
