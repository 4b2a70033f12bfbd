#include "velmora/common/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "velmora/common/gbk.h"
#include "velmora/common/web_command.h"
#include "velmora/tools/fake_http.h"

namespace velmora {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using tools::CannedResponse;
using tools::FakeHttpServer;
using tools::RawHttpServer;
using tools::rawResponse;
using tools::RecordedRequest;

constexpr const char* kChromeAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/54.0.2840.87 Safari/537.36";
constexpr const char* kIeAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
constexpr const char* kCometAgent =
    "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727) CometHTTP";
constexpr const char* kRelayHeader =
    "Content-Type:application/json;charset=UTF-8 Accept:application/json, text/javascript, "
    "*/*; q=0.01";

// Sets or clears an environment variable for one test.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// Every test starts without proxies from the environment, without a
// replacement CA bundle and with default settings; the failure log lines of
// its requests are kept.
class HttpTest : public testing::Test {
  protected:
    void TearDown() override { setHttpSettings({}); }

    std::vector<std::string> failures_;
    HttpFailureLog failureLog_{[this](std::string_view line) { failures_.emplace_back(line); }};

    ScopedEnv httpProxy_{"http_proxy", nullptr};
    ScopedEnv httpsProxy_{"https_proxy", nullptr};
    ScopedEnv httpsProxyUpper_{"HTTPS_PROXY", nullptr};
    ScopedEnv allProxy_{"ALL_PROXY", nullptr};
    ScopedEnv allProxyLower_{"all_proxy", nullptr};
    ScopedEnv noProxy_{"no_proxy", nullptr};
    ScopedEnv noProxyUpper_{"NO_PROXY", nullptr};
    ScopedEnv caBundle_{"SSL_CERT_FILE", nullptr};
};

WebRequest get(std::string url) {
    WebRequest r;
    r.url = std::move(url);
    return r;
}

// A port nobody listens on: a server's, after it stopped.
int closedPort() {
    RawHttpServer server;
    EXPECT_TRUE(server.start());
    const int port = server.port();
    server.stop();
    return port;
}

TEST_F(HttpTest, EmptyHeaderTextGetsFiveDefaultsInOrder) {
    RawHttpServer server;
    ASSERT_TRUE(server.start());
    const std::string url = server.origin() + "/page?id=7";
    WebRequest request = get(url);

    EXPECT_EQ(web_fetch_text(request), "");

    const std::string expected = std::string("Accept: */*\r\nReferer: ") + url +
                                 "\r\nAccept-Language: zh-cn\r\nUser-Agent: " + kChromeAgent +
                                 "\r\nContent-Type: application/x-www-form-urlencoded";
    EXPECT_EQ(request.headers, expected);
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].requestLine(), "GET /page?id=7 HTTP/1.1");
    // Nothing of curl's own beyond Host.
    EXPECT_THAT(sent[0].headerLines(),
                ElementsAre("Host: 127.0.0.1:" + std::to_string(server.port()), "Accept: */*",
                            "Referer: " + url, "Accept-Language: zh-cn",
                            std::string("User-Agent: ") + kChromeAgent,
                            "Content-Type: application/x-www-form-urlencoded"));
}

TEST_F(HttpTest, CookieComesFirstAndTextsTravelAsGbk) {
    RawHttpServer server;
    ASSERT_TRUE(server.start());
    WebRequest request = get(server.origin() + "/post");
    request.method = 1;
    request.cookies = "a=1; 名=值";
    request.headers = "X-Name: 中文";
    request.body = "q=好";

    web_fetch_text(request);

    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].requestLine(), "POST /post HTTP/1.1");
    const auto lines = sent[0].headerLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], utf8ToGbk("Cookie: a=1; 名=值"));
    EXPECT_EQ(lines[2], utf8ToGbk("X-Name: 中文"));
    EXPECT_THAT(lines, Not(testing::Contains(HasSubstr("Expect"))));
    EXPECT_EQ(sent[0].body, utf8ToGbk("q=好"));
}

TEST_F(HttpTest, BodyBytesGoOutUntouched) {
    RawHttpServer server;
    ASSERT_TRUE(server.start());
    WebRequest request = get(server.origin() + "/");
    request.method = 1;
    request.body = "ignored";
    request.body_bytes = std::string("\x00\xFF\x01", 3);

    web_fetch_text(request);

    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body, std::string("\x00\xFF\x01", 3));
}

