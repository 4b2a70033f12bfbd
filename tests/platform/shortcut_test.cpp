#include "velmora/platform/shortcut.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "velmora/common/gbk.h"

namespace velmora::platform {
namespace {

// Hand-built shell links: just the structures a shortcut to a program has.
std::string le16(std::uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
}
std::string le32(std::uint32_t v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}

std::string wide(std::u16string_view s) {
    std::string out;
    for (const char16_t c : s)
        out += le16(c);
    return out;
}

constexpr std::uint32_t kIdList = 0x1, kLinkInfo = 0x2, kRelative = 0x8, kWorkingDir = 0x10,
                        kArguments = 0x20, kUnicode = 0x80;

std::string header(std::uint32_t flags) {
    const std::string clsid("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
    return le32(0x4C) + clsid + le32(flags) + std::string(52, '\0');
}

std::string volumeId() {
    return le32(0x11) + le32(3) + le32(0x1234) + le32(0x10) + std::string(1, '\0');
}

// Local base path and suffix in the system code page (GBK).
std::string localInfo(std::string_view baseUtf8, std::string_view suffixUtf8 = "") {
    const std::string volume = volumeId();
    const std::string base = utf8ToGbk(baseUtf8) + '\0';
    const std::string suffix = utf8ToGbk(suffixUtf8) + '\0';
    const std::uint32_t head = 0x1C;
    const auto baseAt = static_cast<std::uint32_t>(head + volume.size());
    const auto suffixAt = static_cast<std::uint32_t>(baseAt + base.size());
    const std::string body = volume + base + suffix;
    return le32(static_cast<std::uint32_t>(head + body.size())) + le32(head) + le32(1) +
           le32(head) + le32(baseAt) + le32(0) + le32(suffixAt) + body;
}

// The same with the Unicode offsets: the narrow strings are placeholders.
std::string unicodeInfo(std::u16string_view base) {
    const std::string volume = volumeId();
    const std::string narrow = std::string("?\0\0", 3);  // base "?" then empty suffix
    const std::string wideBase = wide(base) + le16(0);
    const std::string wideSuffix = le16(0);
    const std::uint32_t head = 0x24;
    const auto narrowAt = static_cast<std::uint32_t>(head + volume.size());
    const auto wideBaseAt = static_cast<std::uint32_t>(narrowAt + narrow.size());
    const auto wideSuffixAt = static_cast<std::uint32_t>(wideBaseAt + wideBase.size());
    const std::string body = volume + narrow + wideBase + wideSuffix;
    return le32(static_cast<std::uint32_t>(head + body.size())) + le32(head) + le32(1) +
           le32(head) + le32(narrowAt) + le32(0) + le32(narrowAt + 2) + le32(wideBaseAt) +
           le32(wideSuffixAt) + body;
}

std::string networkInfo(std::string_view share, std::string_view suffix) {
    const std::string name = std::string(share) + '\0';
    const std::string net = le32(static_cast<std::uint32_t>(0x14 + name.size())) + le32(0) +
                            le32(0x14) + le32(0) + le32(0) + name;
    const std::uint32_t head = 0x1C;
    const auto suffixAt = static_cast<std::uint32_t>(head + net.size());
    const std::string body = net + std::string(suffix) + '\0';
    return le32(static_cast<std::uint32_t>(head + body.size())) + le32(head) + le32(2) + le32(0) +
           le32(0) + le32(head) + le32(suffixAt) + body;
}

std::string narrowString(std::string_view utf8) {
    const std::string gbk = utf8ToGbk(utf8);
    return le16(static_cast<std::uint32_t>(gbk.size())) + gbk;
}

std::string wideString(std::u16string_view s) {
    return le16(static_cast<std::uint32_t>(s.size())) + wide(s);
}

std::string qqLink() {
    return header(kIdList | kLinkInfo | kWorkingDir | kArguments) + le16(4) + std::string(4, 'x') +
           localInfo("C:\\Program Files\\Tencent\\QQ\\Bin\\", "QQScLauncher.exe") +
           narrowString("C:\\Program Files\\Tencent\\QQ\\Bin") +
           narrowString("/uin:10001 /groupcode:\"组 一\"");
}

struct LinkCase {
    const char* name;
    std::string bytes;
    ShortcutTarget want;
};

class ShellLinkTable : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ShellLinkTable, ReadsProgramAndArguments) {
    const auto got = shellLinkTarget(GetParam().bytes);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Links, ShellLinkTable,
    ::testing::Values(
        LinkCase{"LocalPathWithSuffixAndGbkArguments",
                 qqLink(),
                 {"C:\\Program Files\\Tencent\\QQ\\Bin\\QQScLauncher.exe",
                  {"/uin:10001", "/groupcode:组 一"}}},
        LinkCase{"GbkLocalPathNoArguments",
                 header(kLinkInfo) + localInfo("D:\\群发\\启动.exe"),
                 {"D:\\群发\\启动.exe", {}}},
        LinkCase{"UnicodePathAndStrings",
                 header(kLinkInfo | kArguments | kUnicode) +
                     unicodeInfo(u"E:\\微信\\群\U0001F600.exe") + wideString(u"--群 \"名 称\""),
                 {"E:\\微信\\群\U0001F600.exe", {"--群", "名 称"}}},
        LinkCase{"RelativePathWithoutLinkInfo",
                 header(kIdList | kRelative | kArguments | kUnicode) + le16(2) + "ab" +
                     wideString(u"..\\QQ\\QQ.exe") + wideString(u"-x"),
                 {"..\\QQ\\QQ.exe", {"-x"}}},
        // Writers that count the terminating zero leave it in the
        // string; the argument text still ends there.
        LinkCase{"CountedZeroNarrow",
                 header(kLinkInfo | kArguments) + localInfo("C:\\QQ.exe") +
                     narrowString(std::string("/group:1\0", 9)),
                 {"C:\\QQ.exe", {"/group:1"}}},
        LinkCase{"CountedZeroWide",
                 header(kLinkInfo | kArguments | kUnicode) + unicodeInfo(u"C:\\QQ.exe") +
                     wideString(std::u16string(u"/group:2\0junk", 13)),
                 {"C:\\QQ.exe", {"/group:2"}}},
        LinkCase{"NetworkShare",
                 header(kLinkInfo) + networkInfo("\\\\nas\\apps", "QQ\\QQ.exe"),
                 {"\\\\nas\\apps\\QQ\\QQ.exe", {}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ShellLinkTest, KeepsTheStringsItHolds) {
    const auto link = parseShellLink(qqLink());
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->workingDir, "C:\\Program Files\\Tencent\\QQ\\Bin");
    EXPECT_EQ(link->arguments, "/uin:10001 /groupcode:\"组 一\"");
}

TEST(ShellLinkTest, EveryTruncationFails) {
    const std::string link = qqLink();
    for (std::size_t n = 0; n < link.size(); ++n)
        EXPECT_FALSE(parseShellLink(link.substr(0, n)).has_value()) << n;
}

TEST(ShellLinkTest, CorruptStructuresFail) {
    std::string badSize = qqLink();
    badSize[0] = 0x4D;
    std::string badClsid = qqLink();
    badClsid[5] = 0x15;
    std::string hugeInfo = header(kLinkInfo) + localInfo("C:\\a.exe");
    hugeInfo[0x4C + 1] = 0x40;  // LinkInfo claims more bytes than follow
    std::string pathOutside = header(kLinkInfo) + localInfo("C:\\a.exe");
    pathOutside[0x4C + 16] = 0x7F;  // local base path offset past the LinkInfo
    std::string noNul = header(kLinkInfo) + localInfo("C:\\a.exe");
    noNul.back() = 'x';  // the suffix runs to the end of the LinkInfo
    for (const std::string& bytes : {badSize, badClsid, hugeInfo, pathOutside, noNul})
        EXPECT_FALSE(shellLinkTarget(bytes).has_value());
    EXPECT_FALSE(shellLinkTarget(header(0)).has_value()) << "a link with no target";
}

struct EntryCase {
    const char* name;
    const char* text;
    ShortcutTarget want;
};

class DesktopEntryTable : public ::testing::TestWithParam<EntryCase> {};

TEST_P(DesktopEntryTable, ReadsExecLine) {
    const auto got = desktopEntryTarget(GetParam().text);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, DesktopEntryTable,
    ::testing::Values(
        EntryCase{"Plain",
                  "[Desktop Entry]\nType=Application\nExec=/usr/bin/qq --group 123\n",
                  {"/usr/bin/qq", {"--group", "123"}}},
        EntryCase{"QuotedWithFieldCode",
                  "[Desktop Entry]\r\nExec = \"/opt/QQ Group/qq\" \"群 一\" %U\r\n",
                  {"/opt/QQ Group/qq", {"群 一"}}},
        EntryCase{"EscapesInsideQuotes",
                  R"([Desktop Entry]
Exec=sh -c "echo \\"hi\\" \\$HOME \\\\ \`x\`")",
                  {"sh", {"-c", "echo \"hi\" $HOME \\ `x`"}}},
        EntryCase{"PercentAndEmbeddedCodes",
                  "[Desktop Entry]\nExec=app 100%% --file=%f %i\n",
                  {"app", {"100%", "--file="}}},
        EntryCase{
            "ValueEscapes", "[Desktop Entry]\nExec=app a\\sb \"\"\n", {"app", {"a", "b", ""}}},
        EntryCase{"OnlyTheEntryGroup",
                  "# comment\n[Desktop Action open]\nExec=other\n[Desktop Entry]\nExec[zh_CN]=x\n"
                  "Exec=main\n[Desktop Action more]\nExec=last\n",
                  {"main", {}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DesktopEntryTest, RejectsMissingOrBrokenExec) {
    for (const char* text :
         {"", "[Desktop Entry]\nName=QQ\n", "Exec=app\n", "[Desktop Entry]\nExec=\n",
          "[Desktop Entry]\nExec=%u\n", "[Desktop Entry]\nExec=\"/opt/qq --group 1\n"})
        EXPECT_FALSE(desktopEntryTarget(text).has_value()) << text;
}

TEST(CommandLineTest, SplitsWindowsArgumentText) {
    EXPECT_EQ(splitCommandLine(R"(  "C:\Program Files\QQ.exe"  /a "b c"d a\\b\\"x y" \"q\" "")"),
              (std::vector<std::string>{"C:\\Program Files\\QQ.exe", "/a", "b cd", "a\\\\b\\x y",
                                        "\"q\"", ""}));
    EXPECT_TRUE(splitCommandLine(" \t ").empty());
}

TEST(CommandLineTest, QuotesOnlyWhatSplittingNeedsBack) {
    const ShortcutTarget plain{"C:\\QQ\\QQ.exe", {"/uin:1", "/group:2"}};
    EXPECT_EQ(commandLine(plain), "C:\\QQ\\QQ.exe /uin:1 /group:2");
    EXPECT_EQ(commandLine({"qq", {}}), "qq");

    const ShortcutTarget awkward{"C:\\Program Files\\QQ.exe",
                                 {"", "a b\\", "say \"hi\"", "\\\\srv\\x", "\t", "end\\\\"}};
    std::vector<std::string> want{awkward.program};
    want.insert(want.end(), awkward.arguments.begin(), awkward.arguments.end());
    EXPECT_EQ(splitCommandLine(commandLine(awkward)), want);
}

TEST(ShortcutFileTest, ChoosesTheReaderByExtension) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("velmora_shortcut_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    };
    EXPECT_EQ(readShortcutFile(write("群一.LNK", qqLink()))->program,
              "C:\\Program Files\\Tencent\\QQ\\Bin\\QQScLauncher.exe");
    EXPECT_EQ(readShortcutFile(write("群二.desktop", "[Desktop Entry]\nExec=qq 2\n"))->arguments,
              std::vector<std::string>{"2"});
    EXPECT_FALSE(readShortcutFile(write("群三.txt", "[Desktop Entry]\nExec=qq\n")).has_value());
    EXPECT_FALSE(readShortcutFile(dir / "missing.lnk").has_value());
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora::platform
