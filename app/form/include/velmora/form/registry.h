#pragma once

// Every control of the main window and its small windows, declared once in
// controls.def. Code names a control by its registry constant, whose
// identifier is the control's own name: ctl::编辑框_单条间隔. The name text
// is also the key the settings file stores it under.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velmora::ctl {

enum Id : std::uint16_t {
#define VELMORA_CONTROL(id, kind, window, page, caption, defaultValue, group, flags) id,
#define VELMORA_COLUMN(listId, index, header, width)
#define VELMORA_COMBO_ITEM(comboId, text, value)
#include "velmora/form/controls.def"
#undef VELMORA_CONTROL
#undef VELMORA_COLUMN
#undef VELMORA_COMBO_ITEM
    kControlCount
};

}  // namespace velmora::ctl

namespace velmora::form {

using ControlId = ctl::Id;

enum class ControlKind {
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
    Progress,
};

enum class WindowId { Main, Schedule, Position, Sender, Login, CloudPicks };

enum ControlFlag : unsigned {
    kHidden = 1u << 0,
    kMultiline = 1u << 1,
    kPassword = 1u << 2,
    kReadOnly = 1u << 3,
    kCheckBoxes = 1u << 4,
    kDisabled = 1u << 5,
};

struct ColumnInfo {
    std::string_view header;
    int width = 0;  // 0: the column exists but is hidden; it carries data
};

struct ComboItemInfo {
    std::string_view text;
    long long value = 0;
};

struct ControlInfo {
    ControlId id{};
    std::string_view name;
    ControlKind kind{};
    WindowId window{};
    int page = -1;  // page of the main window's tab control, -1 when on none
    std::string_view caption;
    std::string_view defaultValue;
    std::string_view group;  // radio group, or the group box that holds the control
    unsigned flags = 0;
    std::span<const ColumnInfo> columns;   // list views
    std::span<const ComboItemInfo> items;  // combo boxes with fixed items

    bool has(ControlFlag f) const { return (flags & f) != 0; }
};

const ControlInfo& info(ControlId id);
std::span<const ControlInfo> allControls();
std::optional<ControlId> findControl(std::string_view name);

// The default of a check box or radio button.
inline bool defaultOn(const ControlInfo& c) {
    return c.defaultValue == "1";
}

}  // namespace velmora::form
