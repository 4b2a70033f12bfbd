// The web console: its session table and sign-in limit on a virtual clock,
// and the console of a running velmora-service (pages, sign-in, cookie,
// Origin and CSRF refusals, the limit past five wrong tokens, the
// statistics as JSON and CSV against the database's own numbers).
#include <signal.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "../support/eventually.h"
#include "../support/service_process.h"
#include "velmora/common/clock.h"
#include "velmora/common/files.h"
#include "velmora/console/console.h"
#include "velmora/console/sessions.h"
#include "velmora/stats/stats_queries.h"
#include "velmora/stats/stats_recorder.h"
#include "velmora/tools/fake_http.h"

namespace velmora {
namespace {

using nlohmann::json;
using namespace testing_support;
using namespace std::chrono_literals;

// ---- the session table and the limit, on a virtual clock ------------------

TEST(ConsoleSessions, ASessionEndsAfterItsIdleTimeAndAfterTheLongestTime) {
    VirtualClock clock(TimePoint{} + 1000h);
    console::Sessions sessions(clock);
    const auto a = sessions.open();
    ASSERT_TRUE(a);
    EXPECT_EQ(sessions.find(a->id), a->csrf);
    EXPECT_FALSE(sessions.find(a->id + "x"));
    EXPECT_FALSE(sessions.find(""));

    // Used now and then, it lives past its idle time, not past the longest.
    for (auto t = 0h; t < console::kSessionLongest - 11h; t += 11h) {
        clock.advance(11h);
        ASSERT_TRUE(sessions.find(a->id)) << t.count();
    }
    clock.advance(11h);
    EXPECT_FALSE(sessions.find(a->id));

    const auto b = sessions.open();
    clock.advance(console::kSessionIdle - 1s);
    EXPECT_TRUE(sessions.find(b->id));
    clock.advance(console::kSessionIdle);
    EXPECT_FALSE(sessions.find(b->id));
    EXPECT_EQ(sessions.size(), 0u);
}

TEST(ConsoleSessions, TheTableIsBoundedAndTheLeastRecentlyUsedGoes) {
    VirtualClock clock(TimePoint{} + 1000h);
    console::Sessions sessions(clock, 3);
    const auto a = sessions.open();
    clock.advance(1s);
    const auto b = sessions.open();
    clock.advance(1s);
    const auto c = sessions.open();
    clock.advance(1s);
    ASSERT_TRUE(sessions.find(a->id));  // a is now the most recent
    clock.advance(1s);
    const auto d = sessions.open();
    EXPECT_EQ(sessions.size(), 3u);
    EXPECT_TRUE(sessions.find(a->id));
    EXPECT_FALSE(sessions.find(b->id));
    EXPECT_TRUE(sessions.find(c->id));
    EXPECT_TRUE(sessions.find(d->id));
    sessions.close(d->id);
    EXPECT_FALSE(sessions.find(d->id));
    EXPECT_NE(a->id, a->csrf);
}

TEST(ConsoleSessions, FiveWrongTokensAMinutePerAddress) {
    VirtualClock clock(TimePoint{} + 1000h);
    console::SignInLimiter limiter(clock, 5, 2);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(limiter.allowed("10.0.0.1")) << i;
        limiter.failed("10.0.0.1");
        clock.advance(1s);
    }
    EXPECT_FALSE(limiter.allowed("10.0.0.1"));
    EXPECT_TRUE(limiter.allowed("10.0.0.2"));
    // The first try is a minute old: one more is allowed, then none again.
    clock.advance(55s);
    EXPECT_TRUE(limiter.allowed("10.0.0.1"));
    limiter.failed("10.0.0.1");
    EXPECT_FALSE(limiter.allowed("10.0.0.1"));
    clock.advance(1s);
    // The table is bounded: a third address pushes the stalest out.
    limiter.failed("10.0.0.2");
    limiter.failed("10.0.0.3");
    EXPECT_TRUE(limiter.allowed("10.0.0.1"));
}

TEST(ConsoleHelpers, CookieOriginAndTheNextScheduledStart) {
    EXPECT_EQ(console::cookieValue("a=1; velmora_session=xyz; b=2", "velmora_session"), "xyz");
    EXPECT_EQ(console::cookieValue("xvelmora_session=1", "velmora_session"), "");
    EXPECT_EQ(console::cookieValue(std::string(9000, 'a') + "; velmora_session=1", "velmora_session"),
              "");

    struct Case {
        const char* origin;
        const char* host;
        bool same;
    };
    for (const Case& c : std::vector<Case>{{"http://127.0.0.1:8650", "127.0.0.1:8650", true},
                                           {"https://velmora.example", "velmora.example", true},
                                           {"http://127.0.0.1:8651", "127.0.0.1:8650", false},
                                           {"http://evil.example", "127.0.0.1:8650", false},
                                           {"null", "127.0.0.1:8650", false},
                                           {"", "127.0.0.1:8650", false},
                                           {"http://", "", false}})
        EXPECT_EQ(console::sameOrigin(c.origin, c.host), c.same) << c.origin << " " << c.host;

    const std::string cookie = console::sessionCookie("abc");
    for (const char* part : {"velmora_session=abc", "HttpOnly", "SameSite=Strict", "Path=/"})
        EXPECT_NE(cookie.find(part), std::string::npos) << part;

    // Local times, whatever the machine's zone: built from a local date.
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 14;
    local.tm_hour = 9;
    local.tm_isdst = -1;
    const TimePoint nine = std::chrono::system_clock::from_time_t(std::mktime(&local));
    EXPECT_EQ(console::nextScheduledStart(true, "10时30分", nine), "2026-12-14 10:30");
    EXPECT_EQ(console::nextScheduledStart(true, "8时", nine), "2026-12-15 08:00");
    EXPECT_EQ(console::nextScheduledStart(true, "", nine), "2026-12-15 00:00");
    EXPECT_EQ(console::nextScheduledStart(false, "10时", nine), "");
}

// ---- the console of a running service -------------------------------------

struct Reply {
    int status = 0;
    std::string body;
    httplib::Headers headers;
};

class ConsoleService : public ::testing::Test {
  protected:
    void SetUp() override {
        port = freePort();
        ASSERT_TRUE(writeFileAtomic(home.path() / "velmora.ini",
                                    "[service]\nlisten=127.0.0.1:" + std::to_string(port) + "\n"));
        std::filesystem::create_directories(home.path() / "data");
        // Today's statistics, written as the program writes them.
        {
            stats::StatsRecorder recorder(systemClock(), home.path() / "data" / "stats.db");
            for (int i = 0; i < 3; ++i) {
                recorder.conversion("转化成功", "5300" + std::to_string(i));
                recorder.offerSent("5300" + std::to_string(i));
                recorder.delivery("福利1群", "onebot", "5300" + std::to_string(i), stats::kDeliveryDone);
            }
            recorder.delivery("福利2群", "onebot", "53000", stats::kDeliveryDone);
            recorder.conversion("重复商品", "53009");
            recorder.relayedOffer(true);
            recorder.flush();
        }
        service = std::make_unique<Child>(
            std::vector<std::string>{VELMORA_SERVICE, "--home", home.path().string()},
            home.path() / "service.err");
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home.path() / "data" / "service-token") &&
                                            request("GET", "/").status == 200; },
                               20s))
            << readText(home.path() / "service.err");
        token = readText(home.path() / "data" / "service-token");
        while (!token.empty() && token.back() == '\n')
            token.pop_back();
    }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

    Reply request(const std::string& method, const std::string& path, const std::string& body = {},
                  httplib::Headers headers = {}) {
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(2);
        client.set_read_timeout(15);
        httplib::Result r = method == "GET"    ? client.Get(path, headers)
                            : method == "POST" ? client.Post(path, headers, body, "application/json")
                            : method == "PUT"  ? client.Put(path, headers, body, "application/json")
                                               : client.Delete(path, headers);
        if (!r)
            return {};
        return {r->status, r->body, r->headers};
    }

    Reply signIn(const std::string& given) {
        return request("POST", "/console/signin", json{{"token", given}}.dump(),
                       {{"Origin", origin()}});
    }

    // Signs in; the cookie and CSRF token for the session's requests.
    bool session() {
        const Reply r = signIn(token);
        if (r.status != 200)
            return false;
        const std::string setCookie = r.headers.find("Set-Cookie")->second;
        cookie = setCookie.substr(0, setCookie.find(';'));
        csrf = json::parse(r.body)["csrf"].get<std::string>();
        return true;
    }

    tools::TempDir home;
    int port = 0;
    std::unique_ptr<Child> service;
    std::string token;
    std::string cookie;
    std::string csrf;
};

