#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QTableView>
#include <QTimer>
#include <atomic>
#include <thread>

#include "list_view.h"
#include "velmora/form/pages.h"
#include "window_fixture.h"

namespace velmora::main_window {
namespace {

using form::Row;
using form::RowId;

std::vector<std::string> offerRow(int i) {
    return {"", "offer " + std::to_string(i) + "\r\nsecond line", "未推"};
}

class ListViewTest : public WindowTest {
  protected:
    QTableView* table(form::ControlId id) const { return widget<QTableView>(id); }

    // The view shows exactly the model's rows: cells, check marks and selection.
    void expectSame(form::ControlId id) const {
        const std::vector<Row> rows = form.list(id).rows();
        QTableView* view = table(id);
        const QAbstractItemModel* model = view->model();
        ASSERT_EQ(model->rowCount(), static_cast<int>(rows.size()));
        const bool checks = form::info(id).has(form::kCheckBoxes);
        for (int r = 0; r < model->rowCount(); ++r) {
            const Row& row = rows[static_cast<std::size_t>(r)];
            for (int c = 0; c < model->columnCount(); ++c) {
                ASSERT_EQ(model->data(model->index(r, c)).toString(),
                          toCell(row.cells[static_cast<std::size_t>(c)]))
                    << r << " " << c;
            }
            if (checks) {
                ASSERT_EQ(
                    model->data(model->index(r, 0), Qt::CheckStateRole).toInt() == Qt::Checked,
                    row.checked);
            }
            ASSERT_EQ(view->selectionModel()->isRowSelected(r), row.selected) << r;
        }
    }
};

TEST_F(ListViewTest, RowsFromWorkerThreadsEndEqualToTheModel) {
    form::ListModel& list = form.list(ctl::超级列表框_采集);
    form::ListModel& other = form.list(ctl::超级列表框_待推送列表);
    std::atomic<int> running = 3;
    std::thread bulk([&] {
        std::vector<std::vector<std::string>> rows;
        for (int i = 0; i < 10000; ++i)
            rows.push_back(offerRow(i));
        list.appendNumberedRows(std::move(rows));
        --running;
    });
    std::thread single([&] {
        for (int i = 0; i < 300; ++i) {
            const RowId id = list.appendNumbered(offerRow(i));
            if (i % 3 == 0)
                list.setCell(id, 2, "已推");
            if (i % 7 == 0)
                list.insert(0, offerRow(-i));
        }
        list.setAllChecks(true);
        list.renumber();
        --running;
    });
    std::thread elsewhere([&] {
        for (int i = 0; i < 300; ++i) {
            other.appendNumbered({"", "offer", "待发", "跟发"});
            form.appendText(ctl::编辑框_运行日志, "[00:00:00] >>>> line\r\n");
        }
        --running;
    });
    // The window keeps applying while the workers write.
    while (running > 0)
        QCoreApplication::processEvents();
    bulk.join();
    single.join();
    elsewhere.join();
    settle();
    expectSame(ctl::超级列表框_采集);
    expectSame(ctl::超级列表框_待推送列表);
}

TEST_F(ListViewTest, TenThousandRowsInOneChangeAreOneInsert) {
    QAbstractItemModel* model = table(ctl::超级列表框_大数据)->model();
    std::vector<std::pair<int, int>> inserts;
    QObject::connect(
        model, &QAbstractItemModel::rowsInserted,
        [&](const QModelIndex&, int first, int last) { inserts.emplace_back(first, last); });
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 10000; ++i)
        rows.push_back(offerRow(i));
    form.list(ctl::超级列表框_大数据).appendNumberedRows(std::move(rows));
    settle();
    EXPECT_EQ(inserts, (std::vector<std::pair<int, int>>{{0, 9999}}));
    expectSame(ctl::超级列表框_大数据);
}

// Rows appended to a list end in view, whether they came one at a time or
// in one batch, and whether the list's page was on show or another page was
// (a search run on "商品采集" while the marketer looks elsewhere, offers
// queued from the cloud picks window): its last row is visible once the
// page is shown.
TEST_F(ListViewTest, AppendedRowsAreScrolledIntoView) {
    struct Case {
        form::ControlId list;
        int page;
        bool pageShown;
        bool batch;
    };
    const Case cases[] = {
        {ctl::超级列表框_采集, 2, true, false},   {ctl::超级列表框_采集, 2, false, true},
        {ctl::超级列表框_大数据, 3, true, true},  {ctl::超级列表框_大数据, 3, false, false},
        {ctl::超级列表框_待推送列表, 5, false, false}, {ctl::超级列表框_群监控, 4, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(form::info(c.list).name) + (c.pageShown ? " shown" : " hidden") +
                     (c.batch ? " batch" : " one by one"));
        form::ListModel& list = form.list(c.list);
        list.clear();
        form::showPage(form, c.pageShown ? c.page : 0);
        settle();
        if (c.batch) {
            std::vector<std::vector<std::string>> rows;
            for (int i = 0; i < 300; ++i)
                rows.push_back(offerRow(i));
            list.appendNumberedRows(std::move(rows));
        } else {
            for (int i = 0; i < 300; ++i) {
                list.appendNumbered(offerRow(i));
                if (i % 50 == 0)
                    settle();
            }
        }
        settle();
        form::showPage(form, c.page);
        settle();
        settle();  // what the page's showing posted
        QTableView* view = table(c.list);
        const int last = view->model()->rowCount() - 1;
        ASSERT_EQ(last, 299);
        EXPECT_TRUE(
            view->viewport()->rect().intersects(view->visualRect(view->model()->index(last, 1))));
    }
}

// The view shows the list's own rows: the pointers the list handed out, held
// by the list and the view and nobody else, and a change made through the
// list reaches the view as the list's new row.
// Beside its check mark the row number keeps all its digits: a daily import
// numbers its rows up to 10000.
TEST_F(ListViewTest, TheNumberColumnBesideTheCheckMarkHoldsFiveDigits) {
    for (const form::ControlId id : {ctl::超级列表框_大数据, ctl::超级列表框_采集}) {
        SCOPED_TRACE(form::info(id).name);
        form::ListModel& list = form.list(id);
        list.append({"10000", "offer", "未推"});
        settle();
        const QAbstractItemView* view = table(id);
        EXPECT_GE(table(id)->horizontalHeader()->sectionSize(0), view->sizeHintForColumn(0));
    }
}

TEST_F(ListViewTest, TheViewHoldsTheListsOwnRowsNotCopies) {
    struct Seen final : form::FormObserver {
        std::vector<form::RowPtr> rows;
        void controlChanged(const form::ControlChange&) override {}
        void listChanged(form::ControlId id, const form::ListChange& c) override {
            if (id == ctl::超级列表框_大数据 && c.kind == form::ListChange::Kind::Inserted)
                rows.insert(rows.end(), c.rows.begin(), c.rows.end());
        }
    } seen;
    form.subscribe(&seen, {});
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 10000; ++i)
        rows.push_back(offerRow(i));
    form::ListModel& list = form.list(ctl::超级列表框_大数据);
    list.appendNumberedRows(std::move(rows));
    form.unsubscribe(&seen);
    settle();

