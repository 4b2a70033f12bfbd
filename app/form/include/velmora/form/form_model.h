#pragma once

// The headless store behind the main window: the state of every control and
// the rows of every list view. Workers and the window's thread use it at the
// same time. Each single access (read or set one value; insert, read, update
// or remove one row) is atomic; sequences of accesses are not. Bulk list
// operations (renumber, set all checks, remove selected) run as one atomic
// pass.
//
// Every change is announced to the observers, in the order it happened, with
// everything the view needs to apply it (the rows inserted, the text
// appended), so a view on another thread can replay the changes without
// reading the model back. Observers are called with the store's lock held:
// they must be quick and must not call back into the model (queue the change
// and return).
//
// List rows are held once. The list keeps each row behind a shared pointer
// and never changes a row once it is made: a change to a row makes a new
// one. So a change hands the view the rows themselves, and the
// view keeps those pointers (and reads them without any lock) until the next
// change replaces them, instead of keeping copies.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/form/registry.h"

namespace velmora::form {

struct ComboItem {
    std::string text;
    long long value = 0;
    friend bool operator==(const ComboItem&, const ComboItem&) = default;
};

// Stable identity of a list row: it survives inserts above it, moves and
// renumbering, so a worker can come back to "its" row.
using RowId = std::uint64_t;
inline constexpr RowId kNoRow = 0;

struct Row {
    RowId id = kNoRow;
    std::vector<std::string> cells;  // one per column; missing cells read as empty
    bool checked = false;
    bool selected = false;
};

// A row as the list shares it: never changed once announced.
using RowPtr = std::shared_ptr<const Row>;

// The state of one control. Which fields matter depends on its kind.
struct ControlState {
    std::string text;      // edit box text, date text
    bool checked = false;  // check box ticked, radio button selected
    std::string caption;   // label, button, check box, radio button, group box caption
    bool enabled = true;
    bool visible = true;
    std::uint32_t color = 0;  // label text colour as 0xRRGGBB
    std::vector<ComboItem> items;
    int selection = -1;   // combo box: selected item, -1 for none
    int timerPeriod = 0;  // timer: period in ms, 0 when stopped
    int page = 0;         // tab control: current page
    int width = 0;        // tab control: width in pixels
    std::string
        picture;  // picture box: the encoded picture (JPEG, PNG, GIF or BMP), empty for none
};

enum class Property {
    Text,  // `appended` is set when text was only appended (the log)
    Checked,
    Caption,
    Enabled,
    Visible,
    Color,
    Items,
    Selection,
    TimerPeriod,
    Page,
    Width,
    Picture,
};

// One changed property. Only the fields that belong to the property are set:
// Text and Caption use `text` (for Text with `appendedOnly`, `text` is just
// the piece appended, as the log does); Checked, Enabled and Visible use
// `flag`; Color uses `color`; Items uses `items` and `number` (the selection);
// Selection, TimerPeriod, Page and Width use `number`; Picture carries the
// encoded picture in `text`.
struct ControlChange {
    ControlChange(ControlId i, Property p) : id(i), property(p) {}
    ControlId id{};
    Property property{};
    std::string text;
    bool appendedOnly = false;
    bool flag = false;
    int number = 0;
    std::uint32_t color = 0;
    std::vector<ComboItem> items;
};

// The bulk passes (ColumnSet, ChecksSet, SelectionSet) replace rows in their places:
// `rows` then holds every row of the list as it now is, in order, the
// unchanged ones being the very rows announced before.
struct ListChange {
    enum class Kind {
        Inserted,      // `rows` now stand at `index`, in order
        Removed,       // `count` rows removed from `index`
        RowChanged,    // the row at `index` is now rows[0]
        ColumnSet,     // column `column` changed in some rows; the list is now `rows`
        ChecksSet,     // check marks changed; the list is now `rows`
        SelectionSet,  // selection marks changed; the list is now `rows`
        Reset,         // the list now holds exactly `rows`
    };
    explicit ListChange(Kind k) : kind(k) {}
    Kind kind{};
    std::size_t index = 0;
    std::size_t count = 0;
    std::size_t column = 0;
    std::vector<RowPtr> rows;
    bool scrollIntoView = false;  // show the inserted row(s)
};

class FormObserver {
  public:
    virtual ~FormObserver() = default;
    virtual void controlChanged(const ControlChange& change) = 0;
    virtual void listChanged(ControlId list, const ListChange& change) = 0;
};

// One list view's rows.
class ListModel {
  public:
    explicit ListModel(ControlId id);

