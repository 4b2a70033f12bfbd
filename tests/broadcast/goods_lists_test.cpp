#include "velmora/broadcast/goods_lists.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "velmora/broadcast/records.h"
#include "velmora/broadcast/rows.h"
#include "velmora/common/files.h"

namespace velmora::broadcast {
namespace {

namespace fs = std::filesystem;
using form::Answer;
using Texts = std::vector<std::string>;

class GoodsListsTest : public testing::Test {
  protected:
    GoodsListsTest()
        : dir_(fs::temp_directory_path() /
               ("velmora-lists-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name())),
          lists_(
              form_, log_, dialogs_, clipboard_, dir_ / "itemid.txt",
              [this](int page) { pages_.push_back(page); },
              [this](int code) {
                  std::lock_guard lock(detailMutex_);
                  details_.push_back({code, std::this_thread::get_id()});
              }) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~GoodsListsTest() override { fs::remove_all(dir_); }

    std::string logText() const { return form_.text(ctl::编辑框_运行日志); }

    // Rows "o1".."on" in a source list; the listed ones ticked.
    std::vector<RowId> fill(ControlId list, int n, std::initializer_list<int> ticked) {
        std::vector<RowId> ids;
        for (int i = 1; i <= n; ++i)
            ids.push_back(appendSourceRow(form_, list, "o" + std::to_string(i)));
        for (int i : ticked)
            form_.list(list).setChecked(ids[static_cast<std::size_t>(i)], true);
        return ids;
    }

    Texts column(ControlId list, std::size_t c) const {
        Texts out;
        for (const form::Row& row : form_.list(list).rows())
            out.push_back(row.cells[c]);
        return out;
    }

    void runMenuItem(ControlId list, std::string_view caption) {
        for (const form::MenuItem& item : lists_.menu(list).items) {
            if (item.caption == caption) {
                item.action();
                return;
            }
        }
        ADD_FAILURE() << "no item " << caption;
    }

    fs::path dir_;
    form::FormModel form_;
    VirtualClock clock_{makeLocalTime(2026, 3, 14, 9, 26, 5)};
    form::OperationLog log_{form_, clock_};
    form::ScriptedDialogs dialogs_;
    platform::SimulatedClipboard clipboard_;
    std::vector<int> pages_;
    std::mutex detailMutex_;
    std::vector<std::pair<int, std::thread::id>> details_;
    GoodsLists lists_;
};

TEST_F(GoodsListsTest, TransferringTheSameRowsTwice) {
    struct Case {
        bool filter;
        std::size_t second;
    };
    for (const Case c : {Case{true, 0}, Case{false, 2}}) {
        form_.list(ctl::超级列表框_采集).clear();
        form_.list(ctl::超级列表框_待推送列表).clear();
        form_.setText(ctl::编辑框_运行日志, "");
        form_.setChecked(ctl::选择框_过滤重复商品, c.filter);
        fill(ctl::超级列表框_采集, 4, {1, 3});

        EXPECT_EQ(lists_.moveToPending(ctl::超级列表框_采集), 2u);
        EXPECT_EQ(lists_.moveToPending(ctl::超级列表框_采集), c.second);

        const std::string n = std::to_string(c.second);
        EXPECT_EQ(logText(),
                  "[09:26:05] >>>> 转推送列表...\r\n"
                  "[09:26:05] >>>> 已从采集列表推送（2）条至群发列表！\r\n"
                  "[09:26:05] >>>> 转推送列表...\r\n"
                  "[09:26:05] >>>> 已从采集列表推送（" +
                      n + "）条至群发列表！\r\n");
        Texts offers{"o2", "o4"};
        if (c.second > 0)
            offers.insert(offers.end(), {"o2", "o4"});
        EXPECT_EQ(column(ctl::超级列表框_待推送列表, kPendingOfferText), offers);
        EXPECT_EQ(column(ctl::超级列表框_采集, kSourcePushState),
                  (Texts{"未推", "已推", "未推", "已推"}));
        EXPECT_EQ(form_.list(ctl::超级列表框_采集).checkedCount(), 2u);  // ticks stay
    }
    EXPECT_EQ(pages_, (std::vector<int>{5, 5, 5, 5}));
}

TEST_F(GoodsListsTest, EachSourceListQueuesWithItsWordAndLogsItsLine) {
    struct Case {
        ControlId list;
        ControlId button;
        std::string_view word;
        std::string_view line;
    };
    const Case cases[] = {
        {ctl::超级列表框_采集, ctl::按钮_转推送列表_采集, "采集",
         "[09:26:05] >>>> 已从采集列表推送（1）条至群发列表！\r\n"},
        {ctl::超级列表框_大数据, ctl::按钮_转推送列表_大数据, "联盟",
         "[09:26:05] >>>> 已从联盟数据列表推送（1）条至群发列表！\r\n"},
        {ctl::超级列表框_群监控, ctl::按钮_转推送列表_监控, "监控",
         "[09:26:05] >>>> 已从QQ群监控列表推送（1）条至群发列表！\r\n"},
    };
    form::EventRouter router;
    lists_.registerHandlers(router);
    form::ListModel& pending = form_.list(ctl::超级列表框_待推送列表);
    appendPending(form_, "earlier", kKindSingle);
    for (const Case& c : cases) {
        fill(c.list, 2, {0});
        form_.setText(ctl::编辑框_运行日志, "");
        EXPECT_TRUE(router.fire(c.button));
        EXPECT_EQ(logText(), "[09:26:05] >>>> 转推送列表...\r\n" + std::string(c.line));
        const PendingRow last = PendingRow::fromCells(pending.rowAt(pending.rowCount() - 1)->cells);
        EXPECT_EQ(last, (PendingRow{std::to_string(pending.rowCount()), "o1", "待发",
                                    std::string(c.word)}));
    }
}

TEST_F(GoodsListsTest, NothingTickedShowsTheBoxAndChangesNothing) {
    fill(ctl::超级列表框_大数据, 3, {});
    EXPECT_EQ(lists_.moveToPending(ctl::超级列表框_大数据), 0u);
    ASSERT_EQ(dialogs_.shown().size(), 1u);
    EXPECT_EQ(dialogs_.shown()[0],
              (form::MessageBoxRequest{"未勾选需推送的订单！", "", form::Buttons::Ok,
                                       form::Icon::Information}));
    EXPECT_EQ(logText(), "");
    EXPECT_TRUE(pages_.empty());
    EXPECT_EQ(form_.list(ctl::超级列表框_待推送列表).rowCount(), 0u);
    EXPECT_EQ(column(ctl::超级列表框_大数据, kSourcePushState), (Texts{"未推", "未推", "未推"}));
}

TEST_F(GoodsListsTest, CopiesTheSelectedSentMessage) {
    form::ListModel& sent = form_.list(ctl::超级列表框_已推送列表);
    SentRow full;
    full.wechatText = "wx text";
    full.qqText = "qq text";
    SentRow textOnly;
    textOnly.wechatText = "plain message";
    const RowId a = sent.appendNumbered(full.toCells());
    const RowId b = sent.appendNumbered(textOnly.toCells());

    lists_.copySentQqText();  // nothing selected
    sent.setSelection({a});
    runMenuItem(ctl::超级列表框_已推送列表, "复制文案(微信)");
    runMenuItem(ctl::超级列表框_已推送列表, "复制文案(QQ群)");
    sent.setSelection({b});
    runMenuItem(ctl::超级列表框_已推送列表, "复制文案(QQ群)");

    Texts copied;
    for (const auto& e : clipboard_.history())
        copied.push_back(e.data);
    EXPECT_EQ(copied, (Texts{"", "wx text", "qq text", ""}));
}

TEST_F(GoodsListsTest, ClearingTheDedupeCacheAsksFirst) {
    const fs::path file = dir_ / "itemid.txt";
    for (const Answer answer : {Answer::No, Answer::Yes}) {
        ASSERT_TRUE(writeFileAtomic(file, "111\r\n222\r\n"));
        loadDedupeCache(form_, file);
        form_.setText(ctl::编辑框_运行日志, "");
        dialogs_.setNextAnswer(answer);

        form::EventRouter router;
        lists_.registerHandlers(router);
        EXPECT_TRUE(router.fire(ctl::按钮_清除过滤));

        EXPECT_EQ(dialogs_.shown().back(),
                  (form::MessageBoxRequest{"清除过滤重复缓存？", "提示", form::Buttons::YesNo,
                                           form::Icon::Question}));
        Bytes left;
        ASSERT_TRUE(readFileBytes(file, left));
        if (answer == Answer::No) {
            EXPECT_EQ(left, "111\r\n222\r\n");
            EXPECT_EQ(form_.text(ctl::编辑框_过滤重复), "111\r\n222\r\n");
            EXPECT_EQ(logText(), "");
        } else {
            EXPECT_EQ(left, "");
            EXPECT_EQ(form_.text(ctl::编辑框_过滤重复), "");
            EXPECT_EQ(logText(), "[09:26:05] >>>> 已清除过滤重复缓存\r\n");
        }
    }
}

TEST_F(GoodsListsTest, LoadingAMissingDedupeFileGivesTheEmptyCache) {
    form_.setText(ctl::编辑框_过滤重复, "stale\r\n");
    loadDedupeCache(form_, dir_ / "missing.txt");
    EXPECT_EQ(form_.text(ctl::编辑框_过滤重复), "");
}

TEST_F(GoodsListsTest, MenusHaveTheirCaptionsAndItemsInOrder) {
    struct Case {
        ControlId list;
        std::string_view caption;
        Texts items;
    };
    const Case cases[] = {
        {ctl::超级列表框_采集,
         "采集菜单",
         {"查看商品详情(采集)", "全选(采集)", "取消全选(采集)", "删除选中(采集)",
          "清空商品(采集)"}},
        {ctl::超级列表框_大数据,
         "大数据菜单",
         {"查看商品详情(数据)", "全选(数据)", "取消全选(数据)", "删除选中(数据)",
          "清空商品(数据)"}},
        {ctl::超级列表框_群监控,
         "群监控菜单",
         {"查看商品详情(监控)", "全选(监控)", "取消全选(监控)", "删除选中(监控)",
          "清空商品(监控)"}},
        {ctl::超级列表框_待推送列表,
         "待推送菜单",
         {"优先发送", "查看商品详情", "删除选中(待推)", "清空商品(待推)"}},
        {ctl::超级列表框_已推送列表,
         "已推送菜单",
         {"复制文案(微信)", "复制文案(QQ群)", "删除选中(推送)", "清空商品(推送)"}},
    };
    form::EventRouter router;
    lists_.registerHandlers(router);
    for (const Case& c : cases) {
        const auto menu = router.menu(c.list);
        ASSERT_TRUE(menu.has_value()) << c.caption;
        EXPECT_EQ(menu->caption, c.caption);
        Texts items;
        for (const auto& item : menu->items) {
            items.push_back(item.caption);
            EXPECT_TRUE(item.action) << item.caption;
        }
        EXPECT_EQ(items, c.items);
    }
    EXPECT_FALSE(router.menu(ctl::超级列表框_计划).has_value());
}

TEST_F(GoodsListsTest, SelectAllTicksTheBoxAndEveryRow) {
    fill(ctl::超级列表框_群监控, 3, {1});
    form::ListModel& list = form_.list(ctl::超级列表框_群监控);
    runMenuItem(ctl::超级列表框_群监控, "全选(监控)");
    EXPECT_TRUE(form_.checked(ctl::选择框_全选_监控));
    EXPECT_EQ(list.checkedCount(), 3u);
    runMenuItem(ctl::超级列表框_群监控, "取消全选(监控)");
    EXPECT_FALSE(form_.checked(ctl::选择框_全选_监控));
    EXPECT_EQ(list.checkedCount(), 0u);

    // The box itself: the window has already stored its new state.
    form::EventRouter router;
    lists_.registerHandlers(router);
    form_.setChecked(ctl::选择框_全选_监控, true);
    EXPECT_TRUE(router.fire(ctl::选择框_全选_监控));
    EXPECT_EQ(list.checkedCount(), 3u);
    EXPECT_EQ(form_.list(ctl::超级列表框_采集).checkedCount(), 0u);
}

TEST_F(GoodsListsTest, RemoveItemsWorkOnTheirList) {
    const auto ids = fill(ctl::超级列表框_采集, 3, {});
    appendPending(form_, "p1", kKindCollected);
    const RowId p2 = appendPending(form_, "p2", kKindMonitor);
    form_.list(ctl::超级列表框_采集).setSelection({ids[0]});
    runMenuItem(ctl::超级列表框_采集, "删除选中(采集)");
    EXPECT_EQ(column(ctl::超级列表框_采集, kSourceId), (Texts{"1", "2"}));
    EXPECT_EQ(column(ctl::超级列表框_采集, kSourceOfferText), (Texts{"o2", "o3"}));

    form_.list(ctl::超级列表框_待推送列表).setSelection({p2});
    runMenuItem(ctl::超级列表框_待推送列表, "优先发送");
    EXPECT_EQ(column(ctl::超级列表框_待推送列表, kPendingOfferText), (Texts{"p2", "p1"}));
    runMenuItem(ctl::超级列表框_待推送列表, "清空商品(待推)");
    EXPECT_EQ(form_.list(ctl::超级列表框_待推送列表).rowCount(), 0u);
    EXPECT_EQ(form_.list(ctl::超级列表框_采集).rowCount(), 2u);
}

TEST_F(GoodsListsTest, DetailViewsRunOnWorkersWithTheListsCode) {
    form::EventRouter router;
    lists_.registerHandlers(router);
    EXPECT_TRUE(router.doubleClick(ctl::超级列表框_采集, 1));
    EXPECT_TRUE(router.doubleClick(ctl::超级列表框_待推送列表, 1));
    EXPECT_FALSE(router.doubleClick(ctl::超级列表框_已推送列表, 1));
    runMenuItem(ctl::超级列表框_大数据, "查看商品详情(数据)");
    runMenuItem(ctl::超级列表框_群监控, "查看商品详情(监控)");
    runMenuItem(ctl::超级列表框_待推送列表, "查看商品详情");
    lists_.waitForDetailViews();

    std::lock_guard lock(detailMutex_);
    std::vector<int> codes;
    for (const auto& [code, thread] : details_) {
        codes.push_back(code);
        EXPECT_NE(thread, std::this_thread::get_id());
    }
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<int>{1, 2, 3, 4, 4}));
}

TEST(GoodsListsWithoutDetailTest, DetailItemIsPresentAndDoesNothing) {
    form::FormModel form;
    VirtualClock clock;
    form::OperationLog log(form, clock);
    form::ScriptedDialogs dialogs;
    platform::SimulatedClipboard clipboard;
    GoodsLists lists(form, log, dialogs, clipboard, "itemid.txt", {});
    const form::PopupMenu menu = lists.menu(ctl::超级列表框_待推送列表);
    ASSERT_EQ(menu.items.size(), 4u);
    EXPECT_EQ(menu.items[1].caption, "查看商品详情");
    menu.items[1].action();
    lists.startGoodsDetail(1);
    lists.waitForDetailViews();
    // An empty page switch is fine too.
    appendSourceRow(form, ctl::超级列表框_采集, "o");
    form.list(ctl::超级列表框_采集).setAllChecks(true);
    EXPECT_EQ(lists.moveToPending(ctl::超级列表框_采集), 1u);
}

}  // namespace
}  // namespace velmora::broadcast
