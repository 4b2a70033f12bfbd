#pragma once

// What the marketer does on the window, routed to the subsystem that handles
// it. The window reports clicks, double-clicks, pop-up menu requests, ticks
// and timer ticks here; subsystems register their handlers at start-up. A
// control without a handler does nothing.

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmora/form/form_model.h"

namespace velmora::form {

struct MenuItem {
    std::string caption;  // "-" is a separator
    std::function<void()> action;
};

struct PopupMenu {
    std::string caption;
    std::vector<MenuItem> items;
};

// Registration happens on the window's thread before events flow, so the
// router takes no lock.
class EventRouter {
  public:
    using Handler = std::function<void()>;

    // Buttons, picture buttons, labels and links clicked; check boxes and
    // radio buttons changed by the marketer (the model already holds the new
    // state); single-line edit boxes edited by the marketer (likewise);
    // timers firing; the page tab of a tab control clicked.
    void on(ControlId id, Handler handler) { handlers_[id] = std::move(handler); }
    bool fire(ControlId id) const;
    bool handles(ControlId id) const { return handlers_.contains(id); }

    // A row of a list view double-clicked. A label double-clicked arrives
    // here too, with kNoRow.
    void onDoubleClick(ControlId list, std::function<void(RowId)> handler) {
        doubleClicks_[list] = std::move(handler);
    }
    bool doubleClick(ControlId list, RowId row) const;

    // The pop-up menu of a list view, built when it is right-clicked.
    void onMenu(ControlId list, std::function<PopupMenu()> build) {
        menus_[list] = std::move(build);
    }
    std::optional<PopupMenu> menu(ControlId list) const;

    // The close request of the main window; the handler decides whether the
    // window closes.
    void onClose(std::function<bool()> handler) { close_ = std::move(handler); }
    bool closeRequested() const { return close_ ? close_() : true; }

  private:
    std::unordered_map<ControlId, Handler> handlers_;
    std::unordered_map<ControlId, std::function<void(RowId)>> doubleClicks_;
    std::unordered_map<ControlId, std::function<PopupMenu()>> menus_;
    std::function<bool()> close_;
};

}  // namespace velmora::form
