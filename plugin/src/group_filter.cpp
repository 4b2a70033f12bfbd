#include "velmora/plugin/group_filter.h"

#include "velmora/common/numbers.h"
#include "velmora/common/pattern.h"

namespace velmora::plugin {
namespace {

constexpr std::string_view kPictureCode = "[CQ:image,file=";

bool holds(std::string_view text, const std::string& host) {
    return !host.empty() && text.find(host) != std::string_view::npos;
}

}  // namespace

WatchedGroups parseWatchedGroups(std::string_view items) {
    WatchedGroups out;
    MatchSet set;
    findAllMatches(R"(\[(.*?)\])", items, set);
    for (std::size_t i = 1; i <= matchCount(set); ++i) {
        const std::string inner = submatchText(set, i, 1);
        const auto bar = inner.find('|');
        if (bar == std::string::npos)
            out.push_back({inner, "0"});
        else
            out.push_back({inner.substr(0, bar), inner.substr(bar + 1)});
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
