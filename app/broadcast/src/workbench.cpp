#include "velmora/broadcast/workbench.h"

#include <utility>

#include "velmora/broadcast/records.h"
#include "velmora/broadcast/rows.h"
#include "velmora/broadcast/send_loop.h"
#include "velmora/common/http.h"
#include "velmora/common/numbers.h"
#include "velmora/common/text_ops.h"
#include "velmora/form/registry.h"
#include "velmora/platform/clipboard.h"

namespace velmora::broadcast {

namespace {

constexpr int kSendingPage = 5;

bool validPid(std::string_view pid) {
    return countOccurrences(pid, "_") == 3;
}

}  // namespace

bool weChatMessagePasses(std::string_view message, std::string_view weChatTemplate) {
    if (message.find("http") == std::string_view::npos)
        return false;
    // A marketer who took the tao-password out of the template still sends.
    if (findNoCase(weChatTemplate, "[淘口令]") == std::string_view::npos)
        return true;
    return message.find("￥") != std::string_view::npos;
}

bool qqMessagePasses(std::string_view message) {
    return message.find("http") != std::string_view::npos;
}

Workbench::Workbench(form::FormModel& form, const form::OperationLog& log, form::Dialogs& dialogs,
                     Clock& clock, WorkbenchServices services)
    : form_(form), log_(log), dialogs_(dialogs), clock_(clock), s_(std::move(services)) {}

Workbench::~Workbench() {
    requestEnd();
    waitForConversion();
}

void Workbench::waitForConversion() {
    if (conversion_.joinable())
        conversion_.join();
}

void Workbench::convertSingle() {
    const std::string offer = form_.text(ctl::编辑框_单品信息);
    if (offer.empty()) {
        dialogs_.tell("没有转化的文本数据！");
        return;
    }
    const std::string pid = form_.text(ctl::编辑框_PID);
    if (pid.empty()) {
        dialogs_.tell("请填写pid！");
        return;
    }
    if (!validPid(pid)) {
        dialogs_.tell("请输入正确的pid！", "友情提醒");
        return;
    }
    if (s_.converter == nullptr) {
        // Nothing to convert with: say so instead of pretending.
        log_.appendLog("商品转换功能尚未接入，无法转换");
        dialogs_.tell("商品转换功能尚未接入，无法转换");
        return;
    }
    // The button is disabled until the worker's last step, so the thread of
    // the last conversion has as good as returned.
    if (converting_.exchange(true))
        return;
    form_.setEnabled(ctl::按钮_单品转换, false);
    waitForConversion();
    conversion_ = std::thread([this, offer] {
        runConversion(offer);
        converting_ = false;
    });
}

// The session check is a request: it runs here, never on the window's thread.
void Workbench::runConversion(std::string offer) {
    if (!s_.checkSession || !s_.checkSession()) {
        if (!control_.endRequested()) {
            log_.appendLog("淘宝联盟未登录状态，请检查");
            dialogs_.tell("淘宝联盟未登录状态！");
        }
        form_.setEnabled(ctl::按钮_单品转换, true);
        return;
    }
    log_.appendLog("单品转化信息获取中...");
    // A fresh result: nothing of the last offer (its coupon above all) may
    // pass into this one's messages.
    conversion::ConversionResult result;
    try {
        s_.converter->convertOfferWith(offer, conversion::kModeWorkbench, "", result, control_);
    } catch (...) {
        // A converter that throws leaves what it had; the button comes back.
    }
    if (!control_.endRequested())
        showResult(result);
    form_.setEnabled(ctl::按钮_单品转换, true);
}

// A conversion that stopped early leaves the panel's earlier values where it
// got nothing: the goods facts and picture when it did not reach the goods,
// the messages when it rendered none. What it reached replaces them whole.
void Workbench::showResult(const conversion::ConversionResult& result) {
    if (!result.price.empty() || !result.pictureUrl.empty()) {
        form_.setPicture(ctl::图片框1, s_.fetchPicture ? s_.fetchPicture(result.pictureUrl)
                                                       : fetchAddressBytes(result.pictureUrl));
        form_.setCaption(ctl::标签_现售价, result.price);
        form_.setCaption(ctl::标签_券后价, result.afterCouponPrice);
        form_.setCaption(ctl::标签_券面值, result.couponValue);
        form_.setCaption(ctl::标签_优惠券, result.couponRemaining);
        form_.setCaption(ctl::标签_月销量, result.monthlySales);
    }
    if (!result.wechatText.empty() || !result.qqText.empty()) {
        form_.setText(ctl::编辑框_微信模板转化, result.wechatText);
        form_.setText(ctl::编辑框_文案, result.wechatText);
        form_.setText(ctl::编辑框_QQ群模板转化, result.qqText);
    }
}

void Workbench::queue() {
    const std::string offer = form_.text(ctl::编辑框_单品信息);
    if (offer.empty()) {
        dialogs_.tell("没有文案可添加！");
        return;
    }
    appendPending(form_, offer, kKindSingle);
    log_.appendLog("已从单品转换推送1条至群发列表！");
    if (s_.showPage)
        s_.showPage(kSendingPage);
}

void Workbench::copyMessage() {
    if (s_.clipboard != nullptr)
        s_.clipboard->setText(form_.text(ctl::编辑框_微信模板转化));
    log_.appendLog("复制文案成功");
}

void Workbench::copyPicture() {
    const std::string picture = form_.picture(ctl::图片框1);
    if (picture.empty() || s_.clipboard == nullptr)
        return;
    s_.clipboard->setImage(picture);
    log_.appendLog("复制图片成功");
}

void Workbench::clear() {
    form_.setText(ctl::编辑框_单品信息, "");
    form_.setText(ctl::编辑框_微信模板转化, "");
    form_.setText(ctl::编辑框_QQ群模板转化, "");
}

void Workbench::sendSingle() {
    const bool weChat = form_.checked(ctl::选择框_微信群发送);
    const bool qq = form_.checked(ctl::选择框_QQ群发送);
    if (weChat && form_.list(ctl::超级列表框_微信群_模拟).rowCount() == 0) {
        dialogs_.tell("请获取要发送的微信群或取消微信群发送！");
        return;
    }
    if (qq && form_.list(ctl::超级列表框_QQ群_模拟).rowCount() == 0) {
        dialogs_.tell("请获取要发送的QQ群或取消QQ群发送！");
        return;
    }
    if (s_.chat == nullptr || s_.deliveryLock == nullptr) {
        log_.appendLog("群发送功能尚未接入，无法发送");
        return;
    }
    // A second click while a send (or other chat-window work) runs is ignored.
    s_.deliveryLock->startWindowTask([this, picture = form_.picture(ctl::图片框1),
                                      w = form_.text(ctl::编辑框_微信模板转化),
                                      q = form_.text(ctl::编辑框_QQ群模板转化)]() mutable {
        sendAll(std::move(picture), std::move(w), std::move(q));
    });
}

void Workbench::sendAll(Bytes picture, std::string weChatMessage, std::string qqMessage) {
    const WaitControl& control = s_.deliveryLock->windowTaskControl();
    delivery::ChatDelivery& chat = *s_.chat;
    auto pause = [&] {
        const std::int64_t seconds = leadingInt(form_.text(ctl::编辑框_群消息间隔));
        return seconds <= 0 ||
               clock_.sleepFor(secondsToWait(seconds), &control) != WaitResult::Ended;
    };

    if (form_.checked(ctl::选择框_微信群发送)) {
        if (!weChatMessagePasses(weChatMessage, form_.text(ctl::编辑框_微信模板))) {
            log_.appendLog("推广链接或淘口令获取失败！");
            return;
        }
        form::ListModel& groups = form_.list(ctl::超级列表框_微信群_模拟);
        for (const form::Row& row : groups.rows()) {
            if (control.endRequested() || !groups.row(row.id))
                continue;
            const std::string handle = groups.cell(row.id, kGroupWindowHandle);
            s_.deliveryLock->runAndWait(
                [&] { chat.deliverToWeChatGroup(handle, weChatMessage, picture, control); });
            if (control.endRequested())
                return;  // cut short: not counted
            const std::int64_t count = leadingInt(groups.cell(row.id, kGroupSentCount)) + 1;
            groups.setCell(row.id, kGroupSentCount, std::to_string(count));
            log_.appendLog("微信群【" + groups.cell(row.id, kGroupName) + "】发送完成！");
            if (tailDue(form_, count)) {
                const std::string tail = form_.text(ctl::编辑框_尾巴内容);
                s_.deliveryLock->runAndWait([&] { chat.sendWeChatLine(handle, tail, control); });
            }
            if (!pause())
                return;
        }
    }
    if (form_.checked(ctl::选择框_QQ群发送)) {
        if (!qqMessagePasses(qqMessage)) {
            log_.appendLog("推广链接或淘口令获取失败！");
            return;
        }
        form::ListModel& groups = form_.list(ctl::超级列表框_QQ群_模拟);
        for (const form::Row& row : groups.rows()) {
            if (control.endRequested() || !groups.row(row.id))
                continue;
            const std::string target =
                s_.qqTargets != nullptr ? s_.qqTargets->target(row.id) : std::string();
            const std::string name = groups.cell(row.id, kGroupName);
            s_.deliveryLock->runAndWait(
                [&] { chat.deliverToQQGroup({target, name}, qqMessage, picture, control); });
            if (control.endRequested())
                return;
            const std::int64_t count = leadingInt(groups.cell(row.id, kGroupSentCount)) + 1;
            groups.setCell(row.id, kGroupSentCount, std::to_string(count));
            log_.appendLog("QQ群【" + name + "】发送完成！");
            if (tailDue(form_, count)) {
                const std::string tail = form_.text(ctl::编辑框_尾巴内容);
                s_.deliveryLock->runAndWait(
                    [&] { chat.sendQQLine({target, name}, tail, control); });
            }
            if (!pause())
                return;
        }
    }
}

void Workbench::registerHandlers(form::EventRouter& router) {
    router.on(ctl::按钮_单品转换, [this] { convertSingle(); });
    router.on(ctl::按钮_单品添加列表, [this] { queue(); });
    router.on(ctl::按钮_复制文案, [this] { copyMessage(); });
    router.on(ctl::按钮_复制图片, [this] { copyPicture(); });
    router.on(ctl::按钮_复制图片2, [this] { copyPicture(); });
    router.on(ctl::按钮_清空编辑框, [this] { clear(); });
    router.on(ctl::按钮_单品发送, [this] { sendSingle(); });
}

}  // namespace velmora::broadcast
