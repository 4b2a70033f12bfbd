#include "velmora/broadcast/rows.h"

#include "velmora/broadcast/records.h"

namespace velmora::broadcast {
namespace {

std::vector<std::string> pendingCells(std::string offerText, std::string_view sourceKind) {
    PendingRow row;
    row.offerText = std::move(offerText);
    row.sourceKind = std::string(sourceKind);
    return row.toCells();
}

}  // namespace

bool isSourceList(ControlId list) {
    return list == ctl::超级列表框_采集 || list == ctl::超级列表框_大数据 ||
           list == ctl::超级列表框_群监控;
}

ControlId selectAllBoxOf(ControlId list) {
    if (list == ctl::超级列表框_采集)
        return ctl::选择框_全选_采集;
    if (list == ctl::超级列表框_大数据)
        return ctl::选择框_全选_大数据;
    if (list == ctl::超级列表框_群监控)
        return ctl::选择框_全选_监控;
    return ctl::kControlCount;
}

namespace {

// New rows come unticked: a ticked "全选" would claim every row is ticked.
void untickSelectAll(form::FormModel& form, ControlId list) {
    const ControlId box = selectAllBoxOf(list);
    if (box != ctl::kControlCount && form.checked(box))
        form.setChecked(box, false);
}

}  // namespace

RowId appendPending(form::FormModel& form, std::string offerText, std::string_view sourceKind) {
    return form.list(ctl::超级列表框_待推送列表)
        .appendNumbered(pendingCells(std::move(offerText), sourceKind));
}

RowId insertPendingFirst(form::FormModel& form, std::string offerText,
                         std::string_view sourceKind) {
    return form.list(ctl::超级列表框_待推送列表)
        .insert(0, pendingCells(std::move(offerText), sourceKind));
}

RowId appendSourceRow(form::FormModel& form, ControlId list, std::string offerText) {
    if (!isSourceList(list))
        return form::kNoRow;
    SourceRow row;
    row.offerText = std::move(offerText);
    const RowId id = form.list(list).appendNumbered(row.toCells());
    untickSelectAll(form, list);
    return id;
}

std::vector<RowId> appendSourceRows(form::FormModel& form, ControlId list,
                                    std::vector<std::string> offerTexts) {
    if (!isSourceList(list) || offerTexts.empty())
        return {};
    std::vector<std::vector<std::string>> rows;
    rows.reserve(offerTexts.size());
    for (std::string& text : offerTexts)
        rows.push_back(SourceRow{{}, std::move(text)}.toCells());
    std::vector<RowId> ids = form.list(list).appendNumberedRows(std::move(rows));
    untickSelectAll(form, list);
    return ids;
}

void renumber(form::FormModel& form, ControlId list) {
    form.list(list).renumber();
}

bool removeRow(form::FormModel& form, ControlId list, RowId row) {
    if (!form.list(list).remove(row))
        return false;
    form.list(list).renumber();
    return true;
}

void setAllChecks(form::FormModel& form, ControlId list, bool state) {
    form.list(list).setAllChecks(state);
}

std::size_t deleteSelected(form::FormModel& form, ControlId list) {
    form::ListModel& rows = form.list(list);
    const std::size_t removed = rows.removeSelected().size();
    rows.renumber();
    return removed;
}

void removeAllRows(form::FormModel& form, ControlId list) {
    form.list(list).clear();
}

RowId sendFirst(form::FormModel& form) {
    form::ListModel& pending = form.list(ctl::超级列表框_待推送列表);
    const std::vector<form::Row> selected = pending.selectedRows();
    if (selected.empty())
        return form::kNoRow;
    const PendingRow old = PendingRow::fromCells(selected.front().cells);
    // The send loop may have taken the row meanwhile; then there is nothing to move.
    if (!pending.remove(selected.front().id))
        return form::kNoRow;
    const RowId moved = pending.insert(0, pendingCells(old.offerText, old.sourceKind));
    pending.renumber();
    return moved;
}

}  // namespace velmora::broadcast
