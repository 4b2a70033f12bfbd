// The plug-in's monitor without web servers: the watched groups, the
// filter, its settings file and the bridge. Built for Windows too.

#include "plugin_support.h"

namespace velmora::plugin {
namespace {

using namespace test_support;

TEST(WatchedGroupsText, ItemsBecomeEntries) {
    struct Case {
        const char* items;
        WatchedGroups expected;
    };
    const Case cases[] = {
        {"[123][456|789]", {{"123", "0"}, {"456", "789"}}},
        {"", {}},
        {"[4000000001]", {{"4000000001", "0"}}},
        {"x[1|2|3]y[]", {{"1", "2|3"}, {"", "0"}}},
        // The shortest run from a "[" to the next "]", never over a line feed.
        {"[1[2]3]", {{"1[2", "0"}}},
        {"[1\n[2]", {{"2", "0"}}},
        {"[1\r]", {{"1\r", "0"}}},
        {"]][", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseWatchedGroups(c.items), c.expected) << c.items;
    // Megabytes of open brackets: one pass, one entry.
    const WatchedGroups many = parseWatchedGroups(std::string(4'000'000, '[') + "]");
    ASSERT_EQ(many.size(), 1u);
    EXPECT_EQ(many[0].groupNumber.size(), 3'999'999u);
}

TEST(FilterGroupMessage, PassesOnlyCouponAndGoodsLinks) {
    const OfferHosts hosts;
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {kOffer, kOffer},
        {"[CQ:image,file=ABC.jpg]" + kOffer, kOffer},
        {"only goods https://item.taobao.com/item.htm?id=1", ""},
        {"only coupon https://shop.m.taobao.com/c", ""},
        {"a shop.m.taobao.com b s.click.taobao.com/x",
         "a shop.m.taobao.com b s.click.taobao.com/x"},
        // Run twice, a second picture code costs everything up to its "]".
        {"[CQ:image,file=A]x[CQ:image,file=B]" + kOffer, "x[CQ:image,file=B]" + kOffer},
    };
    for (const Case& c : cases)
        EXPECT_EQ(filterGroupMessage(c.text, hosts), c.expected) << c.text;
    EXPECT_EQ(filterGroupMessage(filterGroupMessage(cases[5].text, hosts), hosts), kOffer);
    OfferHosts off = hosts;
    off.shopMobile.clear();  // a role switched off matches nothing
    EXPECT_EQ(filterGroupMessage(kOffer, off), "");
}

TEST(PluginConfigFile, ReadsItsRolesAndNetwork) {
    const PluginConfig c = parsePluginConfig(
        "\xEF\xBB\xBF[Endpoints]\nGROUP_LIST_HOST = qun.qq.test\nitem_host=\n"
        "[network]\nconnect_to = a:80:127.0.0.1:1, b:80:127.0.0.1:2\nca_file=/tmp/ca.pem\n");
    EXPECT_EQ(c.groupListHost, "qun.qq.test");
    EXPECT_EQ(c.hosts.item, "");
    EXPECT_EQ(c.hosts.shopMobile, "shop.m.taobao.com");
    EXPECT_EQ(c.connectTo, (std::vector<std::string>{"a:80:127.0.0.1:1", "b:80:127.0.0.1:2"}));
    EXPECT_EQ(c.caFile, "/tmp/ca.pem");
    EXPECT_EQ(readPluginConfig("/nonexistent/velmora.ini").hosts.click, "s.click.taobao.com");
}

TEST_F(PluginFixture, RelaysOffersOfWatchedGroupsAndDesignatedSenders) {
    start();
    Peer peer;
    ASSERT_TRUE(peer.connect(plugin->port()));
    peer.say("指定群采集：[123][456|789][4000000001][4000000001]");
    waitForGroups(4);

    const std::string marker = "[CQ:image,file=ABC.jpg]" + kOffer;
    plugin->groupMessage(456, 111, utf8ToGbk(kOffer));        // not the designated sender
    plugin->groupMessage(999, 789, utf8ToGbk(kOffer));        // not a watched group
    plugin->groupMessage(123, 555, utf8ToGbk("无链接消息"));  // no links
    plugin->groupMessage(456, 80000000, utf8ToGbk(kOffer));   // anonymous
    plugin->groupMessage(456, 789, utf8ToGbk(marker));
    EXPECT_EQ(peer.next(), "发单消息：" + kOffer);
    // Ten digits above 2^31, listed twice: relayed twice.
    plugin->groupMessage(4000000001LL, 1, utf8ToGbk(kOffer + " 2"));
    EXPECT_EQ(peer.next(), "发单消息：" + kOffer + " 2");
    EXPECT_EQ(peer.next(), "发单消息：" + kOffer + " 2");

    peer.say("指定群采集：");
    waitForGroups(0);
    plugin->groupMessage(123, 1, utf8ToGbk(kOffer));
    peer.say("取群列表");  // no colon: ignored
    EXPECT_EQ(peer.next(300ms), "<nothing>");
}

TEST_F(PluginFixture, TheClientThatSpokeLastReceivesEverything) {
    start();
    Peer first;
    Peer second;
    ASSERT_TRUE(first.connect(plugin->port()));
    first.say("指定群采集：[123]");
    waitForGroups(1);
    ASSERT_TRUE(second.connect(plugin->port()));
    second.say("指定群采集：[123][123]");
    waitForGroups(2);
    plugin->groupMessage(123, 1, utf8ToGbk(kOffer));
    EXPECT_EQ(second.next(), "发单消息：" + kOffer);
    EXPECT_EQ(second.next(), "发单消息：" + kOffer);
    EXPECT_EQ(first.next(200ms), "<nothing>");
}

TEST_F(PluginFixture, AFailedGroupListRequestAnswersEmpty) {
    start("[endpoints]\nGROUP_LIST_HOST=127.0.0.1:1\n");
    Peer peer;
    ASSERT_TRUE(peer.connect(plugin->port()));
    peer.say("取群列表：");
    EXPECT_EQ(peer.next(10s), "取群列表：");
}

TEST_F(PluginFixture, ABusyPortIsReportedInAMessageBox) {
    start();
    MonitorPlugin second(
        host, [this](const std::string& text) { boxes.push_back(text); }, kFast);
    EXPECT_FALSE(second.startup(plugin->port()));
    EXPECT_EQ(boxes, std::vector<std::string>{"端口开启失败，请重启酷Q！"});
}

TEST_F(PluginFixture, DisablingStopsListeningAndClosesTheClient) {
    start();
    Peer peer;
    ASSERT_TRUE(peer.connect(plugin->port()));
    plugin->setEnabled(false);
    EXPECT_EQ(peer.next(), "<closed>");
    EXPECT_EQ(plugin->port(), 0);
}

}  // namespace
}  // namespace velmora::plugin
