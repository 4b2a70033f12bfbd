#pragma once

// The small text operations every conversion step uses to cut values out of
// offers, pages and answers. All return a new text; "not found" is empty text.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// The text between the first start marker and the first end marker after it
// (case-sensitive). In both markers every "#引号" stands for a double quote,
// which lets callers write markers such as `coupon-info#引号`.
std::string textBetween(std::string_view text, std::string_view startMarker,
                        std::string_view endMarker);

// Everything before / after the first occurrence of the marker, ignoring
// letter case.
std::string textBefore(std::string_view text, std::string_view marker);
std::string textAfter(std::string_view text, std::string_view marker);

// The value of key= in a query-like text: up to the next "&" or the end.
// The first "key=" anywhere counts, also inside a longer key ("pvid=5&id=7"
// gives 5 for "id").
std::string paramValue(std::string_view text, std::string_view key);

// Non-overlapping occurrences of part, ignoring letter case.
std::size_t countOccurrences(std::string_view text, std::string_view part);

// Position of needle in haystack from `from`, ignoring ASCII letter case;
// npos when absent. Multi-byte characters only ever match themselves.
std::size_t findNoCase(std::string_view haystack, std::string_view needle, std::size_t from = 0);

// ASCII letters in lower case; every other byte as it is.
std::string asciiLower(std::string_view text);
// Equal texts, ignoring ASCII letter case.
bool equalsNoCase(std::string_view a, std::string_view b);

// Replaces every occurrence of `from` (case-sensitive, non-overlapping, left
// to right) by `to`.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace velmora