TEST_F(ConsoleService, ThePagesAreServedFromTheProgramWithTheirSafetyHeaders) {
    const Reply page = request("GET", "/");
    ASSERT_EQ(page.status, 200);
    for (const char* text : {"概览", "群发列表", "群列表", "监控", "采集", "日志", "统计"})
        EXPECT_NE(page.body.find(text), std::string::npos) << text;
    EXPECT_NE(page.headers.find("Content-Security-Policy")->second.find("default-src 'self'"),
              std::string::npos);
    EXPECT_EQ(request("GET", "/assets/app.js").status, 200);
    EXPECT_EQ(request("GET", "/assets/app.css").status, 200);
    EXPECT_EQ(request("GET", "/assets/nothing.js").status, 404);
    const Reply chart = request("GET", "/assets/chart.js");
    EXPECT_EQ(chart.status, 200) << "libjs-chart.js is installed by scripts/install-deps.sh";
    EXPECT_EQ(chart.body, readText(std::string(console::kChartScript)));
}

TEST_F(ConsoleService, TheTokenOpensASessionWithAStrictHttpOnlyCookie) {
    EXPECT_EQ(request("GET", "/console/session").status, 401);
    EXPECT_EQ(request("GET", "/api/status", {}, {{"Cookie", "velmora_session=made-up"}}).status, 401);
    EXPECT_EQ(signIn("wrong-token-wrong-token-wrong-token").status, 401);

    const Reply r = signIn(token);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string setCookie = r.headers.find("Set-Cookie")->second;
    for (const char* part : {"velmora_session=", "HttpOnly", "SameSite=Strict", "Path=/"})
        EXPECT_NE(setCookie.find(part), std::string::npos) << setCookie;
    ASSERT_TRUE(session());
    EXPECT_EQ(request("GET", "/api/status", {}, {{"Cookie", cookie}}).status, 200);
    const Reply again = request("GET", "/console/session", {}, {{"Cookie", cookie}});
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(json::parse(again.body)["csrf"], csrf);

    // Signing out ends the session.
    EXPECT_EQ(request("POST", "/console/signout", "{}",
                      {{"Cookie", cookie}, {"Origin", origin()}, {"X-CSRF-Token", csrf}})
                  .status,
              200);
    EXPECT_EQ(request("GET", "/api/status", {}, {{"Cookie", cookie}}).status, 401);
    // Neither the token nor a session id reaches the log.
    const std::string err = readText(home.path() / "service.err");
    EXPECT_EQ(err.find(token), std::string::npos);
    EXPECT_EQ(err.find(cookie.substr(cookie.find('=') + 1)), std::string::npos);
    EXPECT_NE(err.find("网页控制台已登录"), std::string::npos);
}