    auto* model = dynamic_cast<ListTableModel*>(table(ctl::超级列表框_大数据)->model());
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->rows().size(), 10000u);
    for (std::size_t i = 0; i < seen.rows.size(); ++i)
        ASSERT_EQ(model->rows()[i].get(), seen.rows[i].get()) << i;
    seen.rows.clear();
    EXPECT_EQ(model->rows()[5].use_count(), 2);  // the list's and the view's

    list.setCell(model->rows()[5]->id, 1, "rewritten");
    settle();
    EXPECT_EQ(model->data(model->index(5, 1), Qt::DisplayRole).toString(), "rewritten");
    EXPECT_EQ(model->rows()[5].use_count(), 2);
    expectSame(ctl::超级列表框_大数据);
}

// A queue line of many megabytes (a damaged file) must not make every paint
// lay out the whole text: the cell shows its beginning, the model keeps all.
TEST_F(ListViewTest, AHugeCellShowsItsBeginningAndTheModelKeepsItWhole) {
    const std::string huge = "优惠" + std::string(20u << 20, 'x') + "\r\n尾";
    form.list(ctl::超级列表框_待推送列表).appendNumbered({"", huge, "待发"});
    settle();
    const QAbstractItemModel* model = table(ctl::超级列表框_待推送列表)->model();

    const QString shown = model->data(model->index(0, 1)).toString();
    EXPECT_EQ(shown.size(), static_cast<qsizetype>(kCellShownChars + 1));
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8("优惠xxx")));
    EXPECT_TRUE(shown.endsWith(QString::fromUtf8("…")));
    EXPECT_EQ(model->data(model->index(0, 1), Qt::ToolTipRole).toString().size(),
              static_cast<qsizetype>(kTipShownChars + 1));
    EXPECT_EQ(form.list(ctl::超级列表框_待推送列表).rowAt(0)->cells[1], huge);
    EXPECT_EQ(model->data(model->index(0, 2)).toString(), QString::fromUtf8("待发"));
}

