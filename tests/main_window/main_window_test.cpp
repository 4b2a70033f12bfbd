#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <thread>

#include "velmora/form/pages.h"
#include "velmora/main_window/qt_dialogs.h"
#include "window_fixture.h"

namespace velmora::main_window {
namespace {

using form::ControlInfo;
using form::ControlKind;

TEST_F(WindowTest, PictureButtonsShowTheirPage) {
    struct Case {
        form::ControlId button;
        int page;
        int width;
        bool sideShown;
    };
    const Case cases[] = {
        {ctl::图形按钮2, 5, 584, true},
        {ctl::图形按钮1, 0, 1034, false},
        {ctl::图形按钮5, 3, 584, true},
    };
    auto* tabs = widget<QTabWidget>(ctl::选择夹1);
    ASSERT_NE(tabs, nullptr);
    for (const Case& c : cases) {
        QTest::mouseClick(widget(c.button), Qt::LeftButton);
        settle();
        EXPECT_EQ(form.page(ctl::选择夹1), c.page);
        EXPECT_EQ(tabs->currentIndex(), c.page);
        EXPECT_EQ(tabs->width(), c.width);
        EXPECT_EQ(window->findChild<QWidget*>("sideColumn")->isVisible(), c.sideShown);
        for (form::ControlId b : form::navigationButtons())
            EXPECT_EQ(widget(b)->isVisible(), b != c.button) << form::info(b).name;
    }
}

TEST_F(WindowTest, EveryControlHasAWidgetShowingItsDefault) {
    form::showPage(form, 1);  // the right-hand column shows beside page 1
    settle();
    for (const ControlInfo& c : form::allControls()) {
        if (c.window != form::WindowId::Main)
            continue;
        const QString name = toView(c.name);
        if (c.kind == ControlKind::Timer) {
            auto* timer = window->findChild<QTimer*>(name);
            ASSERT_NE(timer, nullptr) << c.name;
            EXPECT_FALSE(timer->isActive()) << c.name;
            continue;
        }
        QWidget* w = window->findChild<QWidget*>(name);
        ASSERT_NE(w, nullptr) << c.name;
        EXPECT_EQ(window->controlWidget(c.id), w) << c.name;
        const QString value = toView(c.defaultValue);
        const QString caption = toView(c.caption);
        switch (c.kind) {
            case ControlKind::Edit:
                if (auto* line = qobject_cast<QLineEdit*>(w)) {
                    EXPECT_EQ(line->text(), value) << c.name;
                    EXPECT_EQ(line->echoMode() == QLineEdit::Password, c.has(form::kPassword));
                } else {
                    EXPECT_EQ(qobject_cast<QPlainTextEdit*>(w)->toPlainText(), value) << c.name;
                }
                break;
            case ControlKind::Check:
            case ControlKind::Radio:
                EXPECT_EQ(qobject_cast<QAbstractButton*>(w)->isChecked(), form::defaultOn(c))
                    << c.name;
                break;
            case ControlKind::Button:
                EXPECT_EQ(qobject_cast<QPushButton*>(w)->text(), caption) << c.name;
                break;
            case ControlKind::Label:
                EXPECT_TRUE(qobject_cast<QLabel*>(w)->text().contains(
                    toView(value.isEmpty() ? c.caption : c.defaultValue)))
                    << c.name;
                break;
            case ControlKind::GroupBox:
                EXPECT_EQ(qobject_cast<QGroupBox*>(w)->title(), caption) << c.name;
                break;
            case ControlKind::Combo:
                EXPECT_EQ(qobject_cast<QComboBox*>(w)->count(), 0) << c.name;
                break;
            case ControlKind::List: {
                auto* view = qobject_cast<QTableView*>(w);
                ASSERT_NE(view, nullptr) << c.name;
                ASSERT_EQ(view->model()->columnCount(), static_cast<int>(c.columns.size()));
                for (int i = 0; i < view->model()->columnCount(); ++i) {
                    const auto& column = c.columns[static_cast<std::size_t>(i)];
                    EXPECT_EQ(view->model()->headerData(i, Qt::Horizontal).toString(),
                              toView(column.header));
                    EXPECT_EQ(view->isColumnHidden(i), column.width == 0) << c.name << i;
                    // The number column beside the check marks may be widened
                    // to hold five digits; every other column keeps its width.
                    if (column.width > 0 && i == 0) {
                        EXPECT_GE(view->columnWidth(i), column.width) << c.name << i;
                    } else if (column.width > 0) {
                        EXPECT_EQ(view->columnWidth(i), column.width) << c.name << i;
                    }
                }
                break;
            }
            default:
                break;
        }
        EXPECT_EQ(w->isEnabled(), !c.has(form::kDisabled)) << c.name;
        // Shown unless hidden: judged within its own page, nested pages included.
        QWidget* host = w;
        while (host->parentWidget() != nullptr &&
               !qobject_cast<QStackedWidget*>(host->parentWidget()))
            host = host->parentWidget();
        if (c.kind != ControlKind::PictureButton) {
            EXPECT_EQ(w->isVisibleTo(host), !c.has(form::kHidden)) << c.name;
        }
    }
}

TEST_F(WindowTest, ModelChangesFromAWorkerReachTheWidgets) {
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    image.save(&buffer, "PNG");

    std::thread worker([&] {
        form.setCaption(ctl::按钮_开始发送, "停止发送");
        form.setEnabled(ctl::按钮_暂停发送, true);
        form.setCaption(ctl::标签_在线人数, "128");
        form.setColor(ctl::标签_登录状态, 0xFF0000);
        form.setCaption(ctl::标签_登录状态, "已登录");
        form.setEnabled(ctl::分组框10, false);
        form.setVisible(ctl::编辑框_过滤重复, true);
        form.setItems(ctl::组合框_微信导购, {{"导购A", 101}, {"导购B", 102}});
        form.setSelection(ctl::组合框_微信导购, 1);
        form.setText(ctl::编辑框_单条间隔, "60");
        form.setText(ctl::编辑框_文案, "第一行\r\n第二行");
        form.setChecked(ctl::单选框_精选推荐, true);
        form.setTimerPeriod(ctl::时钟_定时群发, 60000);
        form.setPicture(ctl::图片框1, png.toStdString());
    });
    worker.join();
    settle();

    EXPECT_EQ(widget<QPushButton>(ctl::按钮_开始发送)->text(), "停止发送");
    EXPECT_TRUE(widget(ctl::按钮_暂停发送)->isEnabled());
    EXPECT_EQ(widget<QLabel>(ctl::标签_在线人数)->text(), "在线人数：128");
    EXPECT_EQ(widget<QLabel>(ctl::标签_登录状态)->text(), "已登录");
    EXPECT_EQ(widget(ctl::标签_登录状态)->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_FALSE(widget(ctl::编辑框_佣金大于)->isEnabled());
    EXPECT_TRUE(
        widget(ctl::编辑框_过滤重复)->isVisibleTo(window->findChild<QWidget*>("sideColumn")));
    auto* combo = widget<QComboBox>(ctl::组合框_微信导购);
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->currentText(), "导购B");
    EXPECT_EQ(combo->currentData().toLongLong(), 102);
    EXPECT_EQ(widget<QLineEdit>(ctl::编辑框_单条间隔)->text(), "60");
    EXPECT_EQ(widget<QPlainTextEdit>(ctl::编辑框_文案)->toPlainText(), "第一行\n第二行");
    EXPECT_FALSE(widget<QRadioButton>(ctl::单选框_优惠券直播)->isChecked());
    EXPECT_TRUE(widget<QRadioButton>(ctl::单选框_精选推荐)->isChecked());
    auto* timer = window->findChild<QTimer*>("时钟_定时群发");
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 60000);
    EXPECT_FALSE(widget<QLabel>(ctl::图片框1)->pixmap().isNull());

