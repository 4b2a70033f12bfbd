#include "velmora/common/cookies.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct ExtractCase {
    const char* headers;
    const char* expected;
};

class ExtractSetCookiesTest : public testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractSetCookiesTest, TakesLeadingPairs) {
    EXPECT_EQ(extract_set_cookies(GetParam().headers), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractSetCookiesTest,
    testing::Values(
        // Last value per name, in reverse header order.
        ExtractCase{"Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2; path=/\r\n"
                    "Set-Cookie: a=3; path=/\r\n",
                    "a=3; b=2"},
        ExtractCase{"set-cookie: a=1\r\nSET-COOKIE:b=2\r\nX: 1\r\n", "b=2; a=1"},
        // Without ";" the pair runs to the end of its line only.
        ExtractCase{"Set-Cookie: k=v\r\nServer: x=y\r\n", "k=v"},
        ExtractCase{"Set-Cookie: c=deleted; expires=Thu, 01 Jan 1970\r\n"
                    "Set-Cookie: d=DELETED\r\nSet-Cookie: e=Deleted\r\nSet-Cookie: f=4\r\n",
                    "f=4"},
        // Only those three spellings are deletions.
        ExtractCase{"Set-Cookie: c=DeLeTed\r\n", "c=DeLeTed"},
        // Every space goes, full-width ones too; names match after that.
        ExtractCase{"Set-Cookie: x=a b\r\nSet-Cookie: y=值\xE3\x80\x80"
                    "1; path=/\r\n",
                    "y=值1; x=ab"},
        ExtractCase{"Set-Cookie: a =1\r\nSet-Cookie: a=2\r\n", "a=2"},
        // Names are case-sensitive.
        ExtractCase{"Set-Cookie: A=1\r\nSet-Cookie: a=2\r\n", "a=2; A=1"},
        // A header with nothing but spaces sets nothing.
        ExtractCase{"Set-Cookie: a=1\r\nSet-Cookie: \xE3\x80\x80 ; path=/\r\n", "a=1"},
        ExtractCase{"Content-Type: text/html\r\n", ""}, ExtractCase{"", ""}));

struct MergeCase {
    const char* cookies;
    const char* fresh;
    const char* expected;
};

class MergeCookiesTest : public testing::TestWithParam<MergeCase> {};

TEST_P(MergeCookiesTest, FreshFirstThenOldOnes) {
    EXPECT_EQ(merge_cookies(GetParam().cookies, GetParam().fresh), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeCookiesTest,
                         testing::Values(
                             // An old pair with an empty value is dropped.
                             MergeCase{"a=1; c=3; d=", "a=9", "a=9; c=3"},
                             MergeCase{"c=3", "", "c=3"},
                             // Normal form: one blank after each semicolon, no other space.
                             MergeCase{"a=1;b=2", "", "a=1; b=2"}, MergeCase{"x=a b", "", "x=ab"},
                             MergeCase{"a=1;\xE3\x80\x80"
                                       "b=2",
                                       "", "a=1; b=2"},
                             MergeCase{"", "a=1; b=2", "a=1; b=2"},
                             // Repeated old names: the first stays.
                             MergeCase{"a=1; a=2", "", "a=1"},
                             // Exact duplicates among fresh pairs collapse.
                             MergeCase{"b=2", "a=1; a=1", "a=1; b=2"},
                             // Old pairs need a name and a value.
                             MergeCase{"=5; k; b=2;", "", "b=2"},
                             // A fresh deletion pair hides the old one and is dropped itself.
                             MergeCase{"c=3", "c=deleted", ""},
                             MergeCase{"a=1; b=deleted", "", "a=1"},
                             MergeCase{"a=1", "A=2", "A=2; a=1"}));

struct ValueCase {
    const char* cookies;
    const char* name;
    const char* expected;
};

class CookieValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(CookieValueTest, FindsFirstNameEquals) {
    EXPECT_EQ(cookie_value(GetParam().cookies, GetParam().name), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CookieValueTest,
                         testing::Values(ValueCase{"a=1; b=2", "b", "2"},
                                         ValueCase{"a=; b=2", "a", ""},
                                         // Not anchored at a pair's start.
                                         ValueCase{"xa=5; a=1", "a", "5"},
                                         ValueCase{"a=1; b=2", "c", ""},
                                         ValueCase{"t=x y\xE3\x80\x80z; b=2", "t", "xyz"},
                                         ValueCase{"a=1=2", "a", "1=2"},
                                         // "a" is found inside "ab" first, but only
                                         // "a=" counts.
                                         ValueCase{"ab=1; a=2", "a", "2"}));

}  // namespace
}  // namespace velmora