struct HeaderCase {
    const char* name;
    const char* headerText;
    std::vector<std::string> expectedLines;  // after Host
};

class HeaderCompletionTest : public HttpTest, public testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderCompletionTest, SendsCompletedLines) {
    RawHttpServer server;
    ASSERT_TRUE(server.start());
    const std::string url = server.origin() + "/";
    WebRequest request = get(url);
    request.headers = GetParam().headerText;

    web_fetch_text(request);

    ASSERT_EQ(server.requests().size(), 1u);
    auto lines = server.requests()[0].headerLines();
    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin());
    std::vector<std::string> expected;
    for (const std::string& line : GetParam().expectedLines) {
        expected.push_back(line == "REFERER" ? "Referer: " + url : line);
    }
    EXPECT_EQ(lines, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderCompletionTest,
    testing::Values(
        // The search for "Accept:" is case-sensitive.
        HeaderCase{"LowerCaseAccept",
                   "accept: text/html",
                   {"accept: text/html", "Accept: */*", "REFERER", "Accept-Language: zh-cn",
                    std::string("User-Agent: ") + kChromeAgent,
                    "Content-Type: application/x-www-form-urlencoded"}},
        // One header: everything after the first colon is its value, and the
        // "Accept:" inside it counts as present.
        HeaderCase{
            "ValueWithAnotherName",
            kRelayHeader,
            {std::string("Content-Type: application/json;charset=UTF-8 Accept:application/"
                         "json, text/javascript, */*; q=0.01"),
             "REFERER", "Accept-Language: zh-cn", std::string("User-Agent: ") + kChromeAgent}},
        // Names and values are trimmed of ASCII and full-width spaces; a line
        // without a colon is skipped; the caller's own defaults stay.
        HeaderCase{"TrimmedAndSkipped",
                   "  X-Trim\xE3\x80\x80:\xE3\x80\x80 v w \xE3\x80\x80\r\nno colon here\r\n"
                   "Referer: http://r.test/\r\nUser-Agent: Phone\r\nX-Empty:",
                   {"X-Trim: v w", "Referer: http://r.test/", "User-Agent: Phone",
                    "X-Empty:", "Accept: */*", "Accept-Language: zh-cn",
                    "Content-Type: application/x-www-form-urlencoded"}}),
    [](const testing::TestParamInfo<HeaderCase>& param) { return param.param.name; });

struct CookieCase {
    const char* name;
    const char* cookiesIn;
    std::vector<std::string> setCookies;
    const char* expected;
};

class AnswerCookiesTest : public HttpTest, public testing::WithParamInterface<CookieCase> {};

TEST_P(AnswerCookiesTest, MergesIntoCallerText) {
    FakeHttpServer server;
    CannedResponse answer;
    for (const std::string& value : GetParam().setCookies) {
        answer.headers.emplace_back("Set-Cookie", value);
    }
    server.enqueue(answer);
    ASSERT_TRUE(server.start());
    WebRequest request = get(server.origin() + "/");
    request.cookies = GetParam().cookiesIn;

    web_fetch_text(request);

    EXPECT_EQ(request.cookies, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerCookiesTest,
    testing::Values(
        CookieCase{"LastValueWins", "", {"a=1; path=/", "b=2; path=/", "a=3; path=/"}, "a=3; b=2"},
        CookieCase{"EmptyOldValueDropped", "a=1; c=3; d=", {"a=9"}, "a=9; c=3"},
        CookieCase{"DeletionKeepsOldPair",
                   "c=3",
                   {"c=deleted; expires=Thu, 01-Jan-1970 00:00:01 GMT"},
                   "c=3"},
        CookieCase{"SpacesRemoved", "x=a b", {}, "x=ab"}),
    [](const testing::TestParamInfo<CookieCase>& param) { return param.param.name; });

TEST_F(HttpTest, NoRedirectReturnsTheRedirectAnswer) {
    FakeHttpServer server;
    CannedResponse moved = tools::redirectTo("/next");
    moved.headers.emplace_back("Set-Cookie", "s=1; path=/");
    server.on("/start", moved);
    ASSERT_TRUE(server.start());
    WebRequest request = get(server.origin() + "/start");
    request.no_redirect = true;
    request.cookies = "old=0";

    EXPECT_EQ(web_fetch_text(request), "moved");
    EXPECT_EQ(request.location, "/next");
    EXPECT_EQ(request.cookies, "s=1; old=0");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpTest, FollowedRedirectGivesLastAnswerOnly) {
    FakeHttpServer server;
    CannedResponse moved = tools::redirectTo("/b");
    moved.headers.emplace_back("Set-Cookie", "mid=1");
    moved.headers.emplace_back("X-Hop", "first");
    server.on("/a", moved);
    CannedResponse final;
    final.body = "final";
    final.headers.emplace_back("Set-Cookie", "end=2");
    server.on("/b", final);
    ASSERT_TRUE(server.start());
    WebRequest request = get(server.origin() + "/a");
    request.method = 1;
    request.body = "k=v";

    EXPECT_EQ(web_fetch_text(request), "final");
    EXPECT_EQ(request.cookies, "end=2");
    EXPECT_EQ(request.location, "");
    EXPECT_THAT(request.response_headers, HasSubstr("Set-Cookie: end=2\r\n"));
    EXPECT_THAT(request.response_headers, Not(HasSubstr("X-Hop")));
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "POST");
    // After a 302 the POST continues as a GET without body.
    EXPECT_EQ(sent[1].method, "GET");
    EXPECT_EQ(sent[1].body, "");
}

