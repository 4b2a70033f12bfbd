#include "velmora/sources/daily_import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "velmora/broadcast/rows.h"
#include "velmora/common/clock.h"
#include "velmora/form/operation_log.h"
#include "velmora/tools/fake_http.h"

// The sheets in VELMORA_SPREADSHEET_DIR were made by LibreOffice Calc from a
// CSV (tests/data/spreadsheets/make_fixtures.sh): daily_500 has a header and
// 499 goods rows, daily_120 a header and 119. Row i holds the goods id
// 601234567000 + i as a number cell, the title "商品<i>号 纯棉T恤", the
// seller id 7000 + i, "天猫" in column 14 on even rows ("淘宝" on odd ones)
// and the coupon id c0ff<i, five digits> as text.

namespace velmora::sources {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

const std::filesystem::path kSheets = VELMORA_SPREADSHEET_DIR;

affiliate::MarketplaceEndpoints hosts() {
    affiliate::MarketplaceEndpoints h;
    h.shopMobileHost = "shop.m.test";
    h.itemHost = "item.test";
    h.mallItemHost = "detail.mall.test";
    return h;
}

class DailyImportTest : public testing::Test {
  protected:
    void SetUp() override { import_.registerHandlers(router_); }

    void importFile(const std::filesystem::path& file, const char* start, const char* end) {
        form_.setText(ctl::编辑框_文件路径, file.string());
        form_.setText(ctl::编辑框_起始数, start);
        form_.setText(ctl::编辑框_结尾数, end);
        router_.fire(ctl::按钮_导入);
        import_.waitForRun();
    }

    std::vector<std::string> rowTexts() const {
        std::vector<std::string> texts;
        for (const form::Row& row : form_.list(ctl::超级列表框_大数据).rows())
            texts.push_back(row.cells.at(1));
        return texts;
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        for (const form::MessageBoxRequest& m : dialogs_.shown())
            texts.push_back(m.text);
        return texts;
    }

    std::vector<std::string> logged() const {
        return form::logMessages(form_.text(ctl::编辑框_运行日志));
    }

