#pragma once

// The small browser window the marketer logs in to the affiliate platform
// with, and the page operations the login runs drive it by. The program then
// lives on the cookies this browser keeps.
//
// Every call is safe from any thread; the real back-end carries it out on the
// window's thread and waits for the result. Errors come back as false or
// empty text.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/common/gbk.h"

namespace velmora::platform {

// The login window's layout: the browser fills the top-left 360×269 of a
// 364×299 client area. Mouse points are client coordinates of that window.
inline constexpr int kLoginWindowWidth = 364;
inline constexpr int kLoginWindowHeight = 299;
inline constexpr int kLoginBrowserWidth = 360;
inline constexpr int kLoginBrowserHeight = 269;
inline constexpr const char* kLoginWindowCaption = "阿里妈妈登录";

// The two ways of reaching the page's elements. The first calls the
// element's own click and reports whether it raised an error; the second
// looks the element up through the document and reports whether it was
// found.
enum class DocumentAccessor { First, Second };

// One cookie as the browser's store holds it.
struct BrowserCookie {
    std::string name;
    std::string value;
    std::string domain;  // ".union.test" for a domain cookie, "union.test" for a host-only one
    std::string path = "/";
    bool httpOnly = false;
    bool secure = false;
    std::int64_t expires = 0;  // seconds since the epoch; 0: a session cookie
    friend bool operator==(const BrowserCookie&, const BrowserCookie&) = default;
};

// The browser's own copy of its cookie store on disk, so that a later start
// finds the login again without waiting for the engine to load (or flush)
// its database. One cookie a line, fields separated by tabs. The file holds
// the session's secrets: it is written private to the user, atomically.
bool saveBrowserCookies(const std::filesystem::path& file, const std::vector<BrowserCookie>& cookies);
// The cookies of the file that have not expired by `now` (seconds since the
// epoch); lines that do not read back are skipped. Empty when there is no file.
std::vector<BrowserCookie> loadBrowserCookies(const std::filesystem::path& file, std::int64_t now);

// The cookie text ('a=1; b=2') of the cookies a request to the URL would
// carry: domain and path match, secure ones only over https, HttpOnly ones
// only when asked for. Longer paths first, then store order.
std::string cookieTextFor(const std::vector<BrowserCookie>& cookies, std::string_view url,
                          bool includeHttpOnly);

class Browser {
  public:
    virtual ~Browser() = default;

    // The login window.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;
    // The marketer's close request never closes the window: the window only
    // hides when the handler says so. The handler runs on the window's thread.
    virtual void setCloseHandler(std::function<void()> handler) = 0;
    virtual void setUserAgent(const std::string& userAgent) = 0;
    virtual std::string userAgent() const = 0;

    // Starts loading the address; returns at once.
    virtual void navigate(const std::string& url) = 0;
    // True once the page has finished loading (successfully or not).
    virtual bool isLoaded() const = 0;

    // Binds an accessor to the browser; until then its operations fail. A
    // bound accessor always acts on the page shown at the time of the call.
    virtual void attach(DocumentAccessor accessor) = 0;
    // True when the page has an element with the id whose style display is
    // not "none"; an element the page lacks is not displayed.
    virtual bool isDisplayed(std::string_view id) = 0;
    virtual bool clickById(std::string_view id, DocumentAccessor method) = 0;
    // Sets the element's value, then fires its keyup, blur and change events
    // in that order. False when the element is missing.
    virtual bool setValueById(std::string_view id, const std::string& text) = 0;
    // A left click at a client point of the login window.
    virtual bool mouseClick(int x, int y) = 0;

    // The cookies of the URL in the browser's store (cookieTextFor).
    virtual std::string cookiesFor(std::string_view url, bool includeHttpOnly) const = 0;

    // The login window as it looks now, as PNG bytes: what the platform asks
    // of the marketer when a login did not go through. Empty when there is
    // no window.
    virtual Bytes picturePng() = 0;
    // picturePng written to the file atomically; false when there is no
    // picture or it could not be written (an older file then stays).
    bool savePicture(const std::filesystem::path& png);
};

// The first bytes of every PNG file.
inline constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

// A browser for tests: the test scripts what each address shows (its
// elements, and whether it loads) and what clicks do, and reads back a
// transcript of every page operation. Values set into elements stay in the
// page, not in the transcript.
class SimulatedBrowser final : public Browser {
  public:
    struct Element {
        bool displayed = true;
        bool clickRaises = false;  // the element's own click raises an error
        std::string value;
    };
    using Page = std::map<std::string, Element, std::less<>>;

    // Called for every navigate with the address; returns the page it shows.
    // Without one, every address shows an empty page.
    void onNavigate(std::function<Page(const std::string& url)> script);
    // Called after a successful click on an element (either method) and after
    // every mouse click ("@x,y"); may change the page or the cookies.
    void onClick(std::function<void(SimulatedBrowser&, const std::string& target)> script);

    // Shows this page now, as if it had been navigated to.
    void setPage(Page page);
    void setLoaded(bool loaded);
    void setCookies(std::vector<BrowserCookie> cookies);
    void addCookie(BrowserCookie cookie);
    std::vector<BrowserCookie> cookies() const;
    std::string elementValue(std::string_view id) const;
    // Runs the close handler, as the marketer's close request would.
    void requestClose();

    // "show", "hide", "navigate URL", "attach first", "displayed ID",
    // "click ID first", "click ID second", "set ID", "mouse X,Y", "picture".
    std::vector<std::string> transcript() const;
    void clearTranscript();

    void show() override;
    void hide() override;
    bool isVisible() const override;
    void setCloseHandler(std::function<void()> handler) override;
    void setUserAgent(const std::string& userAgent) override;
    std::string userAgent() const override;
    void navigate(const std::string& url) override;
    bool isLoaded() const override;
    void attach(DocumentAccessor accessor) override;
    bool isDisplayed(std::string_view id) override;
    bool clickById(std::string_view id, DocumentAccessor method) override;
    bool setValueById(std::string_view id, const std::string& text) override;
    bool mouseClick(int x, int y) override;
    std::string cookiesFor(std::string_view url, bool includeHttpOnly) const override;
    // A small grey picture ("picture" in the transcript).
    Bytes picturePng() override;

  private:
    void record(std::string entry);
    void clicked(const std::string& target);

    mutable std::mutex mutex_;
    std::function<Page(const std::string&)> navigateScript_;
    std::function<void(SimulatedBrowser&, const std::string&)> clickScript_;
    std::function<void()> closeHandler_;
    Page page_;
    bool loaded_ = true;
    bool visible_ = false;
    bool attached_[2] = {false, false};
    std::string userAgent_;
    std::vector<BrowserCookie> cookies_;
    std::vector<std::string> transcript_;
};

}  // namespace velmora::platform
