#include "velmora/bridge/codec.h"

#include <gtest/gtest.h>

#include "velmora/common/gbk.h"

namespace velmora::bridge {
namespace {

std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(BridgeCodec, FramesFiveBytesAsTwentyFiveWithTheDocumentedHeader) {
    EXPECT_EQ(frameUnit("0006", "abcde"), "<Msg0006>5</Msg0006>abcde");
    // magic, id, total 25, fragment 0, payload 25
    EXPECT_EQ(hex(encodeMessage("0006", "abcde").substr(0, kHeaderSize)),
              "454d5347"
              "30303036"
              "19000000"
              "00000000"
              "19000000");
}

TEST(BridgeCodec, TwentyThousandBytesTravelAsThreePacketsAndArriveAsOne) {
    const std::string data(20000, 'g');
    const Bytes wire = encodeMessage("0011", data);
    // "<Msg0011>20000</Msg0011>" is 24 bytes: 20024 = 0x4E38 in all.
    const std::size_t second = kHeaderSize + 8192;
    const std::size_t third = 2 * (kHeaderSize + 8192);
    ASSERT_EQ(wire.size(), 3 * kHeaderSize + 20024);
    EXPECT_EQ(hex(wire.substr(0, kHeaderSize)), "454d534730303131384e00000000000000200000");
    EXPECT_EQ(hex(wire.substr(second, kHeaderSize)), "454d534730303131384e00000100000000200000");
    EXPECT_EQ(hex(wire.substr(third, kHeaderSize)), "454d534730303131384e000002000000380e0000");

    // Byte by byte and all at once give the same single message.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7000}, wire.size()}) {
        Decoder decoder;
        std::vector<Unit> got;
        for (std::size_t at = 0; at < wire.size(); at += chunk)
            for (Unit& u : decoder.feed(std::string_view(wire).substr(at, chunk)))
                got.push_back(std::move(u));
        ASSERT_EQ(got.size(), 1u) << chunk;
        EXPECT_EQ(got[0].id, "0011");
        EXPECT_EQ(got[0].data, data);
        EXPECT_FALSE(decoder.collecting());
    }
}

TEST(BridgeCodec, TheTwoFragmentExampleOfTheWireNotes) {
    const std::string data = utf8ToGbk("取群列表：") + std::string(8190, '{');
    ASSERT_EQ(data.size(), 8200u);
    const Bytes wire = encodeMessage("0006", data);
    ASSERT_EQ(wire.size(), 2 * kHeaderSize + 8223);
    EXPECT_EQ(hex(wire.substr(0, kHeaderSize + 33)),
              "454d5347303030361f2000000000000000200000"
              "3c4d7367303030363e383230303c2f4d7367303030363e"
              "c8a1c8bac1d0b1eda3ba");
    EXPECT_EQ(hex(wire.substr(kHeaderSize + 8192, kHeaderSize)),
              "454d5347303030361f200000010000001f000000");
}

TEST(BridgeCodec, AWrongFragmentIndexRestartsTheMessageWithThatPacket) {
    const Bytes big = encodeMessage("0007", std::string(10000, 'a'));
    Bytes wire = big.substr(0, kHeaderSize + 8192);  // fragment 0 of the big one
    // A one-packet message whose fragment index is 5, not 1: the big one is
    // dropped and this one stands alone.
    Bytes lone = encodeMessage("0007", "hello");
    lone[12] = 5;
    wire += lone;
    wire += encodeMessage("0008", "next");
    Decoder decoder;
    const std::vector<Unit> got = decoder.feed(wire);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, "hello");
    EXPECT_EQ(got[1].data, "next");
}

TEST(BridgeCodec, TwoUnitsInOneMessage) {
    const Bytes joined = frameUnit("0006", "first") + frameUnit("0006", "second");
    Bytes wire = encodeHeader({"0006", static_cast<std::uint32_t>(joined.size()), 0,
                               static_cast<std::uint32_t>(joined.size())});
    wire += joined;

    Decoder all(Decoder::Units::All);
    const auto both = all.feed(wire);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].data, "first");
    EXPECT_EQ(both[1].data, "second");

    Decoder first(Decoder::Units::First);
    const auto one = first.feed(wire);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].data, "first");
}

