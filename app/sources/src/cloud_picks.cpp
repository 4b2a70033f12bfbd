#include "velmora/sources/cloud_picks.h"

#include <utility>

#include "velmora/broadcast/rows.h"
#include "velmora/common/http.h"
#include "velmora/form/operation_log.h"
#include "velmora/form/pages.h"

namespace velmora::sources {
namespace {

constexpr std::string_view kGoUrl = "&gourl=";
constexpr std::string_view kCollectMarker = "&gosoft=";
constexpr std::string_view kWorkbenchMarker = "&gogo=";
constexpr std::string_view kSourceKind = "手动采集";
constexpr std::string_view kWorkbenchPage = "手动群发";
constexpr std::string_view kSendingPage = "自动群发";

// The text after the marker's first occurrence up to the next "&gourl=".
std::string idAfter(std::string_view address, std::size_t marker, std::size_t markerLength) {
    const std::size_t from = marker + markerLength;
    const std::size_t end = address.find(kGoUrl, from);
    return end == std::string_view::npos ? std::string()
                                         : std::string(address.substr(from, end - from));
}

int pageCaptioned(std::string_view caption) {
    for (int page = 0; page < form::kPageCount; ++page) {
        if (form::pageCaption(page) == caption)
            return page;
    }
    return -1;
}

std::string fetchPage(const std::string& url, const std::function<bool()>& cancelled) {
    WebRequest request;
    request.url = url;
    request.cancel = cancelled;
    return web_fetch_text(request);
}

}  // namespace

CloudPicksAction cloudPicksAction(std::string_view address) {
    CloudPicksAction action;
    if (address.find(kGoUrl) == std::string_view::npos)
        return action;
    if (const std::size_t at = address.find(kCollectMarker); at != std::string_view::npos) {
        action.collect = true;
        action.collectId = idAfter(address, at, kCollectMarker.size());
    }
    if (const std::size_t at = address.find(kWorkbenchMarker); at != std::string_view::npos) {
        action.workbench = true;
        action.workbenchId = idAfter(address, at, kWorkbenchMarker.size());
    }
    return action;
}

std::string cloudPicksListUrl(std::string_view collectHost) {
    return "http://" + std::string(collectHost) + "/list-1.html";
}

std::string cloudPicksOfferUrl(std::string_view collectHost, std::string_view id) {
    return "http://" + std::string(collectHost) + "/view-" + std::string(id) + "-1.html";
}

CloudPicks::CloudPicks(CloudPicksServices services) : s_(std::move(services)) {
    if (!s_.fetch)
        s_.fetch = fetchPage;
}

CloudPicks::~CloudPicks() {
    ending_ = true;
    pool_.joinAll();
}

std::shared_ptr<CloudPicksSession> CloudPicks::open() {
    auto session = std::make_shared<CloudPicksSession>(*this);
    std::lock_guard lock(sessionsMutex_);
    std::erase_if(sessions_, [](const std::weak_ptr<CloudPicksSession>& w) { return w.expired(); });
    sessions_.push_back(session);
    return session;
}

void CloudPicks::requestEnd() {
    if (ending_.exchange(true))
        return;
    std::vector<std::shared_ptr<CloudPicksSession>> live;
    {
        std::lock_guard lock(sessionsMutex_);
        for (const auto& w : sessions_) {
            if (auto session = w.lock())
                live.push_back(std::move(session));
        }
    }
    for (const auto& session : live)
        session->dropUnapplied();
}

void CloudPicksSession::navigating(std::string_view address) {
    CloudPicksAction action = cloudPicksAction(address);
    if (!action.any() || cancelled())
        return;
    auto pending = std::make_shared<Pending>();
    pending->action = std::move(action);
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(pending);
    }
    owner_.pool_.start([self = shared_from_this(), pending] { self->fetch(*pending); });
}

void CloudPicksSession::fetch(Pending& pending) {
    const std::function<bool()> cancel = [this] { return cancelled(); };
    const CloudPicksServices& s = owner_.s_;
    const CloudPicksAction& action = pending.action;
    std::vector<VendorOffer> collected;
    std::vector<VendorOffer> forWorkbench;
    if (action.collect && !cancel())
        collected =
            vendorOffers(s.fetch(cloudPicksOfferUrl(s.collectHost, action.collectId), cancel));
    if (action.workbench && !cancel())
        forWorkbench =
            vendorOffers(s.fetch(cloudPicksOfferUrl(s.collectHost, action.workbenchId), cancel));
    if (cancel())
        return;  // nobody will apply it
    {
        std::lock_guard lock(mutex_);
        pending.collected = std::move(collected);
        pending.forWorkbench = std::move(forWorkbench);
        pending.done = true;
    }
    s.postToWindow([self = shared_from_this()] { self->applyReady(); });
}

void CloudPicksSession::applyReady() {
    for (;;) {
        std::shared_ptr<Pending> next;
        {
            std::lock_guard lock(mutex_);
            if (cancelled() || queue_.empty() || !queue_.front()->done)
                return;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        apply(*next);
    }
}

void CloudPicksSession::apply(const Pending& pending) {
    const CloudPicksServices& s = owner_.s_;
    if (pending.action.collect) {
        for (const VendorOffer& offer : pending.collected)
            broadcast::appendPending(s.form, offerText(offer, false), kSourceKind);
        const std::string title = pending.collected.empty() ? "" : pending.collected.back().title;
        appendLog("【" + title + "】已采集到群发列表！");
    }
    if (pending.action.workbench) {
        for (const VendorOffer& offer : pending.forWorkbench)
            s.form.setText(ctl::编辑框_单品信息, offerText(offer, false));
        const std::string title =
            pending.forWorkbench.empty() ? "" : pending.forWorkbench.back().title;
        appendLog("【" + title + "】已添加到手动转链！");
        // After the window closed the marketer looks elsewhere; the page stays.
        if (s.showPage && !closed_)
            s.showPage(pageCaptioned(kWorkbenchPage));
    }
}

void CloudPicksSession::closing() {
    if (closed_.exchange(true))
        return;
    if (owner_.s_.showPage)
        owner_.s_.showPage(pageCaptioned(kSendingPage));
}

void CloudPicksSession::dropUnapplied() {
    std::deque<std::shared_ptr<Pending>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(queue_);
    }
    const CloudPicksServices& s = owner_.s_;
    if (!s.operationLog)
        return;
    for (const auto& pending : dropped) {
        const CloudPicksAction& a = pending->action;
        std::string pages;
        if (a.collect)
            pages = "采集 " + cloudPicksOfferUrl(s.collectHost, a.collectId);
        if (a.workbench)
            pages += (pages.empty() ? "" : "，") + std::string("转链 ") +
                     cloudPicksOfferUrl(s.collectHost, a.workbenchId);
        s.operationLog("程序关闭，云端选款的链接未处理，已放弃：" + pages);
    }
}

void CloudPicksSession::appendLog(std::string_view message) {
    // A closed window's lines go to the operation log: its own box is gone.
    if (closed_ && owner_.s_.operationLog)
        owner_.s_.operationLog(message);
    const std::string line = form::formatLogLine(owner_.s_.clock.localNow(), message);
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard lock(mutex_);
        log_ += line;
        observer = observer_;
    }
    if (observer)
        observer(line);
}

std::string CloudPicksSession::logText() const {
    std::lock_guard lock(mutex_);
    return log_;
}

void CloudPicksSession::setLogObserver(std::function<void(const std::string&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

}  // namespace velmora::sources