struct DecodeCase {
    const char* name;
    std::size_t utfOffset;
    const char* contentType;
    bool utf8;
};

class DecodeTest : public HttpTest, public testing::WithParamInterface<DecodeCase> {};

// The body is GBK text with "utf" at the given byte: read as GBK it keeps its
// Chinese, read as UTF-8 the GBK bytes turn into "?".
TEST_P(DecodeTest, ChoosesUtf8ByMarker) {
    FakeHttpServer server;
    CannedResponse page;
    page.contentType = GetParam().contentType;
    page.body =
        std::string(GetParam().utfOffset, 'x') + "utf" + std::string(700, 'y') + utf8ToGbk("中文");
    server.enqueue(page);
    ASSERT_TRUE(server.start());
    WebRequest request = get(server.origin() + "/");

    const std::string text = web_fetch_text(request);

    ASSERT_FALSE(text.empty());
    if (GetParam().utf8) {
        EXPECT_THAT(text, Not(HasSubstr("中文")));
        EXPECT_THAT(text, HasSubstr("y??"));
    } else {
        EXPECT_THAT(text, HasSubstr("y中文"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTest,
    testing::Values(DecodeCase{"MarkerAtStart", 0, "text/html", true},
                    DecodeCase{"MarkerAtLastCountedByte", 498, "text/html", true},
                    DecodeCase{"MarkerJustPast", 499, "text/html", false},
                    DecodeCase{"MarkerAt600", 600, "text/html", false},
                    DecodeCase{"HeaderCharset", 600, "text/html; charset=UTF-8", true}),
    [](const testing::TestParamInfo<DecodeCase>& param) { return param.param.name; });

TEST_F(HttpTest, Utf8AnswerLosesWhatGbkCannotHold) {
    FakeHttpServer server;
    CannedResponse page;
    page.contentType = "text/plain; charset=utf-8";
    page.body = "中文\xF0\x9F\x98\x80!";
    server.enqueue(page);
    server.enqueue(page);
    ASSERT_TRUE(server.start());
    WebRequest request = get(server.origin() + "/");

    EXPECT_EQ(web_fetch_text(request), "中文?!");
    WebRequest raw = get(server.origin() + "/");
    EXPECT_EQ(web_fetch_bytes(raw), "中文\xF0\x9F\x98\x80!");
}

TEST(Utf8BytesToTextTest, SanitisesThenKeepsGbkCharacters) {
    EXPECT_EQ(utf8_bytes_to_text(""), "");
    EXPECT_EQ(utf8_bytes_to_text("a中\xFF"
                                 "b"),
              "a中?b");
    EXPECT_EQ(utf8_bytes_to_text("\xF0\x9F\x98\x80"), "?");
}

TEST_F(HttpTest, BytesUseTheirOwnAgent) {
    RawHttpServer server;
    server.enqueue(rawResponse(200, {{"Content-Type", "text/html; charset=utf-8"}},
                               std::string("\xD6\xD0\x00", 3)));
    ASSERT_TRUE(server.start());
    WebRequest request = get(server.origin() + "/f");

    EXPECT_EQ(web_fetch_bytes(request), std::string("\xD6\xD0\x00", 3));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_THAT(server.requests()[0].headerLines(),
                testing::Contains(std::string("User-Agent: ") + kIeAgent));
}

TEST_F(HttpTest, AnAddressWithoutSchemeIsFetchedOverHttp) {
    RawHttpServer server;
    server.enqueue(rawResponse(200, {}, "picture"));
    ASSERT_TRUE(server.start());
    const std::string origin = server.origin();  // "http://127.0.0.1:port"
    ASSERT_TRUE(origin.starts_with("http:"));

    EXPECT_EQ(fetchAddressBytes(origin.substr(5) + "/p.jpg"), "picture");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(fetchAddressBytes(""), "");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpTest, UnreachableHostGivesEmptyAndNormalCookies) {
    WebRequest request = get("http://127.0.0.1:" + std::to_string(closedPort()) + "/");
    request.cookies = "a=1;b=2";
    request.location = "stale";
    request.response_headers = "stale";

    EXPECT_EQ(web_fetch_text(request), "");
    EXPECT_EQ(request.cookies, "a=1; b=2");
    EXPECT_EQ(request.location, "");
    EXPECT_EQ(request.response_headers, "");
    EXPECT_THAT(request.headers, HasSubstr("Accept-Language: zh-cn"));
    EXPECT_THAT(failures_, ElementsAre("网络请求失败：127.0.0.1，连接被拒绝"));

    WebRequest bad = get("not a url");
    bad.cookies = "x = 1";
    EXPECT_EQ(web_fetch_bytes(bad), "");
    EXPECT_EQ(bad.cookies, "x=1");
}

// The session cookie is the marketer's login: a redirect that leaves its
// host must not hand it (or any other credential) to the next one.
TEST_F(HttpTest, RedirectToAnotherHostCarriesNoCredentials) {
    FakeHttpServer other;
    other.on("/landing", CannedResponse{200, {}, "landed", "text/plain"});
    ASSERT_TRUE(other.start());
    FakeHttpServer home;
    const std::string otherOrigin = "http://other.test:" + std::to_string(other.port());
    home.on("/away", tools::redirectTo(otherOrigin + "/landing"));
    home.on("/stay", tools::redirectTo("/here"));
    home.on("/here", CannedResponse{200, {}, "here", "text/plain"});
    ASSERT_TRUE(home.start());
    const std::string homeOrigin = "http://home.test:" + std::to_string(home.port());
    HttpSettings settings;
    for (const auto* server : {&home, &other}) {
        const std::string port = std::to_string(server->port());
        settings.connectTo.push_back((server == &home ? "home.test:" : "other.test:") + port +
                                     ":127.0.0.1:" + port);
    }
    setHttpSettings(settings);

    WebRequest away = get(homeOrigin + "/away");
    away.cookies = "cookie2=session";
    away.headers = "Authorization: Basic c2VjcmV0\r\nX-Trace: 7";
    EXPECT_EQ(web_fetch_text(away), "landed");
    WebRequest stay = get(homeOrigin + "/stay");
    stay.cookies = "cookie2=session";
    EXPECT_EQ(web_fetch_text(stay), "here");

    const auto atOther = other.requests();
    ASSERT_EQ(atOther.size(), 1u);
    const RecordedRequest& landed = atOther[0];
    EXPECT_EQ(landed.headerCount("Cookie"), 0u);
    EXPECT_EQ(landed.headerCount("Authorization"), 0u);
    EXPECT_EQ(landed.header("X-Trace"), "7");
    const auto atHome = home.requests();
    ASSERT_EQ(atHome.size(), 3u);
    EXPECT_EQ(atHome[0].header("Cookie"), "cookie2=session");
    EXPECT_EQ(atHome[2].path, "/here");
    EXPECT_EQ(atHome[2].header("Cookie"), "cookie2=session");
}

// A server that sends four bytes a second never trips the stall limit; the
// whole request's limit ends it.
TEST_F(HttpTest, DrippingAnswerEndsAtTheRequestLimit) {
    RawHttpServer server;
    server.enqueueDrip(rawResponse(200, {}, std::string(4000, 'x')), 4);
    ASSERT_TRUE(server.start());
    HttpSettings settings;
    settings.requestTimeoutSeconds = 2;
    setHttpSettings(settings);
    WebRequest request = get(server.origin() + "/slow");
    request.cookies = "a=1";

    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(web_fetch_text(request), "");
    const auto took = std::chrono::steady_clock::now() - began;

    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(request.cookies, "a=1");
    EXPECT_THAT(failures_, ElementsAre("网络请求失败：127.0.0.1，连接超时"));
}

// A stop pressed while a request drips ends it within about a second, through
// the request's own predicate or the thread's interruption scope, and is not
// reported as a network failure.
TEST_F(HttpTest, InterruptionEndsARequestUnderWay) {
    for (const bool scoped : {false, true}) {
        RawHttpServer server;
        server.enqueueDrip(rawResponse(200, {}, std::string(4000, 'x')), 4);
        ASSERT_TRUE(server.start());
        std::atomic<bool> stop{false};
        std::thread stopper([&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop = true;
        });
        WebRequest request = get(server.origin() + "/slow");
        std::optional<RequestInterruption> scope;
        if (scoped) {
            scope.emplace([&stop] { return stop.load(); });
        } else {
            request.cancel = [&stop] { return stop.load(); };
        }

        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(web_fetch_text(request), "");
        const auto took = std::chrono::steady_clock::now() - began;
        stopper.join();

        EXPECT_LT(took, std::chrono::milliseconds(2500)) << scoped;
        EXPECT_EQ(scope.has_value() && scope->fired(), scoped);
        EXPECT_TRUE(failures_.empty()) << failures_.front();
    }
    // Outside a scope nothing interrupts.
    EXPECT_FALSE(interruptCurrentRequest());
}

struct LargeCase {
    const char* name;
    std::string (*answer)();
    bool command;  // through web_command, which unpacks compressed answers
};

std::string fiftyMegabytes() {
    return rawResponse(200, {}, std::string(50u << 20, 'x'));
}
std::string fiftyMegabytesUndeclared() {
    return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(50u << 20, 'x');
}
std::string gzipBomb() {
    return rawResponse(200, {{"Content-Encoding", "gzip"}},
                       tools::gzipBytes(std::string(64u << 20, '\0')));
}

class LargeAnswerTest : public HttpTest, public testing::WithParamInterface<LargeCase> {};

// Every answer is capped after unpacking: a 50 MB body, declared or not, and
// a small gzip answer that unpacks to 64 MiB are failed requests.
TEST_P(LargeAnswerTest, IsRefusedWithTheLogLine) {
    RawHttpServer server;
    server.enqueue(GetParam().answer());
    ASSERT_TRUE(server.start());
    const std::string url = server.origin() + "/big";

    if (GetParam().command) {
        EXPECT_EQ(web_command(url, "get", "", "", ""), "");
    } else {
        WebRequest request = get(url);
        EXPECT_EQ(web_fetch_bytes(request), "");
        EXPECT_EQ(request.response_headers, "");
    }
    EXPECT_THAT(failures_, ElementsAre("网络请求失败：127.0.0.1，回应过大"));
}

INSTANTIATE_TEST_SUITE_P(Cases, LargeAnswerTest,
                         testing::Values(LargeCase{"Declared", fiftyMegabytes, false},
                                         LargeCase{"Undeclared", fiftyMegabytesUndeclared, false},
                                         LargeCase{"GzipBomb", gzipBomb, true}),
                         [](const testing::TestParamInfo<LargeCase>& param) {
                             return param.param.name;
                         });

TEST_F(HttpTest, ServerErrorBodyComesBackAndIsLogged) {
    RawHttpServer server;
    server.enqueue(rawResponse(503, {}, "busy"));
    server.enqueue(rawResponse(404, {}, "missing"));
    ASSERT_TRUE(server.start());
    WebRequest broken = get(server.origin() + "/");
    WebRequest missing = get(server.origin() + "/");

    EXPECT_EQ(web_fetch_text(broken), "busy");
    EXPECT_EQ(web_fetch_text(missing), "missing");
    EXPECT_THAT(failures_, ElementsAre("网络请求失败：127.0.0.1，服务器错误503"));
}

TEST_F(HttpTest, ExplicitProxyCarriesTheRequest) {
    RawHttpServer proxy;
    proxy.enqueue(rawResponse(200, {}, "via proxy"));
    ASSERT_TRUE(proxy.start());
    WebRequest request = get("http://far.test/item?id=1");
    request.proxy = "127.0.0.1:" + std::to_string(proxy.port());

    EXPECT_EQ(web_fetch_text(request), "via proxy");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].requestLine(), "GET http://far.test/item?id=1 HTTP/1.1");
}

class HttpsTest : public HttpTest {
  protected:
    static FakeHttpServer::Options shop(const char* host) { return {true, host}; }
};

TEST_F(HttpsTest, HostMappingWithExtraCa) {
    FakeHttpServer server(shop("shop.test"));
    CannedResponse page;
    page.body = "secure page";
    server.on("/p", page);
    ASSERT_TRUE(server.start());
    const std::string url = server.origin() + "/p";

    HttpSettings settings;
    settings.connectTo = {server.connectTo()};
    settings.extraCaFile = server.caFile();
    setHttpSettings(settings);
    WebRequest request = get(url);
    EXPECT_EQ(web_fetch_text(request), "secure page");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("Host"), "shop.test:" + std::to_string(server.port()));

    // Without the extra CA the certificate fails validation.
    settings.extraCaFile.clear();
    setHttpSettings(settings);
    WebRequest untrusted = get(url);
    untrusted.cookies = "a=1;b=2";
    EXPECT_EQ(web_fetch_text(untrusted), "");
    EXPECT_EQ(untrusted.cookies, "a=1; b=2");
    EXPECT_EQ(untrusted.response_headers, "");
    EXPECT_THAT(failures_, ElementsAre("网络请求失败：shop.test，证书被拒绝"));
}

