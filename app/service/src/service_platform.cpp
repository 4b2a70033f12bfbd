#include "service_platform.h"

#include "velmora/platform/helper_browser.h"

namespace velmora::service {

// The login browser runs offscreen in velmora-login-helper, a process that
// lives only while a login needs it, so the service itself never holds the
// browser engine. Its storage is the home's browser folder, which the
// desktop program on the same home uses too.
std::unique_ptr<platform::Browser> makeServiceBrowser(const ProgramHome& home) {
    return platform::makeHelperProcessBrowser(home.root() / "browser");
}

platform::Services makeServiceServices(const ProgramHome& home) {
    platform::Services s;
    auto clipboard = std::make_unique<platform::SimulatedClipboard>();
    // A desktop with no windows: every window request finds nothing.
    s.desktop = std::make_unique<platform::SimulatedDesktop>(clipboard.get());
    s.clipboard = std::move(clipboard);
    s.hotKeys = std::make_unique<platform::SimulatedHotKeys>();
    s.shell = std::make_unique<platform::SimulatedShell>();
    s.browser = makeServiceBrowser(home);
    s.processes = std::make_unique<platform::SimulatedProcesses>();
    s.spreadsheets = std::make_unique<platform::WorkbookFileReader>();
    return s;
}

}  // namespace velmora::service
