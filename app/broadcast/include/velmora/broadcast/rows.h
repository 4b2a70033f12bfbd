#pragma once

// The row operations on the goods lists, shared by every subsystem that adds,
// moves or removes offers. Each new row is scrolled into view. Every single
// operation is atomic on its list; a sequence of them is not, so a worker
// that comes back to a row later keeps its RowId, never its position.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/form/form_model.h"

namespace velmora::broadcast {

using form::ControlId;
using form::RowId;

// 超级列表框_采集, 超级列表框_大数据 or 超级列表框_群监控.
bool isSourceList(ControlId list);

// A pending row numbered row count + 1, "待发".
RowId appendPending(form::FormModel& form, std::string offerText, std::string_view sourceKind);

// A pending row at the top with an empty id until the list is next
// renumbered, so the offer is the next one sent.
RowId insertPendingFirst(form::FormModel& form, std::string offerText, std::string_view sourceKind);

// The list's "全选" box (选择框_全选_采集 ...); ctl::kControlCount for a list
// that is not a source list.
ControlId selectAllBoxOf(ControlId list);

// A source row numbered row count + 1, "未推". kNoRow for a list that is not
// a source list. The row comes unticked, so the list's "全选" box is
// unticked too.
RowId appendSourceRow(form::FormModel& form, ControlId list, std::string offerText);

// The same for many rows in one change (an import's batch).
std::vector<RowId> appendSourceRows(form::FormModel& form, ControlId list,
                                    std::vector<std::string> offerTexts);

// Column 0 of row i := i, 1-based.
void renumber(form::FormModel& form, ControlId list);

// Removes the row, wherever it stands now, and renumbers the list. False when
// the row is gone already.
bool removeRow(form::FormModel& form, ControlId list, RowId row);

void setAllChecks(form::FormModel& form, ControlId list, bool state);

// Removes the highlighted rows, ticked or not, and renumbers. Returns how
// many went.
std::size_t deleteSelected(form::FormModel& form, ControlId list);

void removeAllRows(form::FormModel& form, ControlId list);

// Moves the selected pending row to the top as a fresh "待发" row and
// renumbers. Returns the new row, or kNoRow with nothing selected.
RowId sendFirst(form::FormModel& form);

}  // namespace velmora::broadcast
