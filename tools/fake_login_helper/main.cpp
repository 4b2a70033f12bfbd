// fake-login-helper: a stand-in for velmora-login-helper with a simulated
// browser behind the same wire, and faults on demand, for the tests of
// HelperProcessBrowser. Like the real helper it talks on its standard input
// (a socket) and keeps its cookies in the storage folder's `cookies` file.
//
//   fake-login-helper [--storage DIR] [--transcript FILE] [--fault OP=KIND]...
//
// Every navigation shows the elements "shown", "hidden" (not displayed),
// "raises" (its own click raises an error) and "login", whose click sets
// the session cookies (cookie2, HttpOnly, and _tb_token_ on .union.test).
// The transcript (SimulatedBrowser's words, one a line) is rewritten after
// every request. OP is ready, show, agent, navigate, loaded, attach,
// displayed, click, set, mouse, cookies or picture; KIND is
//   hang   never answer
//   exit   end at once, without an answer
//   huge   answer with a frame claiming 64 MiB
//   stray  first send an answer to another request, then the right one

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>

#include "velmora/common/files.h"
#include "velmora/platform/browser.h"
#include "velmora/platform/browser_wire.h"

namespace {

using velmora::platform::BrowserCookie;
using velmora::platform::DocumentAccessor;
using velmora::platform::SimulatedBrowser;
namespace wire = velmora::platform::wire;

[[noreturn]] void hangForEver() {
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

class FaultyBrowser final : public velmora::platform::Browser {
  public:
    FaultyBrowser(std::map<std::string, std::string> faults, std::string storage,
                  std::string transcript)
        : faults_(std::move(faults)), storage_(std::move(storage)),
          transcript_(std::move(transcript)) {
        inner_.onNavigate([](const std::string&) {
            return SimulatedBrowser::Page{{"shown", {}},
                                          {"hidden", {false, false, ""}},
                                          {"raises", {true, true, ""}},
                                          {"login", {}}};
        });
        inner_.onClick([this](SimulatedBrowser& b, const std::string& target) {
            if (target != "login")
                return;
            b.addCookie({"cookie2", "session-1", ".union.test", "/", true, false, 0});
            b.addCookie({"_tb_token_", "tok1", ".union.test", "/", false, false, 0});
            cookiesChanged_ = true;
        });
        if (!storage_.empty())
            inner_.setCookies(velmora::platform::loadBrowserCookies(cookieFile(), std::time(nullptr)));
    }

    // Before each answer: the fault asked for this operation, if any.
    void before(const std::string& op) {
        const auto it = faults_.find(op);
        if (it == faults_.end())
            return;
        if (it->second == "hang")
            hangForEver();
        if (it->second == "exit")
            std::_Exit(3);
        if (it->second == "huge") {
            const std::string head("\x00\x00\x00\x04", 4);
            wire::writeFrame(STDIN_FILENO, head);
            wire::writeFrame(STDIN_FILENO, std::string(1 << 20, 'x'));
            hangForEver();
        }
        if (it->second == "stray")
            wire::writeFrame(STDIN_FILENO, wire::encode({999999, wire::Kind::IsLoaded, {"1"}}));
    }

    void after() {
        if (cookiesChanged_ && !storage_.empty()) {
            velmora::platform::saveBrowserCookies(cookieFile(), inner_.cookies());
            cookiesChanged_ = false;
        }
        if (!transcript_.empty()) {
            std::string text;
            for (const std::string& line : inner_.transcript())
                text += line + "\n";
            velmora::writeFileAtomic(transcript_, text);
        }
    }

    void show() override { around("show", [&] { inner_.show(); }); }
    void hide() override { inner_.hide(); }
    bool isVisible() const override { return inner_.isVisible(); }
    void setCloseHandler(std::function<void()> handler) override {
        inner_.setCloseHandler(std::move(handler));
    }
    void setUserAgent(const std::string& agent) override {
        around("agent", [&] { inner_.setUserAgent(agent); });
    }
    std::string userAgent() const override { return inner_.userAgent(); }
    void navigate(const std::string& url) override {
        around("navigate", [&] { inner_.navigate(url); });
    }
    bool isLoaded() const override {
        return const_cast<FaultyBrowser*>(this)->around("loaded", [&] { return inner_.isLoaded(); });
    }
    void attach(DocumentAccessor accessor) override {
        around("attach", [&] { inner_.attach(accessor); });
    }
    bool isDisplayed(std::string_view id) override {
        return around("displayed", [&] { return inner_.isDisplayed(id); });
    }
    bool clickById(std::string_view id, DocumentAccessor method) override {
        return around("click", [&] { return inner_.clickById(id, method); });
    }
    bool setValueById(std::string_view id, const std::string& text) override {
        return around("set", [&] { return inner_.setValueById(id, text); });
    }
    bool mouseClick(int x, int y) override {
        return around("mouse", [&] { return inner_.mouseClick(x, y); });
    }
    std::string cookiesFor(std::string_view url, bool httpOnly) const override {
        return const_cast<FaultyBrowser*>(this)->around(
            "cookies", [&] { return inner_.cookiesFor(url, httpOnly); });
    }
    velmora::Bytes picturePng() override {
        return around("picture", [&] { return inner_.picturePng(); });
    }

  private:
    template <typename F>
    auto around(const std::string& op, F f) -> decltype(f()) {
        before(op);
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            after();
        } else {
            auto result = f();
            after();
            return result;
        }
    }

    std::string cookieFile() const { return storage_ + "/cookies"; }

    std::map<std::string, std::string> faults_;
    std::string storage_;
    std::string transcript_;
    SimulatedBrowser inner_;
    bool cookiesChanged_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> faults;
    std::string storage;
    std::string transcript;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--storage") {
            storage = value;
        } else if (option == "--transcript") {
            transcript = value;
        } else if (option == "--fault" && value.find('=') != std::string::npos) {
            faults[value.substr(0, value.find('='))] = value.substr(value.find('=') + 1);
        } else {
            std::fprintf(stderr, "fake-login-helper: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    struct stat in {};
    if (::fstat(STDIN_FILENO, &in) != 0 || !S_ISSOCK(in.st_mode)) {
        std::fprintf(stderr, "fake-login-helper: standard input must be the caller's socket\n");
        return 2;
    }
    if (faults.count("ready") != 0) {
        if (faults["ready"] == "hang")
            hangForEver();
        return 3;
    }
    FaultyBrowser browser(std::move(faults), storage, transcript);
    wire::serveBrowser(STDIN_FILENO, browser);
    return 0;
}
