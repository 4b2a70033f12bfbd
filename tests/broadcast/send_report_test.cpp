#include "velmora/broadcast/send_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "velmora/common/gbk.h"
#include "velmora/common/json_path.h"
#include "velmora/tools/fake_http.h"

namespace velmora::broadcast {
namespace {

using testing::HasSubstr;
using tools::RawHttpServer;
using tools::RawRequest;
using tools::rawResponse;

// Title and description hold the separators themselves: nothing may escape them.
constexpr std::string_view kItemRecord =
    "itemId=5901|originUrl=https://item.taobao.com/item.htm?id=5901|tbkUrl=https://s.click.test/"
    "e?a=1&b=2|itemTitle=买一送一|满99减10|itemDescription=a=b&c|tbCommand=￥AbC123￥";

constexpr std::string_view kHeaderLine =
    "Content-Type: application/json;charset=UTF-8 Accept:application/json, text/javascript, "
    "*/*; q=0.01";

TimePoint fixedTime() {
    return makeLocalTime(2024, 3, 5, 8, 7, 9, 42);
}

std::string millis(TimePoint t) {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

// The "data" member of a recorded relay body.
std::string reportData(const RawRequest& request) {
    constexpr std::string_view kHead = "methodName=taobao.tbk.data.report&parameter=";
    constexpr std::string_view kTail = "&loginType=1";
    std::string_view body = request.body;
    if (!body.starts_with(kHead) || !body.ends_with(kTail))
        return {};
    body = body.substr(kHead.size(), body.size() - kHead.size() - kTail.size());
    JsonDoc doc;
    if (!json_parse(doc, gbkToUtf8(body)))
        return {};
    return json_get(doc, "data");
}

TEST(ReportTextTest, ChannelsDifferOnlyInThePosition) {
    LocalTime time;
    time.year = 2024;
    time.month = 3;
    time.day = 5;
    time.hour = 8;
    time.minute = 7;
    time.second = 9;
    const struct {
        ReportChannel channel;
        std::string_view pid;
    } cases[] = {
        {ReportChannel::WeChat, "Velmora创建的推广位1"},
        {ReportChannel::QQ, "Velmora创建的推广位2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(buildReportText(c.channel, "福利群|A&B=C", kItemRecord, "acct=1", time,
                                  "123456_1709597229042"),
                  "dataId=123456_1709597229042|appkey=57066975|src=Velmora_velmoracn"
                  "|srcName=Velmora助手|pid=" +
                      std::string(c.pid) +
                      "|account=acct=1|time=2024-03-05 08:07:09|mediumType=微信群"
                      "|mediumName=福利群|A&B=C|mediumId=-1|memberNum=300|" +
                      std::string(kItemRecord) + "|extraInfo=");
    }
}

TEST(ReportTextTest, BodyCarriesTheTextAsUnencodedJson) {
    EXPECT_EQ(
        buildReportBody("pid=推广位|itemTitle=\"九折\" a\\b&c=d\n"),
        R"(methodName=taobao.tbk.data.report&parameter={"data":"pid=推广位|itemTitle=\"九折\" a\\b&c=d\n","type":"1"}&loginType=1)");
}

TEST(ReportTextTest, DataIdIsASixDigitNumberAndTheMillisecondTime) {
    const VirtualClock clock(fixedTime());
    std::mt19937 random(7);
    std::mt19937 twin(7);
    const std::regex shape(R"((\d{6})_(\d{13}))");
    for (int i = 0; i < 50; ++i) {
        const std::string id = makeDataId(random, clock);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(id, m, shape)) << id;
        const int number = std::stoi(m[1]);
        EXPECT_GE(number, 100000);
        EXPECT_LE(number, 999999);
        EXPECT_EQ(m[2], millis(fixedTime()));
        EXPECT_EQ(makeDataId(twin, clock), id);  // the seed alone decides
    }
}

class SendReporterTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }

    std::string relayHost() const { return server.origin().substr(std::string("http://").size()); }

    SendReporter reporter(std::string host, std::uint32_t seed = 11) {
        return SendReporter(
            {std::move(host), "店主"}, clock,
            [this](std::string_view line) { logged.emplace_back(line); }, seed);
    }

    VirtualClock clock{fixedTime()};
    RawHttpServer server;
    std::vector<std::string> logged;
};

TEST_F(SendReporterTest, PostsTheReportToTheRelayInGbk) {
    auto subject = reporter(relayHost(), 11);
    subject.sendReport(ReportChannel::QQ, "测试群", kItemRecord);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& sent = requests[0];
    EXPECT_EQ(sent.requestLine(), "POST /taobao/dock HTTP/1.1");
    const auto lines = sent.headerLines();
    EXPECT_THAT(lines, testing::Contains("Referer: " + server.origin()));
    EXPECT_THAT(lines, testing::Contains(std::string(kHeaderLine)));
    const auto names = sent.headerNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Content-Type"), 1);
    EXPECT_THAT(names, testing::Not(testing::Contains("Cookie")));

    std::mt19937 twin(11);
    const std::string text = buildReportText(ReportChannel::QQ, "测试群", kItemRecord, "店主",
                                             toLocalTime(fixedTime()), makeDataId(twin, clock));
    EXPECT_EQ(sent.body, utf8ToGbk(buildReportBody(text)));
    EXPECT_THAT(sent.body, HasSubstr("mediumName=\xB2\xE2\xCA\xD4\xC8\xBA|"));
    EXPECT_TRUE(logged.empty());
}

TEST_F(SendReporterTest, OneReportPerGroupInDeliveryOrder) {
    auto subject = reporter(relayHost());
    for (const char* group : {"微信一群", "微信二群", "微信三群"})
        subject.sendReport(ReportChannel::WeChat, group, kItemRecord);
    for (const char* group : {"QQ一群", "QQ二群"})
        subject.sendReport(ReportChannel::QQ, group, kItemRecord);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    const struct {
        std::string_view pid;
        std::string_view group;
    } expected[] = {
        {"pid=Velmora创建的推广位1|", "|mediumName=微信一群|"},
        {"pid=Velmora创建的推广位1|", "|mediumName=微信二群|"},
        {"pid=Velmora创建的推广位1|", "|mediumName=微信三群|"},
        {"pid=Velmora创建的推广位2|", "|mediumName=QQ一群|"},
        {"pid=Velmora创建的推广位2|", "|mediumName=QQ二群|"},
    };
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const std::string data = reportData(requests[i]);
        EXPECT_THAT(data, HasSubstr(std::string(expected[i].pid))) << i;
        EXPECT_THAT(data, HasSubstr(std::string(expected[i].group))) << i;
    }
}

TEST_F(SendReporterTest, FailedReportsAreIgnored) {
    server.enqueue(rawResponse(500, {}, "relay down"));
    auto subject = reporter(relayHost());
    subject.sendReport(ReportChannel::WeChat, "一群", kItemRecord);
    subject.sendReport(ReportChannel::WeChat, "二群", kItemRecord);
    EXPECT_EQ(server.requests().size(), 2u);  // the refusal did not stop the next one

    RawHttpServer gone;
    ASSERT_TRUE(gone.start());
    const std::string host = gone.origin().substr(std::string("http://").size());
    gone.stop();
    auto unreachable = reporter(host);
    unreachable.sendReport(ReportChannel::QQ, "三群", kItemRecord);
    EXPECT_TRUE(logged.empty());
}

TEST_F(SendReporterTest, WithoutARelayHostTheLogSaysSoOnce) {
    auto subject = reporter("");
    for (int i = 0; i < 3; ++i)
        subject.sendReport(ReportChannel::WeChat, "一群", kItemRecord);
    EXPECT_THAT(logged, testing::ElementsAre("未配置RELAY_HOST，不发送推广数据报告"));
}

}  // namespace
}  // namespace velmora::broadcast
