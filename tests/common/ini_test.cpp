#include "velmora/common/ini.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "velmora/common/files.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(IniReadTest, FindsValuesLikeTheProfileRoutines) {
    IniFile ini;
    ini.parse(
        utf8ToGbk("orphan=1\r\n"
                  "; comment=no\r\n"
                  "[Main]\r\n"
                  "Key=value\r\n"
                  "spaced =  padded value  \r\n"
                  "dq=\"quoted \"\r\n"
                  "sq='single'\r\n"
                  "half=\"open\r\n"
                  "mixed=\"a'\r\n"
                  "eq=a=b\r\n"
                  "empty=\r\n"
                  "no equals sign\r\n"
                  "  [ Second ]  trailing\n"
                  "编辑框_PID=mm_1_2_3\n"
                  "[其他]\r\n"
                  "键=值\r\n"
                  "[main]\r\n"
                  "late=not seen\r\n"
                  "last=no line end"));
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"Main", "Key", "value"},
        {"MAIN", "kEY", "value"},
        {" Main ", " Key ", "value"},
        {"Main", "spaced", "padded value"},
        {"Main", "dq", "quoted "},
        {"Main", "sq", "single"},
        {"Main", "half", "\"open"},
        {"Main", "mixed", "\"a'"},
        {"Main", "eq", "a=b"},
        {"Main", "empty", ""},
        {"Main", "no equals sign", ""},
        {"Main", "orphan", ""},
        {"Main", "missing", ""},
        {"Nope", "Key", ""},
        {"second", "编辑框_pid", "mm_1_2_3"},
        {"其他", "键", "值"},
        {"", "orphan", ""},
        // The first section of a name is the one that counts.
        {"main", "late", ""},
        {"main", "last", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ini.get(c.section, c.key), c.expected) << c.section << "/" << c.key;
    }
}

TEST(IniReadTest, KeepsGbkCharactersApart) {
    // 乚 and 乕 end in the bytes of "]" and "["; 丄 and 乤 differ only in a
    // second byte that looks like "A" and "a".
    IniFile ini;
    ini.parse("[\x81\x5D]\r\n\x81\x5B=\x81\x5D\r\n[\x81\x41]\r\nk=1\r\n");
    EXPECT_EQ(ini.get("乚", "乕"), "乚");
    EXPECT_EQ(ini.get("丄", "k"), "1");
    EXPECT_EQ(ini.get("乤", "k"), "");
    ASSERT_TRUE(ini.set("乚", "乕", "x"));
    EXPECT_EQ(ini.serialize(), "[\x81\x5D]\r\n\x81\x5B=x\r\n[\x81\x41]\r\nk=1\r\n");
}

TEST(IniReadTest, CutsLongValuesWithoutSplittingACharacter) {
    struct Case {
        std::string stored;
        std::string expected;
    };
    const std::string a10238(10238, 'a');
    const Case cases[] = {
        {std::string(10239, 'a'), std::string(10239, 'a')},
        {std::string(10239, 'a') + "bc", std::string(10239, 'a')},
        {a10238 + "中", a10238},
        {"\"" + a10238 + "中\"", a10238},
        {"中" + a10238, "中" + std::string(10237, 'a')},
    };
    for (const auto& c : cases) {
        IniFile ini;
        ini.parse(utf8ToGbk("[s]\r\nk=" + c.stored + "\r\n"));
        const std::string got = ini.get("s", "k");
        EXPECT_EQ(got.size(), c.expected.size());
        EXPECT_EQ(got, c.expected);
    }
}

TEST(IniWriteTest, ChangesOnlyWhatItMust) {
    struct Case {
        const char* before;
        const char* section;
        const char* key;
        const char* value;
        const char* after;
    };
    const Case cases[] = {
        // An existing key is replaced in place and keeps its spelling and line end.
        {"; c\r\n[A]\r\nk=old\r\n\r\nodd line\r\n[B]\r\nk=b\r\n", "a", "K", "new",
         "; c\r\n[A]\r\nk=new\r\n\r\nodd line\r\n[B]\r\nk=b\r\n"},
        {"[A]\nk = 1\n", "A", "k", "2", "[A]\nk =2\n"},
        // A new key follows the last key of its section.
        {"[A]\r\na=1\r\n; note\r\nb=2\r\n\r\n[B]\r\n", "A", "c", "3",
         "[A]\r\na=1\r\n; note\r\nb=2\r\nc=3\r\n\r\n[B]\r\n"},
        {"[A]\n\n[B]\n", "A", "k", "v", "[A]\nk=v\r\n\n[B]\n"},
        {"[A]", "A", "k", "v", "[A]\r\nk=v\r\n"},
        // A missing section goes to the end.
        {"[A]\r\na=1", "B", "k", "v", "[A]\r\na=1\r\n[B]\r\nk=v\r\n"},
        {"[A]\r\na=1\r", "B", "k", "v", "[A]\r\na=1\r\n[B]\r\nk=v\r\n"},
        {"", "S", "k", "v", "[S]\r\nk=v\r\n"},
        // Values that would not read back as given are quoted.
        {"", "S", "k", " padded ", "[S]\r\nk=\" padded \"\r\n"},
        {"", "S", "k", "'q'", "[S]\r\nk=\"'q'\"\r\n"},
        {"", "S", "k", "\"", "[S]\r\nk=\"\r\n"},
        // A line break would end the value anyway.
        {"", "S", "k", "one\r\ntwo", "[S]\r\nk=one\r\n"},
    };
    for (const auto& c : cases) {
        IniFile ini;
        ini.parse(c.before);
        ASSERT_TRUE(ini.set(c.section, c.key, c.value)) << c.before;
        EXPECT_EQ(ini.serialize(), c.after) << c.before;
    }
}

