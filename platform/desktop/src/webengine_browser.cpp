#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QDateTime>
#include <QEventLoop>
#include <QMouseEvent>
#include <QNetworkCookie>
#include <QPixmap>
#include <QPointer>
#include <QWebEngineCookieStore>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <future>

#include "velmora/common/http.h"
#include "velmora/platform/desktop_backends.h"
#include "velmora/platform/gui_thread.h"
#include "velmora/platform/web_engine_setup.h"

namespace velmora::platform {
namespace {

// A page whose renderer hangs must not hold a login run for ever.
constexpr std::chrono::seconds kScriptTimeout{10};

// The close request only ever hides the window, through the handler.
class LoginWindow final : public QWidget {
  public:
    std::function<void()> onClose;

  protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        if (onClose)
            onClose();
        else
            hide();
    }
};

// A script string literal for any text: everything outside printable ASCII
// (and the quote and backslash) as \uXXXX.
QString scriptString(const QString& text) {
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x7f && u != '"' && u != '\\')
            out += c;
        else
            out += QStringLiteral("\\u%1").arg(static_cast<unsigned>(u), 4, 16, QLatin1Char('0'));
    }
    return out + QLatin1Char('"');
}

QString elementScript(std::string_view id, const QString& body) {
    return QStringLiteral("(function(){var e=document.getElementById(%1);%2})()")
        .arg(scriptString(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size()))), body);
}

// Chromium's network error codes the marketer may meet at the login page.
constexpr int kAborted = -3;
constexpr int kTimedOut = -7;
constexpr int kConnectionRefused = -102;
constexpr int kNameNotResolved = -105;
constexpr int kConnectionTimedOut = -118;
constexpr int kNameResolutionFailed = -137;

// A page that could not be loaded is told to the HTTP client's failure log
// in the same words as a request of the program's own. Empty: no failure to
// tell (a load replaced by the next one is none).
std::string loadFailure(const QWebEngineLoadingInfo& info) {
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
        return {};
    const int code = info.errorCode();
    std::string reason;
    switch (info.errorDomain()) {
        case QWebEngineLoadingInfo::CertificateErrorDomain:
            reason = "证书被拒绝";
            break;
        case QWebEngineLoadingInfo::DnsErrorDomain:
            reason = "域名无法解析";
            break;
        case QWebEngineLoadingInfo::HttpStatusCodeDomain:
            if (code < 500)
                return {};
            reason = "服务器错误" + std::to_string(code);
            break;
        default:
            if (code == kAborted)
                return {};
            if (code == kConnectionRefused)
                reason = "连接被拒绝";
            else if (code == kNameNotResolved || code == kNameResolutionFailed)
                reason = "域名无法解析";
            else if (code == kTimedOut || code == kConnectionTimedOut)
                reason = "连接超时";
            else
                reason = "网络错误（" + info.errorString().toStdString() + "）";
    }
    return "网络请求失败：" + info.url().host().toStdString() + "，" + reason;
}

BrowserCookie toBrowserCookie(const QNetworkCookie& c) {
    BrowserCookie b;
    b.name = c.name().toStdString();
    b.value = c.value().toStdString();
    b.domain = c.domain().toStdString();
    b.path = c.path().isEmpty() ? std::string("/") : c.path().toStdString();
    b.httpOnly = c.isHttpOnly();
    b.secure = c.isSecure();
    if (!c.isSessionCookie() && c.expirationDate().isValid())
        b.expires = c.expirationDate().toSecsSinceEpoch();
    return b;
}

