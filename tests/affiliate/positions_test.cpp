#include "velmora/affiliate/positions.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "velmora/form/registry.h"
#include "velmora/platform/clipboard.h"
#include "velmora/platform/shell.h"
#include "velmora/tools/fake_marketplace.h"
#include "velmora/tools/fake_positions.h"

namespace velmora::affiliate {
namespace {

using tools::FakeAdzone;
using tools::FakeGuide;

constexpr std::uint32_t kDarkGrey = 0x606060;
constexpr std::uint32_t kRed = 0xFF0000;

FakeAdzone position(std::string site, std::string siteName, std::string name, std::string adzone) {
    return {site, siteName, name, adzone, "mm_1_" + site + "_" + adzone};
}

class PositionsTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(market_.start());
        routing_ = std::make_unique<tools::MarketplaceRouting>(market_);
        endpoints_.publisherHost = market_.hosts().publisher;
        session_.setCookies("cookie2=live-session; _tb_token_=tok123");
        session_.setToken("tok123");
        positions_ = std::make_unique<PromotionPositions>(PositionServices{
            endpoints_, session_, form_, log_, dialogs_, clipboard_, shell_, clock_,
            [] { return std::string("1.2.3.4"); }, [this] { return alive_; }});
        positions_->registerHandlers(router_);
    }

    void setGuides(std::vector<FakeGuide> guides, std::vector<FakeAdzone> list) {
        fakePositions_.update([&](tools::PositionsState& s) {
            s.guides = std::move(guides);
            s.positions = std::move(list);
        });
    }
    std::vector<std::string> itemTexts(form::ControlId combo) const {
        std::vector<std::string> texts;
        for (const form::ComboItem& item : form_.items(combo))
            texts.push_back(item.text);
        return texts;
    }
    std::vector<tools::RecordedRequest> sent(const char* path) const {
        return market_.requestsTo(market_.hosts().publisher, path);
    }
    std::vector<std::string> boxes() const {
        std::vector<std::string> texts;
        for (const auto& b : dialogs_.shown())
            texts.push_back(b.text);
        return texts;
    }

    tools::FakeMarketplace market_;
    tools::FakePositions fakePositions_{market_};
    std::unique_ptr<tools::MarketplaceRouting> routing_;
    MarketplaceEndpoints endpoints_;
    SessionValues session_;
    form::FormModel form_;
    VirtualClock clock_{TimePoint{std::chrono::milliseconds{1700000000123}}};
    form::OperationLog log_{form_, clock_};
    form::ScriptedDialogs dialogs_;
    platform::SimulatedClipboard clipboard_;
    platform::SimulatedShell shell_;
    form::EventRouter router_;
    bool alive_ = true;
    std::unique_ptr<PromotionPositions> positions_;
};