TEST(IniWriteTest, ValuesReadBackAsWritten) {
    IniFile ini;
    for (const char* value : {" padded ", "\"both\"", "'single'", "\"", "", "a=b;c", "中 文"}) {
        ASSERT_TRUE(ini.set("s", "k", value));
        IniFile again;
        again.parse(ini.serialize());
        EXPECT_EQ(again.get("s", "k"), value);
    }
}

TEST(IniWriteTest, RefusesNamesALineCannotHold) {
    IniFile ini;
    const char* bad[][2] = {{"", "k"},   {"s", ""},   {" ", "k"},    {"s", "a=b"},
                            {"s", "[k"}, {"s", ";k"}, {"a\nb", "k"}, {"s", "k\rx"}};
    for (const auto& names : bad) {
        EXPECT_FALSE(ini.set(names[0], names[1], "v")) << names[0] << "/" << names[1];
    }
    EXPECT_EQ(ini.serialize(), "");
}

class IniFileTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmora-ini-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static Bytes read(const fs::path& path) {
        Bytes bytes;
        readFileBytes(path, bytes);
        return bytes;
    }
    static void write(const fs::path& path, const Bytes& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    fs::path dir_;
};

TEST_F(IniFileTest, StoresChineseAsGbk) {
    const fs::path file = dir_ / "setsoft.ini";
    ASSERT_TRUE(iniWrite(file, "编辑框", "编辑框_单条间隔", "三百"));
    ASSERT_TRUE(iniWrite(file, "编辑框", "编辑框_尾巴内容", "中"));
    EXPECT_EQ(read(file),
              "[\xB1\xE0\xBC\xAD\xBF\xF2]\r\n"
              "\xB1\xE0\xBC\xAD\xBF\xF2_\xB5\xA5\xCC\xF5\xBC\xE4\xB8\xF4=\xC8\xFD\xB0\xD9\r\n"
              "\xB1\xE0\xBC\xAD\xBF\xF2_\xCE\xB2\xB0\xCD\xC4\xDA\xC8\xDD=\xD6\xD0\r\n");
    EXPECT_EQ(iniRead(file, "编辑框", "编辑框_单条间隔"), "三百");
    EXPECT_EQ(iniRead(file, "编辑框", "编辑框_尾巴内容"), "中");
}

TEST_F(IniFileTest, MissingFileReadsEmptyAndSaveWritesOnce) {
    const fs::path file = dir_ / "config.ini";
    EXPECT_EQ(iniRead(file, "开始时间", "开始时间"), "");

    IniFile ini;
    EXPECT_FALSE(ini.load(file));
    for (int i = 0; i < 70; ++i)
        ASSERT_TRUE(ini.set("选择框", "k" + std::to_string(i), "真"));
    EXPECT_FALSE(fs::exists(file));
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(iniRead(file, "选择框", "K69"), "真");
    EXPECT_EQ(fs::directory_iterator(dir_)->path(), file);  // no temporary left behind
}

TEST_F(IniFileTest, KeepsOtherLinesOfAnExistingFile) {
    const fs::path file = dir_ / "setsoft.ini";
    write(file, utf8ToGbk("; 注释\r\n\r\n[尾巴]\r\n尾巴=假\r\n垃圾行\r\n[开始语]\r\n"));
    ASSERT_TRUE(iniWrite(file, "尾巴", "尾巴", "真"));
    ASSERT_TRUE(iniWrite(file, "开始语", "开始语", "早上好"));
    EXPECT_EQ(gbkToUtf8(read(file)),
              "; 注释\r\n\r\n[尾巴]\r\n尾巴=真\r\n垃圾行\r\n[开始语]\r\n开始语=早上好\r\n");
}

TEST_F(IniFileTest, FailedWriteLeavesEverythingAsItWas) {
    const fs::path blocker = dir_ / "data";
    write(blocker, "[s]\r\nk=old\r\n");
    EXPECT_FALSE(iniWrite(blocker / "config.ini", "s", "k", "new"));
    EXPECT_EQ(read(blocker), "[s]\r\nk=old\r\n");

    // The profile routines never create the file's folder.
    EXPECT_FALSE(iniWrite(dir_ / "missing" / "config.ini", "s", "k", "v"));
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

TEST(LineBreakEscapeTest, EveryLineBreakKindComesBackAsCrLf) {
    const struct {
        const char* text;
        const char* stored;
        const char* readBack;
    } cases[] = {
        {"一\r\n二", "一><br><二", "一\r\n二"},
        {"a\nb\rc", "a><br><b><br><c", "a\r\nb\r\nc"},
        {"末尾\r\n", "末尾><br><", "末尾\r\n"},
        {"plain", "plain", "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapeLineBreaks(c.text), c.stored) << c.text;
        EXPECT_EQ(unescapeLineBreaks(c.stored), c.readBack) << c.text;
    }
}

}  // namespace
}  // namespace velmora
