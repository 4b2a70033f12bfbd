#include <gtest/gtest.h>

#include "velmora/form/form_model.h"

namespace velmora::form {
namespace {

class ChangeLog : public FormObserver {
  public:
    std::vector<ListChange> changes;
    void controlChanged(const ControlChange&) override {}
    void listChanged(ControlId, const ListChange& c) override { changes.push_back(c); }
};

TEST(ListBulkTest, SetCellWhereWritesPickedRowsInOneAnnouncedPass) {
    FormModel form;
    ListModel& list = form.list(ctl::超级列表框_采集);
    const RowId a = list.appendNumbered({"", "a", "未推"});
    list.appendNumbered({"", "b", "未推"});
    const RowId c = list.appendNumbered({"", "c", "已推"});
    list.setChecked(a, true);
    list.setChecked(c, true);
    EXPECT_EQ(list.checkedCount(), 2u);

    ChangeLog log;
    form.subscribe(&log, {});
    const auto picked = list.setCellWhere(2, "已推", [](const Row& r) { return r.checked; });
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(picked[0].id, a);
    EXPECT_EQ(picked[0].cells[2], "已推");
    EXPECT_EQ(picked[1].id, c);
    ASSERT_EQ(log.changes.size(), 1u);
    EXPECT_EQ(log.changes[0].kind, ListChange::Kind::ColumnSet);
    EXPECT_EQ(log.changes[0].column, 2u);
    EXPECT_EQ(log.changes[0].texts, (std::vector<std::string>{"已推", "未推", "已推"}));

    // Picking rows that already hold the text changes nothing and says nothing.
    EXPECT_EQ(list.setCellWhere(2, "已推", [](const Row& r) { return r.checked; }).size(), 2u);
    EXPECT_EQ(log.changes.size(), 1u);
    // A column the list lacks is left alone.
    EXPECT_TRUE(list.setCellWhere(3, "x", [](const Row&) { return true; }).empty());
    EXPECT_EQ(log.changes.size(), 1u);
    form.unsubscribe(&log);
}

}  // namespace
}  // namespace velmora::form
