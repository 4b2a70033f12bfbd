#pragma once

// The desktop program: the assistant's core (velmora/core/core.h) bound to
// the main window, its message boxes, the cloud picks windows and the
// desktop's platform services.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velmora/core/core.h"
#include "velmora/form/dialogs.h"
#include "velmora/form/events.h"
#include "velmora/form/form_model.h"
#include "velmora/main_window/main_window.h"
#include "velmora/platform/platform.h"
#include "velmora/settings/program_home.h"

namespace velmora {

class Clock;

struct ApplicationOptions {
    // --home DIR; otherwise the executable's folder when writable, else the
    // user's data folder.
    std::optional<std::filesystem::path> home;
    // The outside services; the desktop's when not given.
    std::function<platform::Services()> makeServices;
    // Message boxes; the window's own when null. Must outlive the application.
    form::Dialogs* dialogs = nullptr;
    // The clock of the log and of every wait; the system's when null.
    Clock* clock = nullptr;
};

// Needs a QApplication. Creating it runs the window-creation steps; show()
// puts the window on the screen.
class Application {
  public:
    explicit Application(ApplicationOptions options = {});
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    void show();

    main_window::MainWindow& window();
    form::FormModel& form();
    form::EventRouter& router();
    const ProgramHome& home() const;
    const std::string& publicIp() const;
    // The marketer accepted an update at start-up: the updater runs, and the
    // program must end without showing its window.
    bool endedForUpdate() const;
    Core& core();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
