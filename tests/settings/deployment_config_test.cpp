#include "velmora/settings/deployment_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "temp_folder.h"
#include "velmora/common/json_path.h"
#include "velmora/settings/marketplace.h"

namespace velmora {
namespace {

using R = EndpointRole;
using testing::TempFolder;

TEST(DeploymentConfigTest, DefaultsNameTheMarketplaceHostsAndLeaveTheVendorsEmpty) {
    const DeploymentConfig config;
    const struct {
        R role;
        std::string_view value;
    } cases[] = {
        {R::PUBLISHER_HOST, "pub.alimama.com"},
        {R::AFFILIATE_COOKIE_DOMAIN, ".alimama.com"},
        {R::LOGIN_HOST, "login.taobao.com"},
        {R::ITEM_HOST, "item.taobao.com"},
        {R::MALL_ITEM_HOST, "detail.tmall.com"},
        {R::MARKET_DOMAIN, "taobao.com"},
        {R::MALL_DOMAIN, "tmall.com"},
        {R::SHOP_MOBILE_HOST, "shop.m.taobao.com"},
        {R::CLICK_HOST, "s.click.taobao.com"},
        {R::LANDING_HOST, "uland.taobao.com"},
        {R::MOBILE_API_HOST, "h5api.m.taobao.com"},
        {R::OPEN_API_ROUTER, "https://eco.taobao.com/router/rest"},
        {R::RELAY_HOST, ""},
        {R::COUPON_SITE_HOST, ""},
        {R::GROUP_LIST_HOST, ""},
        {R::IP_LOOKUP_URL, ""},
        {R::VENDOR_SITE, ""},
        {R::VENDOR_COLLECT_HOST, ""},
        {R::VENDOR_UPDATE_HOST, ""},
        {R::PUSH_SERVER, ""},
    };
    ASSERT_EQ(std::size(cases), kEndpointRoleCount);
    for (const auto& c : cases) {
        EXPECT_EQ(config.endpoint(c.role), c.value) << roleName(c.role);
        EXPECT_EQ(config.roleEmpty(c.role), c.value.empty()) << roleName(c.role);
        EXPECT_EQ(findRole(roleName(c.role)), c.role);
    }
    EXPECT_EQ(config.credentialPassphrase(), "580917");
    EXPECT_EQ(config.pushClientName(), "");
    EXPECT_EQ(config.reportAccount(), "");
    EXPECT_EQ(config.network(), NetworkSettings{});

    JsonDoc doc;
    ASSERT_TRUE(json_parse(doc, config.defaultCredentials()));
    ASSERT_EQ(json_count(doc, "list"), 1u);
    EXPECT_EQ(json_get(doc, "list[0].appkey"), "07608992");
    EXPECT_EQ(json_get(doc, "list[0].appsecret"), "5e0c7b39d24fa06e3b71c09d4a67f8e3");
}

TEST(DeploymentConfigTest, KeysInTheFileOverrideTheirDefaultsWhateverTheirCase) {
    const auto config = DeploymentConfig::fromText(
        "\xEF\xBB\xBF; deployment of the test shop\r\n"
        "[Endpoints]\r\n"
        "publisher_host = pub.example.test\r\n"
        "Push_Server=push.example.test\r\n"
        "LOGIN_HOST=\r\n"
        "NOT_A_ROLE=ignored\r\n"
        "[network]\n"
        "CA_FILE = /etc/velmora/ca.pem\n"
        "connect_to = pub.example.test:80:127.0.0.1:8080, ,item.taobao.com:443:[::1]:8443\n"
        "[DEPLOYMENT]\n"
        "pushclientname=店铺一号\n"
        "CredentialPassphrase=\"  spaced  \"\n"
        "DefaultCredentials={\"list\":[{\"appkey\":\"1\",\"appsecret\":\"a;b=c\"}]}\n"
        "FallbackPublicIp=203.0.113.7\n"
        "reportaccount=推广账号\n"
        "UpdatePublicKey=AAAA\n"
        "DesktopShellProcesses = spacefm , Finder\n");
    // Only the unknown role is a problem; every deployment key is known.
    EXPECT_EQ(
        config.problems(),
        (std::vector<std::string>{"velmora.ini 第6行无法识别：未知的键 [endpoints] not_a_role"}));
    EXPECT_EQ(config.endpoint(R::PUBLISHER_HOST), "pub.example.test");
    EXPECT_EQ(config.endpoint(R::PUSH_SERVER), "push.example.test");
    EXPECT_TRUE(config.roleEmpty(R::LOGIN_HOST));  // present but empty switches it off
    EXPECT_EQ(config.endpoint(R::ITEM_HOST), "item.taobao.com");
    EXPECT_EQ(config.network().caFile, "/etc/velmora/ca.pem");
    EXPECT_EQ(config.network().connectTo,
              (std::vector<std::string>{"pub.example.test:80:127.0.0.1:8080",
                                        "item.taobao.com:443:[::1]:8443"}));
    EXPECT_EQ(config.pushClientName(), "店铺一号");
    EXPECT_EQ(config.credentialPassphrase(), "  spaced  ");
    EXPECT_EQ(config.defaultCredentials(), R"({"list":[{"appkey":"1","appsecret":"a;b=c"}]})");
    EXPECT_EQ(config.fallbackPublicIp(), "203.0.113.7");
    EXPECT_EQ(config.reportAccount(), "推广账号");
    EXPECT_EQ(config.updatePublicKey(), "AAAA");
    EXPECT_EQ(config.desktopShellProcesses(), (std::vector<std::string>{"spacefm", "Finder"}));
}

TEST(DeploymentConfigTest, MarketplaceHostsComeFromTheirRoles) {
    const DeploymentConfig config = DeploymentConfig::fromText(
        "[endpoints]\nPUBLISHER_HOST=pub.test\nLANDING_HOST=\nRELAY_HOST=relay.test\n");
    const affiliate::MarketplaceEndpoints e = marketplaceEndpoints(config);
    EXPECT_EQ(e.publisherHost, "pub.test");
    EXPECT_EQ(e.landingHost, "");  // switched off
    EXPECT_EQ(e.relayHost, "relay.test");
    EXPECT_EQ(e.itemHost, "item.taobao.com");
    EXPECT_EQ(e.openApiRouter, "https://eco.taobao.com/router/rest");
}

TEST(DeploymentConfigTest, DesktopSectionReplacesWindowNamesAndReadablePoints) {
    const ChatWindowSettings defaults = DeploymentConfig().chatWindows();
    EXPECT_EQ(defaults.weChatMainClass, "WeChatMainWndForPC");
    EXPECT_EQ(defaults.weChatMainTitle, "微信");
    EXPECT_EQ(defaults.qqClass, "TXGuiFoundation");
    EXPECT_EQ(defaults.weChatDrop, (WindowPoint{-90, 65}));
    EXPECT_EQ(defaults.qqMessageInput, (WindowPoint{480, 634}));

    const auto config = DeploymentConfig::fromText(
        "[Desktop]\n"
        "wechatchatclass = ChatWindow3\n"
        "QQClass =\n"
        "WeChatInputPoint = 310, 560\n"
        "WeChatDropPoint=-120,70\n"
        "QQMessagePoint = 480\n"
        "QQLinePoint = 1,2,3\n");
    ChatWindowSettings want = defaults;
    want.weChatChatClass = "ChatWindow3";
    want.weChatInput = {310, 560};
    want.weChatDrop = {-120, 70};
    EXPECT_EQ(config.chatWindows(), want);
}

TEST(DeploymentConfigTest, NetworkLimitsHaveDefaultsAndComeFromTheFile) {
    const NetworkSettings defaults = DeploymentConfig().network();
    EXPECT_EQ(defaults.requestTimeoutSeconds, 120);
    EXPECT_EQ(defaults.maxBodyBytes, std::size_t{32} << 20);
    const auto config =
        DeploymentConfig::fromText("[network]\nrequest_timeout = 5\nMAX_BODY_BYTES=1048576\n");
    EXPECT_EQ(config.network().requestTimeoutSeconds, 5);
    EXPECT_EQ(config.network().maxBodyBytes, 1048576u);
    EXPECT_TRUE(config.problems().empty());
}

TEST(DeploymentConfigTest, OneBotSectionGivesTheHostAndTokenAndNeverShowsTheToken) {
    EXPECT_EQ(DeploymentConfig().oneBot(), OneBotConnection{});
    const auto config = DeploymentConfig::fromText(
        "[OneBot]\nURL = ws://127.0.0.1:3001\naccess_token = t0k3n\n");
    EXPECT_EQ(config.oneBot(), (OneBotConnection{"ws://127.0.0.1:3001", "t0k3n", OneBotMode::Forward, ""}));
    EXPECT_TRUE(config.problems().empty());
    const auto bad = DeploymentConfig::fromText(
        "[onebot]\nurl = http://127.0.0.1:3001\naccess_token = t0k3n\n");
    EXPECT_EQ(bad.oneBot().url, "");
    ASSERT_EQ(bad.problems().size(), 1u);
    EXPECT_EQ(bad.problems()[0].find("t0k3n"), std::string::npos);
}

TEST(DeploymentConfigTest, OneBotReverseModeListensWhereTheSectionSays) {
    const auto config = DeploymentConfig::fromText(
        "[onebot]\nmode = Reverse\nlisten = 127.0.0.1:6700\naccess_token = t0k3n\n");
    EXPECT_EQ(config.oneBot().mode, OneBotMode::Reverse);
    EXPECT_EQ(config.oneBot().listen, "127.0.0.1:6700");
    EXPECT_TRUE(config.problems().empty());
    EXPECT_EQ(DeploymentConfig::fromText("[onebot]\nmode=off\nlisten=[::1]:1\n").oneBot(),
              (OneBotConnection{"", "", OneBotMode::Off, "[::1]:1"}));

    // Each bad value is named with its line and changes nothing.
    for (const char* line : {"mode = backwards", "listen = 127.0.0.1", "listen = localhost:6700",
                             "listen = 127.0.0.1:65536", "listen = 1.2.3.256:80",
                             "listen = 127.0.0.1:0", "listen = [::1;rm]:80"}) {
        const auto bad = DeploymentConfig::fromText("[onebot]\n" + std::string(line) + "\n");
        EXPECT_EQ(bad.oneBot(), OneBotConnection{}) << line;
        ASSERT_EQ(bad.problems().size(), 1u) << line;
        EXPECT_NE(bad.problems()[0].find("第2行"), std::string::npos) << bad.problems()[0];
    }
}

// Every line the program cannot use is named with its number, so a typing
// error in a key does not pass in silence; the rest of the file still counts.
TEST(DeploymentConfigTest, ProblemsNameTheLinesThatCannotBeUsed) {
    const auto config = DeploymentConfig::fromText(
        "; comment\n"
        "stray=1\n"
        "[network]\n"
        "request_timeout = 0\n"
        "max_body_bytes = lots\n"
        "[endpoints\n"
        "PUBLISHER_HOST=p.test\n"
        "[endpoints]\n"
        "NOT_A_ROLE=x\n"
        "just text\n"
        "ITEM_HOST=i.test\n"
        "[desktop]\n"
        "QQLinePoint=1,2,3\n");
    EXPECT_THAT(config.problems(), ::testing::UnorderedElementsAre(
                                       "velmora.ini 第2行无法识别：stray=1",
                                       "velmora.ini 第4行无法识别：值无效 request_timeout=0",
                                       "velmora.ini 第5行无法识别：值无效 max_body_bytes=lots",
                                       "velmora.ini 第6行无法识别：[endpoints",
                                       "velmora.ini 第7行无法识别：PUBLISHER_HOST=p.test",
                                       "velmora.ini 第9行无法识别：未知的键 [endpoints] not_a_role",
                                       "velmora.ini 第10行无法识别：just text",
                                       "velmora.ini 第13行无法识别：值无效 QQLinePoint=1,2,3"));
    EXPECT_EQ(config.endpoint(R::ITEM_HOST), "i.test");
    EXPECT_EQ(config.endpoint(R::PUBLISHER_HOST), "pub.alimama.com");
    EXPECT_EQ(config.network().requestTimeoutSeconds, 120);
    EXPECT_TRUE(DeploymentConfig().problems().empty());
}

TEST(DeploymentConfigTest, AControlByteInAValueIsNamedAndTheValueNotUsed) {
    using namespace std::string_literals;
    const auto config = DeploymentConfig::fromText(
        "[endpoints]\nPUBLISHER_HOST=evil.test\0.pub.test\nITEM_HOST=i.test\x1B\n"
        "MALL_ITEM_HOST=m\t.test\n[onebot]\naccess_token=t0k\0en\n"s);
    EXPECT_THAT(config.problems(),
                ::testing::UnorderedElementsAre(
                    "velmora.ini 第2行无法识别：值含有控制字符 publisher_host=evil.test\\0.pub.test",
                    "velmora.ini 第3行无法识别：值含有控制字符 item_host=i.test\\x1B",
                    "velmora.ini 第6行无法识别：值含有控制字符 access_token"));
    EXPECT_EQ(config.endpoint(R::PUBLISHER_HOST), "pub.alimama.com");
    EXPECT_EQ(config.endpoint(R::ITEM_HOST), "item.taobao.com");
    EXPECT_EQ(config.endpoint(R::MALL_ITEM_HOST), "m\t.test");  // a tab is a blank, not damage
    EXPECT_EQ(config.oneBot().accessToken, "");
}

TEST(DeploymentConfigTest, ProblemLinesAreUtf8WhateverTheFileHolds) {
    // A file saved in GBK by mistake: its bytes are not UTF-8.
    const auto config =
        DeploymentConfig::fromText("[\xB6\xCB]\nk\xB5\xE3=1\n[endpoints]\n\xB6\xCB\n");
    EXPECT_THAT(config.problems(),
                ::testing::UnorderedElementsAre(
                    "velmora.ini 第2行无法识别：未知的键 [\uFFFD\uFFFD] k\uFFFD\uFFFD",
                    "velmora.ini 第4行无法识别：\uFFFD\uFFFD"));
}

TEST(DeploymentConfigTest, LoadReadsTheHomesFileOrGivesTheDefaults) {
    TempFolder folder;
    const ProgramHome home(folder.path());
    EXPECT_EQ(DeploymentConfig::load(home).endpoint(R::PUBLISHER_HOST), "pub.alimama.com");
    ASSERT_TRUE(
        writeFileAtomic(home.deploymentFile(), "[endpoints]\nVENDOR_SITE=www.vendor.test\n"));
    const auto config = DeploymentConfig::load(home);
    EXPECT_EQ(config.endpoint(R::VENDOR_SITE), "www.vendor.test");
    EXPECT_EQ(config.endpoint(R::PUBLISHER_HOST), "pub.alimama.com");
}

TEST(ProgramHomeTest, FilesLiveUnderTheHome) {
    const ProgramHome home("/opt/velmora");
    EXPECT_EQ(home.settingsFile(), "/opt/velmora/data/setsoft.ini");
    EXPECT_EQ(home.scheduleFile(), "/opt/velmora/data/config.ini");
    EXPECT_EQ(home.dedupeFile(), "/opt/velmora/itemid.txt");
    EXPECT_EQ(home.queueFile(), "/opt/velmora/ListGoods.txt");
    EXPECT_EQ(home.groupNamesFile(), "/opt/velmora/WXGroup.txt");
    EXPECT_EQ(home.qqGroupFolder(), "/opt/velmora/QQGroup");
    EXPECT_EQ(home.robotProgram(), "/opt/velmora/KUQ/CQA.exe");
    EXPECT_EQ(home.deploymentFile(), "/opt/velmora/velmora.ini");
}

TEST(ProgramHomeTest, ResolutionPrefersTheOptionThenAWritableExecutableFolder) {
    const struct {
        std::optional<std::filesystem::path> option;
        bool exeWritable;
        std::string xdg;
        std::string_view expected;
    } cases[] = {
        {"/srv/shop", true, "/xdg", "/srv/shop"},
        {std::nullopt, true, "/xdg", "/opt/velmora"},
        {std::nullopt, false, "/xdg", "/xdg/velmora"},
        {std::nullopt, false, "", "/home/m/.local/share/velmora"},
        {std::nullopt, false, "relative/xdg", "/home/m/.local/share/velmora"},
    };
    for (const auto& c : cases) {
        HomeSources s;
        s.homeOption = c.option;
        s.executableFolder = "/opt/velmora";
        s.xdgDataHome = c.xdg;
        s.userHome = "/home/m";
        s.writable = [&c](const std::filesystem::path& p) {
            return c.exeWritable && p == "/opt/velmora";
        };
        EXPECT_EQ(resolveProgramHome(s).root(), c.expected);
    }
}

TEST(ProgramHomeTest, HomeOptionAndWriteTest) {
    const struct {
        std::vector<const char*> args;
        std::optional<std::filesystem::path> expected;
    } cases[] = {
        {{"velmora"}, std::nullopt},
        {{"velmora", "--home", "/srv/a"}, "/srv/a"},
        {{"velmora", "--home=/srv/b", "--version"}, "/srv/b"},
        {{"velmora", "--home"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(findHomeOption(static_cast<int>(c.args.size()), c.args.data()), c.expected);

    TempFolder folder;
    EXPECT_TRUE(folderWritable(folder.path()));
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    EXPECT_FALSE(folderWritable(folder.path() / "missing"));
}

}  // namespace
}  // namespace velmora
