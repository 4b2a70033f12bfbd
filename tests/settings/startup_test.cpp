#include "velmora/settings/startup.h"

#include <gtest/gtest.h>

#include "temp_folder.h"
#include "velmora/common/gbk.h"
#include "velmora/settings/queue_file.h"
#include "velmora/tools/fake_http.h"

namespace velmora {
namespace {

using testing::TempFolder;

TEST(LookupPublicIpTest, ReadsTheAddressBetweenTheMarkers) {
    tools::FakeHttpServer server;
    ASSERT_TRUE(server.start());
    server.on("/ip", tools::CannedResponse{
                         200, {}, R"(var returnCitySN = {"cip": "203.0.113.7", "cname": "x"};)"});
    form::FormModel form;
    VirtualClock clock;
    form::OperationLog log(form, clock);
    const auto config =
        DeploymentConfig::fromText("[endpoints]\nIP_LOOKUP_URL=" + server.origin() + "/ip\n");
    EXPECT_EQ(lookupPublicIp(config, log), "203.0.113.7");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].query, "ie=gb2312");

    server.on("/ip", tools::CannedResponse{200, {}, "no address here"});
    EXPECT_EQ(lookupPublicIp(config, log), "");
}

TEST(LookupPublicIpTest, OnlyAnIpv4OrIpv6AddressIsTaken) {
    tools::FakeHttpServer server;
    ASSERT_TRUE(server.start());
    form::FormModel form;
    VirtualClock clock;
    form::OperationLog log(form, clock);
    const auto config =
        DeploymentConfig::fromText("[endpoints]\nIP_LOOKUP_URL=" + server.origin() + "/ip\n");
    struct Case {
        const char* cip;
        const char* taken;
    };
    for (const Case& c : {Case{"2001:db8::7", "2001:db8::7"}, Case{"203.0.113.7", "203.0.113.7"},
                          Case{"203.0.113.7 x", ""}, Case{"1.2.3.4&q=1", ""}, Case{"<b>", ""},
                          Case{"999.1.1.1", ""}, Case{"203.0.113", ""}}) {
        server.on("/ip", tools::CannedResponse{
                             200, {}, std::string(R"(var x = {"cip": ")") + c.cip + R"("};)"});
        EXPECT_EQ(lookupPublicIp(config, log), c.taken) << c.cip;
    }
    EXPECT_EQ(form::logMessages(form.text(ctl::编辑框_运行日志)).back(),
              "查询到的本机公网IP不是IP地址，改用默认IP：203.0.113");
}

TEST(LookupPublicIpTest, AnUnconfiguredServiceIsLoggedNotCalled) {
    form::FormModel form;
    VirtualClock clock(makeLocalTime(2026, 12, 13, 9, 5, 7));
    form::OperationLog log(form, clock);
    EXPECT_EQ(lookupPublicIp(DeploymentConfig::fromText("[endpoints]\nIP_LOOKUP_URL=\n"), log), "");
    EXPECT_EQ(form.text(ctl::编辑框_运行日志),
              "[09:05:07] >>>> 未配置IP_LOOKUP_URL，不查询本机公网IP\r\n");
}

class StartupTest : public ::testing::Test {
  protected:
    TempFolder folder;
    ProgramHome home{folder.path()};
    DeploymentConfig config = DeploymentConfig::fromText(
        "[endpoints]\nIP_LOOKUP_URL=\n[deployment]\nFallbackPublicIp=198.51.100.1\n");
    form::FormModel form;
    form::EventRouter router;
    VirtualClock clock{makeLocalTime(2026, 12, 13, 8, 30, 0)};
    form::OperationLog log{form, clock};
    platform::Services services = platform::makeSimulatedServices();

    StartupResult start() {
        return createMainWindowState({form, router, log, services, home, config});
    }
};

TEST_F(StartupTest, FirstStartShowsTheReadyLinePageZeroAndTheDefaults) {
    const StartupResult result = start();
    EXPECT_EQ(result.publicIp, "198.51.100.1");
    const std::string logText = form.text(ctl::编辑框_运行日志);
    EXPECT_NE(
        logText.find("[08:30:00] >>>> 系统启动完毕，等待操作，本次登录IP为：198.51.100.1\r\n"),
        std::string::npos)
        << logText;
    EXPECT_EQ(form.page(ctl::选择夹1), 0);
    EXPECT_EQ(form.width(ctl::选择夹1), 1034);
    EXPECT_EQ(form.text(ctl::编辑框_单条间隔), "300");
    EXPECT_TRUE(form.checked(ctl::选择框_快捷登录));
    EXPECT_EQ(form.text(ctl::编辑框_过滤重复), "");
    EXPECT_EQ(form.text(ctl::编辑框_机器人目录), (folder.path() / "KUQ" / "CQA.exe").string());
    EXPECT_EQ(form.list(ctl::超级列表框_待推送列表).rowCount(), 0u);
}

// What the deployment file holds that the program cannot use is named at
// start, and the leftovers of saves a crash cut short are cleared.
TEST_F(StartupTest, NamesDeploymentProblemsAndClearsStaleTemporaryFiles) {
    config = DeploymentConfig::fromText(
        "[endpoints]\nIP_LOOKUP_URL=\nPUBLISHR_HOST=typo.test\n[deployment]\n"
        "FallbackPublicIp=198.51.100.1\n");
    // No process has this id: it is beyond the largest the kernel hands out.
    const auto stale = home.dataFolder() / "setsoft.ini.tmp-999999999-0";
    ASSERT_TRUE(writeFileAtomic(stale, "half a save"));
    ASSERT_TRUE(writeFileAtomic(home.root() / "ListGoods.txt.tmp-999999999-4", "x"));

    start();

    const std::vector<std::string> lines = form::logMessages(form.text(ctl::编辑框_运行日志));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "velmora.ini 第3行无法识别：未知的键 [endpoints] publishr_host");
    EXPECT_EQ(lines[1], "已清除2个中断保存留下的临时文件");
    EXPECT_FALSE(std::filesystem::exists(stale));
}

