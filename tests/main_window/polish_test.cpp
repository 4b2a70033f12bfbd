// What a new user first notices: Chinese standard buttons, whole titles on
// message boxes, arrows on the time pickers, a hint beside its link.

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTreeView>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimeEdit>
#include <QTimer>
#include <algorithm>
#include <utility>
#include <vector>

#include "velmora/main_window/chinese_interface.h"
#include "velmora/main_window/qt_dialogs.h"
#include "window_fixture.h"

namespace velmora::main_window {
namespace {

TEST(ChineseInterfaceTest, StandardButtonsSpeakChinese) {
    QObject owner;  // the translations go when it does
    ASSERT_TRUE(installChineseTranslations(&owner));
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok |
                           QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QStringLiteral("是(&Y)"));
    EXPECT_EQ(box.button(QMessageBox::No)->text(), QStringLiteral("否(&N)"));
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
}

TEST(ChineseInterfaceTest, TheBrowserIsToldChinese) {
    const QByteArray before = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const QLocale locale;
    for (const QByteArray& flags :
         {QByteArray(), QByteArray("--no-sandbox"), QByteArray("--lang=de --no-sandbox")}) {
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
        prepareChineseInterface();
        const QByteArray now = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        EXPECT_TRUE(now.startsWith(flags)) << now.constData();
        EXPECT_EQ(now.count("--lang="), 1) << now.constData();  // one given stays the user's
        if (!flags.contains("--lang=")) {
            EXPECT_TRUE(now.endsWith("--lang=zh-CN")) << now.constData();
        }
    }
    EXPECT_EQ(QLocale().name(), QStringLiteral("zh_CN"));
    QLocale::setDefault(locale);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", before);
}

TEST_F(WindowTest, MessageBoxIsWideEnoughForItsTitle) {
    int width = 0;
    int needed = 0;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        QFont bold = box->font();
        bold.setBold(true);
        // The title bold, beside the window manager's icon and three buttons.
        needed = QFontMetrics(bold).horizontalAdvance(box->windowTitle()) + 120;
        width = box->width();
        box->done(QMessageBox::Ok);
    });
    window->dialogs().ask({"好", "Velmora助手", form::Buttons::Ok, form::Icon::None});
    EXPECT_GT(needed, 120);
    EXPECT_GE(width, needed);
}

// The darkest pixel's lightness in a part of a picture.
int darkest(const QImage& image, const QRect& part) {
    int lowest = 255;
    for (int y = part.top(); y <= part.bottom(); ++y) {
        for (int x = part.left(); x <= part.right(); ++x)
            lowest = std::min(lowest, QColor(image.pixel(x, y)).lightness());
    }
    return lowest;
}

TEST_F(WindowTest, ScheduleTimePickersShowTheirArrows) {
    std::vector<QImage> pictures;
    QTimer::singleShot(0, [&] {
        for (auto id : {ctl::日期框_定时开始, ctl::日期框_定时结束})
            pictures.push_back(widget<QTimeEdit>(id)->grab().toImage());
        window->findChild<QDialog*>(QStringLiteral("定时设置"))->accept();
    });
    window->dialogs().showWindow(form::WindowId::Schedule);

    ASSERT_EQ(pictures.size(), 2u);
    for (const QImage& picture : pictures) {
        // The buttons sit at the right end; each shows a dark arrow.
        const int w = picture.width();
        const int h = picture.height();
        const QRect up(w - 16, 2, 13, h / 2 - 3);
        const QRect down(w - 16, h / 2 + 1, 13, h / 2 - 3);
        EXPECT_LT(darkest(picture, up), 128);
        EXPECT_LT(darkest(picture, down), 128);
    }
}

TEST_F(WindowTest, PositionHintAndItsLinkShareALine) {
    QRect hint;
    QRect link;
    QTimer::singleShot(0, [&] {
        auto* dialog = window->findChild<QDialog*>(QStringLiteral("创建推广位"));
        ASSERT_NE(dialog, nullptr);
        for (auto [id, into] : {std::pair{ctl::标签_后台删除说明, &hint},
                                std::pair{ctl::超级链接框1_创建推广位, &link}}) {
            QWidget* label = widget(id);
            *into = QRect(label->mapTo(dialog, QPoint(0, 0)), label->size());
            EXPECT_GE(label->width(), label->sizeHint().width());  // nothing cut off
        }
        dialog->accept();
    });
    window->dialogs().showWindow(form::WindowId::Position);

    ASSERT_TRUE(hint.isValid() && link.isValid());
    EXPECT_EQ(hint.center().y(), link.center().y());
    EXPECT_LT(hint.right(), link.left());
}

// The file list of the open dialog: Qt's column captions translated, and
// its dates written as the program's Chinese locale writes them, not the
// system's.
TEST_F(WindowTest, TheFileDialogShowsChineseCaptionsAndDates) {
    QObject owner;
    ASSERT_TRUE(installChineseTranslations(&owner));
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("a.xls"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    QStringList captions;
    QString date;
    int tries = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        if (++tries == 1)
            dialog->setDirectory(folder.path());
        const auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        const QAbstractItemModel* model = view != nullptr ? view->model() : nullptr;
        for (int r = 0; model != nullptr && r < model->rowCount(view->rootIndex()); ++r) {
            if (model->index(r, 0, view->rootIndex()).data().toString() == QStringLiteral("a.xls"))
                date = model->index(r, 3, view->rootIndex()).data().toString();
        }
        if (date.isEmpty() && tries < 250)
            return;
        for (int c = 0; model != nullptr && c < 4; ++c)
            captions << model->headerData(c, Qt::Horizontal).toString();
        dialog->reject();
    });
    poll.start(20);
    window->dialogs().chooseOpenFile("表格文件（*.xls）");
    poll.stop();

    EXPECT_EQ(date, QLocale().toString(QFileInfo(file).lastModified(), QLocale::ShortFormat));
    ASSERT_EQ(captions.size(), 4);
    for (const QString& english : {QStringLiteral("Name"), QStringLiteral("Size"),
                                   QStringLiteral("Type"), QStringLiteral("Date Modified")})
        EXPECT_FALSE(captions.contains(english)) << captions.join(QLatin1Char('|')).toStdString();
    QLocale::setDefault(before);
}

}  // namespace
}  // namespace velmora::main_window
