#pragma once

// The marketer reads Chinese: Qt's own texts (the standard buttons of message
// boxes, the file dialog) and the login browser's own pages (its error pages,
// its menus) are put into Chinese, whatever the desktop's language.

#include <QObject>

namespace velmora::main_window {

// Before the QApplication exists: makes Chinese the default locale, which
// the browser engine takes for the language of its own pages, and names it
// to the engine as its start-up flag too.
void prepareChineseInterface();

// After the QApplication exists: installs Qt's Chinese translations from
// Qt's translations folder, owned by `owner` (deleting it takes them out
// again). False when Qt's basic translation (qtbase) could not be loaded.
bool installChineseTranslations(QObject* owner);

}  // namespace velmora::main_window
