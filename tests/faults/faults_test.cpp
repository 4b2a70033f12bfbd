// Every web operation of the program against every way a server can break
// down: each fault on the endpoint the operation needs gives the operation's
// own failure word, one failure line naming the host and the reason where
// the client saw no proper answer, an end within the deployment's
// request_timeout, no answer taken beyond max_body_bytes, and the next
// operation after the fault works as usual.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velmora/affiliate/check_session.h"
#include "velmora/affiliate/positions.h"
#include "velmora/broadcast/send_report.h"
#include "velmora/common/files.h"
#include "velmora/common/http.h"
#include "velmora/conversion/converter.h"
#include "velmora/form/registry.h"
#include "velmora/platform/clipboard.h"
#include "velmora/platform/shell.h"
#include "velmora/settings/deployment_config.h"
#include "velmora/tools/fake_account.h"
#include "velmora/tools/fake_marketplace.h"
#include "velmora/tools/fake_positions.h"

namespace velmora {
namespace {

using tools::Fault;

constexpr long kRequestTimeout = 2;                      // seconds
constexpr std::size_t kMaxBody = std::size_t{1} << 20;  // far below the fake's huge answers

enum class Operation { Conversion, PositionReload, SessionCheck, SendReport };

struct OperationCase {
    Operation operation;
    const char* name;
    // The endpoint the operation cannot do without.
    std::string (*host)(const tools::MarketplaceHosts&);
    const char* path;
    // What the operation says with and without the fault.
    std::string failed;
    std::string succeeded;
    // The client unpacks compressed answers for this operation.
    bool unpacks;
    // Refused, the whole host is out of reach, also for the steps before the
    // broken endpoint.
    std::string refused = failed;
};

const OperationCase kOperations[] = {
    {Operation::Conversion, "Conversion",
     [](const tools::MarketplaceHosts& h) { return h.publisher; }, "/items/search.json",
     std::string(conversion::kStatusAnomaly), std::string(conversion::kStatusConverted), false,
     // The session check on the same host comes first.
     std::string(conversion::kStatusSessionLost)},
    {Operation::PositionReload, "PositionReload",
     [](const tools::MarketplaceHosts& h) { return h.publisher; },
     "/common/site/generalize/guideList.json", "获取Pid失败，请添加导购位！", "Pid1：mm_1_101_501",
     false},
    {Operation::SessionCheck, "SessionCheck",
     [](const tools::MarketplaceHosts& h) { return h.publisher; }, "/myunion.htm", "掉线", "在线",
     false},
    // A report's answer is never read: it only has to end, and the next goes out.
    {Operation::SendReport, "SendReport", [](const tools::MarketplaceHosts& h) { return h.relay; },
     "/taobao/dock", "", "", true},
};

// The failure line's reason, empty where the client got an answer and the
// operation alone tells what went wrong.
std::string expectedReason(Fault fault, bool unpacks) {
    switch (fault) {
        case Fault::Refuse:
            return "连接被拒绝";
        case Fault::ServerError:
            return "服务器错误500";
        case Fault::CloseAtOnce:
            return "连接中断";
        case Fault::Hang:
        case Fault::Drip:
            return "连接超时";
        case Fault::HugeBody:
            return "回应过大";
        case Fault::CompressedBomb:
            // Unasked for, the packed bytes stay packed: a small wrong answer.
            return unpacks ? "回应过大" : "";
        default:
            return "";
    }
}

std::string fileText(const std::filesystem::path& path) {
    Bytes bytes;
    readFileBytes(path, bytes);
    return bytes;
}

class FaultsTest : public testing::TestWithParam<std::tuple<OperationCase, Fault>> {
  protected:
    void SetUp() override {
        // The deployment's own bounds, read from its velmora.ini.
        ASSERT_TRUE(writeFileAtomic(home_.path() / "velmora.ini",
                                    "[network]\nrequest_timeout=" +
                                        std::to_string(kRequestTimeout) +
                                        "\nmax_body_bytes=" + std::to_string(kMaxBody) + "\n"));
        saved_ = httpSettings();
        applyNetworkSettings(DeploymentConfig::load(ProgramHome(home_.path())).network());
        ASSERT_EQ(httpSettings().requestTimeoutSeconds, kRequestTimeout);
        ASSERT_EQ(httpSettings().maxBodyBytes, kMaxBody);

        ASSERT_TRUE(market_.start());
        routing_ = std::make_unique<tools::MarketplaceRouting>(market_);
        endpoints_ = tools::fakeEndpoints(market_);
        positions_.update([](tools::PositionsState& s) {
            s.guides = {{"101", "微信导购", "微信"}, {"102", "QQ导购", "QQ群"}};
            s.positions = {{"101", "微信导购", "微信位", "501", "mm_1_101_501"},
                           {"102", "QQ导购", "Q位", "502", "mm_1_102_502"}};
        });
        failureLog_ = std::make_unique<HttpFailureLog>([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            failures_.emplace_back(line);
        });
    }
    void TearDown() override {
        failureLog_.reset();
        market_.clearFaults();
        routing_.reset();
        market_.stop();
        setHttpSettings(saved_);
    }

    // Runs the operation once; its word (see OperationCase).
    std::string run(Operation operation) {
        switch (operation) {
            case Operation::Conversion:
                return convert();
            case Operation::PositionReload:
                return reload();
            case Operation::SessionCheck: {
                affiliate::SessionValues session;
                const affiliate::TextCookieSource cookies(kCookies);
                return affiliate::checkSession(endpoints_, cookies, session) ? "在线" : "掉线";
            }
            case Operation::SendReport: {
                broadcast::SendReporter reporter({market_.hosts().relay, "店主"}, clock_);
                reporter.sendReport(broadcast::ReportChannel::WeChat, "发单一群", "itemId=520001");
                return "";
            }
        }
        return "?";
    }

