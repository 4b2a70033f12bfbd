#pragma once

// The single-item workbench ("手动转链"): converts one offer typed in by the
// marketer with the position of their choice, shows the result, copies it,
// queues the raw offer, or sends the converted messages straight to every
// listed group.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "velmora/broadcast/delivery_lock.h"
#include "velmora/broadcast/qq_shortcut_targets.h"
#include "velmora/common/clock.h"
#include "velmora/common/gbk.h"
#include "velmora/conversion/conversion.h"
#include "velmora/delivery/chat_delivery.h"
#include "velmora/form/dialogs.h"
#include "velmora/form/events.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"

namespace velmora::platform {
class Clipboard;
}

namespace velmora::broadcast {

struct WorkbenchServices {
    // Null until the program has them; the buttons that need them say so.
    conversion::OfferConverter* converter = nullptr;
    delivery::ChatDelivery* chat = nullptr;
    std::function<bool()> checkSession;
    DeliveryLock* deliveryLock = nullptr;
    const QQShortcutTargets* qqTargets = nullptr;
    platform::Clipboard* clipboard = nullptr;
    std::function<void(int page)> showPage;
    std::function<Bytes(const std::string& url)> fetchPicture;  // none: an HTTP GET
};

// The single send's check of a message: a WeChat message needs a link and,
// when its template asks for the tao-password, the tao-password's "￥"; a QQ
// message needs a link.
bool weChatMessagePasses(std::string_view message, std::string_view weChatTemplate);
bool qqMessagePasses(std::string_view message);

class Workbench {
  public:
    Workbench(form::FormModel& form, const form::OperationLog& log, form::Dialogs& dialogs,
              Clock& clock, WorkbenchServices services);
    ~Workbench();  // ends a conversion still running and waits for it
    Workbench(const Workbench&) = delete;
    Workbench& operator=(const Workbench&) = delete;

    void convertSingle();  // "单品转换"
    void queue();          // "添加到群发列表"
    void copyMessage();    // "复制文案"
    void copyPicture();    // both "复制图片" buttons
    void clear();          // "清空"
    void sendSingle();     // "单品群发"

    // Waits for the conversion started last, if any.
    void waitForConversion();
    // The end of the program: a conversion in progress is told to wind up
    // (its pauses are cut short); nothing waits.
    void requestEnd() { control_.requestEnd(); }
    bool conversionRunning() const { return converting_.load(); }

    void registerHandlers(form::EventRouter& router);

  private:
    void runConversion(std::string offer);
    void showResult(const conversion::ConversionResult& result);
    void sendAll(Bytes picture, std::string weChatMessage, std::string qqMessage);

    form::FormModel& form_;
    const form::OperationLog& log_;
    form::Dialogs& dialogs_;
    Clock& clock_;
    WorkbenchServices s_;
    // Ended only with the program.
    WaitControl control_;
    std::atomic<bool> converting_{false};
    std::thread conversion_;
};

}  // namespace velmora::broadcast
