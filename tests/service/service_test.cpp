// velmora-service as a program, with no display: against the fake
// marketplace (the program fake-marketplace) and the OneBot stand-in, driven
// through its HTTP API, stopped by signals and killed.
#include <signal.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../support/eventually.h"
#include "../support/service_process.h"
#include "velmora/broadcast/records.h"
#include "velmora/broadcast/rows.h"
#include "velmora/common/clock.h"
#include "velmora/common/files.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"
#include "velmora/platform/browser.h"
#include "velmora/settings/deployment_config.h"
#include "velmora/settings/home_lock.h"
#include "velmora/settings/queue_file.h"
#include "velmora/settings/settings.h"
#include "velmora/service_api/service_api.h"
#include "velmora/tools/demo_catalogue.h"
#include "velmora/tools/fake_http.h"
#include "velmora/tools/onebot_stub.h"

namespace velmora {
namespace {

using nlohmann::json;
using namespace testing_support;
using namespace std::chrono_literals;

FakeMarketplaceProgram* market = nullptr;

class ServiceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        market = new FakeMarketplaceProgram(VELMORA_FAKE_MARKETPLACE);
        ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", market->chromiumFlags().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete market;
        market = nullptr;
    }

    void SetUp() override {
        stub.setGroups({{111, "一群"}, {222, "二群"}});
        ASSERT_TRUE(stub.start(0, "stub-token"));
        port = freePort();
    }

    // With reversePort the host is to connect to us there (mode=reverse).
    void makeHome(const std::vector<std::string>& offers, std::string_view singlePause = "1",
                  std::string_view extraIni = "", int reversePort = 0) {
        const std::string oneBot =
            reversePort != 0
                ? "[onebot]\nmode=reverse\nlisten=127.0.0.1:" + std::to_string(reversePort)
                : "[onebot]\nurl=ws://127.0.0.1:" + std::to_string(stub.port());
        const std::string ini = market->endpointsIni() + oneBot +
                                "\naccess_token=stub-token\n[service]\nlisten=127.0.0.1:" +
                                std::to_string(port) + "\n" + std::string(extraIni);
        ASSERT_TRUE(writeServiceHome(home.path(), ini, offers, singlePause));
    }

    std::unique_ptr<Child> startService() {
        auto child = std::make_unique<Child>(
            std::vector<std::string>{VELMORA_SERVICE, "--home", home.path().string()},
            home.path() / "service.err");
        EXPECT_TRUE(eventually([&] { return api("GET", "/api/status").first == 200; }, 20s))
            << readText(home.path() / "service.err");
        return child;
    }

    std::string token() const {
        std::string t = readText(home.path() / "data" / "service-token");
        while (!t.empty() && t.back() == '\n')
            t.pop_back();
        return t;
    }

    std::pair<int, std::string> api(const std::string& method, const std::string& path,
                                    const std::string& body = {},
                                    std::optional<std::string> auth = std::nullopt) {
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(2);
        client.set_read_timeout(15);
        httplib::Headers headers;
        const std::string authorization = auth ? *auth : "Bearer " + token();
        if (!authorization.empty())
            headers.emplace("Authorization", authorization);
        httplib::Result r = method == "GET"    ? client.Get(path, headers)
                            : method == "POST" ? client.Post(path, headers, body, "application/json")
                            : method == "PUT"  ? client.Put(path, headers, body, "application/json")
                                               : client.Delete(path, headers);
        if (!r)
            return {0, {}};
        return {r->status, r->body};
    }

    json status() {
        const auto [code, body] = api("GET", "/api/status");
        return code == 200 ? json::parse(body) : json::object();
    }

    // The login page in the offscreen helper can be slow on a busy machine;
    // a login that gave up is asked again, as the marketer would through the
    // API.
    bool loggedIn() {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (eventually([&] { return status().value("login", json::object()).value("state", "") ==
                                        "logged_in"; },
                           45s))
                return true;
            api("POST", "/api/login");
        }
        return false;
    }

    // The messages each group got, by the demo good they offer.
    std::map<std::int64_t, std::multiset<std::string>> sentByGroup() {
        std::map<std::int64_t, std::multiset<std::string>> out;
        for (const std::string& line : stub.calls()) {
            const json call = json::parse(line);
            if (call["action"] != "send_group_msg")
                continue;
            const json& message = call["params"]["message"];
            std::string text;
            for (const json& segment : message) {
                if (segment["type"] == "text")
                    text += segment["data"]["text"].get<std::string>();
            }
            std::string good = "?";
            for (const std::string& title : titles) {
                if (text.find(title) != std::string::npos)
                    good = title;
            }
            out[call["params"]["group_id"].get<std::int64_t>()].insert(good);
        }
        return out;
    }

    std::size_t sends() {
        std::size_t n = 0;
        for (const auto& [group, goods] : sentByGroup())
            n += goods.size();
        return n;
    }

    // Ten of the fake's demo offers, each with its link; each group's
    // message names the offer's title.
    std::vector<std::string> tenOffers() {
        std::vector<std::string> offers = tools::demoOffers();
        offers.resize(10);
        titles.clear();
        for (const std::string& offer : offers)
            titles.push_back(offer.substr(0, offer.find('\r')));
        return offers;
    }

    std::size_t queuedOnDisk() {
        return decodeQueueFile(readText(ProgramHome(home.path()).queueFile())).size();
    }

    tools::TempDir home;
    tools::OneBotStub stub;
    int port = 0;
    std::vector<std::string> titles;
};