    std::string convert() {
        conversion::LinkStep links = [](const conversion::LinkContext&,
                                        const std::vector<conversion::CampaignRecord>&,
                                        std::string_view, std::string_view, std::string_view,
                                        std::string_view, std::string_view,
                                        conversion::ConversionResult& r) {
            r.wechatClickUrl = "https://s.click.test/wx";
            r.qqClickUrl = "https://s.click.test/qq";
            r.taoPassword = "￥AbCd1234￥";
            return 0;
        };
        const affiliate::TextCookieSource cookies(kCookies);
        conversion::Converter converter(conversion::ConverterServices{
            form_, log_, clock_, conversion::WebContext{endpoints_, "1.2.3.4", &clock_, {}},
            session_, cookies, "", home_.path() / "itemid.txt", std::move(links)});
        std::string offer = "纯棉T恤 https://item.market.test/item.htm?id=520001";
        conversion::ConversionResult result;
        return converter.convertOffer(offer, conversion::kModeBroadcast, "", result);
    }

    std::string reload() {
        form::FormModel form;
        form::OperationLog log(form, clock_);
        form::ScriptedDialogs dialogs;
        platform::SimulatedClipboard clipboard;
        platform::SimulatedShell shell;
        affiliate::SessionValues session;
        session.setCookies(kCookies);
        session.setToken("tok123");
        affiliate::PromotionPositions positions(affiliate::PositionServices{
            endpoints_, session, form, log, dialogs, clipboard, shell, clock_,
            [] { return std::string("1.2.3.4"); }, [] { return true; }});
        positions.reloadPositions();
        positions.refreshPidLabels();
        return form.caption(ctl::标签_微信推广通用pid);
    }

    std::vector<std::string> failures() {
        std::lock_guard lock(mutex_);
        return failures_;
    }

    static constexpr const char* kCookies = "cookie2=live-session; _tb_token_=tok123";

    tools::TempDir home_;
    HttpSettings saved_;
    tools::FakeMarketplace market_;
    tools::FakePositions positions_{market_};
    std::unique_ptr<tools::MarketplaceRouting> routing_;
    affiliate::MarketplaceEndpoints endpoints_;
    VirtualClock clock_{makeLocalTime(2026, 5, 1, 12, 0, 0)};
    form::FormModel form_;
    form::OperationLog log_{form_, clock_};
    affiliate::SessionValues session_;
    std::unique_ptr<HttpFailureLog> failureLog_;
    std::mutex mutex_;
    std::vector<std::string> failures_;
};

TEST_P(FaultsTest, FailsInItsOwnWordsWithinItsBoundsAndTheNextOneWorks) {
    const auto& [op, fault] = GetParam();
    const std::string host = op.host(market_.hosts());
    market_.setFault(host, op.path, fault);
    market_.clearRequests();

    const auto began = std::chrono::steady_clock::now();
    const std::string word = run(op.operation);
    const auto took = std::chrono::steady_clock::now() - began;

    EXPECT_EQ(word, fault == Fault::Refuse ? op.refused : op.failed);
    const std::string reason = expectedReason(fault, op.unpacks);
    const std::vector<std::string> lines = failures();
    if (reason.empty()) {
        EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
        // One line for each request that failed: those to the broken endpoint
        // (the conversion asks the search twice), or, refused, every one the
        // operation still tried on the host.
        ASSERT_FALSE(lines.empty());
        if (fault != Fault::Refuse) {
            EXPECT_EQ(lines.size(), market_.requestsTo(host, op.path).size());
        }
        for (const std::string& line : lines)
            EXPECT_EQ(line, "网络请求失败：" + host + "，" + reason);
    }
    // Each request the operation made is bounded by request_timeout (a
    // refused one never reaches the fake); a little more for the rest of the
    // work. Generous on purpose: the bound, not the speed, is the point.
    const std::size_t requests = market_.requests().size() + 1;
    EXPECT_LT(took, std::chrono::seconds(kRequestTimeout * static_cast<long>(requests) + 5))
        << requests << " requests";
    if (fault == Fault::ForeignRedirect) {
        // The client went there, without the session's cookie.
        const auto abroad = market_.requestsTo(std::string(tools::kForeignHost), "/landed");
        ASSERT_FALSE(abroad.empty());
        for (const tools::RecordedRequest& r : abroad)
            EXPECT_EQ(r.headerCount("Cookie"), 0u);
    }

    market_.setFault(host, op.path, Fault::None);
    market_.clearRequests();
    {
        std::lock_guard lock(mutex_);
        failures_.clear();
    }
    EXPECT_EQ(run(op.operation), op.succeeded);
    EXPECT_EQ(failures(), std::vector<std::string>{});
    EXPECT_FALSE(market_.requestsTo(host, op.path).empty());
    if (op.operation == Operation::Conversion) {
        // Only the conversion that worked is remembered against duplicates.
        EXPECT_EQ(fileText(home_.path() / "itemid.txt"), "520001\r\n");
    }
}

std::string caseName(const testing::TestParamInfo<FaultsTest::ParamType>& info) {
    std::string name = std::string(std::get<0>(info.param).name) + "_" +
                       std::string(tools::faultName(std::get<1>(info.param)));
    for (char& c : name) {
        if (c == '-')
            c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryOperationUnderEveryFault, FaultsTest,
                         testing::Combine(testing::ValuesIn(kOperations),
                                          testing::ValuesIn(tools::allFaults())),
                         caseName);

}  // namespace
}  // namespace velmora
