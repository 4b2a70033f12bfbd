#include "list_view.h"

#include <QEvent>
#include <QHeaderView>
#include <QMenu>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <algorithm>
#include <QTimer>
#include <utility>

#include "text.h"

namespace velmora::main_window {

namespace {

// A list asks for its minimum only; the page shares out the rest by stretch.
class Table final : public QTableView {
  public:
    QSize sizeHint() const override { return {200, minimumHeight()}; }
};

}  // namespace

using form::ListChange;
using form::Row;
using form::RowId;

ListTableModel::ListTableModel(const form::ControlInfo& control, form::ListModel& list,
                               QObject* parent)
    : QAbstractTableModel(parent), control_(control), list_(list) {}

int ListTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ListTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(control_.columns.size());
}

QVariant ListTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    const Row& row = *rows_[static_cast<std::size_t>(index.row())];
    const auto column = static_cast<std::size_t>(index.column());
    const std::string_view cell =
        column < row.cells.size() ? std::string_view(row.cells[column]) : std::string_view();
    switch (role) {
        case Qt::DisplayRole:
            return toCell(cell);
        case Qt::ToolTipRole:
            // Offer texts run over several lines; the tip shows them whole.
            return cell.find('\n') == std::string_view::npos
                       ? QVariant()
                       : QVariant(toView(leadingChars(cell, kTipShownChars)));
        case Qt::CheckStateRole:
            if (column == 0 && control_.has(form::kCheckBoxes))
                return row.checked ? Qt::Checked : Qt::Unchecked;
            return {};
        default:
            return {};
    }
}

QVariant ListTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= static_cast<int>(control_.columns.size()))
        return {};
    return toView(control_.columns[static_cast<std::size_t>(section)].header);
}

Qt::ItemFlags ListTableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == 0 && control_.has(form::kCheckBoxes))
        f |= Qt::ItemIsUserCheckable;
    return f;
}

bool ListTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || index.column() != 0 || !control_.has(form::kCheckBoxes) ||
        index.row() >= static_cast<int>(rows_.size()))
        return false;
    // The view shows the mark once the list announces it.
    list_.setChecked(rows_[static_cast<std::size_t>(index.row())]->id,
                     value.toInt() == Qt::Checked);
    return true;
}

RowId ListTableModel::rowId(int row) const {
    return row >= 0 && row < static_cast<int>(rows_.size())
               ? rows_[static_cast<std::size_t>(row)]->id
               : form::kNoRow;
}

int ListTableModel::apply(const ListChange& change) {
    const int n = static_cast<int>(rows_.size());
    switch (change.kind) {
        case ListChange::Kind::Inserted: {
            if (change.rows.empty())
                return -1;
            const int first = std::min(static_cast<int>(change.index), n);
            const int last = first + static_cast<int>(change.rows.size()) - 1;
            beginInsertRows({}, first, last);
            rows_.insert(rows_.begin() + first, change.rows.begin(), change.rows.end());
            endInsertRows();
            return change.scrollIntoView ? last : -1;
        }
        case ListChange::Kind::Removed: {
            const int first = static_cast<int>(change.index);
            const int count = std::min(static_cast<int>(change.count), n - first);
            if (count <= 0)
                return -1;
            beginRemoveRows({}, first, first + count - 1);
            rows_.erase(rows_.begin() + first, rows_.begin() + first + count);
            endRemoveRows();
            return -1;
        }
        case ListChange::Kind::RowChanged: {
            const int i = static_cast<int>(change.index);
            if (i >= n || change.rows.empty())
                return -1;
            rows_[static_cast<std::size_t>(i)] = change.rows.front();
            emit dataChanged(index(i, 0), index(i, columnCount() - 1));
            return -1;
        }
        case ListChange::Kind::ColumnSet:
        case ListChange::Kind::ChecksSet:
        case ListChange::Kind::SelectionSet: {
            // The same rows in the same places, some of them replaced.
            if (change.rows.size() != rows_.size()) {
                resetRows(change.rows);
                return -1;
            }
            rows_ = change.rows;
            if (n == 0 || change.kind == ListChange::Kind::SelectionSet)
                return -1;
            if (change.kind == ListChange::Kind::ColumnSet) {
                const int column = static_cast<int>(change.column);
                emit dataChanged(index(0, column), index(n - 1, column));
            } else {
                emit dataChanged(index(0, 0), index(n - 1, 0), {Qt::CheckStateRole});
            }
            return -1;
        }
        case ListChange::Kind::Reset:
            resetRows(change.rows);
            return -1;
    }
    return -1;
}

