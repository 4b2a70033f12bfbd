// velmora-service as a program, with no display: against the fake
// marketplace (the program fake-marketplace) and the OneBot stand-in, driven
// through its HTTP API, stopped by signals and killed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
using testing_support::eventually;
using namespace std::chrono_literals;

// A program started with its standard error in a file; killed at the end.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::filesystem::path& errFile) {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(err, 2);
            const int out = ::open("/dev/null", O_WRONLY);
            ::dup2(out, 1);
            ::setpgid(0, 0);
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    void signal(int s) const { ::kill(pid_, s); }
    // The exit status, or -1 when it has not ended within the time.
    int waitExit(std::chrono::milliseconds within) {
        int status = 0;
        const bool ended = eventually(
            [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, within);
        if (!ended)
            return -1;
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

std::string readText(const std::filesystem::path& file) {
    Bytes text;
    readFileBytes(file, text);
    return text;
}

// A port nobody listens on now (bound once, then let go).
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The whole fake marketplace, once for every test.
class FakeMarketplaceProgram {
  public:
    FakeMarketplaceProgram()
        : child_({VELMORA_FAKE_MARKETPLACE, "--state-dir", dir_.path().string()},
                 dir_.path() / "stderr") {
        eventually([&] { return std::filesystem::exists(dir_.path() / "endpoints.ini"); }, 20s);
    }
    std::string endpointsIni() const { return readText(dir_.path() / "endpoints.ini"); }

  private:
    tools::TempDir dir_;
    Child child_;
};

FakeMarketplaceProgram* market = nullptr;

class ServiceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { market = new FakeMarketplaceProgram; }
    static void TearDownTestSuite() {
        delete market;
        market = nullptr;
    }

    void SetUp() override {
        stub.setGroups({{111, "一群"}, {222, "二群"}});
        ASSERT_TRUE(stub.start(0, "stub-token"));
        port = freePort();
    }

    // A home logged in to the fake (its session in the browser's cookie
    // file), sending to QQ only, with the offers queued. The offers are
    // relayed texts without a link, which go out as they are
    // (选择框_发无链信息), so the test is about the service, not the link
    // conversion (the picture segment is the OneBot delivery's own test).
    void makeHome(const std::vector<std::string>& offers, std::string_view singlePause = "1",
                  std::string_view extraIni = "") {
        const std::string ini = market->endpointsIni() + "[onebot]\nurl=ws://127.0.0.1:" +
                                std::to_string(stub.port()) +
                                "\naccess_token=stub-token\n[service]\nlisten=127.0.0.1:" +
                                std::to_string(port) + "\n" + std::string(extraIni);
        ASSERT_TRUE(writeFileAtomic(home.path() / "velmora.ini", ini));
        ASSERT_TRUE(platform::saveBrowserCookies(
            home.path() / "browser" / "cookies",
            {{"cookie2", "live-session", ".union.test", "/", true, false, 0}}));
        const ProgramHome programHome(home.path());
        form::FormModel form;
        form.setChecked(ctl::选择框_快捷登录, false);
        form.setChecked(ctl::选择框_阿里妈妈_自动登录, true);
        form.setText(ctl::编辑框_阿里妈妈账号, "demo");
        form.setText(ctl::编辑框_阿里妈妈密码, "demo-pass");
        form.setText(ctl::编辑框_单条间隔, std::string(singlePause));
        form.setText(ctl::编辑框_群消息间隔, "0");
        form.setText(ctl::编辑框_图文间隔, "0");
        form.setChecked(ctl::选择框_微信群发送, true);  // the service leaves it unticked
        form.setChecked(ctl::选择框_QQ群发送, true);
        form.setChecked(ctl::选择框_长图和短标题, true);
        form.setChecked(ctl::选择框_发无链信息, true);
        for (const std::string& offer : offers)
            broadcast::appendPending(form, offer, broadcast::kKindMonitor);
        const form::OperationLog log(form, systemClock());
        saveSettings(form, programHome, DeploymentConfig::load(programHome).credentialPassphrase(),
                     log);
        std::filesystem::create_directories(home.path() / "data");
        ASSERT_TRUE(writeFileAtomic(home.path() / "data" / "service-groups.txt",
                                    "111\t一群\n222\t二群\n"));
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

    bool loggedIn() {
        return eventually([&] { return status().value("login", json::object()).value("state", "") ==
                                       "logged_in"; },
                          30s);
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

    std::vector<std::string> tenOffers() {
        std::vector<std::string> offers = tools::demoOffers();
        offers.resize(10);
        titles.clear();
        for (std::size_t i = 0; i < offers.size(); ++i) {
            titles.push_back(offers[i].substr(0, offers[i].find('\r')));
            offers[i] = titles.back() + " 今日好价";
        }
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
        << readText(home.path() / "service.err");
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

TEST_F(ServiceTest, AMonitoredGroupsOfferBecomesAPendingRow) {
    tenOffers();
    makeHome({}, "1", "monitor=333\n");
    auto service = startService();
    ASSERT_TRUE(loggedIn());
    ASSERT_TRUE(eventually([&] { return status()["monitor"]["state"] == "on"; }, 10s));
    ASSERT_TRUE(eventually([&] { return stub.connections() > 0; }, 10s));
    const std::string offer = titles[2] + " https://item.market.test/item.htm?id=530003";
    ASSERT_TRUE(eventually(
        [&] {
            stub.emitGroupMessage(json{{"group_id", 333}, {"user_id", 9}, {"message", offer}}.dump());
            return status()["queue"]["pending"] == 1;
        },
        10s))
        << readText(home.path() / "service.err");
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
