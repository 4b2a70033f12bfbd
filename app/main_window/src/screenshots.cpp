#include <QCoreApplication>
#include <QDir>
#include <QPixmap>

#include "velmora/form/pages.h"
#include "velmora/main_window/main_window.h"

namespace velmora::main_window {

bool saveScreenshots(MainWindow& window, const QString& dir) {
    if (!QDir().mkpath(dir))
        return false;
    if (!window.isVisible())
        window.show();
    const int shown = window.model().page(ctl::选择夹1);
    bool saved = true;
    for (int page = 0; page < form::kPageCount; ++page) {
        form::showPage(window.model(), page);
        window.applyPendingChanges();
        QCoreApplication::processEvents();
        const QString file = QDir(dir).filePath(QStringLiteral("page-%1.png").arg(page));
        saved = window.grab().save(file, "PNG") && saved;
    }
    form::showPage(window.model(), shown);
    window.applyPendingChanges();
    return saved;
}

}  // namespace velmora::main_window
