#include "velmora/platform/browser.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "velmora/common/files.h"
#include "velmora/common/text_ops.h"

namespace velmora::platform {
namespace {

struct UrlParts {
    bool secure = false;
    std::string host;
    std::string path = "/";
};

UrlParts splitUrl(std::string_view url) {
    UrlParts parts;
    std::size_t start = 0;
    if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
        parts.secure = equalsNoCase(url.substr(0, scheme), "https");
        start = scheme + 3;
    }
    std::size_t end = url.find_first_of("/?#", start);
    if (end == std::string_view::npos)
        end = url.size();
    std::string host(url.substr(start, end - start));
    if (const std::size_t at = host.rfind('@'); at != std::string::npos)
        host.erase(0, at + 1);
    if (const std::size_t colon = host.rfind(':');
        colon != std::string::npos && host.find(']', colon) == std::string::npos)
        host.resize(colon);
    parts.host = asciiLower(host);
    if (end < url.size() && url[end] == '/') {
        const std::size_t pathEnd = url.find_first_of("?#", end);
        parts.path = std::string(url.substr(
            end, pathEnd == std::string_view::npos ? std::string_view::npos : pathEnd - end));
    }
    return parts;
}

bool domainMatches(const std::string& host, std::string_view cookieDomain) {
    const std::string domain = asciiLower(cookieDomain);
    if (domain.empty() || domain.front() != '.')
        return host == domain;
    // ".union.test" covers union.test itself and every name below it.
    return host == domain.substr(1) || (host.size() > domain.size() && host.ends_with(domain));
}

bool pathMatches(const std::string& requestPath, const std::string& cookiePath) {
    if (cookiePath.empty() || cookiePath == "/")
        return true;
    if (!requestPath.starts_with(cookiePath))
        return false;
    return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' ||
           requestPath[cookiePath.size()] == '/';
}

}  // namespace

bool saveBrowserCookies(const std::filesystem::path& file,
                        const std::vector<BrowserCookie>& cookies) {
    std::string text;
    for (const BrowserCookie& c : cookies) {
        // A field holding the separators could not be read back.
        const auto clean = [](const std::string& f) {
            return f.find_first_of("\t\r\n") == std::string::npos;
        };
        if (c.name.empty() || !clean(c.name) || !clean(c.value) || !clean(c.domain) ||
            !clean(c.path))
            continue;
        text += c.name + '\t' + c.value + '\t' + c.domain + '\t' + c.path + '\t' +
                (c.httpOnly ? '1' : '0') + '\t' + (c.secure ? '1' : '0') + '\t' +
                std::to_string(c.expires) + '\n';
    }
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    return writePrivateFileAtomic(file, text);
}

std::vector<BrowserCookie> loadBrowserCookies(const std::filesystem::path& file, std::int64_t now) {
    std::vector<BrowserCookie> cookies;
    Bytes text;
    if (!readFileBytes(file, text))
        return cookies;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::vector<std::string> fields;
        for (std::size_t at = start; at <= end;) {
            std::size_t tab = text.find('\t', at);
            if (tab == std::string::npos || tab > end)
                tab = end;
            fields.push_back(text.substr(at, tab - at));
            at = tab + 1;
        }
        start = end + 1;
        if (fields.size() != 7 || fields[0].empty())
            continue;
        BrowserCookie c;
        c.name = fields[0];
        c.value = fields[1];
        c.domain = fields[2];
        c.path = fields[3].empty() ? std::string("/") : fields[3];
        c.httpOnly = fields[4] == "1";
        c.secure = fields[5] == "1";
        const std::string& e = fields[6];
        if (std::from_chars(e.data(), e.data() + e.size(), c.expires).ec != std::errc())
            continue;
        if (c.expires != 0 && c.expires <= now)
            continue;
        cookies.push_back(std::move(c));
    }
    return cookies;
}

std::string cookieTextFor(const std::vector<BrowserCookie>& cookies, std::string_view url,
                          bool includeHttpOnly) {
    const UrlParts parts = splitUrl(url);
    std::vector<const BrowserCookie*> picked;
    for (const BrowserCookie& c : cookies) {
        if ((c.httpOnly && !includeHttpOnly) || (c.secure && !parts.secure))
            continue;
        if (domainMatches(parts.host, c.domain) && pathMatches(parts.path, c.path))
            picked.push_back(&c);
    }
    std::stable_sort(picked.begin(), picked.end(),
                     [](const BrowserCookie* a, const BrowserCookie* b) {
                         return a->path.size() > b->path.size();
                     });
    std::string text;
    for (const BrowserCookie* c : picked) {
        if (!text.empty())
            text += "; ";
        text += c->name + "=" + c->value;
    }
    return text;
}

bool Browser::savePicture(const std::filesystem::path& png) {
    const Bytes picture = picturePng();
    if (!picture.starts_with(kPngSignature))
        return false;
    return writeFileAtomic(png, picture);
}

void SimulatedBrowser::onNavigate(std::function<Page(const std::string& url)> script) {
    std::lock_guard lock(mutex_);
    navigateScript_ = std::move(script);
}

void SimulatedBrowser::onClick(
    std::function<void(SimulatedBrowser&, const std::string& target)> script) {
    std::lock_guard lock(mutex_);
    clickScript_ = std::move(script);
}

void SimulatedBrowser::setPage(Page page) {
    std::lock_guard lock(mutex_);
    page_ = std::move(page);
}

