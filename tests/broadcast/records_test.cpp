#include "velmora/broadcast/records.h"

#include <gtest/gtest.h>

#include "velmora/form/registry.h"

namespace velmora::broadcast {
namespace {

TEST(RecordsTest, ColumnConstantsNameTheListsHeaders) {
    struct Case {
        form::ControlId list;
        std::size_t column;
        std::string_view header;
    };
    const Case cases[] = {
        {ctl::超级列表框_待推送列表, kPendingOfferText, "群发列表"},
        {ctl::超级列表框_待推送列表, kPendingQueueState, "状态"},
        {ctl::超级列表框_待推送列表, kPendingSourceKind, "来源"},
        {ctl::超级列表框_已推送列表, kSentOfferText, "文案"},
        {ctl::超级列表框_已推送列表, kSentSourceKind, "来源"},
        {ctl::超级列表框_已推送列表, kSentWechatText, "微信文案"},
        {ctl::超级列表框_已推送列表, kSentQqText, "QQ群文案"},
        {ctl::超级列表框_已推送列表, kSentPictureUrl, "图片地址"},
        {ctl::超级列表框_已推送列表, kSentWechatCount, "微信"},
        {ctl::超级列表框_已推送列表, kSentQqCount, "QQ群"},
        {ctl::超级列表框_已推送列表, kSentSendState, "状态"},
        {ctl::超级列表框_已推送列表, kSentStatus, "提示"},
        {ctl::超级列表框_采集, kSourceOfferText, "文案"},
        {ctl::超级列表框_大数据, kSourcePushState, "推送"},
        {ctl::超级列表框_群监控, kSourcePushState, "推送"},
        {ctl::超级列表框_微信群_模拟, kGroupName, "微信群昵称"},
        {ctl::超级列表框_QQ群_模拟, kGroupWindowHandle, "句柄"},
        {ctl::超级列表框_QQ群_模拟, kGroupSentCount, "已发送数"},
    };
    for (const Case& c : cases) {
        const auto columns = form::info(c.list).columns;
        ASSERT_LT(c.column, columns.size()) << form::info(c.list).name;
        EXPECT_EQ(columns[c.column].header, c.header) << form::info(c.list).name;
    }
}

TEST(RecordsTest, RecordsRoundTripThroughCellsInColumnOrder) {
    SentRow sent{"3", "offer", "监控", "wx", "qq", "http://p", "2", "1", "已发", "转化成功"};
    EXPECT_EQ(sent.toCells(), (std::vector<std::string>{"3", "offer", "监控", "wx", "qq",
                                                        "http://p", "2", "1", "已发", "转化成功"}));
    EXPECT_EQ(SentRow::fromCells(sent.toCells()), sent);

    const PendingRow pending{"1", "offer", "待发", "跟发"};
    EXPECT_EQ(pending.toCells(), (std::vector<std::string>{"1", "offer", "待发", "跟发"}));
    EXPECT_EQ(PendingRow::fromCells(pending.toCells()), pending);

    const SourceRow source{"7", "offer", "已推"};
    EXPECT_EQ(SourceRow::fromCells(source.toCells()), source);
    const GroupRow group{"2", "群", "4242", "5"};
    EXPECT_EQ(GroupRow::fromCells(group.toCells()), group);
}

TEST(RecordsTest, NewRecordsStartInTheirFirstStateAndMissingCellsReadEmpty) {
    EXPECT_EQ(PendingRow{}.queueState, "待发");
    EXPECT_EQ(SourceRow{}.pushState, "未推");
    const SentRow sent;
    EXPECT_EQ(sent.sendState, "未发");
    EXPECT_EQ(sent.wechatCount, "0");
    EXPECT_EQ(sent.qqCount, "0");
    EXPECT_EQ(GroupRow{}.sentCount, "0");

    // A restored WeChat group row has neither handle nor count.
    const GroupRow restored = GroupRow::fromCells({"1", "群"});
    EXPECT_EQ(restored.windowHandle, "");
    EXPECT_EQ(restored.sentCount, "");
    EXPECT_EQ(SentRow::fromCells({"1", "offer"}).qqText, "");
}

}  // namespace
}  // namespace velmora::broadcast
