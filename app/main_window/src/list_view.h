#pragma once

// A list view of the main window: a QTableView over a table model of the
// ListModel's own rows. The table model holds the shared rows the ListModel
// announced (pointers, not copies) and replays its changes in order, so what
// it shows is always a state the list really had, read without a lock. Rows
// are referred to by their RowId when the marketer acts on them, since the
// view may trail the model by a few queued changes.

#include <QAbstractTableModel>
#include <QPointer>
#include <QTableView>
#include <memory>
#include <vector>

#include "velmora/form/events.h"
#include "velmora/form/form_model.h"

class QMenu;

namespace velmora::main_window {

class ListTableModel final : public QAbstractTableModel {
  public:
    ListTableModel(const form::ControlInfo& control, form::ListModel& list, QObject* parent);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A check mark set by the marketer goes straight to the ListModel.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // Replays one change of the ListModel; returns the last row to show when
    // the change asks for it, else -1.
    int apply(const form::ListChange& change);
    void resetRows(std::vector<form::RowPtr> rows);

    const std::vector<form::RowPtr>& rows() const { return rows_; }
    form::RowId rowId(int row) const;

  private:
    const form::ControlInfo& control_;
    form::ListModel& list_;
    std::vector<form::RowPtr> rows_;
};

// Builds the pop-up menu of a list: the caption as title, "-" as separators,
// every other item running its action.
std::unique_ptr<QMenu> makePopupMenu(const form::PopupMenu& menu, QWidget* parent);

class ListBinding final : public QObject {
  public:
    ListBinding(const form::ControlInfo& control, form::ListModel& list,
                const form::EventRouter& router, QWidget* parent);

    QTableView* view() const { return view_; }
    ListTableModel* model() const { return model_; }

    void apply(const form::ListChange& change);
    void resetRows(std::vector<form::RowPtr> rows);

  protected:
    // A scroll asked for while the view was hidden is made when it shows.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void pushSelection();
    void mirrorSelection();
    void mirrorRow(int row);
    void showMenu(const QPoint& pos);
    // Brings the row into view now, or when the view is next shown.
    void scrollToRow(form::RowId row);
    void scrollNow();

    const form::ControlInfo& control_;
    form::ListModel& list_;
    const form::EventRouter& router_;
    QTableView* view_;
    ListTableModel* model_;
    bool mirroring_ = false;
    form::RowId scrollTarget_ = form::kNoRow;
};

}  // namespace velmora::main_window
