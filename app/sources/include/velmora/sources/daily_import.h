#pragma once

// The group box "大数据操作" on the page "联盟数据": the affiliate platform's
// daily spreadsheet of selected goods, imported row by row into
// 超级列表框_大数据 within the marketer's start and end rows. Row numbers are
// the sheet's own; row 1 is the header and never imported.

#include <functional>
#include <string>
#include <string_view>

#include "velmora/affiliate/endpoints.h"
#include "velmora/form/dialogs.h"
#include "velmora/form/events.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"
#include "velmora/platform/spreadsheet.h"
#include "velmora/sources/source_run.h"

namespace velmora::sources {

inline constexpr std::string_view kSpreadsheetFilter = "Excel（*.xls *.xlsx）";

// The columns the import reads (1-based).
inline constexpr std::size_t kColumnGoodsId = 1;
inline constexpr std::size_t kColumnTitle = 2;
inline constexpr std::size_t kColumnSellerId = 12;
inline constexpr std::size_t kColumnPlatform = 14;  // "天猫" marks a mall item
inline constexpr std::size_t kColumnCouponId = 15;

struct DailyRow {
    std::string goodsId, title, sellerId, platform, couponId;
};

// title CR LF "优惠券：" the phone coupon page CR LF "下单：" the item page (the
// mall's for "天猫").
std::string dailyOfferText(const affiliate::MarketplaceEndpoints& hosts, const DailyRow& row);

class DailyImport {
  public:
    struct Services {
        form::FormModel& form;
        const form::OperationLog& log;
        form::Dialogs& dialogs;
        platform::SpreadsheetReader& reader;
        affiliate::MarketplaceEndpoints hosts;  // SHOP_MOBILE_HOST, ITEM_HOST, MALL_ITEM_HOST
        // Keeps the window's thread serving while a run ends at destruction
        // (its "只有N行！" box is shown there); may be empty.
        std::function<void()> pumpWindow = {};
    };

    explicit DailyImport(Services services);
    ~DailyImport() { runs_.stop(s_.pumpWindow); }
    DailyImport(const DailyImport&) = delete;
    DailyImport& operator=(const DailyImport&) = delete;

    void registerHandlers(form::EventRouter& router);

    // 按钮_浏览: the file dialog; the chosen path goes into 编辑框_文件路径.
    void onBrowseClicked();
    // 编辑框_起始数 edited: a value ≤ 0 becomes "1".
    void onStartEdited();
    // 按钮_导入 (window thread): checks start < end and starts the import.
    void onImportClicked();

    void waitForRun() { runs_.wait(); }
    // The program's end: the run gives up (its requests too) without being
    // waited for; running() tells when it has finished.
    void requestEnd() { runs_.requestEnd(); }
    bool running() const { return runs_.running(); }

  private:
    void run();

    Services s_;
    SourceRuns runs_;  // last: it ends the run before the rest goes
};

}  // namespace velmora::sources
