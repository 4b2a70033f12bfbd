#include "velmora/form/form_model.h"

#include <algorithm>

namespace velmora::form {
namespace {

constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

ControlState defaultState(const ControlInfo& c) {
    ControlState s;
    s.caption = std::string(c.caption);
    s.enabled = !c.has(kDisabled);
    s.visible = !c.has(kHidden);
    switch (c.kind) {
        case ControlKind::Edit:
        case ControlKind::Date:
            s.text = std::string(c.defaultValue);
            break;
        case ControlKind::Check:
        case ControlKind::Radio:
            s.checked = defaultOn(c);
            break;
        case ControlKind::Label:
        case ControlKind::Button:
            s.caption = std::string(c.defaultValue.empty() ? c.caption : c.defaultValue);
            break;
        case ControlKind::Combo:
            for (const auto& item : c.items)
                s.items.push_back({std::string(item.text), item.value});
            break;
        default:
            break;
    }
    return s;
}

}  // namespace

ListModel::ListModel(ControlId id) : id_(id), columns_(info(id).columns.size()) {}

std::size_t ListModel::columnCount() const {
    return columns_;
}

std::size_t ListModel::findLocked(RowId id) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i]->id == id)
            return i;
    }
    return kNotFound;
}

RowPtr ListModel::makeRowLocked(std::vector<std::string> cells) {
    auto row = std::make_shared<Row>();
    row->id = nextId_++;
    cells.resize(std::max(cells.size(), columns_));
    row->cells = std::move(cells);
    return row;
}

// Always a copy: with the window attached it holds every row anyway (or a
// change on its way to it does), and a row nobody can be reading is the
// only kind that may change.
Row& ListModel::editLocked(std::size_t i) {
    auto copy = std::make_shared<Row>(*rows_[i]);
    Row& row = *copy;
    rows_[i] = std::move(copy);
    return row;
}

void ListModel::notifyLocked(const ListChange& change) const {
    for (FormObserver* o : observers_)
        o->listChanged(id_, change);
}

void ListModel::notifyAllRowsLocked(ListChange::Kind kind, std::size_t column) const {
    if (observers_.empty())
        return;
    ListChange change{kind};
    change.column = column;
    change.rows = rows_;
    notifyLocked(change);
}

std::size_t ListModel::rowCount() const {
    std::lock_guard lock(mutex_);
    return rows_.size();
}

std::vector<Row> ListModel::rows() const {
    std::lock_guard lock(mutex_);
    std::vector<Row> out;
    out.reserve(rows_.size());
    for (const RowPtr& row : rows_)
        out.push_back(*row);
    return out;
}

std::optional<Row> ListModel::row(RowId id) const {
    std::lock_guard lock(mutex_);
    const std::size_t i = findLocked(id);
    if (i == kNotFound)
        return std::nullopt;
    return *rows_[i];
}

std::optional<Row> ListModel::rowAt(std::size_t index) const {
    std::lock_guard lock(mutex_);
    if (index >= rows_.size())
        return std::nullopt;
    return *rows_[index];
}

RowId ListModel::idAt(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return index < rows_.size() ? rows_[index]->id : kNoRow;
}

std::optional<std::size_t> ListModel::indexOf(RowId id) const {
    std::lock_guard lock(mutex_);
    const std::size_t i = findLocked(id);
    if (i == kNotFound)
        return std::nullopt;
    return i;
}

std::string ListModel::cell(RowId id, std::size_t column) const {
    std::lock_guard lock(mutex_);
    const std::size_t i = findLocked(id);
    if (i == kNotFound || column >= rows_[i]->cells.size())
        return {};
    return rows_[i]->cells[column];
}

RowId ListModel::append(std::vector<std::string> cells, bool scrollIntoView) {
    return insert(kNotFound, std::move(cells), scrollIntoView);
}

RowId ListModel::insert(std::size_t index, std::vector<std::string> cells, bool scrollIntoView) {
    std::lock_guard lock(mutex_);
    index = std::min(index, rows_.size());
    RowPtr row = makeRowLocked(std::move(cells));
    const RowId id = row->id;
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(index), row);
    ListChange change{ListChange::Kind::Inserted};
    change.index = index;
    change.rows.push_back(std::move(row));
    change.scrollIntoView = scrollIntoView;
    notifyLocked(change);
    return id;
}