    form.setTimerPeriod(ctl::时钟_定时群发, 0);
    form.setPicture(ctl::图片框1, "not a picture");
    form.setChecked(ctl::单选框_精选推荐, false);  // a radio group may end with none selected
    settle();
    EXPECT_FALSE(timer->isActive());
    EXPECT_TRUE(widget<QLabel>(ctl::图片框1)->pixmap().isNull());
    EXPECT_FALSE(widget<QRadioButton>(ctl::单选框_精选推荐)->isChecked());
}

TEST_F(WindowTest, MarketerEditsReachTheModelWithoutEchoes) {
    std::vector<form::ControlId> fired;
    for (auto id : {ctl::选择框_QQ群发送, ctl::单选框_CEnter键发送, ctl::组合框_通用导购})
        router.on(id, [&fired, id] { fired.push_back(id); });

    auto* interval = widget<QLineEdit>(ctl::编辑框_单条间隔);
    interval->setFocus();
    interval->end(false);
    QTest::keyClicks(interval, "12");
    settle();
    EXPECT_EQ(form.text(ctl::编辑框_单条间隔), "30012");
    EXPECT_EQ(interval->text(), "30012");
    EXPECT_EQ(interval->cursorPosition(), 5);  // the replayed changes left the caret alone

    auto* copy = widget<QPlainTextEdit>(ctl::编辑框_文案);
    QTest::keyClicks(copy, "a");
    QTest::keyClick(copy, Qt::Key_Return);
    QTest::keyClicks(copy, "b");
    settle();
    EXPECT_EQ(form.text(ctl::编辑框_文案), "a\r\nb");

    widget<QCheckBox>(ctl::选择框_QQ群发送)->click();
    widget<QRadioButton>(ctl::单选框_CEnter键发送)->click();
    form.setItems(ctl::组合框_通用导购, {{"导购A", 1}, {"导购B", 2}});
    settle();
    emit widget<QComboBox>(ctl::组合框_通用导购)->activated(1);
    settle();
    EXPECT_TRUE(form.checked(ctl::选择框_QQ群发送));
    EXPECT_TRUE(form.checked(ctl::单选框_CEnter键发送));
    EXPECT_FALSE(form.checked(ctl::单选框_Enter键发送));
    EXPECT_FALSE(widget<QRadioButton>(ctl::单选框_Enter键发送)->isChecked());
    EXPECT_EQ(form.selection(ctl::组合框_通用导购), 1);
    EXPECT_EQ(fired, (std::vector<form::ControlId>{ctl::选择框_QQ群发送, ctl::单选框_CEnter键发送,
                                                   ctl::组合框_通用导购}));
}

TEST_F(WindowTest, LogAppendsKeepTheMarketersSelection) {
    const auto log = ctl::编辑框_运行日志;
    form.appendText(log, "first line\r\n");
    settle();
    auto* view = widget<QPlainTextEdit>(log);
    QTextCursor cursor(view->document());
    cursor.setPosition(0);
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);