// SSL_CERT_FILE stands in for the system bundle here: the extra CA must be
// trusted in addition to it, not instead of it.
TEST_F(HttpsTest, ExtraCaAddsToTheSystemBundle) {
    FakeHttpServer system(shop("system.test"));
    FakeHttpServer extra(shop("extra.test"));
    system.enqueue({200, {}, "system", "text/plain"});
    system.enqueue({200, {}, "system", "text/plain"});
    extra.enqueue({200, {}, "extra", "text/plain"});
    ASSERT_TRUE(system.start());
    ASSERT_TRUE(extra.start());
    ScopedEnv bundle("SSL_CERT_FILE", system.caFile().c_str());

    HttpSettings settings;
    settings.connectTo = {system.connectTo(), extra.connectTo()};
    settings.extraCaFile = extra.caFile();
    setHttpSettings(settings);
    WebRequest a = get(system.origin() + "/");
    WebRequest b = get(extra.origin() + "/");
    EXPECT_EQ(web_fetch_text(a), "system");
    EXPECT_EQ(web_fetch_text(b), "extra");

    settings.extraCaFile.clear();
    setHttpSettings(settings);
    WebRequest c = get(system.origin() + "/");
    WebRequest d = get(extra.origin() + "/");
    EXPECT_EQ(web_fetch_text(c), "system");
    EXPECT_EQ(web_fetch_text(d), "");
}