std::vector<RowId> ListModel::appendRows(std::vector<std::vector<std::string>> rows,
                                         bool scrollIntoView) {
    std::lock_guard lock(mutex_);
    ListChange change{ListChange::Kind::Inserted};
    change.index = rows_.size();
    change.scrollIntoView = scrollIntoView;
    change.rows.reserve(rows.size());
    std::vector<RowId> ids;
    ids.reserve(rows.size());
    for (auto& cells : rows) {
        RowPtr row = makeRowLocked(std::move(cells));
        ids.push_back(row->id);
        rows_.push_back(row);
        change.rows.push_back(std::move(row));
    }
    if (!ids.empty())
        notifyLocked(change);
    return ids;
}

RowId ListModel::appendNumbered(std::vector<std::string> cells, bool scrollIntoView) {
    std::vector<std::vector<std::string>> one;
    one.push_back(std::move(cells));
    return appendNumberedRows(std::move(one), scrollIntoView).front();
}

std::vector<RowId> ListModel::appendNumberedRows(std::vector<std::vector<std::string>> rows,
                                                 bool scrollIntoView) {
    std::lock_guard lock(mutex_);
    ListChange change{ListChange::Kind::Inserted};
    change.index = rows_.size();
    change.scrollIntoView = scrollIntoView;
    change.rows.reserve(rows.size());
    std::vector<RowId> ids;
    ids.reserve(rows.size());
    for (auto& cells : rows) {
        if (cells.empty())
            cells.resize(1);
        cells[0] = std::to_string(rows_.size() + 1);
        RowPtr row = makeRowLocked(std::move(cells));
        ids.push_back(row->id);
        rows_.push_back(row);
        change.rows.push_back(std::move(row));
    }
    if (!ids.empty())
        notifyLocked(change);
    return ids;
}

bool ListModel::setCell(RowId id, std::size_t column, std::string text) {
    std::lock_guard lock(mutex_);
    const std::size_t i = findLocked(id);
    if (i == kNotFound)
        return false;
    Row& row = editLocked(i);
    if (column >= row.cells.size())
        row.cells.resize(column + 1);
    row.cells[column] = std::move(text);
    ListChange change{ListChange::Kind::RowChanged};
    change.index = i;
    change.rows.push_back(rows_[i]);
    notifyLocked(change);
    return true;
}

bool ListModel::setChecked(RowId id, bool checked) {
    std::lock_guard lock(mutex_);
    const std::size_t i = findLocked(id);
    if (i == kNotFound)
        return false;
    if (rows_[i]->checked == checked)
        return true;
    editLocked(i).checked = checked;
    ListChange change{ListChange::Kind::RowChanged};
    change.index = i;
    change.rows.push_back(rows_[i]);
    notifyLocked(change);
    return true;
}

bool ListModel::setSelected(RowId id, bool selected) {
    std::lock_guard lock(mutex_);
    const std::size_t i = findLocked(id);
    if (i == kNotFound)
        return false;
    if (rows_[i]->selected == selected)
        return true;
    editLocked(i).selected = selected;
    ListChange change{ListChange::Kind::RowChanged};
    change.index = i;
    change.rows.push_back(rows_[i]);
    notifyLocked(change);
    return true;
}

bool ListModel::remove(RowId id) {
    std::lock_guard lock(mutex_);
    const std::size_t i = findLocked(id);
    if (i == kNotFound)
        return false;
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
    ListChange change{ListChange::Kind::Removed};
    change.index = i;
    change.count = 1;
    notifyLocked(change);
    return true;
}

void ListModel::clear() {
    std::lock_guard lock(mutex_);
    if (rows_.empty())
        return;
    rows_.clear();
    notifyLocked(ListChange{ListChange::Kind::Reset});
}

void ListModel::renumber() {
    std::lock_guard lock(mutex_);
    // Only rows whose number moves are copied and changed.
    bool changed = false;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        std::string number = std::to_string(i + 1);
        if (rows_[i]->cells[0] != number) {
            editLocked(i).cells[0] = std::move(number);
            changed = true;
        }
    }
    if (changed)
        notifyAllRowsLocked(ListChange::Kind::ColumnSet, 0);
}