TEST_F(StartupTest, RestoresTheDedupeCacheGroupNamesAndQueue) {
    ASSERT_TRUE(writeFileAtomic(home.dedupeFile(), "101\r\n202\r\n"));
    ASSERT_TRUE(writeFileAtomic(home.groupNamesFile(), utf8ToGbk("群一\r\n群二")));
    ASSERT_TRUE(writeFileAtomic(home.queueFile(), encodeQueueFile({{"offer one", "待发", "采集"},
                                                                   {"two", "待发", "单品"}})));
    start();
    EXPECT_EQ(form.text(ctl::编辑框_过滤重复), "101\r\n202\r\n");
    EXPECT_EQ(form.list(ctl::超级列表框_微信群_模拟).rowCount(), 2u);
    const auto queue = form.list(ctl::超级列表框_待推送列表).rows();
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[1].cells, (std::vector<std::string>{"2", "two", "待发", "单品"}));
}

// The vendor's notice page is the address of the browser box on the first
// page; without the vendor's site there is none.
TEST_F(StartupTest, TheNoticeBoxGetsTheVendorsNoticePage) {
    start();
    EXPECT_EQ(form.text(ctl::超文本浏览框_公告), "");
    config = DeploymentConfig::fromText("[endpoints]\nIP_LOOKUP_URL=\nVENDOR_SITE=www.vendor.test\n");
    start();
    EXPECT_EQ(form.text(ctl::超文本浏览框_公告), "http://www.vendor.test/info/soft_gonggao.html");
}

// A goods id the last run converted but never sent (it ended without a stop)
// leaves the dedupe cache at start; a record that is damage, not an id, goes.
TEST_F(StartupTest, AnIdConvertedButNeverSentIsForgottenAtStart) {
    struct Case {
        const char* name;
        std::string record;
        std::string cache;
    };
    const Case cases[] = {
        {"recorded id", "202\r\n", "101\r\n303\r\n"},
        {"longer than any id", std::string(300, '2'), "101\r\n202\r\n303\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFileAtomic(home.dedupeFile(), "101\r\n202\r\n303\r\n"));
        ASSERT_TRUE(writeFileAtomic(home.unsentConversionFile(), c.record));
        start();
        EXPECT_EQ(form.text(ctl::编辑框_过滤重复), c.cache);
        Bytes file;
        ASSERT_TRUE(readFileBytes(home.dedupeFile(), file));
        EXPECT_EQ(file, c.cache);
        EXPECT_FALSE(std::filesystem::exists(home.unsentConversionFile()));
    }
    const std::string logText = form.text(ctl::编辑框_运行日志);
    EXPECT_NE(logText.find("上次转换后未发出的商品已移出过滤列表：202"), std::string::npos);
}

TEST_F(StartupTest, HotKeysActAsTheirButtons) {
    int starts = 0;
    int pauses = 0;
    router.on(ctl::按钮_开始发送, [&] { ++starts; });
    router.on(ctl::按钮_暂停发送, [&] { ++pauses; });
    start();
    auto& keys = static_cast<platform::SimulatedHotKeys&>(*services.hotKeys);
    EXPECT_TRUE(keys.press(platform::HotKey::AltF11));
    EXPECT_EQ(starts, 1);
    // Alt+F12 acts only while the pause button can be pressed.
    form.setEnabled(ctl::按钮_暂停发送, false);
    keys.press(platform::HotKey::AltF12);
    EXPECT_EQ(pauses, 0);
    form.setEnabled(ctl::按钮_暂停发送, true);
    keys.press(platform::HotKey::AltF12);
    EXPECT_EQ(pauses, 1);
}

TEST_F(StartupTest, AKeyTakenElsewhereIsLoggedAndTheRestGoesOn) {
    static_cast<platform::SimulatedHotKeys&>(*services.hotKeys).refuse(platform::HotKey::AltF11);
    start();
    const std::string logText = form.text(ctl::编辑框_运行日志);
    EXPECT_NE(logText.find("快捷键Alt+F11未能注册：已被其他程序占用"), std::string::npos);
    EXPECT_NE(logText.find("系统启动完毕"), std::string::npos);
}

}  // namespace
}  // namespace velmora
