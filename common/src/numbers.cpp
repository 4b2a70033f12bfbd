#include "velmora/common/numbers.h"

#include <charconv>
#include <limits>
#include <string>

namespace velmora {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads blanks and sign; returns the position of the first digit candidate.
std::size_t skipPrefix(std::string_view text, bool& negative) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    return i;
}

}  // namespace

std::int64_t leadingInt(std::string_view text) {
    bool negative = false;
    std::size_t i = skipPrefix(text, negative);
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (value > (static_cast<std::uint64_t>(kMax) - digit) / 10) {
            overflow = true;
            break;
        }
        value = value * 10 + digit;
    }
    if (overflow)
        return negative ? std::numeric_limits<std::int64_t>::min() : kMax;
    const auto v = static_cast<std::int64_t>(value);
    return negative ? -v : v;
}

double leadingDouble(std::string_view text) {
    bool negative = false;
    const std::size_t begin = skipPrefix(text, negative);
    std::size_t i = begin;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    const std::size_t intDigits = i - begin;
    std::size_t end = i;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
        if (i - end > 1 || intDigits > 0)
            end = i;
    }
    if (end == begin)
        return 0;
    // from_chars rounds correctly, so "4.7" compares equal to the literal 4.7.
    std::string digits = intDigits == 0 ? "0" : "";
    digits.append(text.substr(begin, end - begin));
    double value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
        // Either hundreds of integer digits or a fraction too small to hold.
        const bool huge = digits.find_first_not_of('0') < static_cast<std::size_t>(intDigits);
        value = huge ? std::numeric_limits<double>::max() : 0.0;
    }
    return negative ? -value : value;
}

}  // namespace velmora