TEST_F(PositionsTest, ReloadFillsTheThreePairsAndTheLabelsShowThePids) {
    setGuides({{"101", "我的微信导购", "微信"}, {"102", "QQ导购", "QQ群"}},
              {position("101", "我的微信导购", "微信位", "501"),
               position("102", "QQ导购", "Q位A", "502"), position("102", "QQ导购", "Q位B", "503")});
    positions_->reloadPositions();
    positions_->refreshPidLabels();

    EXPECT_EQ(itemTexts(ctl::组合框_微信导购), std::vector<std::string>{"我的微信导购"});
    EXPECT_EQ(itemTexts(ctl::组合框_微信推广位), std::vector<std::string>{"微信位"});
    EXPECT_EQ(form_.items(ctl::组合框_微信推广位)[0].value, 501);
    EXPECT_EQ(itemTexts(ctl::组合框_通用导购), std::vector<std::string>{"QQ导购"});
    EXPECT_EQ(itemTexts(ctl::组合框_通用推广位), (std::vector<std::string>{"Q位A", "Q位B"}));
    // The workbench lists the general guides first.
    EXPECT_EQ(itemTexts(ctl::组合框_导购), (std::vector<std::string>{"QQ导购", "我的微信导购"}));
    EXPECT_EQ(form_.text(ctl::编辑框_PID), "mm_1_102_502");
    EXPECT_EQ(form_.caption(ctl::标签_微信推广通用pid), "Pid1：mm_1_101_501");
    EXPECT_EQ(form_.color(ctl::标签_微信推广通用pid), kDarkGrey);
    EXPECT_EQ(form_.caption(ctl::标签_QQ推广通用pid), "Pid2：mm_1_102_502");
    EXPECT_EQ(positions_->weChatPid(), "mm_1_101_501");

    form_.setSelection(ctl::组合框_通用推广位, 1);
    router_.fire(ctl::组合框_通用推广位);
    EXPECT_EQ(positions_->qqPid(), "mm_1_102_503");
    EXPECT_EQ(form_.caption(ctl::标签_QQ推广通用pid), "Pid2：mm_1_102_503");

    form_.setSelection(ctl::组合框_导购, 1);
    router_.fire(ctl::组合框_导购);
    EXPECT_EQ(itemTexts(ctl::组合框_推广位), std::vector<std::string>{"微信位"});
    EXPECT_EQ(form_.text(ctl::编辑框_PID), "mm_1_101_501");

    const auto guideList = sent("/common/site/generalize/guideList.json");
    ASSERT_EQ(guideList.size(), 1u);
    EXPECT_EQ(guideList[0].query, "t=1700000000123&pvid=&_tb_token_=tok123&_input_charset=utf-8");
    const auto pages = sent("/common/adzone/adzoneManage.json");
    ASSERT_EQ(pages.size(), 2u);  // the second page is empty
    EXPECT_EQ(pages[0].query,
              "spm=a219t.7900221%2F1.1998910419.dbb742793.mQUmfF&tab=3&toPage=1&perPageSize=150&"
              "gcid=8&t=1700000000123&pvid=60_127.0.0.1_12735_1700000000123&_tb_token_=tok123&"
              "_input_charset=utf-8");
}

// Calls a function the first time the WeChat guide combo is filled, from
// inside that fill.
class OnFirstGuideFill final : public form::FormObserver {
  public:
    explicit OnFirstGuideFill(std::function<void()> f) : f_(std::move(f)) {}
    void controlChanged(const form::ControlChange& change) override {
        if (change.id == ctl::组合框_微信导购 && !change.items.empty() && !fired_) {
            fired_ = true;
            f_();
        }
    }
    void listChanged(form::ControlId, const form::ListChange&) override {}

  private:
    std::function<void()> f_;
    bool fired_ = false;
};

TEST_F(PositionsTest, AReloadAskedForDuringAnotherRunsOnceAfterItWithTheLabelsRefreshed) {
    setGuides({{"101", "旧导购", "微信"}}, {position("101", "旧导购", "旧位", "501")});
    std::thread other;
    std::size_t requestsWhenItReturned = 0;
    bool returnedAtOnce = false;
    OnFirstGuideFill hook([&] {
        // The guides change on the platform, and a login asks for a reload
        // while this one fills the combos.
        setGuides({{"102", "新导购", "微信"}}, {position("102", "新导购", "新位", "502")});
        std::promise<void> done;
        std::future<void> returned = done.get_future();
        other = std::thread([&, d = std::move(done)]() mutable {
            positions_->reloadPositions();
            d.set_value();
        });
        returnedAtOnce = returned.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        requestsWhenItReturned = sent("/common/site/generalize/guideList.json").size();
    });
    form_.subscribe(&hook, [](const form::FormModel::Snapshot&) {});
    positions_->reloadPositions();
    form_.unsubscribe(&hook);
    other.join();

    EXPECT_TRUE(returnedAtOnce);
    EXPECT_EQ(requestsWhenItReturned, 1u);  // it did not reload beside the first
    EXPECT_EQ(sent("/common/site/generalize/guideList.json").size(), 2u);
    EXPECT_EQ(itemTexts(ctl::组合框_微信导购), std::vector<std::string>{"新导购"});
    EXPECT_EQ(positions_->weChatGuides().front().name, "新导购");
    EXPECT_EQ(form_.caption(ctl::标签_微信推广通用pid), "Pid1：mm_1_102_502");
}

