#include "velmora/platform/spreadsheet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "xls_dates.h"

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
// cannot be started, the workbook is unreadable and the caller goes on. A
// reader that cannot run is the program's trouble; one that crashes on the
// file (what a damaged workbook does to FreeXL) is the file's.
TEST(SpreadsheetTest, AnXlsReaderThatDiesMakesTheFileUnreadable) {
    const std::filesystem::path crashing =
        std::filesystem::temp_directory_path() / "velmora-crashing-xls-reader";
    std::ofstream(crashing) << "#!/bin/sh\nkill -SEGV $$\n";
    std::filesystem::permissions(crashing, std::filesystem::perms::owner_all);
    struct Case {
        std::string reader;
        bool readerFailed;
    };
    for (const Case& c : {Case{"/bin/false", true}, Case{"/nonexistent/velmora-xls-reader", true},
                          Case{crashing.string(), false}}) {
        SCOPED_TRACE(c.reader);
        ASSERT_EQ(setenv("VELMORA_XLS_READER", c.reader.c_str(), 1), 0);
        const OpenedSheet opened = WorkbookFileReader().open(kSheets / "daily_120.xls");
        unsetenv("VELMORA_XLS_READER");
        EXPECT_FALSE(opened.sheet);
        EXPECT_FALSE(opened.error.empty());
        EXPECT_EQ(opened.readerFailed, c.readerFailed);
    }
    std::filesystem::remove(crashing);
    EXPECT_TRUE(WorkbookFileReader().open(kSheets / "daily_120.xls").sheet);
}

// Date cells of ".xls" are read as numbers and written here as FreeXL writes
// them; which formats show dates decides which cells are dates.
TEST(XlsDatesTest, SerialDaysAreWrittenAsDatesTimesOrBoth) {
    struct Case {
        double serial;
        DateKind kind;
        bool dates1904;
        const char* text;
    };
    for (const Case& c : {Case{46387, DateKind::Date, false, "2026-12-31"},
                          Case{1, DateKind::Date, false, "1900-01-01"},
                          Case{59, DateKind::Date, false, "1900-02-28"},
                          Case{61, DateKind::Date, false, "1900-03-01"},
                          Case{0, DateKind::Date, true, "1904-01-01"},
                          Case{45000.5, DateKind::DateTime, false, "2023-03-15 12:00:00"},
                          Case{45000.9999999, DateKind::DateTime, false, "2023-03-16 00:00:00"},
                          Case{0.75, DateKind::Time, false, "18:00:00"},
                          Case{-1, DateKind::Date, false, ""},
                          Case{1e9, DateKind::Date, false, ""}}) {
        EXPECT_EQ(dateCellText(c.serial, c.kind, c.dates1904), c.text) << c.serial;
    }
}

TEST(XlsDatesTest, FormatsShowDatesByTheirLettersOutsideQuotesAndBrackets) {
    struct Case {
        const char* format;
        DateKind kind;
    };
    for (const Case& c : {Case{"yyyy/m/d", DateKind::Date}, Case{"YYYY-MM-DD", DateKind::Date},
                          Case{"yyyy-mm-dd hh:mm:ss", DateKind::DateTime},
                          Case{"h:mm", DateKind::Time}, Case{"mm:ss", DateKind::Time},
                          Case{"0.00", DateKind::None}, Case{"\"days\" 0", DateKind::None},
                          Case{"[Red]0.00", DateKind::None}, Case{"0\\d", DateKind::None},
                          Case{"General", DateKind::None}, Case{"[$-804]yyyy\"年\"m\"月\"", DateKind::Date}}) {
        EXPECT_EQ(formatTextKind(c.format), c.kind) << c.format;
    }
    EXPECT_EQ(builtInFormatKind(14), DateKind::Date);
    EXPECT_EQ(builtInFormatKind(22), DateKind::DateTime);
    EXPECT_EQ(builtInFormatKind(20), DateKind::Time);
    EXPECT_EQ(builtInFormatKind(0), DateKind::None);
}

// The scan finds the date cells of the fixture (column 16) and hands FreeXL a
// copy in which they are plain numbers; what is not a workbook is left alone.
TEST(XlsDatesTest, TheScanFindsTheDateColumnAndMakesItsFormatGeneral) {
    const std::string original = fileBytes(kSheets / "daily_500.xls");
    const XlsDateScan scan = scanXlsDates(original);
    ASSERT_TRUE(scan.patched);
    EXPECT_EQ(scan.bytes.size(), original.size());
    EXPECT_NE(scan.bytes, original);
    EXPECT_EQ(scan.dateCells.size(), 499u);
    EXPECT_EQ(scan.dateCells.count(XlsDateScan::key(1, 15)), 1u);  // row 2, column 16
    EXPECT_EQ(scan.dateCells.count(XlsDateScan::key(1, 0)), 0u);   // the goods id
    for (const std::string& bytes : {std::string("hello"), original.substr(0, 600)}) {
        const XlsDateScan other = scanXlsDates(bytes);
        EXPECT_EQ(other.bytes, bytes);
    }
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
