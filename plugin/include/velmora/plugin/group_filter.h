#pragma once

// What decides whether a group message is relayed as an offer: the filter on
// the text and the watched groups with their optional sender. Shared by the
// plug-in inside the robot host and by the console's OneBot source, so both
// relay exactly the same messages. No state, no Qt.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::plugin {

// The host reports anonymous members with this number.
inline constexpr std::int64_t kAnonymousQQ = 80000000;

struct WatchedGroup {
    std::string groupNumber;
    std::string senderNumber;  // "0": any member
    friend bool operator==(const WatchedGroup&, const WatchedGroup&) = default;
};
using WatchedGroups = std::vector<WatchedGroup>;

// The items of "指定群采集：": "[group]" or "[group|sender]", one after another.
WatchedGroups parseWatchedGroups(std::string_view items);

// The roles the filter tests. An empty role is switched off and matches
// nothing.
struct OfferHosts {
    std::string shopMobile = "shop.m.taobao.com";
    std::string click = "s.click.taobao.com";
    std::string mallItem = "detail.tmall.com";
    std::string item = "item.taobao.com";
};

// Drops a leading picture code ("[CQ:image,file=...]" and everything before
// its "]"), then passes the text only when it holds a coupon-page link and a
// goods link; otherwise empty text.
std::string filterGroupMessage(std::string_view text, const OfferHosts& hosts);

// The texts to relay for one message from fromGroup by fromQQ: one per
// watched entry that takes it (a group listed twice relays twice). Numbers
// are compared as full 64-bit values; an anonymous member passes only
// entries without a sender.
std::vector<std::string> relayedTexts(std::string_view msg, std::int64_t fromGroup,
                                      std::int64_t fromQQ, const WatchedGroups& groups,
                                      const OfferHosts& hosts);

}  // namespace velmora::plugin