TEST_F(ListViewTest, ACheckSetInTheViewReachesTheModel) {
    form::ListModel& list = form.list(ctl::超级列表框_群监控);
    const std::vector<RowId> ids = list.appendNumberedRows({offerRow(1), offerRow(2), offerRow(3)});
    settle();
    QAbstractItemModel* model = table(ctl::超级列表框_群监控)->model();
    EXPECT_TRUE(model->flags(model->index(0, 0)) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model->flags(model->index(0, 1)) & Qt::ItemIsUserCheckable);
    ASSERT_TRUE(model->setData(model->index(1, 0), Qt::Checked, Qt::CheckStateRole));
    settle();
    const auto checked = list.checkedRows();
    ASSERT_EQ(checked.size(), 1u);
    EXPECT_EQ(checked.front().id, ids[1]);
    expectSame(ctl::超级列表框_群监控);

    // Lists without check boxes offer none.
    QAbstractItemModel* pending = table(ctl::超级列表框_待推送列表)->model();
    form.list(ctl::超级列表框_待推送列表).append({"1", "offer", "待发", "采集"});
    settle();
    EXPECT_FALSE(pending->flags(pending->index(0, 0)) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(pending->setData(pending->index(0, 0), Qt::Checked, Qt::CheckStateRole));
}

TEST_F(ListViewTest, SelectionGoesBothWaysWithoutLoops) {
    form::ListModel& list = form.list(ctl::超级列表框_待推送列表);
    std::vector<RowId> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(list.appendNumbered({"", "offer", "待发", "采集"}));
    settle();
    QTableView* view = table(ctl::超级列表框_待推送列表);
    QItemSelection picked;
    picked.select(view->model()->index(0, 0), view->model()->index(0, 3));
    picked.select(view->model()->index(2, 0), view->model()->index(3, 3));
    view->selectionModel()->select(picked, QItemSelectionModel::ClearAndSelect);
    settle();
    std::vector<RowId> selected;
    for (const Row& row : list.selectedRows())
        selected.push_back(row.id);
    EXPECT_EQ(selected, (std::vector<RowId>{ids[0], ids[2], ids[3]}));

    list.setSelection({ids[4]});
    list.setSelected(ids[1], true);
    settle();
    expectSame(ctl::超级列表框_待推送列表);
    EXPECT_EQ(list.selectedRows().size(), 2u);

    list.removeSelected();
    settle();
    expectSame(ctl::超级列表框_待推送列表);
    EXPECT_FALSE(view->selectionModel()->hasSelection());
}

TEST_F(ListViewTest, DoubleClickReportsTheRowIdentity) {
    form::ListModel& list = form.list(ctl::超级列表框_采集);
    list.appendNumbered(offerRow(1));
    const RowId second = list.appendNumbered(offerRow(2));
    settle();
    std::vector<RowId> clicked;
    router.onDoubleClick(ctl::超级列表框_采集, [&](RowId row) { clicked.push_back(row); });
    QTableView* view = table(ctl::超级列表框_采集);
    emit view->doubleClicked(view->model()->index(1, 1));
    EXPECT_EQ(clicked, std::vector<RowId>{second});
}

TEST_F(ListViewTest, RightClickShowsTheRoutersMenu) {
    std::vector<std::string> ran;
    router.onMenu(ctl::超级列表框_已推送列表, [&] {
        form::PopupMenu menu{"已推送菜单", {}};
        menu.items.push_back({"复制文案(微信)", [&] { ran.push_back("wechat"); }});
        menu.items.push_back({"-", nullptr});
        menu.items.push_back({"清空商品(推送)", [&] { ran.push_back("clear"); }});
        return menu;
    });
    QStringList shown;
    QString title;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        title = menu->title();
        for (QAction* action : menu->actions())
            shown.push_back(action->isSeparator() ? QStringLiteral("-") : action->text());
        menu->actions().back()->trigger();
        menu->close();
    });
    QTableView* view = table(ctl::超级列表框_已推送列表);
    emit view->customContextMenuRequested(QPoint(10, 10));
    EXPECT_EQ(title, "已推送菜单");
    EXPECT_EQ(shown, (QStringList{"复制文案(微信)", "-", "清空商品(推送)"}));
    EXPECT_EQ(ran, std::vector<std::string>{"clear"});
}

}  // namespace
}  // namespace velmora::main_window
