#include "velmora/settings/queue_file.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using Fields = std::vector<std::vector<std::string>>;

std::vector<QueueRecord> read(std::string_view gbk) {
    std::vector<QueueRecord> out;
    for (const auto& f : decodeQueueFile(gbk)) {
        EXPECT_EQ(f.size(), 4u);
        out.push_back({f.at(0), f.at(1), f.at(2)});
    }
    return out;
}

TEST(QueueFileTest, PlainRecordsAreWrittenInTheOldFormat) {
    const std::vector<QueueRecord> rows = {
        {"好货 https://x.test/?a=1&b=2\r\n第二行", "待发", "采集"},
        {"a|b & c", "待发", "单品"},
    };
    const Bytes bytes = encodeQueueFile(rows);
    EXPECT_EQ(bytes, utf8ToGbk("好货 https://x.test/?a=1&b=2\r\n第二行&&待发&&采集&&||\r\n"
                               "a|b & c&&待发&&单品&&"));
    EXPECT_EQ(read(bytes), rows);
    EXPECT_EQ(encodeQueueFile({}), "");
}

TEST(QueueFileTest, TextsHoldingSeparatorsRoundTrip) {
    // "亅" is 81 7C in GBK: its second byte is "|".
    ASSERT_EQ(utf8ToGbk("亅"), "\x81|");
    const std::vector<QueueRecord> rows = {
        {"券||后&&价", "待发", "监控"},
        {"ends with &", "待发", "跟发"},
        {"|||&&&", "&", "|"},
        {"亅|亅||\r\nnext", "待发", "采集"},
        {"\r\nstarts with a line break", "待发", "联盟"},
        {"", "", ""},
    };
    EXPECT_EQ(read(encodeQueueFile(rows)), rows);
}

TEST(QueueFileTest, OldFilesReadAsWritten) {
    const struct {
        std::string_view name;
        Bytes gbk;
        Fields fields;
    } cases[] = {
        {"two records",
         utf8ToGbk("甲&&待发&&采集&&||\r\n乙\r\n丙&&待发&&监控&&"),
         {{"甲", "待发", "采集", ""}, {"乙\r\n丙", "待发", "监控", ""}}},
        {"empty records are skipped",
         utf8ToGbk("||\r\n甲&&待发&&采集&&||||\r\n"),
         {{"甲", "待发", "采集", ""}}},
        {"fewer fields", utf8ToGbk("only text||\r\ntext&&待发"), {{"only text"}, {"text", "待发"}}},
        {"line break kept when not right after the separator",
         utf8ToGbk("a&&b||x\r\ny"),
         {{"a", "b"}, {"x\r\ny"}}},
        {"a Chinese character ending in 0x7C is no separator",
         Bytes("\x81|\x81|&&s"),
         {{"亅亅", "s"}}},
        {"a stray 0xFF still reads as an invalid byte", Bytes("a\xFFz&&b"), {{"a?z", "b"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeQueueFile(c.gbk), c.fields) << c.name;
}

}  // namespace
}  // namespace velmora
