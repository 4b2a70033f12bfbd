#include "velmora/sources/cloud_picks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "sources_fixture.h"
#include "velmora/form/cloud_picks_layout.h"

namespace velmora::sources {
namespace {

using testing::ElementsAre;

TEST(CloudPicksActionTest, ReadsTheActionAndTheIdFromTheAddress) {
    struct Case {
        const char* address;
        CloudPicksAction action;
    };
    const Case cases[] = {
        {"http://v.test/go.php?aid=7&gosoft=7&gourl=http%3A%2F%2Fi.test", {true, "7", false, ""}},
        {"http://v.test/go.php?aid=7&gogo=8&gourl=x", {false, "", true, "8"}},
        {"http://v.test/?&gogo=1&gourl=a&gosoft=2&gourl=b", {true, "2", true, "1"}},
        // Nothing without "&gourl=", nothing with neither marker.
        {"http://v.test/go.php?aid=7&gosoft=7", {}},
        {"http://v.test/go.php?aid=7&gourl=x", {}},
        // The id runs to the next "&gourl=" after the marker, else it is empty.
        {"http://v.test/?&gourl=a&gosoft=9", {true, "", false, ""}},
        {"http://v.test/?&gosoft=5&x=1&gourl=a", {true, "5&x=1", false, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(cloudPicksAction(c.address), c.action);
    }
}

TEST(CloudPicksLayoutTest, BrowserTakesTheSizeAndTheLogKeepsItsHundredPixelsBeneath) {
    constexpr form::CloudPicksLayout small = form::cloudPicksLayout(800, 600);
    EXPECT_EQ(small.browser, (form::WindowRect{2, 2, 780, 470}));
    EXPECT_EQ(small.log, (form::WindowRect{2, 472, 780, 100}));
    constexpr form::CloudPicksLayout opened =
        form::cloudPicksLayout(form::kCloudPicksWidth, form::kCloudPicksHeight);
    EXPECT_EQ(opened.log, (form::WindowRect{2, 632, 1257, 100}));
}

// The window's thread is the test's: work posted to it waits in a queue
// until the test serves it.
class CloudPicksTest : public SourcesFixture {
  protected:
    CloudPicksServices services(CloudPicksFetch fetch = {}) {
        return {form_,
                clock_,
                fake_.vendorHost(),
                [this](std::function<void()> work) {
                    std::lock_guard lock(mutex_);
                    posted_.push_back(std::move(work));
                },
                [this](int page) { pagesShown_.push_back(page); },
                std::move(fetch)};
    }

    // Lets the fetches finish, then runs what they posted.
    void settle(CloudPicks& picks) {
        picks.waitForFetches();
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(mutex_);
            work.swap(posted_);
        }
        for (auto& w : work)
            w();
    }

    std::vector<std::string> logOf(const CloudPicksSession& session) const {
        return form::logMessages(session.logText());
    }

    std::string offerText(int id, int k) const {
        return tools::cloudPickTitle(id, k) + "\r\n优惠券：https://uland.market.test/coupon/" +
               "edetail?e=v" + std::to_string(id * 10 + k) + "&pid=mm_1_2_3&af=1\r\n下单：" +
               "https://item.market.test/item.htm?id=" + std::to_string(560000 + id * 10 + k) +
               "\r\n" + "单手取放，稳固不抖，适配多数车型";
    }

    std::string link(std::string_view marker, int id) const {
        return "http://" + fake_.vendorHost() + "/go.php?aid=" + std::to_string(id) + "&" +
               std::string(marker) + "=" + std::to_string(id) +
               "&gourl=https%3A%2F%2Fitem.market.test%2Fitem.htm%3Fid%3D1";
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
    std::vector<int> pagesShown_;
};

TEST_F(CloudPicksTest, CollectQueuesEveryOfferOfTheOfferPageAndLogsTheLastTitle) {
    CloudPicks picks(services());
    const auto session = picks.open();
    EXPECT_EQ(session->startAddress(), "http://collect.vendor.test/list-1.html");
    std::vector<std::string> appended;
    session->setLogObserver([&](const std::string& line) { appended.push_back(line); });

    session->navigating(link("gosoft", 1007));
    settle(picks);

    EXPECT_THAT(pathsAsked(fake_.vendorHost()), ElementsAre("/view-1007-1.html"));
    const std::vector<form::Row> rows = form_.list(ctl::超级列表框_待推送列表).rows();
    ASSERT_EQ(rows.size(), 3u);
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(
            rows[k - 1].cells,
            (std::vector<std::string>{std::to_string(k), offerText(1007, k), "待发", "手动采集"}));
    }
    const std::string line = "【" + tools::cloudPickTitle(1007, 3) + "】已采集到群发列表！";
    EXPECT_EQ(session->logText(), "*" + form::formatLogLine(clock_.localNow(), line));
    EXPECT_THAT(appended, ElementsAre(form::formatLogLine(clock_.localNow(), line)));
    EXPECT_TRUE(pagesShown_.empty());
}

TEST_F(CloudPicksTest, WorkbenchGetsTheLastOfferAndTheManualPageShows) {
    CloudPicks picks(services());
    const auto session = picks.open();
    session->navigating(link("gogo", 1007));
    settle(picks);

    EXPECT_EQ(form_.text(ctl::编辑框_单品信息), offerText(1007, 3));
    EXPECT_TRUE(form_.list(ctl::超级列表框_待推送列表).rows().empty());
    EXPECT_THAT(logOf(*session).back(),
                testing::EndsWith("【" + tools::cloudPickTitle(1007, 3) + "】已添加到手动转链！"));
    EXPECT_THAT(pagesShown_, ElementsAre(1));  // "手动群发"
}

TEST_F(CloudPicksTest, AnAddressWithoutAMarkerDoesNothingAndTheSameLinkTwiceQueuesTwice) {
    CloudPicks picks(services());
    const auto session = picks.open();
    session->navigating("http://collect.vendor.test/go.php?aid=1&gourl=x");
    session->navigating("http://collect.vendor.test/list-1.html");
    settle(picks);
    EXPECT_TRUE(pathsAsked(fake_.vendorHost()).empty());
    EXPECT_EQ(session->logText(), "*");

    session->navigating(link("gosoft", 1002));
    session->navigating(link("gosoft", 1002));
    settle(picks);
    EXPECT_EQ(form_.list(ctl::超级列表框_待推送列表).rows().size(), 6u);
    EXPECT_EQ(logOf(*session).size(), 2u);
}

TEST_F(CloudPicksTest, AFailedFetchAddsNothingButStillLogsWithAnEmptyTitle) {
    fake_.update([](tools::SourcesState& s) { s.failing.push_back("/view-1003-1.html"); });
    form_.setText(ctl::编辑框_单品信息, "手里的那条");
    CloudPicks picks(services());
    const auto session = picks.open();
    session->navigating(link("gosoft", 1003));
    session->navigating(link("gogo", 1003));
    // An id with no page behind it: the vendor's 404.
    session->navigating("http://collect.vendor.test/go.php?&gosoft=&gourl=x");
    settle(picks);

    EXPECT_TRUE(form_.list(ctl::超级列表框_待推送列表).rows().empty());
    EXPECT_EQ(form_.text(ctl::编辑框_单品信息), "手里的那条");
    EXPECT_THAT(logOf(*session), ElementsAre(testing::EndsWith("【】已采集到群发列表！"),
                                             "【】已添加到手动转链！", "【】已采集到群发列表！"));
    EXPECT_THAT(pagesShown_, ElementsAre(1));
}

// A fetch the test releases by hand, one address at a time.
class HeldFetch {
  public:
    std::string operator()(const std::string& url, const std::function<bool()>& cancelled) {
        std::unique_lock lock(mutex_);
        ++started_;
        changed_.notify_all();
        // The cancel flag changes without a word: look again now and then.
        while (released_.count(url) == 0 && !cancelled())
            changed_.wait_for(lock, std::chrono::milliseconds(5));
        if (cancelled())
            return {};
        return tools::vendorPage({{"商品" + url.substr(url.find("view-") + 5, 1), "r", "c", "i"}});
    }
    void release(const std::string& url) {
        std::lock_guard lock(mutex_);
        released_.insert(url);
        changed_.notify_all();
    }
    void awaitStarted(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_ >= n; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> released_;
    int started_ = 0;
};

TEST_F(CloudPicksTest, AQuickAnswerWaitsForASlowerOneAskedForBeforeIt) {
    auto held = std::make_shared<HeldFetch>();
    CloudPicks picks(services([held](const std::string& url, const std::function<bool()>& c) {
        return (*held)(url, c);
    }));
    const auto session = picks.open();
    session->navigating("http://h/?&gosoft=1&gourl=x");
    session->navigating("http://h/?&gosoft=2&gourl=x");
    held->awaitStarted(2);
    held->release("http://collect.vendor.test/view-2-1.html");
    // The second is done and posted, but it stays behind the first.
    for (int i = 0; i < 1000; ++i) {
        {
            std::lock_guard lock(mutex_);
            if (!posted_.empty())
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    {
        std::lock_guard lock(mutex_);
        ASSERT_EQ(posted_.size(), 1u);
        posted_.front()();
        posted_.clear();
    }
    EXPECT_TRUE(form_.list(ctl::超级列表框_待推送列表).rows().empty());
    held->release("http://collect.vendor.test/view-1-1.html");
    settle(picks);
    EXPECT_THAT(offers(ctl::超级列表框_待推送列表),
                ElementsAre(testing::StartsWith("商品1"), testing::StartsWith("商品2")));
}

// A link followed is never lost in silence: closing the window lets its
// fetch finish and applies it (the lines go to the operation log), and the
// program's end names every link not applied yet, one line each.
TEST_F(CloudPicksTest, ClosingStillAppliesWhatWasFollowedAndTheEndNamesWhatIsDropped) {
    auto held = std::make_shared<HeldFetch>();
    std::vector<std::string> operationLog;
    std::mutex logMutex;
    CloudPicksServices s = services([held](const std::string& url, const std::function<bool()>& c) {
        return (*held)(url, c);
    });
    s.operationLog = [&](std::string_view line) {
        std::lock_guard lock(logMutex);
        operationLog.emplace_back(line);
    };
    CloudPicks picks(std::move(s));
    const auto session = picks.open();
    session->navigating("http://h/?&gogo=1&gourl=x");
    session->navigating("http://h/?&gosoft=2&gourl=x");
    held->awaitStarted(1);
    session->closing();
    EXPECT_THAT(pagesShown_, ElementsAre(5));  // "自动群发"
    held->release("http://collect.vendor.test/view-1-1.html");
    held->release("http://collect.vendor.test/view-2-1.html");
    settle(picks);
    EXPECT_EQ(form_.text(ctl::编辑框_单品信息).substr(0, 7), "商品1");
    EXPECT_THAT(offers(ctl::超级列表框_待推送列表), ElementsAre(testing::StartsWith("商品2")));
    EXPECT_THAT(pagesShown_, ElementsAre(5));  // the page stays once the window is gone
    EXPECT_THAT(operationLog, ElementsAre("【商品1】已添加到手动转链！", "【商品2】已采集到群发列表！"));

    // The program's end cuts the fetches of every window short and names
    // each link it drops.
    const auto other = picks.open();
    other->navigating("http://h/?&gosoft=3&gourl=x");
    other->navigating("http://h/?&gosoft=4&gourl=x&gogo=5&gourl=y");
    held->awaitStarted(4);
    picks.requestEnd();
    settle(picks);
    EXPECT_EQ(form_.list(ctl::超级列表框_待推送列表).rowCount(), 1u);
    EXPECT_THAT(operationLog,
                ElementsAre(testing::_, testing::_,
                            "程序关闭，云端选款的链接未处理，已放弃：采集 "
                            "http://collect.vendor.test/view-3-1.html",
                            "程序关闭，云端选款的链接未处理，已放弃：采集 "
                            "http://collect.vendor.test/view-4-1.html，转链 "
                            "http://collect.vendor.test/view-5-1.html"));
}

}  // namespace
}  // namespace velmora::sources
