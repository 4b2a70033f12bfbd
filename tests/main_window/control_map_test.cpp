// The control map: what a script driving the window from outside reads.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "serve_until.h"
#include "velmora/main_window/main_window.h"

namespace velmora::main_window {
namespace {

QString fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool serveUntil(const std::function<bool()>& condition) {
    return ::velmora::testing_support::serveUntil(condition, std::chrono::seconds(5));
}

QString line(const QString& window, const QString& name, const QWidget& w, const QString& text) {
    const QPoint at = w.mapToGlobal(QPoint(0, 0));
    return window + '\t' + name + '\t' + QString::number(at.x()) + '\t' + QString::number(at.y()) +
           '\t' + QString::number(w.width()) + '\t' + QString::number(w.height()) + '\t' + text +
           '\n';
}

TEST(ControlMap, ListsTheVisibleControlsWithPlaceAndCaptionAndFollowsChanges) {
    QTemporaryDir dir;
    const QString path = dir.filePath("map");
    QWidget top;
    top.setObjectName("mainWindow");
    top.resize(300, 200);
    auto* start = new QPushButton("开始发送", &top);
    start->setObjectName("按钮_开始发送");
    start->setGeometry(10, 20, 80, 30);
    auto* label = new QLabel("已登录", &top);
    label->setObjectName("标签_状态");
    label->setGeometry(10, 60, 80, 20);
    auto* hidden = new QPushButton("隐藏", &top);
    hidden->setObjectName("按钮_隐藏");
    hidden->hide();
    auto* unnamed = new QPushButton("否\t", &top);  // a message box's button
    unnamed->setGeometry(100, 100, 60, 24);
    top.show();
    const std::unique_ptr<QObject> map(startControlMap(path));

    ASSERT_TRUE(serveUntil([&] { return fileText(path).contains("按钮_开始发送"); }));
    const QString text = fileText(path);
    EXPECT_TRUE(text.startsWith(line("mainWindow", "mainWindow", top, ""))) << text.toStdString();
    EXPECT_TRUE(text.contains(line("mainWindow", "按钮_开始发送", *start, "开始发送")));
    // A label's text is not the map's business; its place is.
    EXPECT_TRUE(text.contains(line("mainWindow", "标签_状态", *label, "")));
    EXPECT_TRUE(text.contains(line("mainWindow", "button:否 ", *unnamed, "否 ")));
    EXPECT_FALSE(text.contains("按钮_隐藏"));

    start->setText("停止发送");
    EXPECT_TRUE(serveUntil([&] {
        return fileText(path).contains(line("mainWindow", "按钮_开始发送", *start, "停止发送"));
    }));
}

// What the screen does not tell a script: check marks and the rows of a list.
TEST(ControlMap, GivesCheckMarksAndTheRowsOfAListWithTheirCells) {
    QTemporaryDir dir;
    const QString path = dir.filePath("map");
    QWidget top;
    top.setObjectName("mainWindow");
    top.resize(400, 300);
    auto* follow = new QCheckBox("自动跟发", &top);
    follow->setObjectName("选择框_自动跟发");
    follow->setGeometry(10, 10, 120, 20);
    QStandardItemModel model(2, 3);
    for (int r = 0; r < 2; ++r) {
        auto* first = new QStandardItem(QString::number(r + 1));
        first->setCheckable(true);
        model.setItem(r, 0, first);
        model.setItem(r, 1, new QStandardItem(r == 0 ? "发单一群" : "领券\t下单\r\n链接"));
        model.setItem(r, 2, new QStandardItem(r == 0 ? "123" : ""));
    }
    model.item(0, 0)->setCheckState(Qt::Checked);
    auto* table = new QTableView(&top);
    table->setObjectName("超级列表框_群对接");
    table->setGeometry(10, 40, 380, 200);
    table->setModel(&model);
    top.show();
    const std::unique_ptr<QObject> map(startControlMap(path));

    ASSERT_TRUE(serveUntil([&] { return fileText(path).contains("超级列表框_群对接[1]"); }));
    QString text = fileText(path);
    EXPECT_TRUE(text.contains(
        line("mainWindow", "选择框_自动跟发", *follow, "自动跟发").replace("\n", "\tunchecked\n")));
    EXPECT_TRUE(
        text.contains(line("mainWindow", "超级列表框_群对接", *table, "").replace("\n", "\t2\n")));
    const QRect second = table->visualRect(model.index(1, 0));
    const QPoint at = table->viewport()->mapToGlobal(second.topLeft());
    EXPECT_TRUE(text.contains("mainWindow\t超级列表框_群对接[0]\t"));
    EXPECT_TRUE(text.contains("\t\tchecked\t1\t发单一群\t123\n"));
    EXPECT_TRUE(
        text.contains("mainWindow\t超级列表框_群对接[1]\t" + QString::number(at.x()) + '\t' +
                      QString::number(at.y()) + '\t' + QString::number(second.width()) + '\t' +
                      QString::number(second.height()) + "\t\tunchecked\t2\t领券 下单  链接\t\n"))
        << text.toStdString();

    follow->setChecked(true);
    model.removeRow(0);
    EXPECT_TRUE(serveUntil([&] {
        const QString now = fileText(path);
        return now.contains("自动跟发\tchecked\n") && !now.contains("超级列表框_群对接[1]");
    }));
}

}  // namespace
}  // namespace velmora::main_window
