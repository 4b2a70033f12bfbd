#include <gtest/gtest.h>

#include <functional>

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
    EXPECT_EQ(picked[0]->id, a);
    EXPECT_EQ(picked[0]->cells[2], "已推");
    EXPECT_EQ(picked[1]->id, c);
    ASSERT_EQ(log.changes.size(), 1u);
    EXPECT_EQ(log.changes[0].kind, ListChange::Kind::ColumnSet);
    EXPECT_EQ(log.changes[0].column, 2u);
    std::vector<std::string> states;
    for (const RowPtr& row : log.changes[0].rows)
        states.push_back(row->cells[2]);
    EXPECT_EQ(states, (std::vector<std::string>{"已推", "未推", "已推"}));

    // Picking rows that already hold the text changes nothing and says nothing.
    EXPECT_EQ(list.setCellWhere(2, "已推", [](const Row& r) { return r.checked; }).size(), 2u);
    EXPECT_EQ(log.changes.size(), 1u);
    // A column the list lacks is left alone.
    EXPECT_TRUE(list.setCellWhere(3, "x", [](const Row&) { return true; }).empty());
    EXPECT_EQ(log.changes.size(), 1u);
    form.unsubscribe(&log);
}

// Keeps every row the list hands out with what it held then. The window reads
// the rows it was given without a lock, so a row once announced must never
// change: the list makes a new row instead.
class Holder : public FormObserver {
  public:
    std::vector<std::pair<RowPtr, Row>> seen;
    void hold(const std::vector<RowPtr>& rows) {
        for (const RowPtr& row : rows)
            seen.emplace_back(row, *row);
    }
    void controlChanged(const ControlChange&) override {}
    void listChanged(ControlId, const ListChange& c) override { hold(c.rows); }
    bool unchanged() const {
        for (const auto& [row, then] : seen) {
            if (row->cells != then.cells || row->checked != then.checked ||
                row->selected != then.selected)
                return false;
        }
        return true;
    }
};

TEST(ListBulkTest, ARowHandedOutIsNeverChangedInPlace) {
    struct Case {
        const char* name;
        std::function<void(ListModel&, RowId)> change;
    };
    const Case cases[] = {
        {"setCell", [](ListModel& l, RowId id) { l.setCell(id, 1, "new"); }},
        {"setChecked", [](ListModel& l, RowId id) { l.setChecked(id, true); }},
        {"setSelected", [](ListModel& l, RowId id) { l.setSelected(id, true); }},
        {"setAllChecks", [](ListModel& l, RowId) { l.setAllChecks(true); }},
        {"setSelection", [](ListModel& l, RowId id) { l.setSelection({id}); }},
        {"renumber",
         [](ListModel& l, RowId) {
             l.insert(0, {"", "top", "未推"});
             l.renumber();
         }},
        {"setCellWhere",
         [](ListModel& l, RowId) { l.setCellWhere(2, "已推", [](const Row&) { return true; }); }},
        {"updateEach",
         [](ListModel& l, RowId) {
             l.updateEach([](Row& r) {
                 r.cells[1] += "!";
                 return true;
             });
         }},
    };
    for (const Case& c : cases) {
        FormModel form;
        ListModel& list = form.list(ctl::超级列表框_采集);
        const RowId first = list.appendNumbered({"", "old", "未推"});
        list.appendNumbered({"", "other", "未推"});
        Holder holder;
        form.subscribe(&holder, [&](const FormModel::Snapshot& s) {
            holder.hold(s.lists[ctl::超级列表框_采集]);
        });
        const std::vector<Row> before = list.rows();
        c.change(list, first);
        form.unsubscribe(&holder);
        EXPECT_TRUE(holder.unchanged()) << c.name;
        // The change itself happened, and the last rows handed out show it.
        const std::vector<Row> after = list.rows();
        bool differs = after.size() != before.size();
        for (std::size_t i = 0; !differs && i < after.size(); ++i)
            differs = after[i].cells != before[i].cells || after[i].checked != before[i].checked ||
                      after[i].selected != before[i].selected;
        EXPECT_TRUE(differs) << c.name;
    }
}

}  // namespace
}  // namespace velmora::form
