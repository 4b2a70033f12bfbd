#pragma once

// The outside services the program drives. The real set is made in exactly
// one place, makeDesktopServices (library velmora_platform_desktop); tests
// build the simulated set.

#include <filesystem>
#include <memory>

#include "velmora/platform/browser.h"
#include "velmora/platform/clipboard.h"
#include "velmora/platform/desktop.h"
#include "velmora/platform/hotkeys.h"
#include "velmora/platform/processes.h"
#include "velmora/platform/shell.h"
#include "velmora/platform/spreadsheet.h"

namespace velmora::platform {

struct Services {
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<HotKeys> hotKeys;
    std::unique_ptr<Shell> shell;
    // Declared after the clipboard: the simulated desktop reads it at pastes.
    std::unique_ptr<Desktop> desktop;
    // The login window's browser.
    std::unique_ptr<Browser> browser;
    std::unique_ptr<Processes> processes;
    // The daily goods spreadsheet's reader (Excel on the original platform).
    std::unique_ptr<SpreadsheetReader> spreadsheets;
};

// Simulated services for tests and headless runs.
Services makeSimulatedServices();

// The real desktop services; needs a running QApplication. The login
// window's browser keeps its profile in browserStorage (nothing on disk when
// empty).
Services makeDesktopServices(const std::filesystem::path& browserStorage = {});

}  // namespace velmora::platform
