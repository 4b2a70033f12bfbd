#include "velmora/platform/desktop_backends.h"

namespace velmora::platform {

Services makeDesktopServices() {
    Services s;
    s.clipboard = std::make_unique<QtClipboard>();
    s.hotKeys = std::make_unique<X11HotKeys>();
    s.shell = std::make_unique<DesktopShell>();
    s.desktop = std::make_unique<X11Desktop>();
    return s;
}

}  // namespace velmora::platform