TEST_F(ServiceTest, TenQueuedOffersGoOutOncePerGroupPerOffer) {
    makeHome(tenOffers());
    auto service = startService();
    ASSERT_TRUE(loggedIn()) << readText(home.path() / "service.err");
    EXPECT_EQ(status()["queue"]["pending"], 10);
    EXPECT_EQ(api("POST", "/api/sending/start").first, 200);
    ASSERT_TRUE(eventually([&] { return sends() >= 20; }, 60s))
        << stub.calls().size() << " calls\n" << readText(home.path() / "service.err");
    EXPECT_TRUE(eventually([&] { return status()["queue"]["pending"] == 0; }, 10s));

    const auto sent = sentByGroup();
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& [group, goods] : sent) {
        EXPECT_EQ(goods.size(), 10u) << group;
        for (const std::string& title : titles)
            EXPECT_EQ(goods.count(title), 1u) << group << " " << title;
    }
    // Each message a valid segment array whose text is the offer's.
    for (const std::string& line : stub.calls()) {
        const json call = json::parse(line);
        if (call["action"] != "send_group_msg")
            continue;
        const json& message = call["params"]["message"];
        ASSERT_TRUE(message.is_array()) << line;
        EXPECT_EQ(message.back()["type"], "text") << line;
    }
    const std::string err = readText(home.path() / "service.err");
    EXPECT_NE(err.find("没有桌面，不发送微信群"), std::string::npos);
    EXPECT_EQ(err.find(token()), std::string::npos) << "the token is never logged";
    service->signal(SIGTERM);
    EXPECT_EQ(service->waitExit(10s), 0);
}

TEST_F(ServiceTest, InReverseModeTheHostConnectsToUsAndEachGroupGetsTheOfferOnce) {
    std::vector<std::string> offers = tenOffers();
    offers.resize(1);
    titles.resize(1);
    const int reversePort = freePort();
    makeHome(offers, "1", "", reversePort);
    auto service = startService();
    ASSERT_TRUE(loggedIn()) << readText(home.path() / "service.err");
    EXPECT_EQ(status()["onebot"]["mode"], "reverse");

    const std::string url = "ws://127.0.0.1:" + std::to_string(reversePort) + "/";
    tools::OneBotStub intruder;
    EXPECT_EQ(intruder.connect(url, "wrong-token"), 401);
    ASSERT_EQ(stub.connect(url, "stub-token"), 101);
    ASSERT_TRUE(eventually([&] { return status()["onebot"]["state"] == "connected"; }, 10s));

    EXPECT_EQ(api("POST", "/api/sending/start").first, 200);
    ASSERT_TRUE(eventually([&] { return sends() >= 2; }, 30s))
        << readText(home.path() / "service.err");
    EXPECT_TRUE(eventually([&] { return status()["queue"]["pending"] == 0; }, 10s));
    const auto sent = sentByGroup();
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& [group, goods] : sent)
        EXPECT_EQ(goods.count(titles[0]), 1u) << group;
    const std::string err = readText(home.path() / "service.err");
    EXPECT_NE(err.find("OneBot拒绝了令牌错误的连接（401）"), std::string::npos) << err;
    EXPECT_EQ(err.find("wrong-token"), std::string::npos) << "no token is logged";
    service->signal(SIGTERM);
    EXPECT_EQ(service->waitExit(10s), 0);
}

