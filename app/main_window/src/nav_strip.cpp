#include "nav_strip.h"

#include <QAbstractButton>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace velmora::main_window {

NavStrip::NavStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("navStrip"));
}

void NavStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(0, 0, 0, height());
    background.setColorAt(0, QColor(0x1f, 0x5f, 0x9e));
    background.setColorAt(1, QColor(0x17, 0x4a, 0x7c));
    p.fillRect(rect(), background);

    QFont brand = font();
    brand.setPixelSize(18);
    brand.setBold(true);
    p.setFont(brand);
    p.setPen(Qt::white);
    p.drawText(QRect(16, 0, 140, height()), Qt::AlignVCenter | Qt::AlignLeft,
               window()->windowTitle());

    // The page on show: its button is hidden, the strip shows it as a tab
    // joined to the page below.
    for (QAbstractButton* button : findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly)) {
        if (button->isVisibleTo(this) || button->text().isEmpty())
            continue;
        const QRect r = button->geometry().adjusted(0, 6, 0, 0);
        QPainterPath tab;
        tab.addRoundedRect(QRectF(r).adjusted(0, 0, 0, 8), 6, 6);
        p.fillPath(tab, QColor(0xf4, 0xf7, 0xfb));
        QFont selected = font();
        selected.setPixelSize(14);
        selected.setBold(true);
        p.setFont(selected);
        p.setPen(QColor(0x17, 0x4a, 0x7c));
        p.drawText(r, Qt::AlignCenter, button->text());
    }
}

}  // namespace velmora::main_window