// The cookie as the engine's store takes it, with the address it came from.
std::pair<QNetworkCookie, QUrl> toNetworkCookie(const BrowserCookie& b) {
    QNetworkCookie c(QByteArray::fromStdString(b.name), QByteArray::fromStdString(b.value));
    const bool hostOnly = !b.domain.starts_with('.');
    // A host-only cookie names no domain: the origin's host is its own.
    if (!hostOnly)
        c.setDomain(QString::fromStdString(b.domain));
    c.setPath(QString::fromStdString(b.path));
    c.setHttpOnly(b.httpOnly);
    c.setSecure(b.secure);
    if (b.expires != 0)
        c.setExpirationDate(QDateTime::fromSecsSinceEpoch(b.expires));
    const std::string host = hostOnly ? b.domain : b.domain.substr(1);
    const QUrl origin(QString::fromStdString((b.secure ? "https://" : "http://") + host + b.path));
    return {c, origin};
}

bool sameCookie(const BrowserCookie& a, const BrowserCookie& b) {
    return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

}  // namespace

struct WebEngineBrowser::Impl {
    std::filesystem::path storage;

    // Made and used on the application's thread only.
    std::unique_ptr<QWebEngineProfile> profile;
    std::unique_ptr<LoginWindow> window;
    QWebEngineView* view = nullptr;
    QWebEnginePage* page = nullptr;
    QString pendingUserAgent;

    std::atomic<bool> loaded{true};
    std::atomic<bool> attached[2] = {false, false};

    mutable std::mutex mutex_;
    std::function<void()> closeHandler;
    std::string userAgent;
    // Qt has no synchronous read of the store: this copy follows its changes,
    // and is kept in the cookie file beside the profile.
    std::vector<BrowserCookie> cookies;
    bool saveQueued = false;  // window's thread only

    std::filesystem::path cookieFile() const {
        return storage.empty() ? std::filesystem::path() : storage / "cookies";
    }

    // Changes come in bursts (a login sets a dozen cookies): one save for a
    // burst, once the window's thread is free again.
    void queueSave() {
        if (cookieFile().empty() || saveQueued || !profile)
            return;
        saveQueued = true;
        QMetaObject::invokeMethod(
            profile.get(), [this] { saveCookies(); }, Qt::QueuedConnection);
    }

    void saveCookies() {
        saveQueued = false;
        std::vector<BrowserCookie> copy;
        {
            std::lock_guard lock(mutex_);
            copy = cookies;
        }
        saveBrowserCookies(cookieFile(), copy);
    }

    bool ensureCreated() {
        if (window)
            return true;
        if (QCoreApplication::instance() == nullptr)
            return false;
        if (storage.empty()) {
            profile = std::make_unique<QWebEngineProfile>();
        } else {
            profile = std::make_unique<QWebEngineProfile>(QStringLiteral("velmora-login"));
            const QString root = QString::fromStdString(storage.string());
            profile->setPersistentStoragePath(root + QStringLiteral("/storage"));
            profile->setCachePath(root + QStringLiteral("/cache"));
            // Session cookies too, so a later start finds the login again.
            profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
        }
        configureWebEngineProfile(*profile);
        configureWebEngineProfile(*QWebEngineProfile::defaultProfile());
        // The marketer's pages in Chinese, as the engine's own pages are.
        profile->setHttpAcceptLanguage(QStringLiteral("zh-CN,zh;q=0.9"));
        {
            std::lock_guard lock(mutex_);
            if (!userAgent.empty())
                profile->setHttpUserAgent(QString::fromStdString(userAgent));
        }
        QWebEngineCookieStore* store = profile->cookieStore();
        // What the file kept goes back into the engine, whose own database
        // may not have been written before the last exit.
        std::vector<BrowserCookie> kept;
        {
            std::lock_guard lock(mutex_);
            kept = cookies;
        }
        for (const BrowserCookie& b : kept) {
            const auto [cookie, origin] = toNetworkCookie(b);
            store->setCookie(cookie, origin);
        }
        QObject::connect(
            store, &QWebEngineCookieStore::cookieAdded, store, [this](const QNetworkCookie& c) {
                const BrowserCookie b = toBrowserCookie(c);
                {
                    std::lock_guard lock(mutex_);
                    std::erase_if(cookies,
                                  [&](const BrowserCookie& o) { return sameCookie(o, b); });
                    cookies.push_back(b);
                }
                queueSave();
            });
        QObject::connect(
            store, &QWebEngineCookieStore::cookieRemoved, store, [this](const QNetworkCookie& c) {
                const BrowserCookie b = toBrowserCookie(c);
                {
                    std::lock_guard lock(mutex_);
                    std::erase_if(cookies,
                                  [&](const BrowserCookie& o) { return sameCookie(o, b); });
                }
                queueSave();
            });
        store->loadAllCookies();

        window = std::make_unique<LoginWindow>();
        window->setWindowTitle(QString::fromUtf8(kLoginWindowCaption));
        window->setFixedSize(kLoginWindowWidth, kLoginWindowHeight);
        window->onClose = [this] {
            std::function<void()> handler;
            {
                std::lock_guard lock(mutex_);
                handler = closeHandler;
            }
            if (handler)
                handler();
            else
                window->hide();
        };
        view = new QWebEngineView(window.get());
        page = new QWebEnginePage(profile.get(), view);
        view->setPage(page);
        view->setGeometry(0, 0, kLoginBrowserWidth, kLoginBrowserHeight);
        QObject::connect(page, &QWebEnginePage::loadStarted, page, [this] { loaded = false; });
        QObject::connect(page, &QWebEnginePage::loadFinished, page,
                         [this](bool) { loaded = true; });
        QObject::connect(page, &QWebEnginePage::loadingChanged, page,
                         [](const QWebEngineLoadingInfo& info) {
                             if (const std::string line = loadFailure(info); !line.empty())
                                 logHttpFailure(line);
                         });
        return true;
    }

