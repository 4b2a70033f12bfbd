#include "velmora/affiliate/login.h"

#include <chrono>

#include "velmora/common/files.h"
#include "velmora/common/gbk.h"
#include "velmora/common/http.h"
#include "velmora/common/json_path.h"

namespace velmora::affiliate {
namespace {

using namespace std::chrono_literals;
using platform::DocumentAccessor;

constexpr const char* kQuickPanel = "J_QuickLogin";
constexpr const char* kQuickButton = "J_SubmitQuick";
constexpr const char* kPasswordForm = "J_StaticForm";
constexpr const char* kQrPanel = "J_QRCodeLogin";
constexpr const char* kAccountBox = "TPL_username_1";
constexpr const char* kPasswordBox = "TPL_password_1";
constexpr const char* kPasswordButton = "J_SubmitStatic";

struct Point {
    int x;
    int y;
};
constexpr Point kQuickButtonPoint{178, 228};
constexpr Point kQrSwitchPoint{294, 18};
constexpr Point kPasswordButtonPoint{179, 148};

}  // namespace

LoginPages loginPages(std::string_view loginHost) {
    const std::string host(loginHost);
    const std::string base = "https://" + host + "/member/login.jhtml?style=mini";
    const std::string redirect =
        "redirectURL=http%3A%2F%2F" + host +
        "%2Fmember%2Ftaobaoke%2Flogin.htm%3Fis_login%3d1&full_redirect=true";
    LoginPages pages;
    pages.quick = base + "&newMini2=true&from=alimama&" + redirect + "&qq-pf-to=pcqq.c2c";
    pages.account = base + "&from=alimama&" + redirect + "&disableQuickLogin=true";
    pages.password = base + "&newMini2=true&from=alimama&" + redirect + "&disableQuickLogin=true";
    return pages;
}

LoginController::LoginController(LoginServices services)
    : s_(std::move(services)), pages_(loginPages(s_.endpoints.loginHost)), cookies_(s_.browser) {}

LoginController::~LoginController() {
    alive_.reset();
    // A browser may close its window by itself (a helper's idle time): its
    // handler must not reach a controller that is going.
    s_.browser.setCloseHandler({});
    stop_.requestEnd();
    // A run may be waiting for the window's thread (the real browser carries
    // its calls out there), and this is usually that thread: keep it serving.
    for (;;) {
        bool allDone = true;
        {
            std::lock_guard lock(runsMutex_);
            for (const Run& r : runs_)
                allDone = allDone && r.done->load();
        }
        if (allDone)
            break;
        if (s_.pump)
            s_.pump();
        std::this_thread::sleep_for(5ms);
    }
    waitForRuns();
}

void LoginController::createLoginWindow() {
    s_.browser.setUserAgent(std::string(kLoginUserAgent));
    s_.browser.setCloseHandler([this] { onWindowClose(); });
    startLogin();
}

bool LoginController::runsActive() const {
    std::lock_guard lock(runsMutex_);
    for (const Run& r : runs_) {
        if (!r.done->load())
            return true;
    }
    return false;
}

void LoginController::startLogin() {
    launch([this] { loginRun(); });
}

void LoginController::launch(std::function<void()> body) {
    if (stop_.endRequested())
        return;
    std::lock_guard lock(runsMutex_);
    // Reap the runs that have ended.
    for (auto it = runs_.begin(); it != runs_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = runs_.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, done, body = std::move(body)] {
        {
            // The end of the program cuts a session check short.
            const RequestInterruption ending([this] { return stop_.endRequested(); });
            body();
        }
        done->store(true);
    });
    runs_.push_back({std::move(thread), std::move(done)});
}

void LoginController::toWindow(std::function<void()> work) {
    if (!s_.postToWindow) {
        work();
        return;
    }
    s_.postToWindow([alive = std::weak_ptr<int>(alive_), work = std::move(work)] {
        if (alive.lock())
            work();
    });
}

void LoginController::waitForRuns() {
    // A run may start another (a session check that finds no session starts
    // a login), so this goes on until no run is left.
    for (;;) {
        std::list<Run> runs;
        {
            std::lock_guard lock(runsMutex_);
            runs.swap(runs_);
        }
        if (runs.empty())
            return;
        for (Run& r : runs)
            r.thread.join();
    }
}

bool LoginController::wait(Milliseconds d) {
    return s_.clock.sleepFor(d, &stop_) == WaitResult::Elapsed;
}

