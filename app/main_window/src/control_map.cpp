#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <string>

#include "velmora/common/files.h"
#include "velmora/main_window/main_window.h"

namespace velmora::main_window {
namespace {

// Tabs and line ends would break the line format.
QString oneField(QString text) {
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

QString placeFields(const QPoint& at, const QSize& size) {
    return QString::number(at.x()) + QLatin1Char('\t') + QString::number(at.y()) +
           QLatin1Char('\t') + QString::number(size.width()) + QLatin1Char('\t') +
           QString::number(size.height());
}

// A script cannot see a check mark or a list's rows on the screen; the lines
// of a list's rows carry them.
QString rowLines(const QString& window, const QString& name, const QAbstractItemView& view) {
    const QAbstractItemModel* model = view.model();
    QString out;
    const int rows = std::min(model->rowCount(), kMapRowsPerList);
    for (int r = 0; r < rows; ++r) {
        const QModelIndex first = model->index(r, 0);
        const QRect place = view.visualRect(first);
        const QVariant mark = first.data(Qt::CheckStateRole);
        QString state;
        if (mark.isValid())
            state = mark.toInt() == Qt::Checked ? QStringLiteral("checked")
                                                : QStringLiteral("unchecked");
        out += window + QLatin1Char('\t') + name + QLatin1Char('[') + QString::number(r) +
               QLatin1Char(']') + QLatin1Char('\t') +
               placeFields(view.viewport()->mapToGlobal(place.topLeft()), place.size()) +
               QLatin1Char('\t') + QLatin1Char('\t') + state;
        for (int c = 0; c < model->columnCount(); ++c)
            out += QLatin1Char('\t') + oneField(model->index(r, c).data().toString());
        out += QLatin1Char('\n');
    }
    return out;
}

QString currentMap() {
    QString out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        const QString window =
            oneField(top->objectName().isEmpty() ? top->windowTitle() : top->objectName());
        QList<QWidget*> widgets = top->findChildren<QWidget*>();
        widgets.prepend(top);
        for (QWidget* w : widgets) {
            if (!w->isVisible())
                continue;
            const auto* button = qobject_cast<QAbstractButton*>(w);
            // The buttons of message boxes have no names: their captions stand in.
            QString name = w == top ? window : w->objectName();
            if (name.isEmpty() && button && !button->text().isEmpty())
                name = QStringLiteral("button:") + button->text();
            if (name.isEmpty())
                continue;
            name = oneField(name);
            out += window + QLatin1Char('\t') + name + QLatin1Char('\t') +
                   placeFields(w->mapToGlobal(QPoint(0, 0)), w->size()) + QLatin1Char('\t') +
                   (button ? oneField(button->text()) : QString());
            const auto* list = qobject_cast<QAbstractItemView*>(w);
            if (button && button->isCheckable()) {
                out += button->isChecked() ? QStringLiteral("\tchecked")
                                           : QStringLiteral("\tunchecked");
            } else if (list && list->model()) {
                out += QLatin1Char('\t') + QString::number(list->model()->rowCount());
            }
            out += QLatin1Char('\n');
            if (list && list->model())
                out += rowLines(window, name, *list);
        }
    }
    return out;
}

}  // namespace

QObject* startControlMap(const QString& file) {
    const std::string path = file.toStdString();
    auto* timer = new QTimer(qApp);
    auto last = std::make_shared<QString>();
    // A poll rather than event filters: a few hundred widgets every quarter
    // second cost nothing, and every kind of change (pages, captions, new
    // windows, the window manager moving a window) shows up the same way.
    QObject::connect(timer, &QTimer::timeout, timer, [path, last] {
        QString map = currentMap();
        if (map == *last)
            return;
        if (writeFileAtomic(path, map.toStdString()))
            *last = std::move(map);
    });
    timer->start(250);
    return timer;
}

}  // namespace velmora::main_window