// A thread's requests to one host go over one kept connection, and only the
// caller's cookie text is sent: what an earlier answer set stays with that
// caller.
TEST_F(HttpsTest, RequestsOfAThreadShareAConnectionButNoCookies) {
    FakeHttpServer server(shop("shop.test"));
    server.setKeepAlive(true);
    server.on("/login", CannedResponse{200, {{"Set-Cookie", "sid=secret"}}, "in", "text/plain"});
    server.on("/page", CannedResponse{200, {}, "page", "text/plain"});
    ASSERT_TRUE(server.start());
    HttpSettings settings;
    settings.connectTo = {server.connectTo()};
    settings.extraCaFile = server.caFile();
    setHttpSettings(settings);

    WebRequest login = get(server.origin() + "/login");
    EXPECT_EQ(web_fetch_text(login), "in");
    EXPECT_EQ(login.cookies, "sid=secret");
    WebRequest other = get(server.origin() + "/page");
    EXPECT_EQ(web_fetch_text(other), "page");
    WebRequest post = get(server.origin() + "/page");
    post.method = 1;
    post.cookies = "own=1";
    EXPECT_EQ(web_fetch_text(post), "page");

    const std::vector<RecordedRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(server.connections(), 1u);
    EXPECT_EQ(seen[1].headerCount("Cookie"), 0u);
    EXPECT_EQ(seen[2].header("Cookie"), "own=1");
    EXPECT_EQ(other.cookies, "");
}

