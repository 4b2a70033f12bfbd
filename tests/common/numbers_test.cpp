#include "velmora/common/numbers.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmora {
namespace {

TEST(NumbersTest, LeadingIntReadsTheLeadingDecimalNumber) {
    struct Case {
        const char* text;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"300", 300},
        {"300秒", 300},
        {"  12", 12},
        {"-5", -5},
        {"+7", 7},
        {"3.7", 3},
        {"abc", 0},
        {"", 0},
        {"秒300", 0},
        {"- 5", 0},
        {"99999999999999999999", std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(leadingInt(c.text), c.expected) << c.text;
}

TEST(NumbersTest, LeadingDoubleReadsAFraction) {
    struct Case {
        const char* text;
        double expected;
    };
    const Case cases[] = {
        {"4.7", 4.7}, {"4.7分", 4.7}, {".5", 0.5}, {"-1.25x", -1.25},
        {"12.", 12},  {"abc", 0},     {".", 0},    {"1e3", 1},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(leadingDouble(c.text), c.expected) << c.text;
}

TEST(NumbersTest, ComparisonsAllowTheTolerance) {
    EXPECT_TRUE(nearlyEqual(0.1 + 0.2, 0.3));
    EXPECT_FALSE(definitelyLess(4.7, leadingDouble("4.7")));
    EXPECT_TRUE(greaterOrNearlyEqual(4.69999999, 4.7));
    EXPECT_FALSE(greaterOrNearlyEqual(4.6999, 4.7));
    EXPECT_TRUE(definitelyGreater(10.000001, 10));
    EXPECT_TRUE(lessOrNearlyEqual(10.00000001, 10));
}

}  // namespace
}  // namespace velmora
