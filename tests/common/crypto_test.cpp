#include "velmora/common/crypto.h"

#include <gtest/gtest.h>

#include "velmora/common/gbk.h"

namespace velmora {
namespace {

TEST(CryptoTest, Md5HexIsLowerCaseHexOfTheBytes) {
    EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5Hex("The quick brown fox jumps over the lazy dog"),
              "9e107d9d372bb6826bd81d3542a419d6");
    // The bytes decide: GBK and UTF-8 forms of one text differ.
    EXPECT_NE(md5Hex(utf8ToGbk("中")), md5Hex("中"));
    EXPECT_EQ(asciiUpper(md5Hex("")), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(CryptoTest, HexRoundTripsAndRejectsBadInput) {
    EXPECT_EQ(toHexUpper(std::string("\x00\xAB\x7F", 3)), "00AB7F");
    EXPECT_EQ(fromHex("00ab7F"), std::string("\x00\xAB\x7F", 3));
    EXPECT_EQ(fromHex("ABC"), "");
    EXPECT_EQ(fromHex("zz"), "");
    EXPECT_EQ(fromHex(""), "");
}

}  // namespace
}  // namespace velmora