    VirtualClock clock_;
    form::FormModel form_;
    form::OperationLog log_{form_, clock_};
    form::ScriptedDialogs dialogs_;
    form::EventRouter router_;
    platform::WorkbookFileReader reader_;
    DailyImport import_{{form_, log_, dialogs_, reader_, hosts()}};
};

TEST_F(DailyImportTest, ImportsTheRowsBetweenStartAndEndInBothFormats) {
    for (const char* name : {"daily_500.xls", "daily_500.xlsx"}) {
        SCOPED_TRACE(name);
        broadcast::appendSourceRow(form_, ctl::超级列表框_大数据, "昨天的");
        importFile(kSheets / name, "1", "200");

        const std::vector<form::Row> rows = form_.list(ctl::超级列表框_大数据).rows();
        ASSERT_EQ(rows.size(), 199u);
        EXPECT_EQ(
            rows[0].cells,
            (std::vector<std::string>{
                "1",
                "商品2号 纯棉T恤\r\n优惠券：http://shop.m.test/shop/coupon.htm?seller_id=7002&"
                "activity_id=c0ff00002\r\n下单：https://detail.mall.test/item.htm?id="
                "601234567002",
                "未推"}));
        EXPECT_EQ(rows[1].cells[1],
                  "商品3号 纯棉T恤\r\n优惠券：http://shop.m.test/shop/coupon.htm?seller_id=7003&"
                  "activity_id=c0ff00003\r\n下单：https://item.test/item.htm?id=601234567003");
        EXPECT_EQ(rows[198].cells[0], "199");
        EXPECT_THAT(rows[198].cells[1], HasSubstr("id=601234567200"));
        EXPECT_EQ(form_.text(ctl::进度条_导入), "199/199");
        EXPECT_EQ(logged().back(), "大数据导入结束，共导入199条商品");
        EXPECT_TRUE(form_.enabled(ctl::按钮_导入));
    }
    EXPECT_TRUE(dialogs_.shown().empty());
}

TEST_F(DailyImportTest, AStartNotBelowTheEndIsRefusedAndTheEndMovesPastIt) {
    struct Case {
        const char *start, *end, *endAfter;
    };
    for (const Case& c : {Case{"150", "100", "151"}, Case{"7", "7", "8"}}) {
        importFile(kSheets / "daily_500.xls", c.start, c.end);
        EXPECT_EQ(form_.text(ctl::编辑框_结尾数), c.endAfter);
    }
    EXPECT_THAT(messages(), ElementsAre("起始数不能大于结尾数！", "起始数不能大于结尾数！"));
    EXPECT_TRUE(form_.list(ctl::超级列表框_大数据).rows().empty());
}

TEST_F(DailyImportTest, AnEndPastTheSheetSaysHowManyRowsThereAreAndKeepsTheList) {
    broadcast::appendSourceRow(form_, ctl::超级列表框_大数据, "昨天的");
    importFile(kSheets / "daily_120.xls", "1", "200");
    EXPECT_THAT(messages(), ElementsAre("只有120行！"));
    EXPECT_EQ(form_.text(ctl::编辑框_结尾数), "120");
    EXPECT_THAT(rowTexts(), ElementsAre("昨天的"));
    EXPECT_TRUE(form_.enabled(ctl::按钮_导入));
}

// A file that cannot be read says why, in Chinese, in a box and in the log;
// the end box and the list stay as they were.
TEST_F(DailyImportTest, AFileThatCannotBeReadIsNamedWithItsReason) {
    tools::TempDir dir;
    const auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir.path() / name, std::ios::binary) << bytes;
        return dir.path() / name;
    };
    const auto truncated = [&](const char* source, const char* name) {
        std::ifstream in(kSheets / source, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        return write(name, bytes.substr(0, bytes.size() / 2));
    };
    std::ifstream xlsxIn(kSheets / "daily_500.xlsx", std::ios::binary);
    const std::string xlsx((std::istreambuf_iterator<char>(xlsxIn)), {});
    const std::filesystem::path files[] = {
        dir.path() / "missing.xls", write("notes.xls", "商品id,商品名称\r\n1,杯子\r\n"),
        truncated("daily_500.xls", "cut.xls"), truncated("daily_500.xlsx", "cut.xlsx"),
        write("head.xlsx", xlsx.substr(0, 4000))};
    broadcast::appendSourceRow(form_, ctl::超级列表框_大数据, "昨天的");
    // English words (libzip's, FreeXL's) have no place; the formats' names do.
    const std::regex english("[A-Za-z]{3,}");
    const std::regex formatNames("Excel|xlsx|xls");
    for (const std::filesystem::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        importFile(file, "1", "200");
        ASSERT_THAT(messages().back(), testing::StartsWith("无法读取表格："));
        const std::string reason = messages().back().substr(std::string("无法读取表格：").size());
        EXPECT_FALSE(reason.empty());
        EXPECT_FALSE(std::regex_search(std::regex_replace(reason, formatNames, ""), english))
            << reason;
        EXPECT_EQ(form_.text(ctl::编辑框_结尾数), "200");
        EXPECT_EQ(logged().back(), "无法读取表格“" + file.string() + "”：" + reason);
        EXPECT_TRUE(form_.enabled(ctl::按钮_导入));
    }
    EXPECT_THAT(rowTexts(), ElementsAre("昨天的"));
}

// The reader itself could not start or run: the import failed, whatever the
// file holds.
TEST_F(DailyImportTest, AReaderThatCannotRunSaysTheImportFailed) {
    class BrokenReader final : public platform::SpreadsheetReader {
      public:
        platform::OpenedSheet open(const std::filesystem::path&) override {
            return {nullptr, "xls读取程序无法运行", true};
        }
    } broken;
    DailyImport failing({form_, log_, dialogs_, broken, hosts()});
    broadcast::appendSourceRow(form_, ctl::超级列表框_大数据, "昨天的");
    form_.setText(ctl::编辑框_起始数, "1");
    form_.setText(ctl::编辑框_结尾数, "200");
    failing.onImportClicked();
    failing.waitForRun();
    EXPECT_THAT(messages(), ElementsAre("导入失败！"));
    EXPECT_EQ(logged().back(), "导入失败，表格读取程序无法运行：xls读取程序无法运行");
    EXPECT_EQ(form_.text(ctl::编辑框_结尾数), "200");
    EXPECT_THAT(rowTexts(), ElementsAre("昨天的"));
    EXPECT_TRUE(form_.enabled(ctl::按钮_导入));
}

