// Cookie texts come straight from answer headers, so any bytes must give a
// text in normal form: pairs joined by "; ", no other space, merging stable.
// The input is two texts separated by the first zero byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/common/cookies.h"

namespace {

constexpr std::string_view kFullWidthSpace = "\xE3\x80\x80";

void check(bool ok) {
    if (!ok)
        std::abort();
}

std::vector<std::string_view> pairsOf(std::string_view text) {
    std::vector<std::string_view> pairs;
    if (text.empty())
        return pairs;
    while (true) {
        const std::size_t sep = text.find("; ");
        pairs.push_back(text.substr(0, sep));
        if (sep == std::string_view::npos)
            break;
        text.remove_prefix(sep + 2);
    }
    return pairs;
}

std::string_view nameOf(std::string_view pair) {
    const std::size_t eq = pair.find('=');
    return eq == std::string_view::npos ? std::string_view() : pair.substr(0, eq);
}

// Non-empty pairs without spaces or semicolons; with uniqueNames, no name
// twice (a fresh text handed to a merge may repeat names, its pairs come first
// as they are).
void checkNormalForm(std::string_view text, bool uniqueNames) {
    check(text.find(kFullWidthSpace) == std::string_view::npos);
    const auto pairs = pairsOf(text);
    std::vector<std::string_view> names;
    for (std::string_view pair : pairs) {
        check(!pair.empty());
        check(pair.find(' ') == std::string_view::npos);
        check(pair.find(';') == std::string_view::npos);
        const std::string_view name = nameOf(pair);
        if (!uniqueNames || name.empty())
            continue;
        for (std::string_view seen : names)
            check(seen != name);
        names.push_back(name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\0');
    const std::string_view first = input.substr(0, cut);
    const std::string_view second =
        cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

    const std::string fresh = velmora::extract_set_cookies(first);
    checkNormalForm(fresh, true);

    checkNormalForm(velmora::merge_cookies(second, fresh), true);
    for (const std::string& merged :
         {velmora::merge_cookies(first, second), velmora::merge_cookies(second, fresh),
          velmora::merge_cookies(first, "")}) {
        checkNormalForm(merged, false);
        for (std::string_view pair : pairsOf(merged))
            check(!pair.ends_with("=deleted"));
        check(velmora::merge_cookies(merged, merged) == merged);
        check(velmora::merge_cookies("", merged) == merged);
        // The first pair's value is what cookie_value finds for its name.
        const auto pairs = pairsOf(merged);
        if (!pairs.empty() && !nameOf(pairs[0]).empty()) {
            const std::string_view name = nameOf(pairs[0]);
            check(velmora::cookie_value(merged, name) == pairs[0].substr(name.size() + 1));
        }
    }

    const std::string value = velmora::cookie_value(first, second);
    check(value.find(' ') == std::string::npos && value.find(';') == std::string::npos);
    check(value.find(kFullWidthSpace) == std::string::npos);
    return 0;
}
