#pragma once

// Putting messages into chat groups. Each call drives the desktop (clipboard,
// foreground window, keystrokes), so callers run them one at a time through
// the delivery lock.
//
// Every call takes the caller's control. A halt never cuts a delivery short:
// pass a control that only ends. Once an end is requested, the waits of the
// delivery are cut short and it presses no further key, so a program that is
// closing, or a run that was stopped, is never held up by a long pause.

#include <string_view>

#include "velmora/common/clock.h"
#include "velmora/common/gbk.h"

namespace velmora::delivery {

// A QQ group as a delivery reaches it: its shortcut's launch target (or its
// OneBot target) and its name from the group list, which the title of its
// chat window carries.
struct QQGroupTarget {
    std::string_view target;
    std::string_view name;
};

// The target of a QQ group listed from the OneBot host: this prefix and the
// group number (OneBotChatDelivery routes it).
inline constexpr std::string_view kOneBotTargetPrefix = "onebot:";

class ChatDelivery {
  public:
    virtual ~ChatDelivery() = default;
    // One message with its picture to the WeChat chat window whose handle is
    // given as decimal text.
    virtual void deliverToWeChatGroup(std::string_view windowHandle, std::string_view text,
                                      const Bytes& picture, const WaitControl& control) = 0;
    virtual void sendWeChatLine(std::string_view windowHandle, std::string_view text,
                                const WaitControl& control) = 0;
    // The QQ group is reached through its shortcut's launch target; its
    // chat window is the one whose title names the group.
    virtual void deliverToQQGroup(QQGroupTarget group, std::string_view text,
                                  const Bytes& picture, const WaitControl& control) = 0;
    virtual void sendQQLine(QQGroupTarget group, std::string_view text,
                            const WaitControl& control) = 0;
};

}  // namespace velmora::delivery