TEST_F(PositionsTest, LabelsTellWhatIsMissing) {
    const struct {
        const char* name;
        std::vector<FakeGuide> guides;
        std::vector<FakeAdzone> positions;
        std::vector<std::string> weChatPositions;
        const char* weChatLabel;
    } cases[] = {
        {"WeChat guide without positions",
         {{"101", "空导购", "微信"}},
         {},
         {""},
         "获取Pid失败，请选择其他导购位！"},
        {"no WeChat guide",
         {},
         {position("102", "QQ导购", "Q位", "502")},
         {},
         "获取Pid失败，请添加导购位！"},
    };
    for (const auto& c : cases) {
        setGuides(c.guides, c.positions);
        positions_->reloadPositions();
        positions_->refreshPidLabels();
        EXPECT_EQ(itemTexts(ctl::组合框_微信推广位), c.weChatPositions) << c.name;
        EXPECT_EQ(form_.caption(ctl::标签_微信推广通用pid), c.weChatLabel) << c.name;
        EXPECT_EQ(form_.color(ctl::标签_微信推广通用pid), kRed) << c.name;
    }
}

TEST_F(PositionsTest, TheLaterVelmoraGuideIsChosen) {
    setGuides({{"101", "Velmora创建的导购1", "微信"},
               {"103", "别的", "微信"},
               {"104", "Velmora创建的导购1", "微信"}},
              {position("101", "a", "位1", "501"), position("104", "b", "位4", "504")});
    positions_->reloadPositions();
    EXPECT_EQ(form_.selection(ctl::组合框_微信导购), 2);
    EXPECT_EQ(itemTexts(ctl::组合框_微信推广位), std::vector<std::string>{"位4"});
}

TEST_F(PositionsTest, AFullPageIsFollowedByTheNext) {
    std::vector<FakeAdzone> many;
    for (int i = 0; i < 151; ++i)
        many.push_back(
            position("102", "QQ导购", "位" + std::to_string(i), std::to_string(1000 + i)));
    setGuides({}, many);
    positions_->reloadPositions();
    EXPECT_EQ(sent("/common/adzone/adzoneManage.json").size(), 3u);
    ASSERT_EQ(positions_->generalGuides().size(), 1u);
    EXPECT_EQ(positions_->generalGuides()[0].positions.size(), 151u);
}

TEST_F(PositionsTest, AddCreatesBothGuidesWithTheirPositions) {
    form_.setText(ctl::编辑框_微信号, "wx_acc");
    form_.setText(ctl::编辑框_QQ号, "12345");
    form_.setText(ctl::编辑框_QQ群号, "67890");
    router_.fire(ctl::按钮_添加);
    positions_->waitForWindowWork();

    EXPECT_EQ(boxes(), std::vector<std::string>{"添加成功！"});
    const tools::PositionsState state = fakePositions_.state();
    ASSERT_EQ(state.guides.size(), 2u);
    ASSERT_EQ(state.positions.size(), 2u);
    EXPECT_EQ(positions_->ownWeChatGuideId(), state.guides[0].id);
    EXPECT_EQ(positions_->weChatPid(), state.positions[0].pid);
    EXPECT_EQ(positions_->qqPid(), state.positions[1].pid);
    EXPECT_EQ(form_.caption(ctl::标签_微信推广通用pid), "Pid1：" + state.positions[0].pid);
    const std::string log = form_.text(ctl::编辑框_运行日志);
    EXPECT_NE(log.find("查询pid成功！"), std::string::npos);
    EXPECT_NE(log.find("Velmora微信推广位_通用_Pid：" + state.positions[0].pid), std::string::npos);
    const auto adds = sent("/common/site/generalize/guideAdd.json");
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_EQ(adds[0].body,
              "name=Velmora%E5%88%9B%E5%BB%BA%E7%9A%84%E5%AF%BC%E8%B4%AD1&categoryId=14&"
              "account1=wx_acc&t=1700000000123&pvid=&_tb_token_=tok123");

    // Delete takes both away again.
    dialogs_.setNextAnswer(form::Answer::Ok);
    router_.fire(ctl::按钮_删除);
    positions_->waitForWindowWork();
    EXPECT_TRUE(fakePositions_.state().guides.empty());
    EXPECT_TRUE(fakePositions_.state().positions.empty());
    EXPECT_EQ(positions_->ownWeChatGuideId(), "");
    EXPECT_EQ(form_.caption(ctl::标签_QQ推广通用pid), "获取Pid失败，请添加导购位！");
}

