#include "velmora/form/registry.h"

#include <gtest/gtest.h>

#include <set>

namespace velmora::form {
namespace {

TEST(RegistryTest, NamesAreTheControlsOwnAndFindable) {
    const ControlInfo& c = info(ctl::编辑框_单条间隔);
    EXPECT_EQ(c.name, "编辑框_单条间隔");
    EXPECT_EQ(c.kind, ControlKind::Edit);
    EXPECT_EQ(findControl("编辑框_单条间隔"), ctl::编辑框_单条间隔);
    EXPECT_FALSE(findControl("编辑框_不存在").has_value());
    for (const ControlInfo& each : allControls()) {
        EXPECT_EQ(findControl(each.name), each.id) << each.name;
    }
}

TEST(RegistryTest, ListColumnsAreExact) {
    struct Case {
        ControlId list;
        std::vector<std::pair<std::string_view, int>> columns;
        bool checkBoxes;
    };
    const Case cases[] = {
        {ctl::超级列表框_待推送列表,
         {{"ID", 50}, {"群发列表", 344}, {"状态", 80}, {"来源", 60}},
         false},
        {ctl::超级列表框_已推送列表,
         {{"ID", 50},
          {"文案", 184},
          {"来源", 60},
          {"微信文案", 0},
          {"QQ群文案", 0},
          {"图片地址", 0},
          {"微信", 50},
          {"QQ群", 50},
          {"状态", 50},
          {"提示", 114}},
         false},
        {ctl::超级列表框_采集, {{"序号", 50}, {"文案", 424}, {"推送", 55}}, true},
        {ctl::超级列表框_大数据, {{"序号", 50}, {"文案", 444}, {"推送", 55}}, true},
        {ctl::超级列表框_群监控, {{"ID", 50}, {"文案", 355}, {"推送", 55}, {"状态", 60}}, true},
        {ctl::超级列表框_微信群_模拟,
         {{"序号", 45}, {"微信群昵称", 124}, {"句柄", 0}, {"已发送数", 70}},
         false},
        {ctl::超级列表框_QQ群_模拟,
         {{"序号", 45}, {"QQ群昵称", 124}, {"句柄", 0}, {"已发送数", 70}},
         false},
    };
    for (const auto& c : cases) {
        const ControlInfo& list = info(c.list);
        ASSERT_EQ(list.columns.size(), c.columns.size()) << list.name;
        for (std::size_t i = 0; i < c.columns.size(); ++i) {
            EXPECT_EQ(list.columns[i].header, c.columns[i].first) << list.name << " " << i;
            EXPECT_EQ(list.columns[i].width, c.columns[i].second) << list.name << " " << i;
        }
        EXPECT_EQ(list.has(kCheckBoxes), c.checkBoxes) << list.name;
    }
}

TEST(RegistryTest, EveryListHasColumnsAndEveryRadioAGroup) {
    for (const ControlInfo& c : allControls()) {
        if (c.kind == ControlKind::List) {
            EXPECT_FALSE(c.columns.empty()) << c.name;
        }
        if (c.kind == ControlKind::Radio) {
            EXPECT_FALSE(c.group.empty()) << c.name;
        }
    }
}

}  // namespace
}  // namespace velmora::form
