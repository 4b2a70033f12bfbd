#include "velmora/platform/desktop_backends.h"

namespace velmora::platform {

Services makeDesktopServices(const std::filesystem::path& browserStorage) {
    Services s;
    s.clipboard = std::make_unique<QtClipboard>();
    s.hotKeys = std::make_unique<X11HotKeys>();
    s.shell = std::make_unique<DesktopShell>();
    s.desktop = std::make_unique<X11Desktop>();
    s.browser = std::make_unique<WebEngineBrowser>(browserStorage);
    s.processes = std::make_unique<ProcFsProcesses>();
    s.spreadsheets = std::make_unique<WorkbookFileReader>();
    return s;
}

}  // namespace velmora::platform