    std::thread a([&] {
        for (int i = 0; i < 500; ++i)
            form.appendText(log, "[00:00:00] >>>> a\r\n");
    });
    std::thread b([&] {
        for (int i = 0; i < 500; ++i)
            form.appendText(log, "[00:00:00] >>>> b\r\n");
    });
    a.join();
    b.join();
    settle();

    EXPECT_EQ(view->toPlainText(), toView(form.text(log)));
    EXPECT_EQ(view->textCursor().selectedText(), "first");
    EXPECT_EQ(form.text(log).size(), 12 + 1000 * 19u);  // the view never wrote it back
}

TEST_F(WindowTest, CtrlASelectsTheWholeText) {
    struct Case {
        form::ControlId box;
        bool onRelease;
    };
    for (const Case& c : {Case{ctl::编辑框_微信模板, true}, Case{ctl::编辑框_文案, false}}) {
        form.setText(c.box, "line one\r\nline two");
        settle();
        auto* box = widget<QPlainTextEdit>(c.box);
        box->moveCursor(QTextCursor::Start);
        QTest::keyPress(box, Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(box->textCursor().hasSelection(), !c.onRelease) << form::info(c.box).name;
        QTest::keyRelease(box, Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(box->textCursor().selectedText().size(), 17) << form::info(c.box).name;
        EXPECT_EQ(box->toPlainText(), "line one\nline two");  // the key typed nothing
    }
}

// The page "联盟数据" reminds what its import is for.
TEST_F(WindowTest, TheDailyDataPageShowsItsReminder) {
    form::showPage(form, 3);
    settle();
    auto* reminder = widget<QLabel>(ctl::标签_大数据提醒);
    ASSERT_NE(reminder, nullptr);
    EXPECT_TRUE(reminder->isVisible());
    EXPECT_EQ(reminder->text(), "提醒：此处导入的是阿里妈妈后台每天10点发布的一万条数据导入操作！");
}

TEST_F(WindowTest, LabelsReportClicksAndDoubleClicks) {
    int clicks = 0;
    std::vector<form::RowId> doubleClicks;
    router.on(ctl::标签24, [&] { ++clicks; });
    router.onDoubleClick(ctl::标签_微信推广通用pid,
                         [&](form::RowId row) { doubleClicks.push_back(row); });
    form::showPage(form, 1);
    settle();
    QTest::mouseClick(widget(ctl::标签24), Qt::LeftButton);
    form::showPage(form, 0);
    settle();
    QTest::mouseDClick(widget(ctl::标签_微信推广通用pid), Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(doubleClicks, std::vector<form::RowId>{form::kNoRow});
}

TEST_F(WindowTest, TheCloseRequestDecides) {
    int asked = 0;
    bool allow = false;
    router.onClose([&] {
        ++asked;
        return allow;
    });
    EXPECT_FALSE(window->close());
    QTest::mouseClick(widget(ctl::图形按钮7), Qt::LeftButton);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(asked, 2);
    allow = true;
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowTest, ScheduleWindowShowsHoursAndMinutesAndReportsItsButton) {
    int saves = 0;
    router.on(ctl::按钮_设置定时, [&] { ++saves; });
    form.setText(ctl::日期框_定时开始, "08:30:15");
    form.setChecked(ctl::选择框_定时尾巴, true);
    form.setText(ctl::编辑框_定时开始语, "早\r\n好");
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = window->findChild<QDialog*>(QStringLiteral("定时设置"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(dialog->isModal());
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("定时设置"));
        auto* start = widget<QTimeEdit>(ctl::日期框_定时开始);
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(start->displayFormat(), QStringLiteral("HH:mm"));
        EXPECT_EQ(start->text(), QStringLiteral("08:30"));
        EXPECT_TRUE(widget<QAbstractButton>(ctl::选择框_定时尾巴)->isChecked());
        EXPECT_EQ(widget<QPlainTextEdit>(ctl::编辑框_定时开始语)->toPlainText(),
                  QStringLiteral("早\n好"));
        widget<QTimeEdit>(ctl::日期框_定时结束)->setTime(QTime(23, 15));
        QTest::mouseClick(widget(ctl::按钮_设置定时), Qt::LeftButton);
        seen = true;
        dialog->accept();
    });
    window->dialogs().showWindow(form::WindowId::Schedule);  // modal: returns when closed

    EXPECT_TRUE(seen);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(form.text(ctl::日期框_定时结束), "23:15:00");
    EXPECT_EQ(form.text(ctl::日期框_定时开始), "08:30:15");  // the seconds are kept
}

TEST_F(WindowTest, SenderWindowClosesWhenItsButtonsWorkIsDone) {
    // "确定" closes the window only when the handler says so.
    int clicks = 0;
    router.on(ctl::按钮1, [&] {
        if (++clicks == 2)
            window->dialogs().closeWindow(form::WindowId::Sender);
    });
    QDialog* dialog = nullptr;
    QTimer::singleShot(0, [&] {
        dialog = window->findChild<QDialog*>(QStringLiteral("添加指定发单员"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isModal());
        QTest::keyClicks(widget(ctl::编辑框1), QStringLiteral("12345"));
        QTest::mouseClick(widget(ctl::按钮1), Qt::LeftButton);
        EXPECT_TRUE(dialog->isVisible());
        QTest::mouseClick(widget(ctl::按钮1), Qt::LeftButton);
    });
    window->dialogs().showWindow(form::WindowId::Sender);  // modal: returns when closed

    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(form.text(ctl::编辑框1), "12345");
}

}  // namespace
}  // namespace velmora::main_window
