#include "velmora/common/url.h"

#include <gtest/gtest.h>

#include <ostream>

namespace velmora {
namespace {

struct EncodeCase {
    const char* text;
    const char* expected;
};

void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.text);
}

class UrlEncodeUtf8Test : public testing::TestWithParam<EncodeCase> {};

TEST_P(UrlEncodeUtf8Test, EncodesUtf8Bytes) {
    EXPECT_EQ(urlEncodeUtf8(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, UrlEncodeUtf8Test,
                         testing::Values(EncodeCase{"", ""}, EncodeCase{"a b", "a%20b"},
                                         EncodeCase{"x_y", "x%5Fy"}, EncodeCase{"中", "%E4%B8%AD"},
                                         EncodeCase{"1.5-2", "1.5-2"},
                                         EncodeCase{"AZaz09", "AZaz09"},
                                         EncodeCase{"~/+&=", "%7E%2F%2B%26%3D"},
                                         EncodeCase{"{\"k\":1}", "%7B%22k%22%3A1%7D"}));

class UrlEncodeGbkTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(UrlEncodeGbkTest, EncodesGbkBytesKeepingOnlyLettersAndDigits) {
    EXPECT_EQ(urlEncodeGbk(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlEncodeGbkTest,
    testing::Values(EncodeCase{"", ""}, EncodeCase{"中", "%D6%D0"}, EncodeCase{"a b", "a%20b"},
                    EncodeCase{"-", "%2D"}, EncodeCase{".", "%2E"}, EncodeCase{"Az09", "Az09"},
                    EncodeCase{"http://a.b/?x=1&y=2", "http%3A%2F%2Fa%2Eb%2F%3Fx%3D1%26y%3D2"},
                    // GBK cannot hold the emoji: it goes out as "?".
                    EncodeCase{"\xF0\x9F\x98\x80", "%3F"}));

}  // namespace
}  // namespace velmora
