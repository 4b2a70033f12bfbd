#pragma once

// The group box "淘宝联盟" on the page "商品采集": a keyword search of the
// affiliate platform's goods catalogue (the general search or its qqhd
// channel) with price, commission, sales and shop filters; each hit becomes a
// row of 超级列表框_采集 with its title and item link. Anonymous: no cookies,
// an empty token.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "velmora/common/clock.h"
#include "velmora/form/dialogs.h"
#include "velmora/form/events.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"
#include "velmora/sources/source_run.h"

namespace velmora::sources {

inline constexpr std::size_t kSearchPageSize = 40;

// One page's query as the controls stand, the check-box fragments included
// when the box is checked now or was on an earlier page of the run.
struct SearchQuery {
    std::string keyword;
    bool general = true;  // 单选框_联盟搜索; otherwise the qqhd channel
    std::string lowPrice, highPrice, minCommission, minSales;
    bool mallOnly = false, shopCoupon = false, freeShipping = false;
    std::int64_t page = 1;
};

// The request address: path and query in the platform's order, with three
// fresh time stamps from the clock.
std::string searchUrl(std::string_view publisherHost, std::string_view publicIp,
                      const SearchQuery& query, const Clock& clock);

// The title without the keyword marks, CR LF "下单：", the item link.
std::string searchRowText(std::string_view title, std::string_view itemLink);

class AffiliateSearch {
  public:
    struct Services {
        form::FormModel& form;
        const form::OperationLog& log;
        form::Dialogs& dialogs;
        const Clock& clock;
        std::string publisherHost;              // PUBLISHER_HOST; empty: off
        std::function<std::string()> publicIp;  // PublicIp, known after start-up
    };

    explicit AffiliateSearch(Services services);

    void registerHandlers(form::EventRouter& router);

    // 按钮_阿里后台采集 (window thread).
    void onSearchClicked();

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
