// The velmora-convert command, run as a process against the fake marketplace.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "velmora/affiliate/check_session.h"
#include "velmora/common/files.h"
#include "velmora/common/gbk.h"
#include "velmora/common/text_ops.h"
#include "velmora/tools/fake_http.h"
#include "velmora/tools/fake_marketplace.h"

extern char** environ;

namespace velmora::conversion {
namespace {

using testing::HasSubstr;
using tools::FakeMarketplace;
using tools::MarketplaceRouting;
using tools::RecordedRequest;
using tools::TempDir;

constexpr const char* kIpHost = "ip.lookup.test";

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string fileText(const std::filesystem::path& path) {
    Bytes bytes;
    readFileBytes(path, bytes);
    return bytes;
}

// Runs the command with the arguments, its output caught in files.
Outcome runCommand(const std::vector<std::string>& args, const std::filesystem::path& scratch) {
    const std::string outFile = (scratch / "out.txt").string();
    const std::string errFile = (scratch / "err.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> all = {VELMORA_CONVERT_COMMAND};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    Outcome o;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    o.out = fileText(outFile);
    o.err = fileText(errFile);
    return o;
}

class ConvertCommandTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(market_.start());
        routing_ = std::make_unique<MarketplaceRouting>(market_);  // no proxies for the child
        market_.on(kIpHost, "/cityjson", [](const RecordedRequest&, tools::MarketplaceState&) {
            tools::CannedResponse r;
            r.body = R"(var returnCitySN = {"cip": "5.6.7.8", "cname": "x"};)";
            return r;
        });
        const tools::MarketplaceHosts& h = market_.hosts();
        std::string connectTo;
        for (std::string mapping : market_.connectTo())
            connectTo += mapping + ", ";
        connectTo += std::string(kIpHost) + ":80:127.0.0.1:" + std::to_string(market_.port());
        // Every service the conversion may reach is the fake or switched off.
        const std::string ini = "[endpoints]\nPUBLISHER_HOST=" + h.publisher +
                                "\nAFFILIATE_COOKIE_DOMAIN=union.test\nITEM_HOST=" + h.item +
                                "\nMALL_ITEM_HOST=" + h.mallItem +
                                "\nSHOP_MOBILE_HOST=" + h.shopMobile +
                                "\nCOUPON_SITE_HOST=" + h.couponSite +
                                "\nMARKET_DOMAIN=market.test\nMALL_DOMAIN=mall.test\n"
                                "CLICK_HOST=\nLANDING_HOST=\nMOBILE_API_HOST=\nOPEN_API_ROUTER=\n"
                                "RELAY_HOST=\nIP_LOOKUP_URL=http://" +
                                kIpHost + "/cityjson\n[network]\nconnect_to=" + connectTo + "\n";
        ASSERT_TRUE(writeFileAtomic(home_.path() / "velmora.ini", ini));
    }

    Outcome convert(std::vector<std::string> args) {
        args.insert(args.begin(), {"--home", home_.path().string()});
        return runCommand(args, scratch_.path());
    }