// Imported rows come unticked, so a ticked "全选" is unticked with them.
TEST_F(DailyImportTest, ImportedRowsUntickSelectAll) {
    broadcast::appendSourceRow(form_, ctl::超级列表框_大数据, "昨天的");
    form_.setChecked(ctl::选择框_全选_大数据, true);
    broadcast::setAllChecks(form_, ctl::超级列表框_大数据, true);
    importFile(kSheets / "daily_120.xls", "1", "50");
    EXPECT_EQ(form_.list(ctl::超级列表框_大数据).rowCount(), 49u);
    EXPECT_EQ(form_.list(ctl::超级列表框_大数据).checkedCount(), 0u);
    EXPECT_FALSE(form_.checked(ctl::选择框_全选_大数据));
}

// A sheet that edits the end box when the import reads row 5.
class EditingSheet final : public platform::Sheet {
  public:
    explicit EditingSheet(form::FormModel& form) : form_(form) {}
    std::size_t usedRows() const override { return 50; }
    std::string cellText(std::size_t row, std::size_t column) const override {
        if (row == 5 && column == 1)
            form_.setText(ctl::编辑框_结尾数, "6");
        return column == 1 ? std::to_string(row) : "";
    }

  private:
    form::FormModel& form_;
};

class EditingReader final : public platform::SpreadsheetReader {
  public:
    explicit EditingReader(form::FormModel& form) : form_(form) {}
    platform::OpenedSheet open(const std::filesystem::path&) override {
        return {std::make_unique<EditingSheet>(form_), {}};
    }

  private:
    form::FormModel& form_;
};

TEST_F(DailyImportTest, TheBoxesAreReadAgainAtEveryRow) {
    EditingReader reader(form_);
    DailyImport editing({form_, log_, dialogs_, reader, hosts()});
    form_.setText(ctl::编辑框_起始数, "3");
    form_.setText(ctl::编辑框_结尾数, "40");
    editing.onImportClicked();
    editing.waitForRun();
    EXPECT_EQ(form_.list(ctl::超级列表框_大数据).rowCount(), 4u);  // rows 3 to 6
    EXPECT_EQ(logged().back(), "大数据导入结束，共导入4条商品");
}

TEST_F(DailyImportTest, TheStartBoxNeverHoldsLessThanOne) {
    struct Case {
        const char *typed, *after;
    };
    for (const Case& c :
         {Case{"0", "1"}, Case{"-3", "1"}, Case{"", "1"}, Case{"x", "1"}, Case{"12", "12"}}) {
        form_.setText(ctl::编辑框_起始数, c.typed);
        router_.fire(ctl::编辑框_起始数);
        EXPECT_EQ(form_.text(ctl::编辑框_起始数), c.after) << c.typed;
    }
}

TEST_F(DailyImportTest, BrowsingOffersBothFormatsAndKeepsThePathOnCancel) {
    dialogs_.setNextFile("/home/m/每日精选.xlsx");
    router_.fire(ctl::按钮_浏览);
    EXPECT_EQ(form_.text(ctl::编辑框_文件路径), "/home/m/每日精选.xlsx");
    router_.fire(ctl::按钮_浏览);  // cancelled
    EXPECT_EQ(form_.text(ctl::编辑框_文件路径), "/home/m/每日精选.xlsx");
    EXPECT_THAT(dialogs_.fileFilters(),
                ElementsAre("Excel（*.xls *.xlsx）", "Excel（*.xls *.xlsx）"));
}

}  // namespace
}  // namespace velmora::sources
