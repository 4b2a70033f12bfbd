#include "velmora/platform/spreadsheet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

// The sheets were made by LibreOffice Calc from one CSV, saved as ".xls" and
// ".xlsx" (tests/data/spreadsheets/make_fixtures.sh); row i of daily_500
// holds the goods id 601234567000 + i as a number cell, the price
// 10 + i % 90 + 0.9, the coupon id as text and the date 2026-12-31.

namespace velmora::platform {
namespace {

const std::filesystem::path kSheets = VELMORA_SPREADSHEET_DIR;

std::string fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(SpreadsheetTest, BothFormatsGiveTheSameCellsAsTheSheetShowsThem) {
    WorkbookFileReader reader;
    for (const char* name : {"daily_500.xls", "daily_500.xlsx"}) {
        SCOPED_TRACE(name);
        const OpenedSheet opened = reader.open(kSheets / name);
        ASSERT_TRUE(opened.sheet) << opened.error;
        const Sheet& sheet = *opened.sheet;
        EXPECT_EQ(sheet.usedRows(), 500u);
        EXPECT_EQ(sheet.cellText(1, 1), "商品id");
        EXPECT_EQ(sheet.cellText(1, 7), "商品价格(单位：元)");
        EXPECT_EQ(sheet.cellText(2, 1), "601234567002");  // a number cell, whole
        EXPECT_EQ(sheet.cellText(500, 1), "601234567500");
        EXPECT_EQ(sheet.cellText(2, 2), "商品2号 纯棉T恤");
        EXPECT_EQ(sheet.cellText(2, 6), "");  // empty in every row
        EXPECT_EQ(sheet.cellText(2, 7), "12.9");
        EXPECT_EQ(sheet.cellText(2, 12), "7002");
        EXPECT_EQ(sheet.cellText(2, 14), "天猫");
        EXPECT_EQ(sheet.cellText(3, 14), "淘宝");
        EXPECT_EQ(sheet.cellText(2, 15), "c0ff00002");
        EXPECT_EQ(sheet.cellText(2, 16), "2026-12-31");
        EXPECT_EQ(sheet.cellText(501, 1), "");
        EXPECT_EQ(sheet.cellText(2, 300), "");
        EXPECT_EQ(sheet.cellText(0, 0), "");
    }
}

TEST(SpreadsheetTest, WhatIsNoWorkbookIsAnErrorNotACrash) {
    const std::string xls = fileBytes(kSheets / "daily_500.xls");
    const std::string xlsx = fileBytes(kSheets / "daily_500.xlsx");
    ASSERT_FALSE(xls.empty());
    ASSERT_FALSE(xlsx.empty());
    std::string flipped = xlsx;
    flipped[flipped.size() / 3] ^= 0x5A;  // inside a compressed part: its check sum fails

    for (const std::string& bytes :
         {std::string(), std::string("商品id,商品名称\r\n"), xlsx.substr(0, xlsx.size() / 2),
          xlsx.substr(0, 30), flipped}) {
        const OpenedSheet opened = openXlsxBytes(bytes);
        EXPECT_FALSE(opened.sheet);
        EXPECT_FALSE(opened.error.empty());
    }

    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "velmora-sheets";
    std::filesystem::create_directories(dir);
    WorkbookFileReader reader;
    for (const auto& [name, bytes] :
         {std::pair{"cut.xls", xls.substr(0, xls.size() / 2)},
          std::pair{"head.xls", xls.substr(0, 600)}, std::pair{"text.xlsx", std::string("hello")},
          std::pair{"cut.xlsx", xlsx.substr(0, 4000)}}) {
        SCOPED_TRACE(name);
        std::ofstream(dir / name, std::ios::binary) << bytes;
        const OpenedSheet opened = reader.open(dir / name);
        EXPECT_FALSE(opened.sheet);
        EXPECT_FALSE(opened.error.empty());
    }
    EXPECT_FALSE(reader.open(dir / "missing.xls").sheet);
    std::filesystem::remove_all(dir);
}

// FreeXL runs in a reader process of its own: when that process fails or
// cannot be started, the workbook is unreadable and the caller goes on.
TEST(SpreadsheetTest, AnXlsReaderThatDiesMakesTheFileUnreadable) {
    for (const char* reader : {"/bin/false", "/nonexistent/velmora-xls-reader"}) {
        SCOPED_TRACE(reader);
        ASSERT_EQ(setenv("VELMORA_XLS_READER", reader, 1), 0);
        const OpenedSheet opened = WorkbookFileReader().open(kSheets / "daily_120.xls");
        unsetenv("VELMORA_XLS_READER");
        EXPECT_FALSE(opened.sheet);
        EXPECT_FALSE(opened.error.empty());
    }
    EXPECT_TRUE(WorkbookFileReader().open(kSheets / "daily_120.xls").sheet);
}

TEST(SpreadsheetTest, NumbersAreWrittenWholeOrInTheirShortestForm) {
    struct Case {
        double value;
        const char* text;
    };
    for (const Case& c : {Case{601234567890.0, "601234567890"}, Case{12.5, "12.5"},
                          Case{0.1, "0.1"}, Case{-3.0, "-3"}, Case{0.0, "0"}, Case{-0.0, "0"},
                          Case{1e20, "1e+20"}, Case{59.9, "59.9"}})
        EXPECT_EQ(numberText(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace velmora::platform
