#include "velmora/form/form_model.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "velmora/form/dialogs.h"
#include "velmora/form/operation_log.h"

namespace velmora::form {
namespace {

// Replays every announced change on its own copy, as a view on another thread
// does; after any sequence of changes the copy must equal the model.
class Mirror : public FormObserver {
  public:
    std::vector<ControlState> controls;
    std::vector<std::vector<RowPtr>> lists;

    void attach(FormModel& model) {
        model.subscribe(this, [this](const FormModel::Snapshot& s) {
            controls = s.controls;
            lists = s.lists;
        });
    }

    void controlChanged(const ControlChange& c) override {
        ControlState& s = controls[c.id];
        switch (c.property) {
            case Property::Text:
                c.appendedOnly ? s.text.append(c.text) : s.text.assign(c.text);
                break;
            case Property::Checked:
                s.checked = c.flag;
                break;
            case Property::Caption:
                s.caption = c.text;
                break;
            case Property::Items:
                s.items = c.items;
                s.selection = c.number;
                break;
            case Property::Selection:
                s.selection = c.number;
                break;
            case Property::Picture:
                s.picture = c.text;
                break;
            default:
                break;
        }
    }

    void listChanged(ControlId id, const ListChange& c) override {
        auto& rows = lists[id];
        using K = ListChange::Kind;
        switch (c.kind) {
            case K::Inserted:
                rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(c.index), c.rows.begin(),
                            c.rows.end());
                break;
            case K::Removed:
                rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(c.index),
                           rows.begin() + static_cast<std::ptrdiff_t>(c.index + c.count));
                break;
            case K::RowChanged:
                rows[c.index] = c.rows[0];
                break;
            case K::ColumnSet:
            case K::ChecksSet:
            case K::SelectionSet:
            case K::Reset:
                rows = c.rows;
                break;
        }
    }

    std::vector<Row> rowsOf(ControlId id) const {
        std::vector<Row> out;
        for (const RowPtr& row : lists[id])
            out.push_back(*row);
        return out;
    }
};

bool sameRows(const std::vector<Row>& a, const std::vector<Row>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].cells != b[i].cells || a[i].checked != b[i].checked ||
            a[i].selected != b[i].selected)
            return false;
    }
    return true;
}

TEST(FormModelTest, StartsAtTheDefaults) {
    FormModel form;
    EXPECT_EQ(form.text(ctl::编辑框_单条间隔), "300");
    EXPECT_TRUE(form.checked(ctl::选择框_微信群发送));
    EXPECT_FALSE(form.checked(ctl::选择框_QQ群发送));
    EXPECT_TRUE(form.checked(ctl::单选框_Enter键发送));
    EXPECT_EQ(form.caption(ctl::按钮_开始发送), "开始发送");
    EXPECT_FALSE(form.visible(ctl::编辑框_过滤重复));
    EXPECT_EQ(form.list(ctl::超级列表框_待推送列表).columnCount(), 4u);
}

TEST(FormModelTest, SelectingARadioButtonClearsItsGroup) {
    FormModel form;
    form.setChecked(ctl::单选框_CEnter键发送, true);
    EXPECT_FALSE(form.checked(ctl::单选框_Enter键发送));
    // Other groups are left alone.
    EXPECT_TRUE(form.checked(ctl::单选框_优惠券直播));
    EXPECT_TRUE(form.checked(ctl::单选框_联盟搜索));
}

TEST(FormModelTest, RowsKeepTheirIdentityWhenRowsAreInsertedAbove) {
    FormModel form;
    ListModel& pending = form.list(ctl::超级列表框_待推送列表);
    pending.appendNumbered({"", "offer A", "待发", "采集"});
    const RowId b = pending.appendNumbered({"", "offer B", "待发", "采集"});
    pending.insert(0, {"", "pushed", "待发", "跟发"});
    EXPECT_EQ(pending.indexOf(b), 2u);
    EXPECT_TRUE(pending.setCell(b, 1, "offer B rewritten"));
    EXPECT_EQ(pending.rowAt(2)->cells[1], "offer B rewritten");
    EXPECT_EQ(pending.rowAt(0)->cells[0], "");  // empty id until renumbered
    pending.renumber();
    EXPECT_EQ(pending.rowAt(0)->cells[0], "1");
    EXPECT_TRUE(pending.remove(b));
    EXPECT_FALSE(pending.remove(b));
    EXPECT_EQ(pending.cell(b, 1), "");
}

