#include "velmora/plugin/group_filter.h"

#include "velmora/common/numbers.h"

namespace velmora::plugin {
namespace {

constexpr std::string_view kPictureCode = "[CQ:image,file=";

bool holds(std::string_view text, const std::string& host) {
    return !host.empty() && text.find(host) != std::string_view::npos;
}

}  // namespace

WatchedGroups parseWatchedGroups(std::string_view items) {
    // The matches of "\[(.*?)\]" (any letter case, "." not taking a line
    // feed), found in one pass instead of by a pattern engine: the Windows
    // build has none, and a message of megabytes costs no backtracking. A
    // match starts at the first "[" that is not yet open and ends at the next
    // "]"; a line feed in between drops the open "[".
    WatchedGroups out;
    std::size_t open = std::string_view::npos;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const char c = items[i];
        if (c == '\n') {
            open = std::string_view::npos;
        } else if (c == '[' && open == std::string_view::npos) {
            open = i;
        } else if (c == ']' && open != std::string_view::npos) {
            const std::string_view inner = items.substr(open + 1, i - open - 1);
            open = std::string_view::npos;
            const auto bar = inner.find('|');
            if (bar == std::string_view::npos)
                out.push_back({std::string(inner), "0"});
            else
                out.push_back({std::string(inner.substr(0, bar)), std::string(inner.substr(bar + 1))});
        }
    }
    return out;
}

std::string filterGroupMessage(std::string_view text, const OfferHosts& hosts) {
    if (text.find(kPictureCode) != std::string_view::npos) {
        const auto close = text.find(']');
        text = close == std::string_view::npos ? std::string_view() : text.substr(close + 1);
    }
    const bool coupon = holds(text, hosts.shopMobile);
    const bool goods =
        holds(text, hosts.click) || holds(text, hosts.mallItem) || holds(text, hosts.item);
    return coupon && goods ? std::string(text) : std::string();
}

std::vector<std::string> relayedTexts(std::string_view msg, std::int64_t fromGroup,
                                      std::int64_t fromQQ, const WatchedGroups& groups,
                                      const OfferHosts& hosts) {
    std::vector<std::string> out;
    const std::string m = filterGroupMessage(msg, hosts);
    if (m.empty())
        return out;
    for (const WatchedGroup& g : groups) {
        if (leadingInt(g.groupNumber) != fromGroup)
            continue;
        const bool anyMember = g.senderNumber == "0";
        const bool thisMember = fromQQ != kAnonymousQQ && leadingInt(g.senderNumber) == fromQQ;
        if (!anyMember && !thisMember)
            continue;
        // The filter runs again on the relayed text, as it always has: a
        // second picture code costs the text up to its "]". What no longer
        // passes is not relayed as an empty offer.
        std::string relayed = filterGroupMessage(m, hosts);
        if (!relayed.empty())
            out.push_back(std::move(relayed));
    }
    return out;
}

}  // namespace velmora::plugin
