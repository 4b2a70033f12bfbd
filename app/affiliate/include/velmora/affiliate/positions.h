#pragma once

// The marketer's promotion positions: the guides ("sites") and positions
// ("adzones") of the affiliate account, the three guide/position combo pairs
// of the main window, the two channel PIDs and their labels, and the window
// "创建推广位" that adds and deletes the program's own pair of guides.

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmora/affiliate/endpoints.h"
#include "velmora/affiliate/session_values.h"
#include "velmora/common/clock.h"
#include "velmora/form/dialogs.h"
#include "velmora/form/events.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"

namespace velmora::platform {
class Clipboard;
class Shell;
}  // namespace velmora::platform

namespace velmora::affiliate {

struct PromotionPosition {
    std::string name;
    std::string adzoneId;
    std::string pid;
    friend bool operator==(const PromotionPosition&, const PromotionPosition&) = default;
};

struct Guide {
    std::string name;
    std::string siteId;
    // Never empty: a guide starts with one nameless slot, which its first
    // position fills.
    std::vector<PromotionPosition> positions{PromotionPosition{}};
};

struct ComboPair;

struct PositionServices {
    const MarketplaceEndpoints& endpoints;
    SessionValues& session;
    form::FormModel& form;
    const form::OperationLog& log;
    form::Dialogs& dialogs;
    platform::Clipboard& clipboard;
    platform::Shell& shell;
    const Clock& clock;
    // PublicIp, known once the start-up has looked it up.
    std::function<std::string()> publicIp;
    // The live-session test of the "添加/删除导购推广位" link.
    std::function<bool()> checkSession;
};

class PromotionPositions {
  public:
    explicit PromotionPositions(PositionServices services);
    ~PromotionPositions();  // waits for an add or delete still running
    PromotionPositions(const PromotionPositions&) = delete;
    PromotionPositions& operator=(const PromotionPositions&) = delete;

    // Guides and positions from the platform into the six combos. Any thread.
    // One reload at a time: one asked for during another is not run beside
    // it but once more after it (then with the PID labels refreshed), and
    // the asker returns at once.
    void reloadPositions();
    // WeChatPid, QQPid and their labels from the combos' selections.
    void refreshPidLabels();

    // The combos' selection events.
    void guideSelected(form::ControlId guideCombo);
    void positionSelected(form::ControlId positionCombo);
    // Double-click on a PID label: its caption to the clipboard.
    void copyPid(form::ControlId label);
    // 超级链接框1: opens "创建推广位" while the session is alive.
    void openPositionWindow();
    // The window's buttons, run off the window's thread; a click while one
    // runs is ignored.
    void add();
    void remove();
    // "后台删除": the platform's position page in the default browser.
    void openBackOffice();

    std::string weChatPid() const;
    std::string qqPid() const;
    std::vector<Guide> weChatGuides() const;
    std::vector<Guide> generalGuides() const;
    std::string ownWeChatGuideId() const;
    std::string ownGeneralGuideId() const;

    // Waits for an add or delete started by a click.
    void waitForWindowWork();
    // An add or delete is running.
    bool windowWorkRunning();

    void registerHandlers(form::EventRouter& router);

  private:
    void loadAndFill();
    void runAdd();
    void runRemove();
    void startWork(void (PromotionPositions::*work)());
    void fillPair(const ComboPair& pair, const std::vector<Guide>& guides, bool channel);
    void showPid(bool weChat, const std::string& pid, bool noGuides);
    void setPid(bool weChat, std::string pid);
    std::vector<Guide> guidesOf(const ComboPair& pair) const;
    std::string guideListAnswer();
    std::string ownPositionsAnswer();
    bool post(const std::string& path, const std::string& body, std::string* answer = nullptr);
    std::string findGuideId(const std::string& name);
    std::string addPosition(const std::string& siteId, const std::string& name);

    PositionServices s_;
    mutable std::mutex mutex_;
    std::vector<Guide> weChatGuides_;
    std::vector<Guide> generalGuides_;
    std::vector<Guide> allGuides_;
    std::string ownWeChatGuideId_;
    std::string ownGeneralGuideId_;

    std::mutex reloadMutex_;
    bool reloading_ = false;
    bool reloadAgain_ = false;

    std::mutex workMutex_;
    std::thread work_;
    bool working_ = false;
};

}  // namespace velmora::affiliate