void ListTableModel::resetRows(std::vector<form::RowPtr> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

std::unique_ptr<QMenu> makePopupMenu(const form::PopupMenu& menu, QWidget* parent) {
    auto popup = std::make_unique<QMenu>(parent);
    popup->setTitle(toView(menu.caption));
    popup->setObjectName(toView(menu.caption));
    for (const form::MenuItem& item : menu.items) {
        if (item.caption == "-") {
            popup->addSeparator();
            continue;
        }
        QAction* action = popup->addAction(toView(item.caption));
        if (item.action)
            QObject::connect(action, &QAction::triggered, popup.get(), item.action);
    }
    return popup;
}

ListBinding::ListBinding(const form::ControlInfo& control, form::ListModel& list,
                         const form::EventRouter& router, QWidget* parent)
    : QObject(parent),
      control_(control),
      list_(list),
      router_(router),
      view_(new Table),
      model_(new ListTableModel(control, list, this)) {
    view_->setParent(parent);
    view_->setObjectName(toView(control.name));
    view_->setModel(model_);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setWordWrap(false);
    view_->setShowGrid(false);
    view_->setAlternatingRowColors(true);
    view_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);

    // Fixed row heights keep large lists cheap: no row is ever measured.
    QHeaderView* rowsHeader = view_->verticalHeader();
    rowsHeader->hide();
    rowsHeader->setSectionResizeMode(QHeaderView::Fixed);
    rowsHeader->setDefaultSectionSize(view_->fontMetrics().height() + 6);
    view_->setMinimumHeight(view_->horizontalHeader()->sizeHint().height() +
                            4 * rowsHeader->defaultSectionSize() + 4);

    QHeaderView* header = view_->horizontalHeader();
    header->setStretchLastSection(false);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionResizeMode(QHeaderView::Interactive);
    for (std::size_t i = 0; i < control.columns.size(); ++i) {
        const int column = static_cast<int>(i);
        int width = control.columns[i].width;
        // The row number shares the first column with the check mark: it
        // must hold five digits beside it (a daily import has 10,000 rows),
        // whatever the font and the style make of them.
        if (column == 0 && width > 0 && control.has(form::kCheckBoxes)) {
            QStyleOptionViewItem number;
            number.font = view_->font();
            number.fontMetrics = view_->fontMetrics();
            number.features = QStyleOptionViewItem::HasDisplay |
                              QStyleOptionViewItem::HasCheckIndicator;
            number.text = QStringLiteral("00000");
            number.widget = view_;
            width = std::max(width, view_->style()
                                        ->sizeFromContents(QStyle::CT_ItemViewItem, &number,
                                                           QSize(), view_)
                                        .width());
        }
        if (width == 0)
            view_->setColumnHidden(column, true);
        else
            header->resizeSection(column, width);
    }

    view_->installEventFilter(this);
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { pushSelection(); });
    connect(view_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        router_.doubleClick(control_.id, model_->rowId(index.row()));
    });
    connect(view_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { showMenu(pos); });
}

void ListBinding::apply(const ListChange& change) {
    const int show = model_->apply(change);
    switch (change.kind) {
        case ListChange::Kind::Inserted: {
            bool anySelected = false;
            for (const form::RowPtr& row : change.rows)
                anySelected = anySelected || row->selected;
            if (anySelected)
                mirrorSelection();
            break;
        }
        case ListChange::Kind::RowChanged:
            mirrorRow(static_cast<int>(change.index));
            break;
        case ListChange::Kind::SelectionSet:
        case ListChange::Kind::Reset:
            mirrorSelection();
            break;
        default:
            break;
    }
    if (show >= 0)
        scrollToRow(model_->rowId(show));
}

void ListBinding::scrollToRow(form::RowId row) {
    scrollTarget_ = row;
    if (view_->isVisible())
        scrollNow();
}

void ListBinding::scrollNow() {
    const form::RowId target = std::exchange(scrollTarget_, form::kNoRow);
    const auto& rows = model_->rows();
    int show = -1;
    // The target is most often the last row; it may have moved or gone.
    for (int r = static_cast<int>(rows.size()) - 1; r >= 0; --r) {
        if (rows[static_cast<std::size_t>(r)]->id == target) {
            show = r;
            break;
        }
    }
    if (show < 0)
        return;
    int column = 0;
    while (column < model_->columnCount() && view_->isColumnHidden(column))
        ++column;
    // The view lays out inserted rows later; the scroll bar's range must
    // take them in first, or the scroll stops at the old end.
    view_->doItemsLayout();
    view_->scrollTo(model_->index(show, column));
}

bool ListBinding::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::Show && scrollTarget_ != form::kNoRow) {
        // After the show's own layout and resize have been handled.
        QTimer::singleShot(0, this, [this] {
            if (view_->isVisible())
                scrollNow();
        });
    }
    return QObject::eventFilter(watched, event);
}

void ListBinding::resetRows(std::vector<form::RowPtr> rows) {
    model_->resetRows(std::move(rows));
    mirrorSelection();
}

void ListBinding::pushSelection() {
    if (mirroring_)
        return;
    QModelIndexList selected = view_->selectionModel()->selectedRows();
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<RowId> ids;
    ids.reserve(static_cast<std::size_t>(selected.size()));
    for (const QModelIndex& index : selected)
        ids.push_back(model_->rowId(index.row()));
    // The rows' marks follow once the list announces the selection.
    list_.setSelection(ids);
}

void ListBinding::mirrorSelection() {
    const auto& rows = model_->rows();
    QItemSelection selection;
    const int last = model_->columnCount() - 1;
    for (std::size_t i = 0; i < rows.size();) {
        if (!rows[i]->selected) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end + 1 < rows.size() && rows[end + 1]->selected)
            ++end;
        selection.select(model_->index(static_cast<int>(i), 0),
                         model_->index(static_cast<int>(end), last));
        i = end + 1;
    }
    QItemSelectionModel* model = view_->selectionModel();
    if (model->selection() == selection)
        return;
    mirroring_ = true;
    model->select(selection, QItemSelectionModel::ClearAndSelect);
    mirroring_ = false;
}

void ListBinding::mirrorRow(int row) {
    if (row < 0 || row >= model_->rowCount())
        return;
    const bool wanted = model_->rows()[static_cast<std::size_t>(row)]->selected;
    QItemSelectionModel* model = view_->selectionModel();
    if (model->isRowSelected(row) == wanted)
        return;
    mirroring_ = true;
    model->select(model_->index(row, 0),
                  (wanted ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                      QItemSelectionModel::Rows);
    mirroring_ = false;
}

void ListBinding::showMenu(const QPoint& pos) {
    const std::optional<form::PopupMenu> menu = router_.menu(control_.id);
    if (!menu)
        return;
    std::unique_ptr<QMenu> popup = makePopupMenu(*menu, view_);
    popup->exec(view_->viewport()->mapToGlobal(pos));
}

}  // namespace velmora::main_window