// Kept connections and TLS sessions were checked against the certificates
// trusted then. Once the trusted set changes, by the settings or by the CA
// file being rewritten, a server the new set does not trust is refused
// (a resumed session would skip that check), and one it trusts gets a new
// handshake.
TEST_F(HttpsTest, ChangedTrustIsCheckedOnANewHandshake) {
    FakeHttpServer server(shop("shop.test"));
    server.setKeepAlive(true);
    server.on("/p", CannedResponse{200, {}, "ok", "text/plain"});
    FakeHttpServer stranger(shop("other.test"));
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(stranger.start());
    tools::TempDir dir;
    const std::filesystem::path caFile = dir.path() / "ca.pem";
    std::filesystem::copy_file(server.caFile(), caFile);

    HttpSettings settings;
    settings.connectTo = {server.connectTo()};
    settings.extraCaFile = caFile.string();
    setHttpSettings(settings);
    const std::string url = server.origin() + "/p";
    WebRequest first = get(url);
    EXPECT_EQ(web_fetch_text(first), "ok");

    // The same file name, now holding another CA.
    std::filesystem::copy_file(stranger.caFile(), caFile,
                               std::filesystem::copy_options::overwrite_existing);
    WebRequest rewritten = get(url);
    EXPECT_EQ(web_fetch_text(rewritten), "");

    settings.extraCaFile = server.caFile();
    setHttpSettings(settings);
    WebRequest trusted = get(url);
    EXPECT_EQ(web_fetch_text(trusted), "ok");

    settings.extraCaFile = stranger.caFile();
    setHttpSettings(settings);
    WebRequest untrusted = get(url);
    EXPECT_EQ(web_fetch_text(untrusted), "");

    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.connections(), 2u);
    EXPECT_THAT(failures_, ElementsAre("网络请求失败：shop.test，证书被拒绝",
                                       "网络请求失败：shop.test，证书被拒绝"));
}