TEST(BridgeCodec, AUnitOfLengthZeroIsHandedOverEmptyAndEndsTheMessage) {
    const Bytes joined = frameUnit("0009", "") + frameUnit("0009", "after");
    Bytes wire = encodeHeader({"0009", static_cast<std::uint32_t>(joined.size()), 0,
                               static_cast<std::uint32_t>(joined.size())});
    wire += joined;
    Decoder decoder;
    const auto got = decoder.feed(wire);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].data.empty());
}

TEST(BridgeCodec, AHeaderWithoutTheMagicDropsWhatWasGathered) {
    const Bytes big = encodeMessage("0011", std::string(9000, 'x'));
    Decoder decoder;
    EXPECT_TRUE(decoder.feed(big.substr(0, kHeaderSize + 8192)).empty());
    EXPECT_TRUE(decoder.collecting());
    Bytes bad = encodeMessage("0012", "lost");
    bad[0] = 'X';
    EXPECT_TRUE(decoder.feed(bad).empty());
    EXPECT_FALSE(decoder.collecting());
    EXPECT_EQ(decoder.buffered(), 0u);
    // The rest of the big message no longer completes anything; the next
    // whole message does.
    EXPECT_TRUE(decoder.feed(big.substr(kHeaderSize + 8192)).empty());
    const auto got = decoder.feed(encodeMessage("0013", "fresh"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, "fresh");
}

TEST(BridgeCodec, MalformedPacketsAreDropped) {
    struct Case {
        const char* what;
        Bytes wire;
    };
    Bytes oversized = encodeHeader({"0011", 9000, 0, 9000});  // payload above 8192
    Bytes huge = encodeHeader({"0011", kMaxTotalLength + 1, 0, 10});
    Bytes notFramed = encodeHeader({"0011", 5, 0, 5}) + "hello";
    Bytes shortData = encodeHeader({"0011", 20, 0, 20}) + "<Msg0011>99</Msg0011>";
    shortData.resize(kHeaderSize + 20);
    Bytes letters = encodeHeader({"0011", 21, 0, 21}) + "<Msg0011>1x</Msg0011>";
    const Case cases[] = {{"payload over 8192", oversized},
                          {"total over the limit", huge},
                          {"no <Msg", notFramed},
                          {"length past the end", shortData},
                          {"length not digits", letters}};
    for (const Case& c : cases) {
        Decoder decoder;
        EXPECT_TRUE(decoder.feed(c.wire).empty()) << c.what;
        const auto got = decoder.feed(encodeMessage("0014", "ok"));
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(got[0].data, "ok") << c.what;
    }
}

TEST(BridgeCodec, DropPartialForgetsAHalfReceivedMessage) {
    const Bytes first = encodeMessage("0006", std::string(100, 'p'));
    Decoder decoder;
    EXPECT_TRUE(decoder.feed(first.substr(0, 50)).empty());
    decoder.dropPartial();
    const auto got = decoder.feed(encodeMessage("0007", "whole"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, "whole");
}

TEST(BridgeCodec, MainProgramIdsStartAtElevenAndWrapToTen) {
    ClientIdCounter ids;
    EXPECT_EQ(ids.next(), "0011");
    for (int i = 2; i < 9989; ++i)
        ids.next();
    EXPECT_EQ(ids.next(), "9999");  // message 9989
    EXPECT_EQ(ids.next(), "0010");
    EXPECT_EQ(ids.next(), "0011");
}

TEST(BridgeCodec, PlugInIdsCycleFromSixToNineThenFive) {
    ServerIdCounter ids;
    std::string seen;
    for (int i = 0; i < 7; ++i)
        seen += ids.next() + " ";
    EXPECT_EQ(seen, "0006 0007 0008 0009 0005 0006 0007 ");
}

TEST(BridgeMessages, SplitAtTheFirstFullWidthColon) {
    EXPECT_EQ(hex(encodeBridgeMessage("取群列表", "")), hex(utf8ToGbk("取群列表")) + "a3ba");
    const auto m = splitBridgeMessage(encodeBridgeMessage("发单消息", "券：10元：今日"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->key, "发单消息");
    EXPECT_EQ(m->value, "券：10元：今日");
    EXPECT_FALSE(splitBridgeMessage(utf8ToGbk("取群列表")));
    EXPECT_FALSE(splitBridgeMessage(""));
    const auto empty = splitBridgeMessage(encodeBridgeMessage("指定群采集", ""));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->value, "");
}

}  // namespace
}  // namespace velmora::bridge
