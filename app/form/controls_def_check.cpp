// Compile-only check of the control table: the first inclusion turns every id into a variable,
// so a duplicate id is a redefinition error; the later ones build typed tables of the controls
// and the columns and check the entries that the form binding relies on. Not part of the build:
//   g++ -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic app/form/controls_def_check.cpp
#include <string_view>

namespace velmora::form_check {

namespace ids {
#define VELMORA_CONTROL(id, kind, window, page, caption, defaultValue, group, flags) \
    inline constexpr int id = __COUNTER__;
#define VELMORA_COLUMN(listId, index, header, width)
#define VELMORA_COMBO_ITEM(comboId, text, value)
#include "controls.def"
#undef VELMORA_CONTROL
#undef VELMORA_COLUMN
#undef VELMORA_COMBO_ITEM
}  // namespace ids

enum class Kind {
    Edit,
    Check,
    Radio,
    Label,
    Button,
    PictureButton,
    Combo,
    List,
    Timer,
    Tab,
    Picture,
    Browser,
    GroupBox,
    Date,
    Progress
};
enum class Window { Main, Schedule, Position, Sender, Login, CloudPicks };

struct Control {
    std::string_view id;
    Kind kind;
    Window window;
    int page;
    std::string_view group;
    std::string_view flags;
};

struct Column {
    int listOrdinal;  // names the list's id, so a column of an undeclared list does not compile
    std::string_view list;
    int index;
    int width;
};

inline constexpr Control kControls[] = {
#define VELMORA_CONTROL(id, kind, window, page, caption, defaultValue, group, flags) \
    {#id, Kind::kind, Window::window, page, group, flags},
#define VELMORA_COLUMN(listId, index, header, width)
#define VELMORA_COMBO_ITEM(comboId, text, value)
#include "controls.def"
#undef VELMORA_CONTROL
#undef VELMORA_COLUMN
#undef VELMORA_COMBO_ITEM
};

inline constexpr Column kColumns[] = {
#define VELMORA_CONTROL(id, kind, window, page, caption, defaultValue, group, flags)
#define VELMORA_COLUMN(listId, index, header, width) {ids::listId, #listId, index, width},
#define VELMORA_COMBO_ITEM(comboId, text, value)
#include "controls.def"
#undef VELMORA_CONTROL
#undef VELMORA_COLUMN
#undef VELMORA_COMBO_ITEM
};

constexpr const Control* find(std::string_view id) {
    for (const Control& c : kControls) {
        if (c.id == id)
            return &c;
    }
    return nullptr;
}

constexpr bool flagsKnown(std::string_view flags) {
    constexpr std::string_view known[] = {"hidden",   "multiline",  "password",
                                          "readonly", "checkboxes", "disabled"};
    while (!flags.empty()) {
        const auto bar = flags.find('|');
        const std::string_view one = flags.substr(0, bar);
        bool ok = false;
        for (std::string_view k : known)
            ok = ok || k == one;
        if (!ok)
            return false;
        flags = bar == std::string_view::npos ? std::string_view{} : flags.substr(bar + 1);
    }
    return true;
}

constexpr bool controlsValid() {
    for (const Control& c : kControls) {
        if (c.page < -1 || c.page > 5)
            return false;
        if (c.window != Window::Main && c.page != -1)
            return false;
        if (c.kind == Kind::Radio && c.group.empty())
            return false;
        if (!flagsKnown(c.flags))
            return false;
        if (c.flags.find("checkboxes") != std::string_view::npos && c.kind != Kind::List) {
            return false;
        }
    }
    return true;
}

// Every list view has columns numbered 0, 1, 2, ... in order, and only list views have columns.
constexpr bool columnsValid() {
    for (const Control& c : kControls) {
        if (c.kind != Kind::List)
            continue;
        int next = 0;
        for (const Column& col : kColumns) {
            if (col.list != c.id)
                continue;
            if (col.index != next++ || col.width < 0)
                return false;
        }
        if (next == 0)
            return false;
    }
    for (const Column& col : kColumns) {
        const Control* owner = find(col.list);
        if (owner == nullptr || owner->kind != Kind::List)
            return false;
    }
    return true;
}

static_assert(controlsValid());
static_assert(columnsValid());

}  // namespace velmora::form_check