TEST_F(ConsoleService, AStateChangeNeedsTheSameOriginAndTheSessionsCsrfToken) {
    ASSERT_TRUE(session());
    const std::string offer = json{{"text", "测试商品 今日好价"}}.dump();
    struct Case {
        const char* what;
        httplib::Headers headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"another origin", {{"Cookie", cookie}, {"Origin", "http://evil.example"}, {"X-CSRF-Token", csrf}}, 403},
        {"no origin", {{"Cookie", cookie}, {"X-CSRF-Token", csrf}}, 403},
        {"no token", {{"Cookie", cookie}, {"Origin", origin()}}, 403},
        {"a wrong token", {{"Cookie", cookie}, {"Origin", origin()}, {"X-CSRF-Token", csrf + "x"}}, 403},
        {"no session", {{"Origin", origin()}, {"X-CSRF-Token", csrf}}, 401},
        {"both", {{"Cookie", cookie}, {"Origin", origin()}, {"X-CSRF-Token", csrf}}, 200},
        {"a script's bearer token", {{"Authorization", "Bearer " + token}}, 200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(request("POST", "/api/queue", offer, c.headers).status, c.status) << c.what;
    const Reply queue = request("GET", "/api/queue", {}, {{"Cookie", cookie}});
    EXPECT_EQ(json::parse(queue.body)["total"], 2) << "only the two allowed requests queued";
    // The sign-in itself refuses another origin.
    EXPECT_EQ(request("POST", "/console/signin", json{{"token", token}}.dump(),
                      {{"Origin", "http://evil.example"}})
                  .status,
              403);
}

TEST_F(ConsoleService, PastFiveWrongTokensAMinuteEvenTheRightOneWaits) {
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(signIn("wrong-" + std::to_string(i)).status, 401) << i;
    const Reply refused = signIn(token);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.headers.find("Retry-After")->second, "60");
    // Scripts with the bearer token are not held up.
    EXPECT_EQ(request("GET", "/api/status", {}, {{"Authorization", "Bearer " + token}}).status, 200);
}