void ListModel::setAllChecks(bool checked) {
    std::lock_guard lock(mutex_);
    bool changed = false;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i]->checked != checked) {
            editLocked(i).checked = checked;
            changed = true;
        }
    }
    if (changed)
        notifyAllRowsLocked(ListChange::Kind::ChecksSet);
}

void ListModel::setSelection(const std::vector<RowId>& selected) {
    // Sorted first: a view selecting all of a large list must stay one pass.
    std::vector<RowId> wanted = selected;
    std::sort(wanted.begin(), wanted.end());
    std::lock_guard lock(mutex_);
    bool changed = false;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const bool on = std::binary_search(wanted.begin(), wanted.end(), rows_[i]->id);
        if (rows_[i]->selected != on) {
            editLocked(i).selected = on;
            changed = true;
        }
    }
    if (changed)
        notifyAllRowsLocked(ListChange::Kind::SelectionSet);
}

std::vector<Row> ListModel::removeSelected() {
    std::lock_guard lock(mutex_);
    std::vector<Row> removed;
    std::vector<RowPtr> kept;
    kept.reserve(rows_.size());
    for (RowPtr& row : rows_) {
        if (row->selected)
            removed.push_back(*row);
        else
            kept.push_back(std::move(row));
    }
    rows_ = std::move(kept);
    if (!removed.empty()) {
        ListChange change{ListChange::Kind::Reset};
        change.rows = rows_;
        notifyLocked(change);
    }
    return removed;
}

std::vector<Row> ListModel::checkedRows() const {
    std::lock_guard lock(mutex_);
    std::vector<Row> out;
    for (const RowPtr& row : rows_) {
        if (row->checked)
            out.push_back(*row);
    }
    return out;
}

std::vector<Row> ListModel::selectedRows() const {
    std::lock_guard lock(mutex_);
    std::vector<Row> out;
    for (const RowPtr& row : rows_) {
        if (row->selected)
            out.push_back(*row);
    }
    return out;
}

std::size_t ListModel::checkedCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        rows_.begin(), rows_.end(), [](const RowPtr& row) { return row->checked; }));
}

std::vector<RowPtr> ListModel::setCellWhere(std::size_t column, const std::string& text,
                                            const std::function<bool(const Row&)>& pick) {
    std::lock_guard lock(mutex_);
    std::vector<RowPtr> picked;
    if (column >= columns_)
        return picked;
    bool changed = false;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (!pick(*rows_[i]))
            continue;
        const Row& now = *rows_[i];
        if (now.cells.size() <= column || now.cells[column] != text) {
            Row& row = editLocked(i);
            if (row.cells.size() <= column)
                row.cells.resize(columns_);
            row.cells[column] = text;
            changed = true;
        }
        picked.push_back(rows_[i]);
    }
    if (changed)
        notifyAllRowsLocked(ListChange::Kind::ColumnSet, column);
    return picked;
}

std::vector<RowPtr> ListModel::sharedRows() const {
    std::lock_guard lock(mutex_);
    return rows_;
}

std::size_t ListModel::countWhere(const std::function<bool(const Row&)>& pick) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const RowPtr& row : rows_)
        n += pick(*row) ? 1 : 0;
    return n;
}

void ListModel::updateEach(const std::function<bool(Row&)>& f) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        Row changed = *rows_[i];
        if (!f(changed))
            continue;
        changed.cells.resize(std::max(changed.cells.size(), columns_));
        rows_[i] = std::make_shared<Row>(std::move(changed));
        ListChange change{ListChange::Kind::RowChanged};
        change.index = i;
        change.rows.push_back(rows_[i]);
        notifyLocked(change);
    }
}

void ListModel::reset(std::vector<std::vector<std::string>> rows) {
    std::lock_guard lock(mutex_);
    rows_.clear();
    rows_.reserve(rows.size());
    for (auto& cells : rows)
        rows_.push_back(makeRowLocked(std::move(cells)));
    ListChange change{ListChange::Kind::Reset};
    change.rows = rows_;
    notifyLocked(change);
}

FormModel::FormModel() {
    const auto controls = allControls();
    controls_.reserve(controls.size());
    lists_.resize(controls.size());
    focusSerials_.resize(controls.size());
    selections_.resize(controls.size());
    for (const ControlInfo& c : controls) {
        controls_.push_back(defaultState(c));
        if (c.kind == ControlKind::List)
            lists_[c.id] = std::make_unique<ListModel>(c.id);
    }
}