    // Runs the script in the page and waits for its value; nothing when the
    // page does not answer in time.
    std::optional<QVariant> evaluate(const QString& script) {
        auto promise = std::make_shared<std::promise<QVariant>>();
        std::future<QVariant> answer = promise->get_future();
        const bool started = onGuiThread([&] {
            if (!ensureCreated())
                return false;
            page->runJavaScript(script, [promise](const QVariant& v) { promise->set_value(v); });
            return true;
        });
        if (!started)
            return std::nullopt;
        const auto deadline = std::chrono::steady_clock::now() + kScriptTimeout;
        QCoreApplication* app = QCoreApplication::instance();
        if (app != nullptr && QThread::currentThread() == app->thread()) {
            // The answer arrives through this thread's event loop.
            while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                if (std::chrono::steady_clock::now() > deadline)
                    return std::nullopt;
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            }
        } else if (answer.wait_until(deadline) != std::future_status::ready) {
            return std::nullopt;
        }
        return answer.get();
    }

    bool evaluateTrue(const QString& script) {
        const std::optional<QVariant> v = evaluate(script);
        return v && v->toBool();
    }
};

WebEngineBrowser::WebEngineBrowser(std::filesystem::path storage) : d_(std::make_unique<Impl>()) {
    d_->storage = std::move(storage);
    // The kept login is there before the window is ever made, so a session
    // check at start needs no page.
    if (const std::filesystem::path file = d_->cookieFile(); !file.empty())
        d_->cookies = loadBrowserCookies(file, QDateTime::currentSecsSinceEpoch());
}

WebEngineBrowser::~WebEngineBrowser() {
    if (d_->saveQueued)
        d_->saveCookies();
    // The page goes before its profile.
    d_->window.reset();
    d_->profile.reset();
}

void WebEngineBrowser::show() {
    onGuiThread([this] {
        if (!d_->ensureCreated())
            return false;
        d_->window->show();
        d_->window->raise();
        return true;
    });
}

void WebEngineBrowser::hide() {
    onGuiThread([this] {
        if (d_->window)
            d_->window->hide();
        return true;
    });
}

bool WebEngineBrowser::isVisible() const {
    return onGuiThread([this] { return d_->window && d_->window->isVisible(); });
}

void WebEngineBrowser::setCloseHandler(std::function<void()> handler) {
    std::lock_guard lock(d_->mutex_);
    d_->closeHandler = std::move(handler);
}

