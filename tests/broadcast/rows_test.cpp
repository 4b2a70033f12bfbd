#include "velmora/broadcast/rows.h"

#include <gtest/gtest.h>

#include "velmora/broadcast/records.h"

namespace velmora::broadcast {
namespace {

using form::Row;

std::vector<std::string> column(const form::ListModel& list, std::size_t c) {
    std::vector<std::string> out;
    for (const Row& row : list.rows())
        out.push_back(row.cells[c]);
    return out;
}

using Texts = std::vector<std::string>;

class RowsTest : public testing::Test {
  protected:
    form::FormModel form;
    form::ListModel& pending = form.list(ctl::超级列表框_待推送列表);
};

TEST_F(RowsTest, AppendedRowsAreNumberedAndInTheirFirstState) {
    appendPending(form, "a", kKindSingle);
    const RowId b = appendPending(form, "b", kKindManualPick);
    EXPECT_EQ(PendingRow::fromCells(pending.row(b)->cells),
              (PendingRow{"2", "b", "待发", "手动采集"}));

    const RowId s = appendSourceRow(form, ctl::超级列表框_群监控, "m");
    const auto cells = form.list(ctl::超级列表框_群监控).row(s)->cells;
    EXPECT_EQ(cells, (Texts{"1", "m", "未推", ""}));
    EXPECT_EQ(appendSourceRow(form, ctl::超级列表框_待推送列表, "x"), form::kNoRow);
    EXPECT_EQ(pending.rowCount(), 2u);
}

// New source rows come unticked, so a ticked "全选" of their list is
// unticked with them, one row or many; the other lists' boxes stay.
TEST_F(RowsTest, NewSourceRowsUntickTheirListsSelectAll) {
    for (form::ControlId box : {ctl::选择框_全选_采集, ctl::选择框_全选_大数据, ctl::选择框_全选_监控})
        form.setChecked(box, true);
    appendSourceRow(form, ctl::超级列表框_采集, "a");
    EXPECT_FALSE(form.checked(ctl::选择框_全选_采集));
    EXPECT_TRUE(form.checked(ctl::选择框_全选_大数据));
    const auto ids = appendSourceRows(form, ctl::超级列表框_大数据, {"b", "c"});
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_EQ(column(form.list(ctl::超级列表框_大数据), 0), (Texts{"1", "2"}));
    EXPECT_FALSE(form.checked(ctl::选择框_全选_大数据));
    EXPECT_TRUE(form.checked(ctl::选择框_全选_监控));
    EXPECT_TRUE(appendSourceRows(form, ctl::超级列表框_待推送列表, {"x"}).empty());
}

TEST_F(RowsTest, PushedRowShowsAnEmptyIdUntilRenumbered) {
    appendPending(form, "a", kKindCollected);
    const RowId worker = appendPending(form, "b", kKindCollected);
    const RowId pushed = insertPendingFirst(form, "pushed", kKindFollow);
    EXPECT_EQ(column(pending, kPendingId), (Texts{"", "1", "2"}));
    EXPECT_EQ(pending.cell(pushed, kPendingSourceKind), "跟发");

    // A worker holding row "b" still reaches it after the insert above it.
    EXPECT_EQ(pending.cell(worker, kPendingOfferText), "b");
    EXPECT_TRUE(pending.setCell(worker, kPendingOfferText, "b2"));
    EXPECT_EQ(column(pending, kPendingOfferText), (Texts{"pushed", "a", "b2"}));
    EXPECT_TRUE(removeRow(form, ctl::超级列表框_待推送列表, worker));
    EXPECT_EQ(column(pending, kPendingOfferText), (Texts{"pushed", "a"}));
    EXPECT_EQ(column(pending, kPendingId), (Texts{"1", "2"}));
    EXPECT_FALSE(removeRow(form, ctl::超级列表框_待推送列表, worker));
}

TEST_F(RowsTest, DeleteSelectedRemovesHighlightedRowsAndRenumbers) {
    form::ListModel& list = form.list(ctl::超级列表框_采集);
    std::vector<RowId> ids;
    for (const char* t : {"a", "b", "c", "d", "e"})
        ids.push_back(appendSourceRow(form, ctl::超级列表框_采集, t));
    list.setChecked(ids[0], true);  // ticked but not highlighted: stays
    list.setSelection({ids[1], ids[3]});
    EXPECT_EQ(deleteSelected(form, ctl::超级列表框_采集), 2u);
    EXPECT_EQ(column(list, kSourceOfferText), (Texts{"a", "c", "e"}));
    EXPECT_EQ(column(list, kSourceId), (Texts{"1", "2", "3"}));
    EXPECT_EQ(deleteSelected(form, ctl::超级列表框_采集), 0u);
    EXPECT_EQ(list.rowCount(), 3u);
}

TEST_F(RowsTest, SendFirstMovesTheSelectedRowToTheTop) {
    struct Case {
        int selected;  // -1: none
        Texts order;
    };
    const Case cases[] = {
        {0, {"a", "b", "c"}},
        {1, {"b", "a", "c"}},
        {2, {"c", "a", "b"}},
        {-1, {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        pending.clear();
        std::vector<RowId> ids;
        ids.push_back(appendPending(form, "a", kKindCollected));
        ids.push_back(appendPending(form, "b", kKindMonitor));
        ids.push_back(appendPending(form, "c", kKindFollow));
        pending.setCell(ids[0], kPendingId, "9");  // a stale number the move must fix
        if (c.selected >= 0)
            pending.setSelection({ids[static_cast<std::size_t>(c.selected)]});

        const RowId moved = sendFirst(form);
        EXPECT_EQ(column(pending, kPendingOfferText), c.order) << c.selected;
        if (c.selected < 0) {
            EXPECT_EQ(moved, form::kNoRow);
            EXPECT_EQ(column(pending, kPendingId), (Texts{"9", "2", "3"}));
            continue;
        }
        EXPECT_EQ(pending.idAt(0), moved);
        EXPECT_EQ(column(pending, kPendingId), (Texts{"1", "2", "3"})) << c.selected;
        const PendingRow top = PendingRow::fromCells(pending.rowAt(0)->cells);
        EXPECT_EQ(top.queueState, "待发");
        EXPECT_EQ(top.sourceKind,
                  (Texts{"采集", "监控", "跟发"})[static_cast<std::size_t>(c.selected)]);
    }
}

}  // namespace
}  // namespace velmora::broadcast
