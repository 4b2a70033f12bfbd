#include <charconv>
#include <cmath>

#include "velmora/platform/spreadsheet.h"

namespace velmora::platform {

std::string numberText(double value) {
    if (!std::isfinite(value))
        return {};
    if (value == 0)
        return "0";
    char buffer[64];
    const bool whole = std::trunc(value) == value && std::fabs(value) < 1e17;
    const auto result =
        whole ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
              : std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace velmora::platform