bool LoginController::pollSession(int waits) {
    bool alive = checkSession();
    for (int i = 0; !alive && i < waits; ++i) {
        if (!wait(1s))
            return false;
        alive = checkSession();
    }
    return alive;
}

void LoginController::loginRun() {
    platform::Browser& browser = s_.browser;
    if (browser.isVisible())
        browser.hide();
    browser.show();
    loginInProgress_ = true;

    while (!browser.isLoaded()) {
        if (!wait(1s))
            return;
    }
    browser.attach(DocumentAccessor::First);
    s_.log.appendLog("登录联盟中...");
    browser.show();

    if (s_.form.checked(ctl::选择框_快捷登录))
        quickLogin();
    else
        accountLogin();
}

void LoginController::quickLogin() {
    platform::Browser& browser = s_.browser;
    s_.log.appendLog("快捷登录中，请确认旺旺已经开启并登录！");
    browser.navigate(pages_.quick);
    for (int waits = 0; !browser.isLoaded() && waits < 4; ++waits) {
        if (!wait(1s))
            return;
    }
    // Without a running Wangwang client there is no quick login: the window
    // stays open for the marketer.
    if (!browser.isDisplayed(kQuickPanel))
        return;
    if (browser.clickById(kQuickButton, DocumentAccessor::First)) {
        s_.log.appendLog("登录中，请稍候...");
    } else {
        browser.attach(DocumentAccessor::Second);
        browser.clickById(kQuickButton, DocumentAccessor::Second);
    }
    if (stop_.endRequested())
        return;
    bool alive = pollSession(10);
    if (!alive && !stop_.endRequested()) {
        browser.mouseClick(kQuickButtonPoint.x, kQuickButtonPoint.y);
        alive = pollSession(4);
    }
    if (alive)
        afterLogin();
    else if (!stop_.endRequested())
        s_.log.appendLog("登陆出错，请手动尝试...");
}

bool LoginController::automaticMode() const {
    return s_.form.checked(ctl::选择框_阿里妈妈_自动登录) &&
           !s_.form.text(ctl::编辑框_阿里妈妈账号).empty() &&
           !s_.form.text(ctl::编辑框_阿里妈妈密码).empty();
}

void LoginController::accountLogin() {
    platform::Browser& browser = s_.browser;
    browser.navigate(automaticMode() ? pages_.quick : pages_.account);
    if (!wait(3s))
        return;
    while (!browser.isLoaded()) {
        if (!wait(1s))
            return;
    }
    if (automaticMode()) {
        s_.log.appendLog("自动登录中...");
        automaticLogin();
    } else {
        // The marketer logs in by hand and closes the window.
        s_.log.appendLog("请手动登录中...");
    }
}

void LoginController::automaticLogin() {
    platform::Browser& browser = s_.browser;
    browser.attach(DocumentAccessor::First);
    if (browser.isDisplayed(kQuickPanel)) {
        if (!browser.clickById(kQuickButton, DocumentAccessor::First) &&
            !browser.clickById(kQuickButton, DocumentAccessor::Second))
            browser.mouseClick(kQuickButtonPoint.x, kQuickButtonPoint.y);
    }
    if (!wait(3s))
        return;
    if (checkSession()) {
        afterLogin();
        return;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (checkSession())
            break;
        if (browser.isDisplayed(kPasswordForm)) {
            if (browser.isDisplayed(kQrPanel))
                browser.mouseClick(kQrSwitchPoint.x, kQrSwitchPoint.y);
            s_.log.appendLog("3秒后自动填写帐号密码...");
            if (!wait(3s))
                return;
            // Read when used; the password goes into the page and nowhere else.
            browser.setValueById(kAccountBox, s_.form.text(ctl::编辑框_阿里妈妈账号));
            browser.setValueById(kPasswordBox, s_.form.text(ctl::编辑框_阿里妈妈密码));
            if (browser.clickById(kPasswordButton, DocumentAccessor::First))
                s_.log.appendLog("登录中，请稍候...");
            else if (!browser.clickById(kPasswordButton, DocumentAccessor::Second))
                browser.mouseClick(kPasswordButtonPoint.x, kPasswordButtonPoint.y);
            if (!wait(5s))
                return;
            if (checkSession()) {
                afterLogin();
                return;
            }
            if (!wait(5s))
                return;
            browser.navigate(pages_.password);
        }
        if (!wait(2s))
            return;
    }
    // Otherwise the window stays open for the marketer.
    if (checkSession())
        afterLogin();
}

