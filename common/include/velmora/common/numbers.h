#pragma once

// Numbers typed into edit boxes are read by their leading decimal number, as
// the marketer expects from "300秒" or " 4.7分"; anything else counts as 0.
// Rates, prices, scores and ratios are doubles compared with a tolerance.

#include <cstdint>
#include <string_view>

namespace velmora {

inline constexpr double kTolerance = 1e-7;

// Skips leading blanks, then reads an optional sign and digits. Stops at the
// first other character ("3.7" gives 3). Saturates at the int64 limits.
std::int64_t leadingInt(std::string_view text);

// Like leadingInt, with an optional fraction: "4.7分" gives 4.7, ".5" gives 0.5.
double leadingDouble(std::string_view text);

// Comparisons with the tolerance of 1e-7.
inline bool nearlyEqual(double a, double b) {
    return a - b < kTolerance && b - a < kTolerance;
}
inline bool definitelyLess(double a, double b) {
    return a < b - kTolerance;
}
inline bool definitelyGreater(double a, double b) {
    return a > b + kTolerance;
}
inline bool lessOrNearlyEqual(double a, double b) {
    return !definitelyGreater(a, b);
}
inline bool greaterOrNearlyEqual(double a, double b) {
    return !definitelyLess(a, b);
}

}  // namespace velmora
