#pragma once

// The group box "Velmora" on the page "商品采集": the vendor's ready-made
// offers by category and page, or by keyword, each one a row of
// 超级列表框_采集. Nothing needs the affiliate session.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/form/events.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"
#include "velmora/sources/source_run.h"

namespace velmora::sources {

// The site's listing type ids: the coupon live feed (单选框_优惠券直播) or
// the selected picks.
inline constexpr form::ControlId kAllGoods = ctl::kControlCount;  // no box checked

struct VendorCategory {
    form::ControlId box;  // ctl::选择框_女装 ..., or kAllGoods
    int couponFeedType;
    int picksType;
};

// In collection order; the first row stands for "no box checked".
const std::vector<VendorCategory>& vendorCategories();

// "/m/caiji_user-3-4376-2.html" for type 3, page 2.
std::string listingPath(int typeId, std::int64_t page);
// "/plus/search.php?kwtype=0&pagesize=1000&typeid=1&q=..." with the keyword
// percent-encoded.
std::string keywordSearchPath(bool couponFeed, std::string_view keyword);

class VendorCollection {
  public:
    // collectHost is VENDOR_COLLECT_HOST; empty switches the collection off.
    VendorCollection(form::FormModel& form, const form::OperationLog& log, std::string collectHost);

    void registerHandlers(form::EventRouter& router);

    // 按钮_Velmora采集 (window thread): checks the page count, disables the
    // group's controls and starts the run.
    void onCollectClicked();

    // Waits for the run started last (tests, benchmarks).
    void waitForRun() { runs_.wait(); }
    // The program's end: the run gives up (its requests too) without being
    // waited for; running() tells when it has finished.
    void requestEnd() { runs_.requestEnd(); }
    bool running() const { return runs_.running(); }

  private:
    void run();
    // Appends the page's offers; how many.
    std::size_t collectPage(const std::string& path, bool keywordSearch);
    void setControlsEnabled(bool enabled);

    form::FormModel& form_;
    const form::OperationLog& log_;
    std::string host_;
    SourceRuns runs_;  // last: it ends the run before the rest goes
};

}  // namespace velmora::sources
