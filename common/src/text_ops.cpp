#include "velmora/common/text_ops.h"

#include <algorithm>

namespace velmora {
namespace {

constexpr std::string_view kQuoteWord = "#引号";

char foldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = foldAscii(c);
    return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return foldAscii(x) == foldAscii(y); });
}

std::size_t findNoCase(std::string_view haystack, std::string_view needle, std::size_t from) {
    if (from > haystack.size())
        return std::string_view::npos;
    if (needle.empty())
        return from;
    auto it = std::search(haystack.begin() + static_cast<std::ptrdiff_t>(from), haystack.end(),
                          needle.begin(), needle.end(),
                          [](char a, char b) { return foldAscii(a) == foldAscii(b); });
    return it == haystack.end() ? std::string_view::npos
                                : static_cast<std::size_t>(it - haystack.begin());
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty())
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos)
            break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

std::string textBetween(std::string_view text, std::string_view startMarker,
                        std::string_view endMarker) {
    const std::string start = replaceAll(startMarker, kQuoteWord, "\"");
    const std::string end = replaceAll(endMarker, kQuoteWord, "\"");
    const std::size_t s = text.find(start);
    if (s == std::string_view::npos)
        return {};
    const std::size_t from = s + start.size();
    const std::size_t e = text.find(end, from);
    if (e == std::string_view::npos)
        return {};
    return std::string(text.substr(from, e - from));
}

std::string textBefore(std::string_view text, std::string_view marker) {
    const std::size_t p = findNoCase(text, marker);
    return p == std::string_view::npos ? std::string() : std::string(text.substr(0, p));
}

std::string textAfter(std::string_view text, std::string_view marker) {
    const std::size_t p = findNoCase(text, marker);
    return p == std::string_view::npos ? std::string()
                                       : std::string(text.substr(p + marker.size()));
}

std::string paramValue(std::string_view text, std::string_view key) {
    std::string start(key);
    start += '=';
    std::string value = textBetween(text, start, "&");
    if (value.empty())
        value = textAfter(text, start);
    return value;
}

std::size_t countOccurrences(std::string_view text, std::string_view part) {
    if (part.empty())
        return 0;
    std::size_t count = 0;
    std::size_t pos = findNoCase(text, part);
    while (pos != std::string_view::npos) {
        ++count;
        pos = findNoCase(text, part, pos + part.size());
    }
    return count;
}

}  // namespace velmora