void WebEngineBrowser::setUserAgent(const std::string& userAgent) {
    {
        std::lock_guard lock(d_->mutex_);
        d_->userAgent = userAgent;
    }
    onGuiThread([this, &userAgent] {
        if (d_->profile)
            d_->profile->setHttpUserAgent(QString::fromStdString(userAgent));
        return true;
    });
}

std::string WebEngineBrowser::userAgent() const {
    std::lock_guard lock(d_->mutex_);
    return d_->userAgent;
}

void WebEngineBrowser::navigate(const std::string& url) {
    // Not loaded from here on, even before the page reports its start.
    d_->loaded = false;
    const bool started = onGuiThread([this, &url] {
        if (!d_->ensureCreated())
            return false;
        d_->page->load(QUrl(QString::fromStdString(url)));
        return true;
    });
    if (!started)
        d_->loaded = true;
}

bool WebEngineBrowser::isLoaded() const {
    return d_->loaded;
}

void WebEngineBrowser::attach(DocumentAccessor accessor) {
    d_->attached[accessor == DocumentAccessor::First ? 0 : 1] = true;
}

bool WebEngineBrowser::isDisplayed(std::string_view id) {
    if (!d_->attached[0])
        return false;
    return d_->evaluateTrue(elementScript(
        id, QStringLiteral("return !!e && window.getComputedStyle(e).display !== 'none';")));
}

bool WebEngineBrowser::clickById(std::string_view id, DocumentAccessor method) {
    const bool first = method == DocumentAccessor::First;
    if (!d_->attached[first ? 0 : 1])
        return false;
    // The first method answers whether the click went through without an
    // error, the second whether the element was there.
    return d_->evaluateTrue(elementScript(
        id, first ? QStringLiteral("if(!e)return false;try{e.click();return true;}catch(x){return "
                                   "false;}")
                  : QStringLiteral("if(!e)return false;try{e.click();}catch(x){}return true;")));
}

bool WebEngineBrowser::setValueById(std::string_view id, const std::string& text) {
    if (!d_->attached[0])
        return false;
    const QString value = scriptString(QString::fromStdString(text));
    return d_->evaluateTrue(elementScript(
        id, QStringLiteral("if(!e)return false;e.value=%1;"
                           "e.dispatchEvent(new KeyboardEvent('keyup',{bubbles:true}));"
                           "e.dispatchEvent(new FocusEvent('blur'));"
                           "e.dispatchEvent(new Event('change',{bubbles:true}));return true;")
                .arg(value)));
}

bool WebEngineBrowser::mouseClick(int x, int y) {
    // Posted to the widget under the point, so the marketer's own pointer
    // stays where it is.
    return onGuiThread([this, x, y] {
        if (!d_->ensureCreated())
            return false;
        QWidget* window = d_->window.get();
        const QPoint point(x, y);
        QWidget* target = window->childAt(point);
        if (target == nullptr)
            target = window;
        // WebEngine takes its input through the view's render widget.
        if (target == d_->view || target->isAncestorOf(d_->view) ||
            d_->view->isAncestorOf(target)) {
            if (QWidget* proxy = d_->view->focusProxy())
                target = proxy;
        }
        const QPointF local = target->mapFrom(window, QPointF(point));
        const QPointF global = window->mapToGlobal(QPointF(point));
        QMouseEvent press(QEvent::MouseButtonPress, local, QPointF(point), global, Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, local, QPointF(point), global,
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &release);
        return true;
    });
}

std::string WebEngineBrowser::cookiesFor(std::string_view url, bool includeHttpOnly) const {
    std::lock_guard lock(d_->mutex_);
    return cookieTextFor(d_->cookies, url, includeHttpOnly);
}

Bytes WebEngineBrowser::picturePng() {
    return onGuiThread([this] {
        if (!d_->window)
            return Bytes();
        const QPixmap picture = d_->window->grab();
        QByteArray png;
        QBuffer buffer(&png);
        if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG"))
            return Bytes();
        return png.toStdString();
    });
}

}  // namespace velmora::platform