TEST_F(HttpsTest, OnlyDirectFollowsFromHttpsToHttp) {
    FakeHttpServer plain;
    plain.on("/landing", CannedResponse{200, {}, "landed", "text/plain"});
    ASSERT_TRUE(plain.start());
    FakeHttpServer secure(shop("shop.test"));
    secure.on("/go", tools::redirectTo(plain.origin() + "/landing"));
    ASSERT_TRUE(secure.start());
    HttpSettings settings;
    settings.connectTo = {secure.connectTo()};
    settings.extraCaFile = secure.caFile();
    setHttpSettings(settings);

    WebRequest request = get(secure.origin() + "/go");
    EXPECT_EQ(web_fetch_text(request), "moved");
    EXPECT_EQ(request.location, plain.origin() + "/landing");

    WebRequest direct = get(secure.origin() + "/go");
    EXPECT_EQ(web_fetch_text_direct(direct), "landed");
    EXPECT_EQ(plain.requests().size(), 1u);
}

TEST_F(HttpTest, DirectGivesRawHeadBlockAndSendsCookieLast) {
    RawHttpServer server;
    server.enqueue(
        "HTTP/1.1 302 Found\r\nLocation: /coupon?id=1\r\nSet-Cookie: d=1; path=/\r\n"
        "Content-Length: 4\r\nConnection: close\r\n\r\ngone");
    ASSERT_TRUE(server.start());
    // Coupon page addresses come with a leading space.
    WebRequest request = get(" http://127.0.0.1:" + std::to_string(server.port()) + "/c?x=1");
    request.no_redirect = true;
    request.cookies = "a=1";
    request.headers = "User-Agent:Phone";

    EXPECT_EQ(web_fetch_text_direct(request), "gone");
    EXPECT_THAT(request.response_headers, testing::StartsWith("HTTP/1.1 302 Found\r\n"));
    EXPECT_THAT(request.response_headers, testing::EndsWith("\r\n\r\n"));
    EXPECT_EQ(request.location, "/coupon?id=1");
    EXPECT_EQ(request.cookies, "d=1; a=1");

    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].requestLine(), "GET /c?x=1 HTTP/1.1");
    EXPECT_THAT(server.requests()[0].headerNames(),
                ElementsAre("Host", "User-Agent", "Accept", "Referer", "Accept-Language",
                            "Content-Type", "Cookie"));
}