    ControlId id() const { return id_; }
    std::size_t columnCount() const;

    std::size_t rowCount() const;
    std::vector<Row> rows() const;  // a snapshot
    // The same snapshot as the list's own rows, shared: nothing is copied.
    std::vector<RowPtr> sharedRows() const;
    std::optional<Row> row(RowId id) const;
    std::optional<Row> rowAt(std::size_t index) const;
    RowId idAt(std::size_t index) const;  // kNoRow when out of range
    std::optional<std::size_t> indexOf(RowId id) const;
    std::string cell(RowId id, std::size_t column) const;

    // Inserts; index past the end appends. Returns the new rows' identities.
    RowId append(std::vector<std::string> cells, bool scrollIntoView = true);
    RowId insert(std::size_t index, std::vector<std::string> cells, bool scrollIntoView = true);
    std::vector<RowId> appendRows(std::vector<std::vector<std::string>> rows,
                                  bool scrollIntoView = true);

    // Appends with the row count plus one written into column 0 under the
    // same lock, so concurrent appends never share a serial number.
    RowId appendNumbered(std::vector<std::string> cells, bool scrollIntoView = true);
    std::vector<RowId> appendNumberedRows(std::vector<std::vector<std::string>> rows,
                                          bool scrollIntoView = true);

    bool setCell(RowId id, std::size_t column, std::string text);
    bool setChecked(RowId id, bool checked);
    bool setSelected(RowId id, bool selected);
    bool remove(RowId id);
    void clear();

    // Bulk passes.
    void renumber();  // column 0 of row i := i (1-based)
    void setAllChecks(bool checked);
    void setSelection(const std::vector<RowId>& selected);  // exactly these rows selected
    std::vector<Row> removeSelected();                      // returns the removed rows
    std::vector<Row> checkedRows() const;
    std::vector<Row> selectedRows() const;
    std::size_t checkedCount() const;
    // How many rows `pick` accepts, read under the lock without copying.
    std::size_t countWhere(const std::function<bool(const Row&)>& pick) const;

    // Writes `text` into `column` of every row `pick` accepts, in one atomic
    // pass announced as a single column change, and returns the picked rows
    // as they are afterwards (shared, not copied: ten thousand rows move at
    // once). Nothing happens for a column the list lacks.
    std::vector<RowPtr> setCellWhere(std::size_t column, const std::string& text,
                                  const std::function<bool(const Row&)>& pick);

    // Runs f over the rows under the lock and announces the rows it changed.
    // f returns true for a row it modified (cells or check mark).
    void updateEach(const std::function<bool(Row&)>& f);

    // Replaces every row at once (loading a saved list).
    void reset(std::vector<std::vector<std::string>> rows);

  private:
    friend class FormModel;
    std::size_t findLocked(RowId id) const;  // npos when absent
    RowPtr makeRowLocked(std::vector<std::string> cells);
    // The row at i to change: a copy of it, put in its place (the row
    // itself may be in a reader's hands).
    Row& editLocked(std::size_t i);
    void notifyLocked(const ListChange& change) const;
    void notifyAllRowsLocked(ListChange::Kind kind, std::size_t column = 0) const;

