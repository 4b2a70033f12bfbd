#include "velmora/main_window/qt_dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QMessageBox>
#include <QSpacerItem>
#include <optional>

#include "text.h"
#include "velmora/platform/gui_thread.h"

namespace velmora::main_window {
namespace {

using form::Answer;
using form::Buttons;
using form::Icon;

// Qt's file list writes its dates in the system's locale, which on a desktop
// in English is English; the marketer reads the program's Chinese one.
class LocalDates final : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;
    static constexpr int kDateColumn = 3;

    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DisplayRole && index.column() == kDateColumn) {
            if (const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel())) {
                const QDateTime when = files->lastModified(mapToSource(index));
                if (when.isValid())
                    return QLocale().toString(when, QLocale::ShortFormat);
            }
        }
        return QIdentityProxyModel::data(index, role);
    }
};

QMessageBox::StandardButtons standardButtons(Buttons buttons) {
    switch (buttons) {
        case Buttons::Ok:
            return QMessageBox::Ok;
        case Buttons::OkCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case Buttons::YesNo:
            return QMessageBox::Yes | QMessageBox::No;
        case Buttons::YesNoCancel:
            return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

QMessageBox::Icon messageIcon(Icon icon) {
    switch (icon) {
        case Icon::None:
            return QMessageBox::NoIcon;
        case Icon::Information:
            return QMessageBox::Information;
        case Icon::Question:
            return QMessageBox::Question;
        case Icon::Warning:
            return QMessageBox::Warning;
        case Icon::Error:
            return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

// A box closed without a button gives the most cautious answer it offers.
Answer answerOf(int button, Buttons buttons) {
    switch (button) {
        case QMessageBox::Ok:
            return Answer::Ok;
        case QMessageBox::Yes:
            return Answer::Yes;
        case QMessageBox::No:
            return Answer::No;
        case QMessageBox::Cancel:
            return Answer::Cancel;
        default:
            break;
    }
    switch (buttons) {
        case Buttons::Ok:
            return Answer::Ok;
        case Buttons::YesNo:
            return Answer::No;
        default:
            return Answer::Cancel;
    }
}

// The window manager draws the title bold beside an icon and three buttons,
// and elides it when the box is narrower; Qt sizes a box by its text and
// buttons only. Room for the title goes into the box's layout, which is
// what Qt measures.
constexpr int kTitleBarAllowance = 160;

void makeRoomForTitle(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr)
        return;
    QFont font = box.font();
    font.setBold(true);
    const int width = QFontMetrics(font).horizontalAdvance(box.windowTitle()) + kTitleBarAllowance;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace

Answer QtDialogs::ask(const form::MessageBoxRequest& request) {
    // Without a box on the screen the answer is the cautious one.
    const auto answer = platform::onGuiThread([&] {
        // Owned by the window in front, so that a box asked for from a small
        // window shows above it.
        QWidget* owner = QApplication::activeModalWidget();
        if (owner == nullptr)
            owner = parent_.data();
        QMessageBox box(messageIcon(request.icon), toView(request.caption), toView(request.text),
                        standardButtons(request.buttons), owner);
        box.setTextFormat(Qt::PlainText);
        makeRoomForTitle(box);
        return std::optional<Answer>(answerOf(box.exec(), request.buttons));
    });
    return answer ? *answer : answerOf(QMessageBox::NoButton, request.buttons);
}

std::string QtDialogs::chooseOpenFile(std::string_view filter) {
    // Qt reads the patterns from ASCII brackets at the end; the filter keeps
    // its own caption on the screen and gets them added behind, hidden.
    const QString caption = toView(filter);
    QString patterns = caption;
    if (const qsizetype open = caption.indexOf(QChar(0xFF08)); open >= 0) {
        const qsizetype close = caption.indexOf(QChar(0xFF09), open);
        patterns = caption.mid(open + 1, close < 0 ? -1 : close - open - 1);
    }
    QFileDialog dialog(QApplication::activeModalWidget() != nullptr
                           ? QApplication::activeModalWidget()
                           : parent_.data());
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Qt's own dialog, whose texts the program's translations reach.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setProxyModel(new LocalDates(&dialog));
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setNameFilter(caption + QStringLiteral(" (") + patterns + QStringLiteral(")"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return toModel(dialog.selectedFiles().front());
}

void QtDialogs::showWindow(form::WindowId window) {
    if (opener_)
        opener_(window);
}

void QtDialogs::closeWindow(form::WindowId window) {
    if (closer_)
        closer_(window);
}

}  // namespace velmora::main_window