TEST(FormModelTest, ConcurrentNumberedAppendsNeverShareASerial) {
    FormModel form;
    ListModel& list = form.list(ctl::超级列表框_采集);
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&list] {
            for (int i = 0; i < 250; ++i)
                list.appendNumbered({"", "offer", "未推"});
        });
    }
    for (auto& w : workers)
        w.join();
    const auto rows = list.rows();
    ASSERT_EQ(rows.size(), 1000u);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].cells[0], std::to_string(i + 1));
}

TEST(FormModelTest, AnObserverReplayingChangesStaysEqualToTheModel) {
    FormModel form;
    ListModel& list = form.list(ctl::超级列表框_采集);
    list.appendNumbered({"", "before attach", "未推"});
    Mirror mirror;
    mirror.attach(form);

    std::mt19937 rng(7);
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n)(rng);
    };
    std::thread worker([&list] {
        for (int i = 0; i < 300; ++i)
            list.appendNumbered({"", "worker " + std::to_string(i), "未推"});
    });
    for (int step = 0; step < 600; ++step) {
        const std::size_t n = list.rowCount();
        switch (pick(8)) {
            case 0:
                list.insert(pick(n), {"", "inserted", "未推"});
                break;
            case 1:
                list.remove(list.idAt(pick(n)));
                break;
            case 2:
                list.setCell(list.idAt(pick(n)), 2, "已推");
                break;
            case 3:
                list.setChecked(list.idAt(pick(n)), pick(1) == 1);
                break;
            case 4:
                list.setSelected(list.idAt(pick(n)), true);
                break;
            case 5:
                list.renumber();
                break;
            case 6:
                list.removeSelected();
                break;
            case 7:
                list.setSelection({list.idAt(pick(n)), list.idAt(pick(n)), list.idAt(pick(n))});
                break;
            default:
                list.setAllChecks(pick(1) == 1);
                break;
        }
    }
    worker.join();
    form.appendText(ctl::编辑框_运行日志, "a\r\n");
    form.setText(ctl::编辑框_单条间隔, "60");
    form.setItems(ctl::组合框_微信导购, {{"导购A", 101}, {"导购B", 102}});
    form.setSelection(ctl::组合框_微信导购, 1);
    form.setPicture(ctl::图片框1, std::string("\x89PNG\0bytes", 10));
    form.unsubscribe(&mirror);

    EXPECT_TRUE(sameRows(mirror.rowsOf(ctl::超级列表框_采集), list.rows()));
    EXPECT_EQ(mirror.controls[ctl::编辑框_运行日志].text, "a\r\n");
    EXPECT_EQ(mirror.controls[ctl::编辑框_单条间隔].text, "60");
    EXPECT_EQ(mirror.controls[ctl::组合框_微信导购].selection, 1);
    EXPECT_EQ(mirror.controls[ctl::图片框1].picture, form.picture(ctl::图片框1));
    EXPECT_EQ(form.picture(ctl::图片框1).size(), 10u);
    EXPECT_EQ(form.selectedValue(ctl::组合框_微信导购), 102);
}

TEST(FormModelTest, ComboSelectionOutOfRangeMeansNone) {
    FormModel form;
    form.setItems(ctl::组合框_通用导购, {{"x", 5}});
    form.setSelection(ctl::组合框_通用导购, 3);
    EXPECT_EQ(form.selection(ctl::组合框_通用导购), -1);
    EXPECT_EQ(form.selectedValue(ctl::组合框_通用导购), 0);
}