TEST_F(PositionsTest, AddWithOnlyTheWeChatGuideAcceptedSaysSo) {
    fakePositions_.update([](tools::PositionsState& s) { s.refuseQQGuides = true; });
    form_.setText(ctl::编辑框_微信号, "wx_acc");
    form_.setText(ctl::编辑框_QQ号, "12345");
    form_.setText(ctl::编辑框_QQ群号, "67890");
    positions_->add();
    positions_->waitForWindowWork();
    EXPECT_EQ(boxes(), std::vector<std::string>{"QQ添加失败！请自行到阿里妈妈后台设置。"});

    form_.setText(ctl::编辑框_QQ群号, "");
    positions_->add();
    positions_->waitForWindowWork();
    EXPECT_EQ(boxes().back(), "不能为空，请填写完整！");
}

TEST_F(PositionsTest, DeleteWithoutAnAddEmptiesTheListsOnly) {
    setGuides({{"101", "我的微信导购", "微信"}},
              {position("101", "我的微信导购", "微信位", "501")});
    positions_->reloadPositions();
    positions_->refreshPidLabels();

    dialogs_.setNextAnswer(form::Answer::Cancel);
    positions_->remove();
    positions_->waitForWindowWork();
    EXPECT_EQ(itemTexts(ctl::组合框_微信导购).size(), 1u);  // Cancel changes nothing

    dialogs_.setNextAnswer(form::Answer::Ok);
    positions_->remove();
    positions_->waitForWindowWork();
    EXPECT_EQ(dialogs_.shown().back().caption, "提示");
    EXPECT_EQ(fakePositions_.state().positions.size(), 1u);
    EXPECT_TRUE(sent("/common/adzone/adzoneDelete.json").empty());
    EXPECT_TRUE(form_.items(ctl::组合框_微信导购).empty());
    EXPECT_EQ(form_.caption(ctl::标签_微信推广通用pid), "获取Pid失败，请添加导购位！");
    EXPECT_EQ(positions_->weChatPid(), "mm_1_101_501");  // kept
}

TEST_F(PositionsTest, CopyOpenAndBackOffice) {
    setGuides({{"101", "我的微信导购", "微信"}},
              {position("101", "我的微信导购", "微信位", "501")});
    positions_->reloadPositions();
    positions_->refreshPidLabels();
    router_.doubleClick(ctl::标签_微信推广通用pid, form::kNoRow);
    EXPECT_EQ(clipboard_.text(), "Pid1：mm_1_101_501");
    EXPECT_EQ(boxes().back(), "已复制微信推广通用pid！");

    router_.fire(ctl::超级链接框1);
    EXPECT_EQ(dialogs_.windowsShown(), std::vector<form::WindowId>{form::WindowId::Position});
    alive_ = false;
    router_.fire(ctl::超级链接框1);
    EXPECT_EQ(boxes().back(), "阿里妈妈未登录哦，先登录吧！");
    EXPECT_EQ(dialogs_.windowsShown().size(), 1u);

    router_.fire(ctl::超级链接框1_创建推广位);
    EXPECT_EQ(shell_.opened, std::vector<std::string>{"http://" + market_.hosts().publisher +
                                                      "/myunion.htm?#!/manage/zone/zone?tab=3&"
                                                      "toPage=1"});
}

}  // namespace
}  // namespace velmora::affiliate