FormModel::~FormModel() = default;

void FormModel::notifyLocked(const ControlChange& change) const {
    for (FormObserver* o : observers_)
        o->controlChanged(change);
}

template <typename T>
T FormModel::get(ControlId id, T ControlState::*field) const {
    std::lock_guard lock(mutex_);
    return controls_[id].*field;
}

template <typename F>
void FormModel::change(ControlId id, Property property, F&& f) {
    std::lock_guard lock(mutex_);
    ControlChange c{id, property};
    f(controls_[id], c);
    notifyLocked(c);
}

ControlState FormModel::state(ControlId id) const {
    std::lock_guard lock(mutex_);
    return controls_[id];
}

std::string FormModel::text(ControlId id) const {
    return get(id, &ControlState::text);
}

void FormModel::setText(ControlId id, std::string text) {
    change(id, Property::Text, [&](ControlState& s, ControlChange& c) {
        selections_[id] = {};
        s.text = text;
        c.text = std::move(text);
    });
}

void FormModel::appendText(ControlId id, std::string_view text) {
    change(id, Property::Text, [&](ControlState& s, ControlChange& c) {
        s.text.append(text);
        c.text = std::string(text);
        c.appendedOnly = true;
    });
}

bool FormModel::checked(ControlId id) const {
    return get(id, &ControlState::checked);
}

void FormModel::setChecked(ControlId id, bool checked) {
    std::lock_guard lock(mutex_);
    auto apply = [this](ControlId target, bool on) {
        controls_[target].checked = on;
        ControlChange c{target, Property::Checked};
        c.flag = on;
        notifyLocked(c);
    };
    const ControlInfo& me = info(id);
    if (me.kind == ControlKind::Radio && checked) {
        for (const ControlInfo& other : allControls()) {
            if (other.id != id && other.kind == ControlKind::Radio && other.window == me.window &&
                other.group == me.group && controls_[other.id].checked) {
                apply(other.id, false);
            }
        }
    }
    apply(id, checked);
}

std::string FormModel::caption(ControlId id) const {
    return get(id, &ControlState::caption);
}

void FormModel::setCaption(ControlId id, std::string caption) {
    change(id, Property::Caption, [&](ControlState& s, ControlChange& c) {
        s.caption = caption;
        c.text = std::move(caption);
    });
}

bool FormModel::enabled(ControlId id) const {
    return get(id, &ControlState::enabled);
}

void FormModel::setEnabled(ControlId id, bool enabled) {
    change(id, Property::Enabled,
           [&](ControlState& s, ControlChange& c) { s.enabled = c.flag = enabled; });
}

bool FormModel::visible(ControlId id) const {
    return get(id, &ControlState::visible);
}

void FormModel::setVisible(ControlId id, bool visible) {
    change(id, Property::Visible,
           [&](ControlState& s, ControlChange& c) { s.visible = c.flag = visible; });
}

std::uint32_t FormModel::color(ControlId id) const {
    return get(id, &ControlState::color);
}

void FormModel::setColor(ControlId id, std::uint32_t rgb) {
    change(id, Property::Color,
           [&](ControlState& s, ControlChange& c) { s.color = c.color = rgb; });
}

std::vector<ComboItem> FormModel::items(ControlId id) const {
    return get(id, &ControlState::items);
}

void FormModel::setItems(ControlId id, std::vector<ComboItem> items) {
    change(id, Property::Items, [&](ControlState& s, ControlChange& c) {
        s.items = std::move(items);
        if (s.selection >= static_cast<int>(s.items.size()))
            s.selection = -1;
        c.items = s.items;
        c.number = s.selection;
    });
}

void FormModel::addItem(ControlId id, ComboItem item) {
    change(id, Property::Items, [&](ControlState& s, ControlChange& c) {
        s.items.push_back(std::move(item));
        c.items = s.items;
        c.number = s.selection;
    });
}

int FormModel::selection(ControlId id) const {
    return get(id, &ControlState::selection);
}