TEST(OperationLogTest, LinesHaveTheTimeInTwoDigitsAndCrLf) {
    EXPECT_EQ(formatLogLine(LocalTime{2026, 12, 13, 9, 5, 7}, "配置已保存！"),
              "[09:05:07] >>>> 配置已保存！\r\n");
    FormModel form;
    VirtualClock clock(makeLocalTime(2026, 12, 13, 23, 59, 1));
    OperationLog log(form, clock);
    log.appendLog("one");
    log.appendLog("two");
    EXPECT_EQ(form.text(ctl::编辑框_运行日志), "[23:59:01] >>>> one\r\n[23:59:01] >>>> two\r\n");
}

TEST(OperationLogTest, LinesFromManyThreadsNeverInterleave) {
    FormModel form;
    OperationLog log(form, systemClock());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 200; ++i)
                log.appendLog("thread " + std::to_string(t) + " line");
        });
    }
    for (auto& th : threads)
        th.join();
    const std::string text = form.text(ctl::编辑框_运行日志);
    std::size_t lines = 0;
    std::size_t pos = 0;
    while ((pos = text.find("\r\n", pos)) != std::string::npos) {
        ++lines;
        pos += 2;
    }
    EXPECT_EQ(lines, 800u);
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find("\r\n", start);
        const std::string line = text.substr(start, end - start);
        EXPECT_EQ(line.substr(9, 6), "] >>>>") << line;
        EXPECT_EQ(line.substr(line.size() - 5), " line") << line;
        start = end + 2;
    }
}

TEST(DialogsTest, ScriptedAnswersThenTheCautiousOne) {
    ScriptedDialogs dialogs;
    dialogs.setNextAnswer(Answer::Yes);
    const MessageBoxRequest question{"清除过滤重复缓存？", "提示", Buttons::YesNo, Icon::Question};
    EXPECT_EQ(dialogs.ask(question), Answer::Yes);
    EXPECT_EQ(dialogs.ask(question), Answer::No);
    EXPECT_EQ(
        dialogs.ask({"是否保存配置再退出?", "提示关闭", Buttons::YesNoCancel, Icon::Question}),
        Answer::Cancel);
    ASSERT_EQ(dialogs.shown().size(), 3u);
    EXPECT_EQ(dialogs.shown()[0], question);
}

TEST(FocusAndSelection, LaterFocusHasTheLargerSerial) {
    FormModel model;
    EXPECT_EQ(model.focusSerial(ctl::编辑框_微信模板), 0u);
    model.noteFocus(ctl::编辑框_微信模板);
    model.noteFocus(ctl::编辑框_QQ群模板);
    EXPECT_GT(model.focusSerial(ctl::编辑框_QQ群模板), model.focusSerial(ctl::编辑框_微信模板));
    model.noteFocus(ctl::编辑框_微信模板);
    EXPECT_GT(model.focusSerial(ctl::编辑框_微信模板), model.focusSerial(ctl::编辑框_QQ群模板));
}

TEST(FocusAndSelection, ReplaceSelectionKeepsCharactersWhole) {
    FormModel model;
    Mirror mirror;
    mirror.attach(model);
    model.setText(ctl::编辑框_文案, "甲乙");
    model.replaceSelection(ctl::编辑框_文案, "[a]");  // caret at the end until reported
    EXPECT_EQ(model.text(ctl::编辑框_文案), "甲乙[a]");
    model.setTextSelection(ctl::编辑框_文案, 4, 1);  // both ends inside a character
    model.replaceSelection(ctl::编辑框_文案, "-");
    EXPECT_EQ(model.text(ctl::编辑框_文案), "-乙[a]");
    model.replaceSelection(ctl::编辑框_文案, "+");  // the caret followed the insertion
    EXPECT_EQ(model.text(ctl::编辑框_文案), "-+乙[a]");
    model.setTextSelection(ctl::编辑框_文案, 0, 100);
    model.setText(ctl::编辑框_文案, "new");  // a new text forgets the selection
    model.replaceSelection(ctl::编辑框_文案, "!");
    EXPECT_EQ(model.text(ctl::编辑框_文案), "new!");
    EXPECT_EQ(mirror.controls[ctl::编辑框_文案].text, "new!");
}

}  // namespace
}  // namespace velmora::form
