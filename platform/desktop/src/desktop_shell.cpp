#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include "velmora/platform/desktop_backends.h"
#include "velmora/platform/gui_thread.h"
#include "velmora/platform/processor_pin.h"

namespace velmora::platform {

bool DesktopShell::open(const std::string& target) {
    const QString text = QString::fromStdString(target);
    const QUrl url = QFileInfo::exists(text) ? QUrl::fromLocalFile(text) : QUrl(text);
    if (!url.isValid() || url.isEmpty())
        return false;
    // The opener and the marketer's browser it may start get every processor.
    return onGuiThread([&] {
        const StartProcessorsForChild widened;
        return QDesktopServices::openUrl(url);
    });
}

bool DesktopShell::start(const std::string& program, const std::vector<std::string>& args) {
    QStringList list;
    list.reserve(static_cast<qsizetype>(args.size()));
    for (const std::string& a : args)
        list.push_back(QString::fromStdString(a));
    const StartProcessorsForChild widened;
    return QProcess::startDetached(QString::fromStdString(program), list);
}

}  // namespace velmora::platform