TEST_F(ServiceTest, AMonitoredGroupsOfferBecomesAPendingRow) {
    tenOffers();
    makeHome({}, "1", "monitor=333\n");
    // The monitor needs no login: it relays from the start.
    auto service = startService();
    ASSERT_TRUE(eventually([&] { return status()["monitor"]["state"] == "on"; }, 10s));
    ASSERT_TRUE(eventually([&] { return stub.connections() > 0; }, 10s));
    // A shop coupon and the goods: what a watched group's offer holds.
    const std::string offer = titles[2] +
                              " 领券 https://shop.m.market.test/coupon.htm?activityId=a3 "
                              "下单 https://item.market.test/item.htm?id=530003";
    ASSERT_EQ(stub.emitGroupMessage(
                  json{{"group_id", 333}, {"user_id", 9}, {"message", offer}}.dump()),
              1);
    ASSERT_TRUE(eventually([&] { return status()["queue"]["pending"] >= 1; }, 10s))
        << readText(home.path() / "service.err");
    EXPECT_EQ(status()["queue"]["pending"], 1);
    const auto [code, body] = api("GET", "/api/queue");
    ASSERT_EQ(code, 200);
    EXPECT_EQ(json::parse(body)["rows"][0]["source"], "监控");
    // A message from a group not watched stays out.
    stub.emitGroupMessage(json{{"group_id", 444}, {"user_id", 9}, {"message", offer}}.dump());
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(status()["queue"]["pending"], 1);
}

// Stopped or killed in the middle of a run, then started again: what was
// queued is either delivered or still queued, and only the delivery that was
// cut may go out twice.
void checkNothingLostNothingTwice(const std::map<std::int64_t, std::multiset<std::string>>& sent,
                                  const std::vector<std::string>& titles) {
    int repeats = 0;
    for (const auto& [group, goods] : sent) {
        for (const std::string& title : titles) {
            EXPECT_GE(goods.count(title), 1u) << "lost for " << group << ": " << title;
            if (goods.count(title) > 1)
                repeats += static_cast<int>(goods.count(title)) - 1;
        }
    }
    EXPECT_LE(repeats, 1);
}

TEST_F(ServiceTest, SigtermMidRunSavesTheQueueAndARestartFinishesIt) {
    makeHome(tenOffers(), "1");
    {
        auto service = startService();
        ASSERT_TRUE(loggedIn());
        ASSERT_EQ(api("POST", "/api/sending/start").first, 200);
        ASSERT_TRUE(eventually([&] { return sends() >= 6; }, 60s))
            << readText(home.path() / "service.err");
        service->signal(SIGTERM);
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_EQ(service->waitExit(10s), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s);
    }
    const std::size_t left = queuedOnDisk();
    EXPECT_GT(left, 0u);
    EXPECT_LE(left, 7u);
    auto again = startService();
    ASSERT_TRUE(loggedIn());
    EXPECT_EQ(status()["queue"]["pending"], left);
    ASSERT_EQ(api("POST", "/api/sending/start").first, 200);
    ASSERT_TRUE(eventually([&] { return status()["queue"]["pending"] == 0; }, 60s));
    ASSERT_TRUE(eventually([&] { return sends() >= 20; }, 10s));
    checkNothingLostNothingTwice(sentByGroup(), titles);
}

TEST_F(ServiceTest, KilledMidRunTheKeptQueueLosesNothingAndSendsNothingTwice) {
    makeHome(tenOffers(), "1");
    {
        auto service = startService();
        ASSERT_TRUE(loggedIn());
        ASSERT_EQ(api("POST", "/api/sending/start").first, 200);
        ASSERT_TRUE(eventually([&] { return sends() >= 6; }, 60s))
            << readText(home.path() / "service.err");
        service->signal(SIGKILL);
        service->waitExit(5s);
    }
    auto again = startService();
    ASSERT_TRUE(loggedIn());
    ASSERT_EQ(api("POST", "/api/sending/start").first, 200);
    ASSERT_TRUE(eventually([&] { return status()["queue"]["pending"] == 0; }, 60s));
    ASSERT_TRUE(eventually([&] { return sends() >= 20; }, 10s));
    checkNothingLostNothingTwice(sentByGroup(), titles);
}

TEST_F(ServiceTest, ASecondProgramOnTheSameHomeIsRefusedAndNamesTheHolder) {
    makeHome({});
    auto service = startService();
    Child second({VELMORA_SERVICE, "--home", home.path().string()}, home.path() / "second.err");
    EXPECT_EQ(second.waitExit(10s), 3);
    EXPECT_NE(readText(home.path() / "second.err").find("进程号 " + std::to_string(service->pid())),
              std::string::npos);
    // The lock ends with the holder.
    service->signal(SIGTERM);
    EXPECT_EQ(service->waitExit(10s), 0);
    const HomeLock lock = HomeLock::take(ProgramHome(home.path()));
    EXPECT_TRUE(lock.held());
}

