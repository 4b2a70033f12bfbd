#pragma once

// What the marketer does with the goods lists: moving ticked offers to the
// pending list, ticking all, deleting, sending one first, copying a sent
// message, the lists' pop-up menus and double-clicks, and clearing the dedupe
// cache. All of it runs on the window's thread; only the goods detail views
// run on workers of their own, which this object owns and joins.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "velmora/broadcast/worker_pool.h"
#include "velmora/form/dialogs.h"
#include "velmora/form/events.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"
#include "velmora/platform/clipboard.h"

namespace velmora::broadcast {

// The code the goods detail view is started with: 1 超级列表框_采集,
// 2 超级列表框_大数据, 3 超级列表框_群监控, 4 超级列表框_待推送列表, 0 otherwise.
int goodsListCode(form::ControlId list);

// The page of the main window that shows the pending and sent lists.
inline constexpr int kAutoSendPage = 5;

// The dedupe cache's file: its whole text becomes 编辑框_过滤重复 at start
// (a missing file gives the empty cache). A damaged file is read up to its
// first zero byte and kept whole beside itself first (form::readSavedText).
void loadDedupeCache(form::FormModel& form, const std::filesystem::path& file,
                     const form::OperationLog* log = nullptr);
// Overwrites the file with zero bytes; false when that fails.
bool wipeDedupeFile(const std::filesystem::path& file);

// The goods id a conversion of the send loop remembered while its offer is
// still queued. Until the offer has left the pending list the record stays;
// a program that ends before that without a stop (a crash) finds it at its
// next start, and forgetUnsentConversion takes the id out of the dedupe
// cache, box and file, as a stop would have. The record is written whole or
// not at all; clearing removes it.
bool recordUnsentConversion(const std::filesystem::path& file, std::string_view itemId);
void clearUnsentConversion(const std::filesystem::path& file);
// At start, after loadDedupeCache: true when a recorded id was forgotten.
bool forgetUnsentConversion(form::FormModel& form, const std::filesystem::path& dedupeFile,
                            const std::filesystem::path& unsentFile, const form::OperationLog& log);

class GoodsLists {
  public:
    using ShowPage = std::function<void(int page)>;
    using ShowGoodsDetail = std::function<void(int listCode)>;

    // Every reference must outlive this object. Either function may be empty;
    // then what would call it does nothing.
    GoodsLists(form::FormModel& form, const form::OperationLog& log, form::Dialogs& dialogs,
               platform::Clipboard& clipboard, std::filesystem::path dedupeFile, ShowPage showPage,
               ShowGoodsDetail showGoodsDetail = {});
    ~GoodsLists();  // waits for the detail views still running
    GoodsLists(const GoodsLists&) = delete;
    GoodsLists& operator=(const GoodsLists&) = delete;

    // Moves the ticked rows of a source list to the pending list and returns
    // how many were appended.
    std::size_t moveToPending(form::ControlId sourceList);

    // The selected sent row's hidden message onto the clipboard; the empty
    // text with no row selected.
    void copySentWechatText();
    void copySentQqText();

    // Asks first; true when the cache was cleared.
    bool clearDedupeCache();

    // Starts the goods detail view for a list on a new worker thread.
    void startGoodsDetail(int listCode);
    void waitForDetailViews();
    bool detailViewsRunning() { return !detailViews_.idle(); }

    // The list's pop-up menu; an empty menu for a list without one.
    form::PopupMenu menu(form::ControlId list);

    // Wires the transfer buttons, the select-all boxes, 按钮_清除过滤, the
    // menus and the double-clicks. The router must not outlive this object.
    void registerHandlers(form::EventRouter& router);

  private:
    void copySentCell(std::size_t column);

    form::FormModel& form_;
    const form::OperationLog& log_;
    form::Dialogs& dialogs_;
    platform::Clipboard& clipboard_;
    std::filesystem::path dedupeFile_;
    ShowPage showPage_;
    ShowGoodsDetail showGoodsDetail_;
    WorkerPool detailViews_;
};

}  // namespace velmora::broadcast
