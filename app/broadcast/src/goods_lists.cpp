#include "velmora/broadcast/goods_lists.h"

#include <array>
#include <string>
#include <utility>

#include "velmora/broadcast/records.h"
#include "velmora/broadcast/rows.h"
#include "velmora/common/files.h"
#include "velmora/conversion/converter.h"

namespace velmora::broadcast {
namespace {

// The three source lists differ only in these words and controls.
struct SourceList {
    ControlId list;
    ControlId transferButton;
    ControlId selectAllBox;
    std::string_view sourceKind;
    std::string_view logName;  // in "已从…列表推送（N）条至群发列表！"
    std::string_view menuCaption;
    std::string_view itemTag;  // in the menu items' brackets
    int listCode;
};

constexpr std::array<SourceList, 3> kSourceLists{{
    {ctl::超级列表框_采集, ctl::按钮_转推送列表_采集, ctl::选择框_全选_采集, kKindCollected, "采集",
     "采集菜单", "采集", 1},
    {ctl::超级列表框_大数据, ctl::按钮_转推送列表_大数据, ctl::选择框_全选_大数据, kKindAlliance,
     "联盟数据", "大数据菜单", "数据", 2},
    {ctl::超级列表框_群监控, ctl::按钮_转推送列表_监控, ctl::选择框_全选_监控, kKindMonitor,
     "QQ群监控", "群监控菜单", "监控", 3},
}};

constexpr int kPendingListCode = 4;

const SourceList* findSourceList(ControlId list) {
    for (const SourceList& s : kSourceLists) {
        if (s.list == list)
            return &s;
    }
    return nullptr;
}

std::string bracketed(std::string_view item, std::string_view tag) {
    std::string caption(item);
    caption += '(';
    caption += tag;
    caption += ')';
    return caption;
}

}  // namespace

int goodsListCode(form::ControlId list) {
    if (const SourceList* s = findSourceList(list))
        return s->listCode;
    return list == ctl::超级列表框_待推送列表 ? kPendingListCode : 0;
}

void loadDedupeCache(form::FormModel& form, const std::filesystem::path& file,
                     const form::OperationLog* log) {
    form.setText(ctl::编辑框_过滤重复, gbkToUtf8(form::readSavedText(file, log)));
}

bool wipeDedupeFile(const std::filesystem::path& file) {
    return writeFileAtomic(file, {});
}

bool recordUnsentConversion(const std::filesystem::path& file, std::string_view itemId) {
    return writeFileAtomic(file, utf8ToGbk(std::string(itemId) + "\r\n"));
}

void clearUnsentConversion(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
}

bool forgetUnsentConversion(form::FormModel& form, const std::filesystem::path& dedupeFile,
                            const std::filesystem::path& unsentFile,
                            const form::OperationLog& log) {
    Bytes bytes;
    if (!readFileBytes(unsentFile, bytes))
        return false;
    // A goods id is a few digits; anything longer is damage, not a record.
    constexpr std::size_t kLongestRecord = 256;
    if (bytes.size() > kLongestRecord) {
        clearUnsentConversion(unsentFile);
        return false;
    }
    std::string itemId = gbkToUtf8(bytes);
    while (!itemId.empty() && (itemId.back() == '\n' || itemId.back() == '\r'))
        itemId.pop_back();
    std::string cache = form.text(ctl::编辑框_过滤重复);
    bool forgotten = false;
    // An id that is no longer listed (the list was cleared) needs nothing.
    if (conversion::removeLastIdLine(cache, itemId)) {
        // Kept until the dedupe file is right: a failed write tries again next start.
        if (!writeFileAtomic(dedupeFile, utf8ToGbk(cache)))
            return false;
        form.setText(ctl::编辑框_过滤重复, cache);
        log.appendLog("上次转换后未发出的商品已移出过滤列表：" + itemId);
        forgotten = true;
    }
    clearUnsentConversion(unsentFile);
    return forgotten;
}

GoodsLists::GoodsLists(form::FormModel& form, const form::OperationLog& log, form::Dialogs& dialogs,
                       platform::Clipboard& clipboard, std::filesystem::path dedupeFile,
                       ShowPage showPage, ShowGoodsDetail showGoodsDetail)
    : form_(form),
      log_(log),
      dialogs_(dialogs),
      clipboard_(clipboard),
      dedupeFile_(std::move(dedupeFile)),
      showPage_(std::move(showPage)),
      showGoodsDetail_(std::move(showGoodsDetail)) {}

GoodsLists::~GoodsLists() {
    detailViews_.joinAll();
}

std::size_t GoodsLists::moveToPending(form::ControlId sourceList) {
    const SourceList* source = findSourceList(sourceList);
    if (source == nullptr)
        return 0;
    form::ListModel& rows = form_.list(sourceList);
    if (rows.checkedCount() == 0) {
        dialogs_.tell("未勾选需推送的订单！");
        return 0;
    }
    log_.appendLog("转推送列表...");

    // One atomic pass marks the rows, one atomic append queues them, so ten
    // thousand ticked rows move in two passes whatever else runs meanwhile.
    const bool skipPushed = form_.checked(ctl::选择框_过滤重复商品);
    const std::vector<form::RowPtr> moved =
        rows.setCellWhere(kSourcePushState, std::string(kStatePushed), [&](const form::Row& row) {
            return row.checked && !(skipPushed && row.cells[kSourcePushState] == kStatePushed);
        });
    std::vector<std::vector<std::string>> pending;
    pending.reserve(moved.size());
    for (const form::RowPtr& row : moved) {
        PendingRow p;
        p.offerText = row->cells[kSourceOfferText];
        p.sourceKind = std::string(source->sourceKind);
        pending.push_back(p.toCells());
    }
    form_.list(ctl::超级列表框_待推送列表).appendNumberedRows(std::move(pending));

    if (showPage_)
        showPage_(kAutoSendPage);
    log_.appendLog("已从" + std::string(source->logName) + "列表推送（" +
                   std::to_string(moved.size()) + "）条至群发列表！");
    return moved.size();
}

void GoodsLists::copySentCell(std::size_t column) {
    const std::vector<form::Row> selected = form_.list(ctl::超级列表框_已推送列表).selectedRows();
    std::string text;
    if (!selected.empty() && column < selected.front().cells.size())
        text = selected.front().cells[column];
    clipboard_.setText(text);
}

void GoodsLists::copySentWechatText() {
    copySentCell(kSentWechatText);
}

void GoodsLists::copySentQqText() {
    copySentCell(kSentQqText);
}

bool GoodsLists::clearDedupeCache() {
    const form::Answer answer =
        dialogs_.ask({"清除过滤重复缓存？", "提示", form::Buttons::YesNo, form::Icon::Question});
    if (answer != form::Answer::Yes)
        return false;
    form_.setText(ctl::编辑框_过滤重复, "");
    wipeDedupeFile(dedupeFile_);  // a failed write leaves the old file; nothing to tell
    log_.appendLog("已清除过滤重复缓存");
    return true;
}

void GoodsLists::startGoodsDetail(int listCode) {
    if (!showGoodsDetail_)
        return;
    detailViews_.start([show = showGoodsDetail_, listCode] { show(listCode); });
}

void GoodsLists::waitForDetailViews() {
    detailViews_.joinAll();
}

form::PopupMenu GoodsLists::menu(form::ControlId list) {
    form::PopupMenu menu;
    auto add = [&menu](std::string caption, std::function<void()> action) {
        menu.items.push_back({std::move(caption), std::move(action)});
    };

    if (const SourceList* s = findSourceList(list)) {
        const ControlId box = s->selectAllBox;
        const int code = s->listCode;
        menu.caption = std::string(s->menuCaption);
        add(bracketed("查看商品详情", s->itemTag), [this, code] { startGoodsDetail(code); });
        add(bracketed("全选", s->itemTag), [this, list, box] {
            form_.setChecked(box, true);
            setAllChecks(form_, list, true);
        });
        add(bracketed("取消全选", s->itemTag), [this, list, box] {
            form_.setChecked(box, false);
            setAllChecks(form_, list, false);
        });
        add(bracketed("删除选中", s->itemTag), [this, list] { deleteSelected(form_, list); });
        add(bracketed("清空商品", s->itemTag), [this, list] { removeAllRows(form_, list); });
    } else if (list == ctl::超级列表框_待推送列表) {
        menu.caption = "待推送菜单";
        add("优先发送", [this] { sendFirst(form_); });
        add("查看商品详情", [this] { startGoodsDetail(kPendingListCode); });
        add("删除选中(待推)", [this, list] { deleteSelected(form_, list); });
        add("清空商品(待推)", [this, list] { removeAllRows(form_, list); });
    } else if (list == ctl::超级列表框_已推送列表) {
        menu.caption = "已推送菜单";
        add("复制文案(微信)", [this] { copySentWechatText(); });
        add("复制文案(QQ群)", [this] { copySentQqText(); });
        add("删除选中(推送)", [this, list] { deleteSelected(form_, list); });
        add("清空商品(推送)", [this, list] { removeAllRows(form_, list); });
    }
    return menu;
}

void GoodsLists::registerHandlers(form::EventRouter& router) {
    for (const SourceList& s : kSourceLists) {
        const ControlId list = s.list;
        const ControlId box = s.selectAllBox;
        const int code = s.listCode;
        router.on(s.transferButton, [this, list] { moveToPending(list); });
        router.on(box, [this, list, box] { setAllChecks(form_, list, form_.checked(box)); });
        router.onMenu(list, [this, list] { return menu(list); });
        router.onDoubleClick(list, [this, code](form::RowId) { startGoodsDetail(code); });
    }
    router.onMenu(ctl::超级列表框_待推送列表, [this] { return menu(ctl::超级列表框_待推送列表); });
    router.onDoubleClick(ctl::超级列表框_待推送列表,
                         [this](form::RowId) { startGoodsDetail(kPendingListCode); });
    router.onMenu(ctl::超级列表框_已推送列表, [this] { return menu(ctl::超级列表框_已推送列表); });
    router.on(ctl::按钮_清除过滤, [this] { clearDedupeCache(); });
}

}  // namespace velmora::broadcast
