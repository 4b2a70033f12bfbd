#include "velmora/form/registry.h"

#include <array>
#include <unordered_map>
#include <vector>

namespace velmora::form {
namespace {

constexpr unsigned parseFlags(std::string_view text) {
    unsigned flags = 0;
    while (!text.empty()) {
        const std::size_t bar = text.find('|');
        const std::string_view word = text.substr(0, bar);
        if (word == "hidden")
            flags |= kHidden;
        if (word == "multiline")
            flags |= kMultiline;
        if (word == "password")
            flags |= kPassword;
        if (word == "readonly")
            flags |= kReadOnly;
        if (word == "checkboxes")
            flags |= kCheckBoxes;
        if (word == "disabled")
            flags |= kDisabled;
        if (bar == std::string_view::npos)
            break;
        text.remove_prefix(bar + 1);
    }
    return flags;
}

struct ColumnEntry {
    ControlId list;
    int index;
    ColumnInfo column;
};

struct ItemEntry {
    ControlId combo;
    ComboItemInfo item;
};

constexpr ColumnEntry kColumns[] = {
#define VELMORA_CONTROL(id, kind, window, page, caption, defaultValue, group, flags)
#define VELMORA_COLUMN(listId, index, header, width) {ctl::listId, index, {header, width}},
#define VELMORA_COMBO_ITEM(comboId, text, value)
#include "velmora/form/controls.def"
#undef VELMORA_CONTROL
#undef VELMORA_COLUMN
#undef VELMORA_COMBO_ITEM
};

constexpr ItemEntry kItemsSentinel{ctl::kControlCount, {}};
constexpr ItemEntry kItems[] = {
#define VELMORA_CONTROL(id, kind, window, page, caption, defaultValue, group, flags)
#define VELMORA_COLUMN(listId, index, header, width)
#define VELMORA_COMBO_ITEM(comboId, text, value) {ctl::comboId, {text, value}},
#include "velmora/form/controls.def"
#undef VELMORA_CONTROL
#undef VELMORA_COLUMN
#undef VELMORA_COMBO_ITEM
    kItemsSentinel,
};

struct Table {
    std::array<ControlInfo, ctl::kControlCount> controls;
    std::vector<std::vector<ColumnInfo>> columns;
    std::vector<std::vector<ComboItemInfo>> items;
    std::unordered_map<std::string_view, ControlId> byName;

    Table() : columns(ctl::kControlCount), items(ctl::kControlCount) {
        std::size_t i = 0;
#define VELMORA_CONTROL(cid, ckind, cwindow, cpage, ccaption, cdefault, cgroup, cflags) \
    controls[i++] = ControlInfo{ctl::cid,                                               \
                                #cid,                                                   \
                                ControlKind::ckind,                                     \
                                WindowId::cwindow,                                      \
                                cpage,                                                  \
                                ccaption,                                               \
                                cdefault,                                               \
                                cgroup,                                                 \
                                parseFlags(cflags),                                     \
                                {},                                                     \
                                {}};
#define VELMORA_COLUMN(listId, index, header, width)
#define VELMORA_COMBO_ITEM(comboId, text, value)
#include "velmora/form/controls.def"
#undef VELMORA_CONTROL
#undef VELMORA_COLUMN
#undef VELMORA_COMBO_ITEM
        for (const auto& c : kColumns) {
            auto& list = columns[c.list];
            if (list.size() <= static_cast<std::size_t>(c.index))
                list.resize(c.index + 1);
            list[c.index] = c.column;
        }
        for (const auto& it : kItems) {
            if (it.combo != ctl::kControlCount)
                items[it.combo].push_back(it.item);
        }
        for (auto& c : controls) {
            c.columns = columns[c.id];
            c.items = items[c.id];
            byName.emplace(c.name, c.id);
        }
    }
};

const Table& table() {
    static const Table t;
    return t;
}

}  // namespace

const ControlInfo& info(ControlId id) {
    return table().controls[id];
}

std::span<const ControlInfo> allControls() {
    return table().controls;
}

std::optional<ControlId> findControl(std::string_view name) {
    const auto& byName = table().byName;
    const auto it = byName.find(name);
    if (it == byName.end())
        return std::nullopt;
    return it->second;
}

}  // namespace velmora::form
