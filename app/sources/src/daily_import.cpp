#include "velmora/sources/daily_import.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "velmora/broadcast/records.h"
#include "velmora/broadcast/rows.h"
#include "velmora/common/numbers.h"

namespace velmora::sources {
namespace {

// Rows go to the list in batches: one announcement per batch keeps the
// window's queue short when ten thousand rows arrive.
constexpr std::size_t kBatchRows = 256;

}  // namespace

std::string dailyOfferText(const affiliate::MarketplaceEndpoints& hosts, const DailyRow& row) {
    const std::string coupon = "http://" + hosts.shopMobileHost +
                               "/shop/coupon.htm?seller_id=" + row.sellerId +
                               "&activity_id=" + row.couponId;
    const std::string item = "https://" +
                             (row.platform == "天猫" ? hosts.mallItemHost : hosts.itemHost) +
                             "/item.htm?id=" + row.goodsId;
    return row.title + "\r\n优惠券：" + coupon + "\r\n下单：" + item;
}

DailyImport::DailyImport(Services services) : s_(std::move(services)) {}

void DailyImport::registerHandlers(form::EventRouter& router) {
    router.on(ctl::按钮_浏览, [this] { onBrowseClicked(); });
    router.on(ctl::编辑框_起始数, [this] { onStartEdited(); });
    router.on(ctl::按钮_导入, [this] { onImportClicked(); });
}

void DailyImport::onBrowseClicked() {
    std::string path = s_.dialogs.chooseOpenFile(kSpreadsheetFilter);
    if (!path.empty())
        s_.form.setText(ctl::编辑框_文件路径, std::move(path));
}

void DailyImport::onStartEdited() {
    if (leadingInt(s_.form.text(ctl::编辑框_起始数)) <= 0)
        s_.form.setText(ctl::编辑框_起始数, "1");
}

void DailyImport::onImportClicked() {
    const std::int64_t start = leadingInt(s_.form.text(ctl::编辑框_起始数));
    const std::int64_t end = leadingInt(s_.form.text(ctl::编辑框_结尾数));
    if (start >= end) {
        s_.dialogs.tell("起始数不能大于结尾数！");
        const std::int64_t past = start < INT64_MAX ? start + 1 : start;
        s_.form.setText(ctl::编辑框_结尾数, std::to_string(past));
        return;
    }
    s_.form.setEnabled(ctl::按钮_导入, false);
    runs_.start([this] { run(); }, [this] { s_.form.setEnabled(ctl::按钮_导入, true); });
}

void DailyImport::run() {
    form::FormModel& form = s_.form;
    const std::string path = form.text(ctl::编辑框_文件路径);
    platform::OpenedSheet opened = s_.reader.open(path);
    if (runs_.ending()) {
        s_.log.appendLog("大数据导入已中止");
        return;
    }
    if (!opened.sheet) {
        // The reader that could not run is this program's trouble; a file
        // it could not read is the file's, and the box says why. Either way
        // the end box and the list stay as they were.
        if (opened.readerFailed) {
            s_.log.appendLog("导入失败，表格读取程序无法运行：" + opened.error);
            s_.dialogs.tell("导入失败！");
        } else {
            s_.log.appendLog("无法读取表格“" + path + "”：" + opened.error);
            s_.dialogs.tell("无法读取表格：" + opened.error);
        }
        return;
    }
    const std::size_t used = opened.sheet->usedRows();

    const std::int64_t endNow = leadingInt(form.text(ctl::编辑框_结尾数));
    if (static_cast<std::int64_t>(used) < endNow) {
        form.setText(ctl::编辑框_结尾数, std::to_string(used));
        s_.dialogs.tell("只有" + std::to_string(used) + "行！");
        return;
    }

    broadcast::removeAllRows(form, ctl::超级列表框_大数据);
    const platform::Sheet& sheet = *opened.sheet;
    const auto startNow = std::max<std::int64_t>(leadingInt(form.text(ctl::编辑框_起始数)), 2);
    const std::size_t planned =
        endNow >= startNow ? static_cast<std::size_t>(endNow - startNow + 1) : 0;
    std::size_t added = 0;
    std::vector<std::string> batch;
    auto flush = [&] {
        if (batch.empty())
            return;
        added += batch.size();
        broadcast::appendSourceRows(form, ctl::超级列表框_大数据, std::move(batch));
        batch.clear();
        showProgress(form, ctl::进度条_导入, added, std::max(planned, added));
    };
    showProgress(form, ctl::进度条_导入, 0, planned);
    for (std::size_t i = 2; i <= used && !runs_.ending(); ++i) {
        // The boxes may be edited during the import; each row reads them anew.
        const std::int64_t start = leadingInt(form.text(ctl::编辑框_起始数));
        const std::int64_t end = leadingInt(form.text(ctl::编辑框_结尾数));
        const auto row = static_cast<std::int64_t>(i);
        if (start <= row && row <= end) {
            const DailyRow cells{sheet.cellText(i, kColumnGoodsId), sheet.cellText(i, kColumnTitle),
                                 sheet.cellText(i, kColumnSellerId),
                                 sheet.cellText(i, kColumnPlatform),
                                 sheet.cellText(i, kColumnCouponId)};
            batch.push_back(dailyOfferText(s_.hosts, cells));
            if (batch.size() >= kBatchRows)
                flush();
        }
        if (end < row)
            break;
    }
    flush();
    showProgress(form, ctl::进度条_导入, added, added);
    s_.log.appendLog("大数据导入结束，共导入" + std::to_string(added) + "条商品");
}

}  // namespace velmora::sources
