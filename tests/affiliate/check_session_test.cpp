#include "velmora/affiliate/check_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velmora/common/files.h"
#include "velmora/common/gbk.h"
#include "velmora/tools/fake_marketplace.h"

namespace velmora::affiliate {
namespace {

using testing::ElementsAre;
using tools::FakeMarketplace;
using tools::MarketplaceRouting;
using tools::MarketplaceState;

// A browser store whose HttpOnly-inclusive read differs from the plain one,
// and which remembers what it was asked.
class TwoReadSource final : public CookieSource {
  public:
    TwoReadSource(std::string plain, std::string withHttpOnly)
        : plain_(std::move(plain)), withHttpOnly_(std::move(withHttpOnly)) {}
    std::string cookiesFor(std::string_view url, bool includeHttpOnly) const override {
        asked.push_back(std::string(url) + (includeHttpOnly ? " +httponly" : ""));
        return includeHttpOnly ? withHttpOnly_ : plain_;
    }
    mutable std::vector<std::string> asked;

  private:
    std::string plain_;
    std::string withHttpOnly_;
};

class CheckSessionTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(market_.start());
        routing_ = std::make_unique<MarketplaceRouting>(market_);
        endpoints_.publisherHost = market_.hosts().publisher;
        endpoints_.affiliateCookieDomain = "union.test";
    }

    FakeMarketplace market_;
    std::unique_ptr<MarketplaceRouting> routing_;
    MarketplaceEndpoints endpoints_;
    SessionValues session_;
};

TEST_F(CheckSessionTest, LiveSessionSendsTheStoreCookiesAndKeepsTheAnswers) {
    market_.update([](MarketplaceState& s) { s.sessionPageCookies = {"cna=fresh; path=/"}; });
    const TwoReadSource source("cookie2=live-session; t=old", "t=new; _tb_token_=tok123");

    ASSERT_TRUE(checkSession(endpoints_, source, session_));

    EXPECT_THAT(source.asked, ElementsAre("http://union.test", "http://union.test +httponly"));
    const auto sent = market_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].target, "/myunion.htm");
    EXPECT_EQ(sent[0].header("Host"), "pub.union.test");
    // The HttpOnly read wins for t.
    EXPECT_EQ(sent[0].header("Cookie"), "t=new; _tb_token_=tok123; cookie2=live-session");
    EXPECT_EQ(session_.cookies(), "cna=fresh; t=new; _tb_token_=tok123; cookie2=live-session");
    EXPECT_EQ(session_.token(), "tok123");
}

TEST_F(CheckSessionTest, TokenAsTheLastCookieRunsToTheEnd) {
    const TextCookieSource source("cookie2=live-session; _tb_token_=e3a9f");
    ASSERT_TRUE(checkSession(endpoints_, source, session_));
    EXPECT_EQ(session_.token(), "e3a9f");
}

TEST_F(CheckSessionTest, PageWithoutTheMarkerIsLoggedOutAndKeepsTheOldToken) {
    session_.setToken("earlier");
    struct Case {
        const char* name;
        std::function<void(MarketplaceState&)> change;
        std::string cookies;
    };
    const Case cases[] = {
        {"dropped session", [](MarketplaceState& s) { s.sessionLive = false; },
         "cookie2=live-session; _tb_token_=new"},
        {"foreign cookies", [](MarketplaceState&) {}, "cookie2=someone-else; _tb_token_=new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        market_.update([](MarketplaceState& s) { s = MarketplaceState{}; });
        market_.update(c.change);
        EXPECT_FALSE(checkSession(endpoints_, TextCookieSource(c.cookies), session_));
        EXPECT_EQ(session_.token(), "earlier");
        EXPECT_EQ(session_.cookies(), c.cookies);
    }
}

TEST_F(CheckSessionTest, UnreachablePlatformIsLoggedOut) {
    market_.stop();
    EXPECT_FALSE(checkSession(endpoints_, TextCookieSource("a=1;b=2"), session_));
    EXPECT_EQ(session_.cookies(), "a=1; b=2");
}

TEST_F(CheckSessionTest, NoPublisherHostMeansNoRequest) {
    endpoints_.publisherHost.clear();
    EXPECT_FALSE(checkSession(endpoints_, TextCookieSource("cookie2=live-session"), session_));
    EXPECT_TRUE(market_.requests().empty());
}

TEST_F(CheckSessionTest, CookieFileInTheProgramHomeServesTheSession) {
    tools::TempDir home;
    const auto file = sessionCookieFile(home.path());
    EXPECT_EQ(file, home.path() / "data" / "cookies.txt");
    const FileCookieSource source(file);
    EXPECT_EQ(source.cookiesFor("http://union.test", false), "");

    ASSERT_TRUE(writeFileAtomic(file,
                                "# exported from the browser\r\ncookie2=live-session\r\n"
                                "\r\n_tb_token_=ab12; x=1 \r\n"));
    EXPECT_EQ(source.cookiesFor("http://union.test", true),
              "cookie2=live-session; _tb_token_=ab12; x=1");
    ASSERT_TRUE(checkSession(endpoints_, source, session_));
    EXPECT_EQ(session_.token(), "ab12");
}

TEST_F(CheckSessionTest, SessionRequestsCarryAndKeepTheCookieText) {
    market_.update([](MarketplaceState& s) { s.sessionPageCookies = {"v=2; path=/"}; });
    session_.setCookies("cookie2=live-session; v=1");
    WebRequest request;
    request.url = "http://" + endpoints_.publisherHost + "/myunion.htm";
    EXPECT_NE(fetchTextWithSession(session_, request).find(kSessionMarker), std::string::npos);
    EXPECT_EQ(market_.requests().at(0).header("Cookie"), "cookie2=live-session; v=1");
    EXPECT_EQ(session_.cookies(), "v=2; cookie2=live-session");
}

}  // namespace
}  // namespace velmora::affiliate
