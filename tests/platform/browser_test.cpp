#include "velmora/platform/browser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "velmora/common/files.h"

namespace velmora::platform {
namespace {

using testing::ElementsAre;

TEST(CookieTextForTest, PicksTheCookiesARequestWouldCarry) {
    const std::vector<BrowserCookie> store = {
        {"cookie2", "live", ".union.test", "/", true, false},
        {"_tb_token_", "tok", ".union.test", "/", false, false},
        {"host", "1", "pub.union.test", "/", false, false},
        {"deep", "2", ".union.test", "/member", false, false},
        {"safe", "3", ".union.test", "/", false, true},
        {"other", "4", ".notunion.test", "/", false, false},
    };
    struct Case {
        const char* url;
        bool httpOnly;
        const char* expected;
    };
    const Case cases[] = {
        {"http://union.test", false, "_tb_token_=tok"},
        {"http://union.test", true, "cookie2=live; _tb_token_=tok"},
        {"http://pub.union.test/myunion.htm", false, "_tb_token_=tok; host=1"},
        // Longer paths first; "/membership" is not under "/member".
        {"http://a.union.test/member/x?y=1", false, "deep=2; _tb_token_=tok"},
        {"http://a.union.test/membership", false, "_tb_token_=tok"},
        {"https://UNION.test:8443/", false, "_tb_token_=tok; safe=3"},
        {"http://xunion.test", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(cookieTextFor(store, c.url, c.httpOnly), c.expected);
    }
}

TEST(BrowserCookieFileTest, KeepsTheLiveCookiesPrivately) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("velmora-cookies-" + std::to_string(::getpid())) / "cookies";
    const std::vector<BrowserCookie> cookies = {
        {"cookie2", "live", ".union.test", "/", true, false, 0},
        {"_tb_token_", "tok", "union.test", "/member", false, true, 2000},
        {"gone", "x", ".union.test", "/", false, false, 1000},
        // A value the lines could not hold is left out rather than cut.
        {"bad", "a\tb", ".union.test", "/", false, false, 0},
    };
    ASSERT_TRUE(saveBrowserCookies(file, cookies));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_THAT(loadBrowserCookies(file, 1500), ElementsAre(cookies[0], cookies[1]));
    EXPECT_THAT(loadBrowserCookies(file, 2000), ElementsAre(cookies[0]));

    // A damaged line costs only itself.
    Bytes text;
    ASSERT_TRUE(readFileBytes(file, text));
    ASSERT_TRUE(writeFileAtomic(file, "half\tline\n" + text + "x\t1\t.a\t/\t0\t0\tsoon\n"));
    EXPECT_THAT(loadBrowserCookies(file, 1500), ElementsAre(cookies[0], cookies[1]));
    EXPECT_TRUE(loadBrowserCookies(file.parent_path() / "none", 0).empty());
    std::filesystem::remove_all(file.parent_path());
}

TEST(SimulatedBrowserTest, AccessorsActOnlyOnceAttachedAndMissingElementsAreHidden) {
    SimulatedBrowser browser;
    browser.setPage({{"shown", {}}, {"hidden", {false, false, ""}}, {"raises", {true, true, ""}}});

    EXPECT_FALSE(browser.isDisplayed("shown"));
    browser.attach(DocumentAccessor::First);
    EXPECT_TRUE(browser.isDisplayed("shown"));
    EXPECT_FALSE(browser.isDisplayed("hidden"));
    EXPECT_FALSE(browser.isDisplayed("absent"));

    EXPECT_FALSE(browser.clickById("raises", DocumentAccessor::First));
    EXPECT_FALSE(browser.clickById("raises", DocumentAccessor::Second));
    browser.attach(DocumentAccessor::Second);
    EXPECT_TRUE(browser.clickById("raises", DocumentAccessor::Second));
    EXPECT_FALSE(browser.clickById("absent", DocumentAccessor::Second));

    EXPECT_TRUE(browser.setValueById("shown", "abc"));
    EXPECT_FALSE(browser.setValueById("absent", "abc"));
    EXPECT_EQ(browser.elementValue("shown"), "abc");
    EXPECT_THAT(browser.transcript(),
                ElementsAre("displayed shown", "attach first", "displayed shown",
                            "displayed hidden", "displayed absent", "click raises first",
                            "click raises second", "attach second", "click raises second",
                            "click absent second", "set shown", "set absent"));
}

}  // namespace
}  // namespace velmora::platform