TEST_F(ConsoleService, TheStatisticsAreTheDatabasesNumbersAsJsonAndCsv) {
    ASSERT_TRUE(session());
    const Reply r = request("GET", "/api/stats", {}, {{"Cookie", cookie}});
    ASSERT_EQ(r.status, 200) << r.body;
    const stats::StatsQueryResult db =
        stats::queryStats(home.path() / "data" / "stats.db", systemClock().now());
    ASSERT_TRUE(db.ok);
    const json s = json::parse(r.body);
    EXPECT_EQ(s["today"], stats::dayText(db.snapshot.today));
    EXPECT_EQ(s["sentToday"], 3);
    EXPECT_EQ(s["skippedToday"], db.snapshot.skippedToday);
    EXPECT_EQ(s["sentByHourToday"].get<std::vector<std::int64_t>>(),
              std::vector<std::int64_t>(db.snapshot.sentByHourToday.begin(),
                                        db.snapshot.sentByHourToday.end()));
    ASSERT_EQ(s["groupsToday"].size(), 2u);
    EXPECT_EQ(s["groupsToday"][0]["name"], "福利1群");
    EXPECT_EQ(s["groupsToday"][0]["count"], 3);
    EXPECT_EQ(s["skipReasonsToday"][0]["name"], "重复商品");
    EXPECT_EQ(s["days"].size(), static_cast<std::size_t>(stats::kChartDays));
    EXPECT_EQ(s["days"].back()["relayed"], 1);
    EXPECT_EQ(s["conversionsToday"], db.snapshot.conversionsToday);
    EXPECT_EQ(s["successfulToday"], 3);

    const Reply csv = request("GET", "/api/stats.csv", {}, {{"Cookie", cookie}});
    ASSERT_EQ(csv.status, 200);
    EXPECT_EQ(csv.body, stats::statsCsv(db.snapshot));
    EXPECT_NE(csv.headers.find("Content-Disposition")->second.find("attachment"), std::string::npos);
    EXPECT_EQ(request("GET", "/api/stats.csv").status, 401);
}

TEST_F(ConsoleService, TheMonitorAndTheSourcesAnswerAndRefuseBadOptions) {
    const httplib::Headers bearer = {{"Authorization", "Bearer " + token}};
    const Reply sources = request("GET", "/api/sources", {}, bearer);
    ASSERT_EQ(sources.status, 200);
    const json s = json::parse(sources.body);
    EXPECT_EQ(s["vendor"]["allCategories"].size(), 9u);
    EXPECT_EQ(s["affiliate"]["priceHigh"], "100");
    EXPECT_EQ(s["import"]["end"], "200");
    EXPECT_EQ(request("POST", "/api/sources/affiliate", R"({"pages": [1]})", bearer).status, 400);
    EXPECT_EQ(request("POST", "/api/sources/affiliate", R"({"keyword": ""})", bearer).status, 400);
    EXPECT_EQ(request("POST", "/api/sources/collected/transfer", "", bearer).status, 409);

    EXPECT_EQ(request("PUT", "/api/monitor", R"({"source": "onebot", "autoTransfer": false})", bearer)
                  .status,
              200);
    const json m = json::parse(request("GET", "/api/monitor", {}, bearer).body);
    EXPECT_EQ(m["source"], "onebot");
    EXPECT_EQ(m["autoTransfer"], false);
    EXPECT_EQ(m["state"], "off");
    EXPECT_EQ(request("PUT", "/api/monitor", R"({"watched": ["x"]})", bearer).status, 400);
    EXPECT_EQ(request("POST", "/api/monitor/stop", "", bearer).status, 409);
    const json schedule = json::parse(request("GET", "/api/schedule", {}, bearer).body);
    EXPECT_EQ(schedule["on"], false);
    EXPECT_TRUE(schedule["nextStart"].is_null());
}

}  // namespace
}  // namespace velmora
