#pragma once

// Logging the marketer in to the affiliate platform in the login window's
// browser, and keeping the session: quick login through the running Wangwang
// client, automatic account login with the stored account and password, or a
// manual login the marketer finishes by closing the window. The session's
// cookies are the browser's; every session check reads them afresh.

#include <atomic>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "velmora/affiliate/check_session.h"
#include "velmora/affiliate/endpoints.h"
#include "velmora/affiliate/session.h"
#include "velmora/affiliate/session_values.h"
#include "velmora/common/clock.h"
#include "velmora/form/dialogs.h"
#include "velmora/form/events.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"
#include "velmora/platform/browser.h"

namespace velmora::affiliate {

// The user agent the login window's browser presents.
inline constexpr std::string_view kLoginUserAgent =
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Win64; x64; Trident/5.0; .NET CLR "
    "2.0.50727; SLCC2; .NET CLR 3.5.30729; .NET CLR 3.0.30729; Media Center PC 6.0; InfoPath.3; "
    ".NET4.0C; Tablet PC 2.0; .NET4.0E)";

// Status label colours.
inline constexpr std::uint32_t kStatusRed = 0xFF0000;
inline constexpr std::uint32_t kStatusGreen = 0x00FF00;
inline constexpr std::uint32_t kStatusGrey = 0x808080;

// The mini login pages on the login host.
struct LoginPages {
    std::string quick;     // quick login offered
    std::string account;   // quick login disabled
    std::string password;  // the password form, quick login disabled
};
LoginPages loginPages(std::string_view loginHost);

// The browser's cookie store as the session check reads it.
class BrowserCookieSource final : public CookieSource {
  public:
    explicit BrowserCookieSource(const platform::Browser& browser) : browser_(browser) {}
    std::string cookiesFor(std::string_view url, bool includeHttpOnly) const override {
        return browser_.cookiesFor(url, includeHttpOnly);
    }

  private:
    const platform::Browser& browser_;
};

struct LoginServices {
    form::FormModel& form;
    const form::OperationLog& log;
    form::Dialogs& dialogs;
    Clock& clock;
    platform::Browser& browser;
    SessionValues& session;
    MarketplaceEndpoints endpoints;
    // JSON text {"list":[{"appkey":..,"appsecret":..},..]}: the open-platform
    // credentials a login fills in when there are none.
    std::string defaultCredentials;
    // Where a live session's cookies are left for the headless tools
    // (sessionCookieFile of the program home); empty: nowhere.
    std::filesystem::path cookieFile;
    // The full reload of the guide and position lists and their combo boxes.
    std::function<void()> reloadPositions;
    // The refresh of the two PID labels.
    std::function<void()> refreshPidLabels;
    // The push-follow connection step the server timer runs first.
    std::function<void()> pushFollow;
    // Keeps the window's thread handling its messages while the controller,
    // destroyed there, waits for its login runs to end.
    std::function<void()> pump;
    // Runs a piece of work on the window's thread, later: how the session
    // checks of the window's events hand their results back. Without it the
    // results are applied on the checking worker.
    std::function<void(std::function<void()>)> postToWindow;
};

class LoginController final : public AffiliateSession {
  public:
    explicit LoginController(LoginServices services);
    // Ends the login runs at their next wait and waits for them.
    ~LoginController() override;
    LoginController(const LoginController&) = delete;
    LoginController& operator=(const LoginController&) = delete;

    // The last start-up step: sets the browser's user agent and close rule,
    // then starts the first login run.
    void createLoginWindow();

    // Starts a login run on a worker thread of its own and returns.
    void startLogin();
    // The drop-out entry of the send loop: starts a run unless one is showing
    // the window already.
    void requestRelogin() override;
    // Reads the browser's cookies into the session and asks the platform.
    // A live session's cookies are also left in the cookie file.
    bool checkSession() override;
    // The steps after a successful login; runs on the caller's thread.
    void afterLogin();

    // The window's events. A session check is one request that may take
    // up to the request timeout, so each of them checks on a worker of its
    // own and returns at once; a second one while its check runs is ignored.
    void onLoginButton();  // 按钮_阿里登录
    void onWindowClose();  // the close request of the login window: hides it at once
    void onServerTimer();  // 时钟_服务器判断
    // One tick of the server timer on the caller's thread, for a caller that
    // is not the window's (the push-follow client's thread): the push-follow
    // step, then the session check.
    void serverTimerStep();

    bool loginInProgress() const { return loginInProgress_; }
    const CookieSource& cookieSource() const { return cookies_; }

    // The login button, the hidden re-login label and the server timer.
    void registerHandlers(form::EventRouter& router);

    // Waits until every login run started so far has ended.
    void waitForRuns();
    // The end of the program: the runs are told to end at their next wait,
    // and no run starts any more; nothing waits.
    void requestEnd() { stop_.requestEnd(); }
    // Some run has not returned yet.
    bool runsActive() const;

  private:
    struct Run {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    // Starts body on a worker thread of its own, counted with the login runs
    // and cut short (its requests too) by the controller's end.
    void launch(std::function<void()> body);
    // Work for the window's thread; dropped once the controller is going.
    void toWindow(std::function<void()> work);
    void loginRun();
    void quickLogin();
    void accountLogin();
    void automaticLogin();
    bool automaticMode() const;
    // Waits through the clock; false when the controller is ending.
    bool wait(Milliseconds d);
    // Checks the session, then up to `waits` more times a second apart while
    // it is not alive. Ending counts as not alive.
    bool pollSession(int waits);
    void fillDefaultCredentials();
    void keepCookieFile(const std::string& cookies);

    LoginServices s_;
    LoginPages pages_;
    BrowserCookieSource cookies_;
    std::atomic<bool> loginInProgress_{false};
    WaitControl stop_;

    mutable std::mutex runsMutex_;
    std::list<Run> runs_;

    // One check at a time per window event.
    std::atomic<bool> buttonChecking_{false};
    std::atomic<bool> closeChecking_{false};
    std::atomic<bool> timerChecking_{false};
    // Work posted to the window's thread holds a weak reference: what runs
    // after the controller went does nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    std::mutex fileMutex_;
    std::string fileCookies_;  // what the cookie file holds
};

}  // namespace velmora::affiliate