bool LoginController::checkSession() {
    const bool alive = affiliate::checkSession(s_.endpoints, cookies_, s_.session);
    if (alive)
        keepCookieFile(s_.session.cookies());
    return alive;
}

void LoginController::keepCookieFile(const std::string& cookies) {
    if (s_.cookieFile.empty())
        return;
    std::lock_guard lock(fileMutex_);
    if (cookies == fileCookies_)
        return;
    const std::string text =
        "# The affiliate session of the last login; keep it private.\r\n" + cookies + "\r\n";
    if (writePrivateFileAtomic(s_.cookieFile, utf8ToGbk(text)))
        fileCookies_ = cookies;
}

void LoginController::afterLogin() {
    s_.form.setCaption(ctl::标签_登录状态, "已登录");
    s_.form.setColor(ctl::标签_登录状态, kStatusRed);
    s_.log.appendLog("联盟登录成功！");
    if (s_.reloadPositions)
        s_.reloadPositions();
    if (s_.refreshPidLabels)
        s_.refreshPidLabels();
    if (s_.session.openPlatformCredentials().empty())
        fillDefaultCredentials();
    s_.browser.hide();
    loginInProgress_ = false;
}

void LoginController::fillDefaultCredentials() {
    JsonDoc doc;
    if (!json_parse(doc, s_.defaultCredentials))
        return;
    std::vector<std::string> credentials;
    const std::size_t count = json_count(doc, "list");
    for (std::size_t i = 0; i < count; ++i) {
        const std::string item = "list[" + std::to_string(i) + "].";
        credentials.push_back(json_get(doc, item + "appkey") + "|" +
                              json_get(doc, item + "appsecret"));
    }
    s_.session.setOpenPlatformCredentials(std::move(credentials));
}

void LoginController::requestRelogin() {
    // One run at a time: a second request while a run shows the window is
    // dropped without a word.
    if (loginInProgress_.exchange(true))
        return;
    s_.log.appendLog("正在重新登录阿里妈妈联盟中...");
    startLogin();
}

void LoginController::onLoginButton() {
    if (buttonChecking_.exchange(true))
        return;
    launch([this] {
        const bool alive = checkSession();
        if (stop_.endRequested()) {
            buttonChecking_ = false;
            return;
        }
        if (!alive) {
            toWindow([this] {
                s_.form.setCaption(ctl::标签_登录状态, "未登录");
                s_.form.setColor(ctl::标签_登录状态, kStatusGrey);
                startLogin();
            });
            buttonChecking_ = false;
            return;
        }
        toWindow([this] {
            s_.form.setCaption(ctl::标签_登录状态, "已登录");
            s_.form.setColor(ctl::标签_登录状态, kStatusGreen);
        });
        // The reload asks the platform too: it stays on this worker.
        if (s_.reloadPositions)
            s_.reloadPositions();
        toWindow([this] { s_.dialogs.tell("已经登录"); });
        buttonChecking_ = false;
    });
}

void LoginController::onWindowClose() {
    // The window goes at once; whether that was a manual login is the
    // check's to find out.
    s_.browser.hide();
    if (closeChecking_.exchange(true))
        return;
    launch([this] {
        if (checkSession() && !stop_.endRequested())
            afterLogin();
        else
            loginInProgress_ = false;
        closeChecking_ = false;
    });
}

void LoginController::onServerTimer() {
    // Ticks never overlap: one that comes while the last still checks is dropped.
    if (timerChecking_.exchange(true))
        return;
    launch([this] {
        serverTimerStep();
        timerChecking_ = false;
    });
}

void LoginController::serverTimerStep() {
    if (s_.pushFollow)
        s_.pushFollow();
    // Its answer is not used: the check refreshes the session's cookies and
    // token and keeps the platform session in use.
    const RequestInterruption ending([this] { return stop_.endRequested(); });
    checkSession();
}

void LoginController::registerHandlers(form::EventRouter& router) {
    router.on(ctl::按钮_阿里登录, [this] { onLoginButton(); });
    router.on(ctl::标签_掉线重登, [this] { requestRelogin(); });
    router.on(ctl::时钟_服务器判断, [this] { onServerTimer(); });
}

}  // namespace velmora::affiliate