void FormModel::setSelection(ControlId id, int index) {
    change(id, Property::Selection, [&](ControlState& s, ControlChange& c) {
        s.selection = (index >= 0 && index < static_cast<int>(s.items.size())) ? index : -1;
        c.number = s.selection;
    });
}

long long FormModel::selectedValue(ControlId id) const {
    std::lock_guard lock(mutex_);
    const ControlState& s = controls_[id];
    if (s.selection < 0 || s.selection >= static_cast<int>(s.items.size()))
        return 0;
    return s.items[static_cast<std::size_t>(s.selection)].value;
}

int FormModel::timerPeriod(ControlId id) const {
    return get(id, &ControlState::timerPeriod);
}

void FormModel::setTimerPeriod(ControlId id, int periodMs) {
    change(id, Property::TimerPeriod, [&](ControlState& s, ControlChange& c) {
        s.timerPeriod = c.number = std::max(0, periodMs);
    });
}

int FormModel::page(ControlId tab) const {
    return get(tab, &ControlState::page);
}

void FormModel::setPage(ControlId tab, int page) {
    change(tab, Property::Page,
           [&](ControlState& s, ControlChange& c) { s.page = c.number = page; });
}

int FormModel::width(ControlId tab) const {
    return get(tab, &ControlState::width);
}

void FormModel::setWidth(ControlId tab, int width) {
    change(tab, Property::Width,
           [&](ControlState& s, ControlChange& c) { s.width = c.number = width; });
}

std::string FormModel::picture(ControlId id) const {
    return get(id, &ControlState::picture);
}

void FormModel::setPicture(ControlId id, std::string encoded) {
    change(id, Property::Picture, [&](ControlState& s, ControlChange& c) {
        s.picture = encoded;
        c.text = std::move(encoded);
    });
}

ListModel& FormModel::list(ControlId id) {
    return *lists_[id];
}

const ListModel& FormModel::list(ControlId id) const {
    return *lists_[id];
}

void FormModel::noteFocus(ControlId id) {
    std::lock_guard lock(mutex_);
    focusSerials_[id] = ++lastFocusSerial_;
}

std::uint64_t FormModel::focusSerial(ControlId id) const {
    std::lock_guard lock(mutex_);
    return focusSerials_[id];
}

void FormModel::setTextSelection(ControlId id, std::size_t start, std::size_t end) {
    std::lock_guard lock(mutex_);
    selections_[id] = {std::min(start, end), std::max(start, end)};
}

void FormModel::replaceSelection(ControlId id, std::string_view text) {
    change(id, Property::Text, [&](ControlState& s, ControlChange& c) {
        // An offset reported for an older text must not split a character.
        auto clamp = [&s](std::size_t pos) {
            pos = std::min(pos, s.text.size());
            while (pos > 0 && pos < s.text.size() &&
                   (static_cast<unsigned char>(s.text[pos]) & 0xC0) == 0x80)
                --pos;
            return pos;
        };
        const std::size_t start = clamp(selections_[id].start);
        const std::size_t end = std::max(start, clamp(selections_[id].end));
        s.text.replace(start, end - start, text);
        selections_[id] = {start + text.size(), start + text.size()};
        c.text = s.text;
    });
}

void FormModel::subscribe(FormObserver* observer,
                          const std::function<void(const Snapshot&)>& attached) {
    // Lock order everywhere: the control lock, then list locks in id order.
    std::lock_guard lock(mutex_);
    std::vector<std::unique_lock<std::mutex>> listLocks;
    for (auto& l : lists_) {
        if (l)
            listLocks.emplace_back(l->mutex_);
    }
    Snapshot snapshot;
    snapshot.controls = controls_;
    snapshot.lists.resize(lists_.size());
    for (std::size_t i = 0; i < lists_.size(); ++i) {
        if (lists_[i])
            snapshot.lists[i] = lists_[i]->rows_;
    }
    if (attached)
        attached(snapshot);
    observers_.push_back(observer);
    for (auto& l : lists_) {
        if (l)
            l->observers_.push_back(observer);
    }
}

void FormModel::unsubscribe(FormObserver* observer) {
    std::lock_guard lock(mutex_);
    std::erase(observers_, observer);
    for (auto& l : lists_) {
        if (!l)
            continue;
        std::lock_guard listLock(l->mutex_);
        std::erase(l->observers_, observer);
    }
}

}  // namespace velmora::form