TEST_F(ServiceTest, TheApiRefusesMissingOrWrongTokensAndMalformedBodies) {
    makeHome({});
    auto service = startService();
    struct Case {
        const char* method;
        const char* path;
        std::string body;
        std::optional<std::string> auth;  // nullopt: the right token
        int status;
    };
    const std::string deep(100000, '[');
    const Case cases[] = {
        {"GET", "/api/status", "", "", 401},
        {"GET", "/api/status", "", "Bearer wrong", 401},
        {"GET", "/api/status", "", "Bearer " + token() + "x", 401},
        {"GET", "/api/status", "", "Basic " + token(), 401},
        {"POST", "/api/queue", "{\"text\":\"x\"}", "", 401},
        {"POST", "/api/queue", "{", std::nullopt, 400},
        {"POST", "/api/queue", "[\"text\"]", std::nullopt, 400},
        {"POST", "/api/queue", "{\"text\":5}", std::nullopt, 400},
        {"POST", "/api/queue", "{\"text\":\"\"}", std::nullopt, 400},
        {"POST", "/api/queue", "{\"text\":" + deep + "}", std::nullopt, 400},
        {"PUT", "/api/groups", "{\"selected\":\"111\"}", std::nullopt, 400},
        {"PUT", "/api/groups", "{\"selected\":[\"111\"]}", std::nullopt, 400},
        {"GET", "/api/queue?offset=-1", "", std::nullopt, 400},
        {"GET", "/api/log?after=x", "", std::nullopt, 400},
        {"DELETE", "/api/queue/abc", "", std::nullopt, 400},
        {"DELETE", "/api/queue/999", "", std::nullopt, 404},
        {"GET", "/api/nothing", "", std::nullopt, 404},
        {"POST", "/api/sending/stop", "", std::nullopt, 409},
        {"POST", "/api/queue", "{\"text\":\"" + std::string(service::kMaxBodyBytes, 'a') + "\"}",
         std::nullopt, 413},
    };
    for (const Case& c : cases) {
        const auto [code, body] = api(c.method, c.path, c.body, c.auth);
        EXPECT_EQ(code, c.status) << c.method << " " << c.path << " " << c.body.substr(0, 40);
        if (code >= 400) {
            EXPECT_TRUE(json::parse(body, nullptr, false).contains("error")) << body;
        }
    }
    // The right answers beside them.
    const auto [added, id] = api("POST", "/api/queue", "{\"text\":\"一条\"}");
    ASSERT_EQ(added, 200);
    const std::string path = "/api/queue/" + std::to_string(json::parse(id)["id"].get<int>());
    EXPECT_EQ(api("DELETE", path).first, 200);
    EXPECT_EQ(api("DELETE", path).first, 404);
    EXPECT_EQ(api("PUT", "/api/groups", "{\"selected\":[222]}").first, 200);
    const json groups = json::parse(api("GET", "/api/groups").second)["groups"];
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_FALSE(groups[0]["selected"].get<bool>());
    EXPECT_TRUE(groups[1]["selected"].get<bool>());
    EXPECT_FALSE(json::parse(api("GET", "/api/log?after=0").second)["lines"].empty());
}

TEST(ServiceToken, IsMadeOnceForTheOwnerAloneAndComparedWhole) {
    tools::TempDir dir;
    const ProgramHome home(dir.path());
    const std::string token = service::loadOrMakeToken(home);
    EXPECT_EQ(token.size(), 43u);  // 32 bytes in base64url without padding
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(service::loadOrMakeToken(home), token);
    const auto perms = std::filesystem::status(dir.path() / "data" / "service-token").permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_write);
    EXPECT_TRUE(service::tokenMatches("Bearer " + token, token));
    for (const std::string& wrong : {"Bearer " + token.substr(1), "Bearer " + token + "=",
                                     "bearer " + token, token, std::string("Bearer "),
                                     std::string()})
        EXPECT_FALSE(service::tokenMatches(wrong, token)) << wrong;
    EXPECT_FALSE(service::tokenMatches("Bearer ", ""));
}

TEST(ServiceListen, ReadsHostAndPortAndTellsTheLoopback) {
    const struct {
        const char* text;
        bool ok;
        const char* host;
        int port;
        bool loopback;
    } cases[] = {
        {"127.0.0.1:8650", true, "127.0.0.1", 8650, true},
        {"[::1]:80", true, "::1", 80, true},
        {"0.0.0.0:8650", true, "0.0.0.0", 8650, false},
        {"localhost:1", true, "localhost", 1, true},
        {"127.0.0.1", false, "", 0, false},
        {"127.0.0.1:0", false, "", 0, false},
        {"127.0.0.1:65536", false, "", 0, false},
        {":8650", false, "", 0, false},
        {"::1:80", false, "", 0, false},
    };
    for (const auto& c : cases) {
        std::string host;
        int port = 0;
        ASSERT_EQ(service::parseListen(c.text, host, port), c.ok) << c.text;
        if (!c.ok)
            continue;
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(service::isLoopback(host), c.loopback) << c.text;
    }
}

}  // namespace
}  // namespace velmora
