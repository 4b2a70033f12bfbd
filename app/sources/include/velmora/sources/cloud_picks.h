#pragma once

// The window "Velmora云端爆款" without its widgets. Its browser shows the
// vendor's hand-picked goods; each offer there carries two action links. The
// window tells every address its browser is about to show; an action link
// makes the program fetch that offer's page from the vendor's site itself
// and either queue its offers (source "手动采集") or put them into the
// single-item workbench. Each opening of the window has its own log box.
//
// The offer page is fetched on a worker thread, so the window keeps
// answering while the vendor's site is slow. Results are applied on the
// window's thread in the order the marketer followed the links: a quick
// answer waits for a slower one asked for before it. A link followed is
// never lost in silence: closing the window lets its fetches finish and
// applies them (their log lines then go to the operation log, and the page
// stays as it is); the program's end cuts every request short and names each
// link not yet applied in the operation log. Nothing waits for a request.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/broadcast/worker_pool.h"
#include "velmora/common/clock.h"
#include "velmora/form/form_model.h"
#include "velmora/sources/offer_pattern.h"

namespace velmora::sources {

// What an address asks for. The id is the text between the marker and the
// next "&gourl=" after it (empty when none follows).
struct CloudPicksAction {
    bool collect = false;  // "&gosoft=": queue the offers
    std::string collectId;
    bool workbench = false;  // "&gogo=": put the offers into the workbench
    std::string workbenchId;

    bool any() const { return collect || workbench; }
    friend bool operator==(const CloudPicksAction&, const CloudPicksAction&) = default;
};

// Only an address with "&gourl=" asks for anything.
CloudPicksAction cloudPicksAction(std::string_view address);

// "http://HOST/list-1.html", the page the window opens with.
std::string cloudPicksListUrl(std::string_view collectHost);
// "http://HOST/view-ID-1.html", the offers behind an action link.
std::string cloudPicksOfferUrl(std::string_view collectHost, std::string_view id);

// One GET of the address; empty on any failure. `cancelled` tells when to
// give up (it is asked while the request runs).
using CloudPicksFetch =
    std::function<std::string(const std::string& url, const std::function<bool()>& cancelled)>;

struct CloudPicksServices {
    form::FormModel& form;
    const Clock& clock;       // the log box's times
    std::string collectHost;  // VENDOR_COLLECT_HOST
    // Runs the work on the window's thread later; never waits for it.
    std::function<void(std::function<void()>)> postToWindow;
    // Shows a page of the main window.
    std::function<void(int page)> showPage;
    // web_fetch_text without cookies or extra headers when empty.
    CloudPicksFetch fetch = {};
    // The operation log (any thread): lines of closed windows and links
    // dropped at the program's end. Nowhere when empty.
    std::function<void(std::string_view)> operationLog = {};
};

class CloudPicksSession;

// The program's one: every opening of the window is made here, and every
// offer-page fetch runs on its threads.
class CloudPicks {
  public:
    explicit CloudPicks(CloudPicksServices services);
    // Cuts every request short and waits for the threads (each ends within
    // a second of being told).
    ~CloudPicks();
    CloudPicks(const CloudPicks&) = delete;
    CloudPicks& operator=(const CloudPicks&) = delete;

    // One more opening (window thread). Its window must go before this.
    std::shared_ptr<CloudPicksSession> open();
    const std::string& collectHost() const { return s_.collectHost; }

    // The program ends (window thread): every request gives up, no result is
    // applied, and each link followed but not applied yet is logged as
    // dropped, one line each.
    void requestEnd();
    bool fetchesRunning() { return !pool_.idle(); }
    // Waits until every fetch started so far has ended (tests).
    void waitForFetches() { pool_.joinAll(); }

  private:
    friend class CloudPicksSession;

    CloudPicksServices s_;
    std::atomic<bool> ending_{false};
    std::mutex sessionsMutex_;
    std::vector<std::weak_ptr<CloudPicksSession>> sessions_;
    broadcast::WorkerPool pool_;  // last: it ends the fetches before the rest goes
};

// One opening of the window: its log and the actions not yet applied. Every
// member is for the window's thread unless it says otherwise.
class CloudPicksSession : public std::enable_shared_from_this<CloudPicksSession> {
  public:
    explicit CloudPicksSession(CloudPicks& owner) : owner_(owner) {}

    // Where the browser starts.
    std::string startAddress() const { return cloudPicksListUrl(owner_.s_.collectHost); }

    // The browser is about to navigate to the address. Starts the fetch an
    // action link asks for and returns; the navigation itself goes on.
    void navigating(std::string_view address);

    // The marketer closes the window: the main window shows "自动群发"; what
    // has been followed is still fetched and applied.
    void closing();
    bool closed() const { return closed_; }

    // "*" then one line "[HH:MM:SS] >>>> text" CR LF per applied action.
    std::string logText() const;
    // Told every line as it is appended.
    void setLogObserver(std::function<void(const std::string& line)> observer);

  private:
    friend class CloudPicks;

    struct Pending {
        CloudPicksAction action;
        std::vector<VendorOffer> collected;
        std::vector<VendorOffer> forWorkbench;
        bool done = false;
    };

    // Worker thread: the offer pages of one action.
    void fetch(Pending& pending);
    // Applies every finished action at the head of the queue, in order.
    void applyReady();
    void apply(const Pending& pending);
    void appendLog(std::string_view message);
    // The program's end: what is still queued, named in the operation log.
    void dropUnapplied();
    bool cancelled() const { return owner_.ending_; }

    CloudPicks& owner_;
    std::atomic<bool> closed_{false};
    mutable std::mutex mutex_;
    std::deque<std::shared_ptr<Pending>> queue_;
    std::string log_ = "*";
    std::function<void(const std::string&)> observer_;
};

}  // namespace velmora::sources