TEST_F(HttpTest, DirectIgnoresEnvironmentProxy) {
    FakeHttpServer server;
    server.on("/", CannedResponse{200, {}, "direct", "text/plain"});
    ASSERT_TRUE(server.start());
    const std::string deadProxy = "http://127.0.0.1:" + std::to_string(closedPort());
    ScopedEnv proxy("http_proxy", deadProxy.c_str());

    WebRequest viaDefault = get(server.origin() + "/");
    EXPECT_EQ(web_fetch_text(viaDefault), "");
    WebRequest direct = get(server.origin() + "/");
    EXPECT_EQ(web_fetch_text_direct(direct), "direct");
    EXPECT_THAT(direct.headers, HasSubstr(std::string("User-Agent: ") + kIeAgent));
}

TEST_F(HttpTest, DirectLeavesTextsAloneWhenHostIsUnreachable) {
    WebRequest request = get("http://127.0.0.1:" + std::to_string(closedPort()) + "/");
    request.cookies = "a=1;b=2";
    request.location = "kept";

    EXPECT_EQ(web_fetch_text_direct(request), "");
    EXPECT_EQ(request.cookies, "a=1;b=2");
    EXPECT_EQ(request.headers, "");
    EXPECT_EQ(request.location, "kept");
}

TEST_F(HttpTest, CommandUnpacksGzipAndAddsOnlyItsAgent) {
    RawHttpServer server;
    server.enqueue(rawResponse(200, {{"Content-Encoding", "gzip"}},
                               tools::gzipBytes(utf8ToGbk("答案 answer"))));
    ASSERT_TRUE(server.start());

    EXPECT_EQ(web_command(server.origin() + "/tools/index/?coupon=x", "get", "", "", ""),
              "答案 answer");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].requestLine(), "GET /tools/index/?coupon=x HTTP/1.1");
    EXPECT_THAT(
        server.requests()[0].headerLines(),
        ElementsAre("Host: 127.0.0.1:" + std::to_string(server.port()),
                    "Accept-Encoding: gzip, deflate", std::string("User-Agent: ") + kCometAgent));
}

TEST_F(HttpTest, CommandPostsRelayRequest) {
    RawHttpServer server;
    server.enqueue(rawResponse(200, {{"Content-Type", "application/json;charset=UTF-8"}},
                               R"({"model":"￥口令￥"})"));
    ASSERT_TRUE(server.start());
    const std::string body = R"(methodName=m&parameter={"data":"标题"}&loginType=1)";

    EXPECT_EQ(web_command(server.origin() + "/taobao/dock", "POST", kRelayHeader,
                          "http://relay.test", body),
              R"({"model":"￥口令￥"})");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& sent = requests[0];
    EXPECT_EQ(sent.requestLine(), "POST /taobao/dock HTTP/1.1");
    EXPECT_EQ(sent.body, utf8ToGbk(body));
    const auto lines = sent.headerLines();
    EXPECT_THAT(lines, testing::Contains("Referer: http://relay.test"));
    EXPECT_THAT(lines, testing::Contains(std::string("User-Agent: ") + kCometAgent));
    EXPECT_THAT(lines, testing::Contains("Content-Type: application/json;charset=UTF-8 "
                                         "Accept:application/json, text/javascript, */*; "
                                         "q=0.01"));
    EXPECT_THAT(sent.headerNames(), Not(testing::Contains("Accept")));
    EXPECT_THAT(sent.headerNames(), Not(testing::Contains("Expect")));
}

TEST_F(HttpTest, CommandKeepsCallersAgent) {
    RawHttpServer server;
    ASSERT_TRUE(server.start());
    web_command(server.origin() + "/", "Get", "user-agent: Mine", "", "");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_THAT(server.requests()[0].headerNames(),
                ElementsAre("Host", "Accept-Encoding", "user-agent"));
}

}  // namespace
}  // namespace velmora