    FakeMarketplace market_;
    std::unique_ptr<MarketplaceRouting> routing_;
    TempDir home_;
    TempDir scratch_;
};

TEST_F(ConvertCommandTest, ConvertsWithTheHomesSettingsAndPrintsJson) {
    // The saved settings ask for mall goods only; the cup's shop is an ordinary one.
    ASSERT_TRUE(writeFileAtomic(home_.path() / "data" / "setsoft.ini",
                                utf8ToGbk("[选择框]\r\n选择框_C店商品=真\r\n")));
    const Outcome o =
        convert({"--mode", "broadcast", "--cookies", "cookie2=live-session", "--no-pause",
                 "保温杯\\nhttps://item.market.test/item.htm?id=520002\\n好用"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const nlohmann::json out = nlohmann::json::parse(o.out);
    EXPECT_EQ(out["status"], "非天猫商品");
    EXPECT_EQ(out["offerText"], "保温杯\r\nhttps://item.market.test/item.htm?id=520002\r\n好用");
    EXPECT_EQ(out["result"]["itemId"], "520002");
    EXPECT_EQ(out["result"]["title"], "保温杯");
    EXPECT_EQ(out["result"]["copyText"], "好用");
    EXPECT_EQ(out["result"]["price"], "29");
    EXPECT_EQ(out["result"]["itemRecord"], "");
    EXPECT_EQ(out["result"].size(), 21u);
    EXPECT_EQ(out["log"].back(), "此单不是天猫商品，已跳过！【群发条件设置】");
    EXPECT_THAT(out["log"].front().get<std::string>(), HasSubstr("5.6.7.8"));

    // The looked-up address went into the search; the given cookies into the session check.
    const auto searches = market_.requestsTo(market_.hosts().publisher, "/items/search.json");
    ASSERT_EQ(searches.size(), 2u);
    EXPECT_THAT(searches[0].query, HasSubstr("&pvid=10_5.6.7.8_5859_"));
    const auto checks = market_.requestsTo(market_.hosts().publisher, "/myunion.htm");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].header("Cookie"), "cookie2=live-session");

    // In workbench mode the same goods gets as far as the links.
    const Outcome bench = convert({"--cookies", "cookie2=live-session", "--no-pause",
                                   "https://item.market.test/item.htm?id=520002"});
    ASSERT_EQ(bench.exitCode, 0) << bench.err;
    EXPECT_EQ(nlohmann::json::parse(bench.out)["result"]["afterCouponPrice"], "24");

    // Without --cookies the command lives on the session a login in the
    // window left in the home.
    const Outcome loggedOut =
        convert({"--no-pause", "https://item.market.test/item.htm?id=520002"});
    EXPECT_EQ(nlohmann::json::parse(loggedOut.out)["status"], "阿里妈妈掉线");
    ASSERT_TRUE(writePrivateFileAtomic(affiliate::sessionCookieFile(home_.path()),
                                       "cookie2=live-session; _tb_token_=tok123"));
    const Outcome kept = convert({"--no-pause", "https://item.market.test/item.htm?id=520002"});
    ASSERT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_EQ(nlohmann::json::parse(kept.out)["result"]["afterCouponPrice"], "24");
    EXPECT_EQ(market_.requestsTo(market_.hosts().publisher, "/myunion.htm").back().header("Cookie"),
              "cookie2=live-session; _tb_token_=tok123");
}

TEST_F(ConvertCommandTest, OverridesAndTheDedupeFile) {
    ASSERT_TRUE(writeFileAtomic(home_.path() / "itemid.txt", "111\r\n520002\r\n"));
    const Outcome o = convert({"--set", "选择框_过滤重复商品=真", "--no-pause",
                               "https://item.market.test/item.htm?id=520002"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    const nlohmann::json out = nlohmann::json::parse(o.out);
    EXPECT_EQ(out["status"], "重复商品");
    EXPECT_EQ(out["log"].back(), "此商品数据库中已存在，取消转化，已跳过！");
    EXPECT_TRUE(market_.requestsTo(market_.hosts().publisher, "/myunion.htm").empty());
}

TEST_F(ConvertCommandTest, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"one", "two"},
        {"--mode", "fast", "x"},
        {"--set", "选择框_过滤重复商品=yes", "x"},
        {"--set", "编辑框_没有这个=1", "x"},
        {"--bogus", "x"},
        {"x", "--cookies"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Outcome o = convert(args);
        EXPECT_EQ(o.exitCode, 2);
        EXPECT_THAT(o.err, HasSubstr("usage: velmora-convert"));
        EXPECT_EQ(o.out, "");
    }
    EXPECT_EQ(
        runCommand({"--home", (home_.path() / "missing").string(), "x"}, scratch_.path()).exitCode,
        2);
}

// A home whose every host refuses, breaks down or drips its answer: the
// conversion ends with its usual status word, and the log says what really
// happened to which host.
TEST(ConvertCommandNetworkTest, BrokenHostsEndWithTheStatusWordAndTheReason) {
    struct Case {
        const char* name;
        std::function<void(tools::RawHttpServer&)> script;
        bool stopped;  // the server is stopped: nobody listens on its port
        const char* reason;
    };
    const Case cases[] = {
        {"refused", [](tools::RawHttpServer&) {}, true, "连接被拒绝"},
        {"500",
         [](tools::RawHttpServer& s) { s.answerAllWith(tools::rawResponse(500, {}, "oops")); },
         false, "服务器错误500"},
        {"drip",
         [](tools::RawHttpServer& s) {
             s.answerAllWith(tools::rawResponse(200, {}, std::string(4000, 'x')), 4);
         },
         false, "连接超时"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tools::RawHttpServer server;
        c.script(server);
        ASSERT_TRUE(server.start());
        const std::string port = std::to_string(server.port());
        if (c.stopped)
            server.stop();
        TempDir home;
        TempDir scratch;
        std::string ini = "[endpoints]\nIP_LOOKUP_URL=\nRELAY_HOST=\nMARKET_DOMAIN=market.test\n";
        std::string connectTo;
        for (const char* role :
             {"PUBLISHER_HOST", "ITEM_HOST", "MALL_ITEM_HOST", "SHOP_MOBILE_HOST",
              "COUPON_SITE_HOST", "CLICK_HOST", "LANDING_HOST", "MOBILE_API_HOST"}) {
            std::string host = asciiLower(role) + ".test";
            std::replace(host.begin(), host.end(), '_', '-');
            ini += std::string(role) + "=" + host + "\n";
            for (const char* p : {":80:", ":443:"})
                connectTo += host + p + "127.0.0.1:" + port + ", ";
        }
        ini += "[network]\nrequest_timeout=2\nconnect_to=" + connectTo + "\n";
        ASSERT_TRUE(writeFileAtomic(home.path() / "velmora.ini", ini));

        const Outcome o = runCommand({"--home", home.path().string(), "--cookies", "cookie2=x",
                                      "--no-pause", "https://item.market.test/item.htm?id=520002"},
                                     scratch.path());
        ASSERT_EQ(o.exitCode, 0) << o.err;
        const nlohmann::json out = nlohmann::json::parse(o.out);
        EXPECT_EQ(out["status"], "阿里妈妈掉线");
        EXPECT_THAT(out["log"].dump(),
                    HasSubstr(std::string("网络请求失败：publisher-host.test，") + c.reason));
    }
}

}  // namespace
}  // namespace velmora::conversion
