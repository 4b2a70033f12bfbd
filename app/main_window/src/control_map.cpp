#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <QWidget>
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
            const QPoint at = w->mapToGlobal(QPoint(0, 0));
            out += window + QLatin1Char('\t') + oneField(name) + QLatin1Char('\t') +
                   QString::number(at.x()) + QLatin1Char('\t') + QString::number(at.y()) +
                   QLatin1Char('\t') + QString::number(w->width()) + QLatin1Char('\t') +
                   QString::number(w->height()) + QLatin1Char('\t') +
                   (button ? oneField(button->text()) : QString()) + QLatin1Char('\n');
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
