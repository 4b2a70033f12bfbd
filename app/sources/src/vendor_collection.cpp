#include "velmora/sources/vendor_collection.h"

#include <algorithm>

#include "velmora/broadcast/rows.h"
#include "velmora/common/http.h"
#include "velmora/common/numbers.h"
#include "velmora/common/url.h"
#include "velmora/sources/offer_pattern.h"

namespace velmora::sources {

const std::vector<VendorCategory>& vendorCategories() {
    static const std::vector<VendorCategory> table{
        {kAllGoods, 1, 19},
        {ctl::选择框_女装, 3, 30},
        {ctl::选择框_男装, 4, 33},
        {ctl::选择框_母婴, 8, 31},
        {ctl::选择框_美食, 13, 34},
        {ctl::选择框_美妆, 14, 35},
        {ctl::选择框_数码家用, 12, 36},
        {ctl::选择框_鞋包配饰, 10, 37},
        {ctl::选择框_家居百货, 11, 38},
        {ctl::选择框_车品文体, 15, 32},
    };
    return table;
}

std::string listingPath(int typeId, std::int64_t page) {
    return "/m/caiji_user-" + std::to_string(typeId) + "-4376-" + std::to_string(page) + ".html";
}

std::string keywordSearchPath(bool couponFeed, std::string_view keyword) {
    return std::string("/plus/search.php?kwtype=0&pagesize=1000&typeid=") +
           (couponFeed ? "1" : "19") + "&q=" + urlEncodeUtf8(keyword);
}

VendorCollection::VendorCollection(form::FormModel& form, const form::OperationLog& log,
                                   std::string collectHost)
    : form_(form), log_(log), host_(std::move(collectHost)) {}

void VendorCollection::registerHandlers(form::EventRouter& router) {
    router.on(ctl::按钮_Velmora采集, [this] { onCollectClicked(); });
}

void VendorCollection::setControlsEnabled(bool enabled) {
    for (const VendorCategory& c : vendorCategories()) {
        if (c.box != kAllGoods)
            form_.setEnabled(c.box, enabled);
    }
    form_.setEnabled(ctl::按钮_Velmora采集, enabled);
    form_.setEnabled(ctl::编辑框_Velmora页数, enabled);
}

void VendorCollection::onCollectClicked() {
    if (leadingInt(form_.text(ctl::编辑框_Velmora页数)) <= 0)
        form_.setText(ctl::编辑框_Velmora页数, "1");
    setControlsEnabled(false);
    if (!runs_.start([this] { run(); }, [this] { setControlsEnabled(true); }))
        return;  // a run still goes; it enables the controls when it ends
}

std::size_t VendorCollection::collectPage(const std::string& path, bool keywordSearch) {
    WebRequest request;
    request.url = "http://" + host_ + path;
    std::size_t added = 0;
    for (std::string& offer : offersOfPage(web_fetch_text(request), keywordSearch)) {
        broadcast::appendSourceRow(form_, ctl::超级列表框_采集, std::move(offer));
        ++added;
    }
    return added;
}

void VendorCollection::run() {
    if (host_.empty()) {
        log_.appendLog("未配置VENDOR_COLLECT_HOST，无法采集");
        return;
    }
    const std::int64_t pages = leadingInt(form_.text(ctl::编辑框_Velmora页数));
    const std::string keyword = form_.text(ctl::编辑框_搜索关键词_阿里1);
    const auto couponFeed = [this] { return form_.checked(ctl::单选框_优惠券直播); };
    std::size_t added = 0;

    if (!keyword.empty()) {
        showProgress(form_, ctl::进度条_Velmora采集, 0, 1);
        added = collectPage(keywordSearchPath(couponFeed(), keyword), true);
        showProgress(form_, ctl::进度条_Velmora采集, 1, 1);
    } else {
        std::vector<const VendorCategory*> chosen;
        for (const VendorCategory& c : vendorCategories()) {
            if (c.box != kAllGoods && form_.checked(c.box))
                chosen.push_back(&c);
        }
        if (chosen.empty())
            chosen.push_back(&vendorCategories().front());
        const std::size_t planned =
            chosen.size() * static_cast<std::size_t>(std::max(pages, std::int64_t{0}));
        std::size_t done = 0;
        showProgress(form_, ctl::进度条_Velmora采集, 0, planned);
        for (const VendorCategory* c : chosen) {
            for (std::int64_t page = 1; page <= pages && !runs_.ending(); ++page) {
                // The listing kind may be switched during the run.
                const int type = couponFeed() ? c->couponFeedType : c->picksType;
                added += collectPage(listingPath(type, page), false);
                showProgress(form_, ctl::进度条_Velmora采集, ++done, planned);
            }
        }
    }
    log_.appendLog("Velmora采集结束，共添加" + std::to_string(added) + "条商品");
}

}  // namespace velmora::sources
