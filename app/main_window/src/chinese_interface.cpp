#include "velmora/main_window/chinese_interface.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdlib>
#include <string>
#include <string_view>

namespace velmora::main_window {

void prepareChineseInterface() {
    QLocale::setDefault(
        QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China));
    // The engine reads its flags once, when the first browser starts; a
    // language given by the user's own flags stays theirs.
    constexpr const char* kFlags = "QTWEBENGINE_CHROMIUM_FLAGS";
    std::string flags;
    if (const char* set = std::getenv(kFlags))
        flags = set;
    if (flags.find("--lang=") == std::string::npos) {
        flags += flags.empty() ? "--lang=zh-CN" : " --lang=zh-CN";
        ::setenv(kFlags, flags.c_str(), 1);
    }
}

bool installChineseTranslations(QObject* owner) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    bool base = false;
    // qtbase: the standard buttons and dialogs; qtwebengine: the browser's
    // menus. The second is welcome but not needed.
    for (const char* module : {"qtbase", "qtwebengine"}) {
        auto* translator = new QTranslator(owner);
        const QString name = QString::fromLatin1(module) + QStringLiteral("_zh_CN");
        if (translator->load(name, folder) && QCoreApplication::installTranslator(translator)) {
            base = base || std::string_view(module) == "qtbase";
        } else {
            delete translator;
        }
    }
    return base;
}

}  // namespace velmora::main_window
