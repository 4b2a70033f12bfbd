// The control map: what a script driving the window from outside reads.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "velmora/main_window/main_window.h"

#include "serve_until.h"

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

}  // namespace
}  // namespace velmora::main_window
