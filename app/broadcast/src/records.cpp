#include "velmora/broadcast/records.h"

namespace velmora::broadcast {
namespace {

std::string cellAt(const std::vector<std::string>& cells, std::size_t column) {
    return column < cells.size() ? cells[column] : std::string();
}

}  // namespace

std::vector<std::string> PendingRow::toCells() const {
    std::vector<std::string> cells(4);
    cells[kPendingId] = id;
    cells[kPendingOfferText] = offerText;
    cells[kPendingQueueState] = queueState;
    cells[kPendingSourceKind] = sourceKind;
    return cells;
}

PendingRow PendingRow::fromCells(const std::vector<std::string>& cells) {
    return {cellAt(cells, kPendingId), cellAt(cells, kPendingOfferText),
            cellAt(cells, kPendingQueueState), cellAt(cells, kPendingSourceKind)};
}

std::vector<std::string> SentRow::toCells() const {
    std::vector<std::string> cells(10);
    cells[kSentId] = id;
    cells[kSentOfferText] = offerText;
    cells[kSentSourceKind] = sourceKind;
    cells[kSentWechatText] = wechatText;
    cells[kSentQqText] = qqText;
    cells[kSentPictureUrl] = pictureUrl;
    cells[kSentWechatCount] = wechatCount;
    cells[kSentQqCount] = qqCount;
    cells[kSentSendState] = sendState;
    cells[kSentStatus] = status;
    return cells;
}

SentRow SentRow::fromCells(const std::vector<std::string>& cells) {
    return {cellAt(cells, kSentId),          cellAt(cells, kSentOfferText),
            cellAt(cells, kSentSourceKind),  cellAt(cells, kSentWechatText),
            cellAt(cells, kSentQqText),      cellAt(cells, kSentPictureUrl),
            cellAt(cells, kSentWechatCount), cellAt(cells, kSentQqCount),
            cellAt(cells, kSentSendState),   cellAt(cells, kSentStatus)};
}

std::vector<std::string> SourceRow::toCells() const {
    std::vector<std::string> cells(3);
    cells[kSourceId] = id;
    cells[kSourceOfferText] = offerText;
    cells[kSourcePushState] = pushState;
    return cells;
}

SourceRow SourceRow::fromCells(const std::vector<std::string>& cells) {
    return {cellAt(cells, kSourceId), cellAt(cells, kSourceOfferText),
            cellAt(cells, kSourcePushState)};
}

std::vector<std::string> GroupRow::toCells() const {
    std::vector<std::string> cells(4);
    cells[kGroupId] = id;
    cells[kGroupName] = groupName;
    cells[kGroupWindowHandle] = windowHandle;
    cells[kGroupSentCount] = sentCount;
    return cells;
}

GroupRow GroupRow::fromCells(const std::vector<std::string>& cells) {
    return {cellAt(cells, kGroupId), cellAt(cells, kGroupName), cellAt(cells, kGroupWindowHandle),
            cellAt(cells, kGroupSentCount)};
}

}  // namespace velmora::broadcast
