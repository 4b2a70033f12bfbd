#include "velmora/form/events.h"

namespace velmora::form {

bool EventRouter::fire(ControlId id) const {
    const auto it = handlers_.find(id);
    if (it == handlers_.end() || !it->second)
        return false;
    it->second();
    return true;
}

bool EventRouter::doubleClick(ControlId list, RowId row) const {
    const auto it = doubleClicks_.find(list);
    if (it == doubleClicks_.end() || !it->second)
        return false;
    it->second(row);
    return true;
}

std::optional<PopupMenu> EventRouter::menu(ControlId list) const {
    const auto it = menus_.find(list);
    if (it == menus_.end() || !it->second)
        return std::nullopt;
    return it->second();
}

}  // namespace velmora::form