void SimulatedBrowser::setLoaded(bool loaded) {
    std::lock_guard lock(mutex_);
    loaded_ = loaded;
}

void SimulatedBrowser::setCookies(std::vector<BrowserCookie> cookies) {
    std::lock_guard lock(mutex_);
    cookies_ = std::move(cookies);
}

void SimulatedBrowser::addCookie(BrowserCookie cookie) {
    std::lock_guard lock(mutex_);
    std::erase_if(cookies_, [&](const BrowserCookie& c) {
        return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
    });
    cookies_.push_back(std::move(cookie));
}

std::vector<BrowserCookie> SimulatedBrowser::cookies() const {
    std::lock_guard lock(mutex_);
    return cookies_;
}

std::string SimulatedBrowser::elementValue(std::string_view id) const {
    std::lock_guard lock(mutex_);
    const auto it = page_.find(id);
    return it == page_.end() ? std::string() : it->second.value;
}

void SimulatedBrowser::requestClose() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        handler = closeHandler_;
    }
    if (handler)
        handler();
}

std::vector<std::string> SimulatedBrowser::transcript() const {
    std::lock_guard lock(mutex_);
    return transcript_;
}

void SimulatedBrowser::clearTranscript() {
    std::lock_guard lock(mutex_);
    transcript_.clear();
}

void SimulatedBrowser::record(std::string entry) {
    std::lock_guard lock(mutex_);
    transcript_.push_back(std::move(entry));
}

void SimulatedBrowser::clicked(const std::string& target) {
    std::function<void(SimulatedBrowser&, const std::string&)> script;
    {
        std::lock_guard lock(mutex_);
        script = clickScript_;
    }
    if (script)
        script(*this, target);
}

void SimulatedBrowser::show() {
    std::lock_guard lock(mutex_);
    visible_ = true;
    transcript_.push_back("show");
}

void SimulatedBrowser::hide() {
    std::lock_guard lock(mutex_);
    visible_ = false;
    transcript_.push_back("hide");
}

bool SimulatedBrowser::isVisible() const {
    std::lock_guard lock(mutex_);
    return visible_;
}

void SimulatedBrowser::setCloseHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    closeHandler_ = std::move(handler);
}

void SimulatedBrowser::setUserAgent(const std::string& userAgent) {
    std::lock_guard lock(mutex_);
    userAgent_ = userAgent;
}

std::string SimulatedBrowser::userAgent() const {
    std::lock_guard lock(mutex_);
    return userAgent_;
}

void SimulatedBrowser::navigate(const std::string& url) {
    std::function<Page(const std::string&)> script;
    {
        std::lock_guard lock(mutex_);
        transcript_.push_back("navigate " + url);
        script = navigateScript_;
    }
    Page page = script ? script(url) : Page{};
    std::lock_guard lock(mutex_);
    page_ = std::move(page);
}

bool SimulatedBrowser::isLoaded() const {
    std::lock_guard lock(mutex_);
    return loaded_;
}

void SimulatedBrowser::attach(DocumentAccessor accessor) {
    std::lock_guard lock(mutex_);
    const bool first = accessor == DocumentAccessor::First;
    attached_[first ? 0 : 1] = true;
    transcript_.push_back(first ? "attach first" : "attach second");
}

bool SimulatedBrowser::isDisplayed(std::string_view id) {
    std::lock_guard lock(mutex_);
    transcript_.push_back("displayed " + std::string(id));
    const auto it = page_.find(id);
    return attached_[0] && it != page_.end() && it->second.displayed;
}

bool SimulatedBrowser::clickById(std::string_view id, DocumentAccessor method) {
    bool ok = false;
    {
        std::lock_guard lock(mutex_);
        const bool first = method == DocumentAccessor::First;
        transcript_.push_back("click " + std::string(id) + (first ? " first" : " second"));
        const auto it = page_.find(id);
        if (attached_[first ? 0 : 1] && it != page_.end())
            ok = !(first && it->second.clickRaises);
    }
    if (ok)
        clicked(std::string(id));
    return ok;
}

bool SimulatedBrowser::setValueById(std::string_view id, const std::string& text) {
    std::lock_guard lock(mutex_);
    transcript_.push_back("set " + std::string(id));
    const auto it = page_.find(id);
    if (!attached_[0] || it == page_.end())
        return false;
    it->second.value = text;
    return true;
}

bool SimulatedBrowser::mouseClick(int x, int y) {
    const std::string point = std::to_string(x) + "," + std::to_string(y);
    record("mouse " + point);
    clicked("@" + point);
    return true;
}

std::string SimulatedBrowser::cookiesFor(std::string_view url, bool includeHttpOnly) const {
    std::lock_guard lock(mutex_);
    return cookieTextFor(cookies_, url, includeHttpOnly);
}

Bytes SimulatedBrowser::picturePng() {
    record("picture");
    // A 4×3 grey picture.
    static constexpr char kPicture[] =
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04"
        "\x00\x00\x00\x03\x08\x00\x00\x00\x00\x91\x9f\xf1\x1a\x00\x00\x00\x0e\x49\x44\x41"
        "\x54\x78\xda\x63\x38\x00\x04\x0c\x70\x02\x00\x43\x8f\x09\x01\x66\x2a\xdb\x81\x00"
        "\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
    return Bytes(kPicture, sizeof kPicture - 1);
}

}  // namespace velmora::platform