    ControlId id_;
    std::size_t columns_;
    mutable std::mutex mutex_;
    std::vector<RowPtr> rows_;
    RowId nextId_ = 1;
    std::vector<FormObserver*> observers_;
};

class FormModel {
  public:
    FormModel();  // every control at its default
    ~FormModel();
    FormModel(const FormModel&) = delete;
    FormModel& operator=(const FormModel&) = delete;

    ControlState state(ControlId id) const;

    std::string text(ControlId id) const;
    void setText(ControlId id, std::string text);
    void appendText(ControlId id, std::string_view text);

    bool checked(ControlId id) const;
    // A radio button selected unselects the others of its group.
    void setChecked(ControlId id, bool checked);

    std::string caption(ControlId id) const;
    void setCaption(ControlId id, std::string caption);
    bool enabled(ControlId id) const;
    void setEnabled(ControlId id, bool enabled);
    bool visible(ControlId id) const;
    void setVisible(ControlId id, bool visible);
    std::uint32_t color(ControlId id) const;
    void setColor(ControlId id, std::uint32_t rgb);

    std::vector<ComboItem> items(ControlId id) const;
    void setItems(ControlId id, std::vector<ComboItem> items);
    void addItem(ControlId id, ComboItem item);
    int selection(ControlId id) const;
    void setSelection(ControlId id, int index);
    // The selected combo item's value, or 0 with no selection.
    long long selectedValue(ControlId id) const;

    int timerPeriod(ControlId id) const;
    void setTimerPeriod(ControlId id, int periodMs);  // 0 stops the timer

    int page(ControlId tab) const;
    void setPage(ControlId tab, int page);
    int width(ControlId tab) const;
    void setWidth(ControlId tab, int width);

    std::string picture(ControlId id) const;
    void setPicture(ControlId id, std::string encoded);  // empty clears the picture

    ListModel& list(ControlId id);
    const ListModel& list(ControlId id) const;

    // Keyboard focus as the window reports it. Every focus-in gets a larger
    // serial, so a caller can tell which of several boxes had the focus last;
    // 0 means the control never had it. Nothing is announced.
    void noteFocus(ControlId id);
    std::uint64_t focusSerial(ControlId id) const;

    // The selection of an edit box as the window reports it, as byte offsets
    // into its text (start == end is the caret). Until reported, and after the
    // text is set whole, the caret stands at the end of the text.
    void setTextSelection(ControlId id, std::size_t start, std::size_t end);
    // Replaces the box's selection by `text` (inserts it at the caret when
    // nothing is selected), as typing would, and puts the caret after it.
    // Announced as the box's whole new text.
    void replaceSelection(ControlId id, std::string_view text);

    // Registers an observer; `attached` is called with the state of every
    // control and every list at the moment of registering, under the same
    // locks, so the observer misses no change and sees none twice.
    struct Snapshot {
        std::vector<ControlState> controls;   // indexed by ControlId
        std::vector<std::vector<RowPtr>> lists;  // indexed by ControlId; empty for non-lists
    };
    void subscribe(FormObserver* observer, const std::function<void(const Snapshot&)>& attached);
    void unsubscribe(FormObserver* observer);

  private:
    void notifyLocked(const ControlChange& change) const;
    template <typename T>
    T get(ControlId id, T ControlState::*field) const;
    // Runs f(state, change) under the lock, then announces the change.
    template <typename F>
    void change(ControlId id, Property property, F&& f);

    mutable std::mutex mutex_;
    std::vector<ControlState> controls_;
    std::vector<std::unique_ptr<ListModel>> lists_;
    std::vector<FormObserver*> observers_;

    struct TextSelection {
        std::size_t start = std::string::npos;  // npos: the end of the text
        std::size_t end = std::string::npos;
    };
    std::vector<std::uint64_t> focusSerials_;
    std::uint64_t lastFocusSerial_ = 0;
    std::vector<TextSelection> selections_;
};

}  // namespace velmora::form
