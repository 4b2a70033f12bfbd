#include "velmora/settings/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "temp_folder.h"
#include "velmora/common/ini.h"
#include "velmora/broadcast/goods_lists.h"
#include "velmora/form/operation_log.h"
#include "velmora/settings/credential_cipher.h"

namespace velmora {
namespace {

using form::Answer;
using testing::fileBytes;

constexpr std::string_view kPass = "580917";

class SettingsTest : public ::testing::Test {
  protected:
    testing::TempFolder folder;
    ProgramHome home{folder.path()};
    form::FormModel form;
    VirtualClock clock{makeLocalTime(2026, 5, 1, 9, 5, 7)};
    form::OperationLog log{form, clock};
    form::ScriptedDialogs dialogs;

    void save() { saveSettings(form, home, kPass, log); }

    IniFile savedIni() const {
        IniFile ini;
        ini.load(home.settingsFile());
        return ini;
    }

    // Earlier versions of every file the program keeps.
    void writeOldFiles() {
        ASSERT_TRUE(writeFileAtomic(home.settingsFile(), "[编辑框]\r\n编辑框_单条间隔=30\r\n"));
        ASSERT_TRUE(writeFileAtomic(home.queueFile(), utf8ToGbk("旧&&待发&&采集&&")));
        ASSERT_TRUE(writeFileAtomic(home.groupNamesFile(), utf8ToGbk("旧群")));
        ASSERT_TRUE(writeFileAtomic(home.dedupeFile(), "5551\r\n5552\r\n"));
        oldFiles = snapshot();
    }

    std::map<std::filesystem::path, Bytes> snapshot() const {
        std::map<std::filesystem::path, Bytes> out;
        for (const auto& p :
             {home.settingsFile(), home.queueFile(), home.groupNamesFile(), home.dedupeFile()}) {
            out[p] = fileBytes(p);
        }
        return out;
    }

    // Gives the form something to save that differs from the old files.
    void changeForm() {
        form.setText(ctl::编辑框_单条间隔, "120");
        form.setChecked(ctl::选择框_保存微信群列表, true);
        form.list(ctl::超级列表框_微信群_模拟).append({"1", "新群"});
        form.list(ctl::超级列表框_待推送列表).append({"1", "新货", "待发", "单品"});
    }

    std::map<std::filesystem::path, Bytes> oldFiles;
};

TEST_F(SettingsTest, ThreeLineTemplateIsOneValueAndComesBackWithItsLines) {
    form.setText(ctl::编辑框_微信模板, "[标题]\r\n券后价 [券后价]\r\n[二合一短链]");
    save();
    EXPECT_NE(fileBytes(home.settingsFile())
                  .find(utf8ToGbk("编辑框_微信模板=[标题]><br><券后价 [券后价]><br><[二合一短链]")),
              Bytes::npos);

    form::FormModel restored;
    loadSettings(restored, home, kPass);
    EXPECT_EQ(restored.text(ctl::编辑框_微信模板), "[标题]\r\n券后价 [券后价]\r\n[二合一短链]");
}

TEST_F(SettingsTest, SaveWritesEveryControlExceptTheExcludedOnes) {
    const std::set<std::string_view> excluded = {
        "编辑框_文案",       "编辑框_运行日志",    "编辑框_过滤重复",
        "编辑框_机器人目录", "编辑框_申请文案",    "选择框_自动跟发",
        "选择框_全选_采集",  "选择框_全选_大数据", "选择框_全选_监控"};
    for (const auto& c : form::allControls()) {
        if (c.kind == form::ControlKind::Edit)
            form.setText(c.id, "x");
    }
    form.setText(ctl::编辑框_阿里妈妈账号, "marketer");
    form.setText(ctl::编辑框_阿里妈妈密码, "密码");
    form.setChecked(ctl::选择框_清除过滤, true);
    save();

    const IniFile ini = savedIni();
    for (const auto& c : form::allControls()) {
        if (c.window != form::WindowId::Main)
            continue;
        const std::string_view section = c.kind == form::ControlKind::Edit    ? "编辑框"
                                         : c.kind == form::ControlKind::Check ? "选择框"
                                         : c.kind == form::ControlKind::Radio ? "单选框"
                                                                              : "";
        if (section.empty())
            continue;
        const std::string value = ini.get(section, c.name);
        if (excluded.contains(c.name)) {
            EXPECT_EQ(value, "") << c.name;
        } else if (c.kind == form::ControlKind::Edit) {
            const bool enciphered =
                c.id == ctl::编辑框_阿里妈妈账号 || c.id == ctl::编辑框_阿里妈妈密码;
            EXPECT_EQ(value == "x", !enciphered) << c.name;
        } else {
            EXPECT_EQ(value, form.checked(c.id) ? "真" : "假") << c.name;
        }
    }
    EXPECT_EQ(ini.get("单选框", "单选框_联盟搜索"), "真");
    EXPECT_EQ(ini.get("单选框", "单选框_鹊桥搜索"), "假");
    EXPECT_EQ(ini.get("选择框", "选择框_清除过滤"), "真");
    EXPECT_EQ(decipherCredential(ini.get("编辑框", "编辑框_阿里妈妈账号"), kPass), "marketer");
    EXPECT_EQ(decipherCredential(ini.get("编辑框", "编辑框_阿里妈妈密码"), kPass), "密码");
    EXPECT_TRUE(form.text(ctl::编辑框_运行日志).ends_with("x[09:05:07] >>>> 配置已保存！\r\n"));
}

TEST_F(SettingsTest, LoadAppliesNonEmptyValuesAndDeciphersTheAccount) {
    IniFile ini;
    ini.parse({});
    const std::string longValue(12000, 'a');
    ini.set("单选框", "单选框_鹊桥搜索", "真");
    ini.set("编辑框", "编辑框_单条间隔", "60");
    ini.set("编辑框", "编辑框_图文间隔", "");
    ini.set("编辑框", "编辑框_尾巴内容", longValue);
    ini.set("选择框", "选择框_微信群发送", "假");
    ini.set("选择框", "选择框_QQ群发送", "1");
    ini.set("编辑框", "编辑框_阿里妈妈账号", encipherCredential("marketer", kPass));
    ini.set("编辑框", "编辑框_阿里妈妈密码", "ABC");  // odd length
    ASSERT_TRUE(writeFileAtomic(home.settingsFile(), ini.serialize()));

    loadSettings(form, home, kPass);
    EXPECT_TRUE(form.checked(ctl::单选框_鹊桥搜索));
    EXPECT_FALSE(form.checked(ctl::单选框_联盟搜索));
    EXPECT_EQ(form.text(ctl::编辑框_单条间隔), "60");
    EXPECT_EQ(form.text(ctl::编辑框_图文间隔), "2");
    EXPECT_EQ(form.text(ctl::编辑框_尾巴内容), longValue.substr(0, kIniMaxValueBytes));
    EXPECT_FALSE(form.checked(ctl::选择框_微信群发送));
    EXPECT_TRUE(form.checked(ctl::选择框_QQ群发送));
    EXPECT_TRUE(form.checked(ctl::选择框_快捷登录));  // missing key keeps the default
    EXPECT_EQ(form.text(ctl::编辑框_阿里妈妈账号), "marketer");
    EXPECT_EQ(form.text(ctl::编辑框_阿里妈妈密码), "");

    form::FormModel other;
    loadSettings(other, home, "another pass phrase");
    EXPECT_EQ(other.text(ctl::编辑框_阿里妈妈账号), "");
}

// The random pacing is saved with the other settings; a file from before it
// existed leaves it off with its default ranges.
TEST_F(SettingsTest, RandomPacingIsSavedAndAnOlderFileLeavesItOff) {
    ASSERT_TRUE(
        writeFileAtomic(home.settingsFile(), utf8ToGbk("[编辑框]\r\n编辑框_单条间隔=30\r\n")));
    loadSettings(form, home, kPass);
    EXPECT_EQ(form.text(ctl::编辑框_单条间隔), "30");
    EXPECT_FALSE(form.checked(ctl::选择框_随机间隔));
    EXPECT_EQ(form.text(ctl::编辑框_单条随机最小), "0");
    EXPECT_EQ(form.text(ctl::编辑框_单条随机最大), "60");
    EXPECT_EQ(form.text(ctl::编辑框_群间随机最小), "0");
    EXPECT_EQ(form.text(ctl::编辑框_群间随机最大), "5");

    form.setChecked(ctl::选择框_随机间隔, true);
    form.setText(ctl::编辑框_单条随机最大, "90");
    form.setText(ctl::编辑框_群间随机最小, "2");
    save();
    form::FormModel again;
    loadSettings(again, home, kPass);
    EXPECT_TRUE(again.checked(ctl::选择框_随机间隔));
    EXPECT_EQ(again.text(ctl::编辑框_单条随机最大), "90");
    EXPECT_EQ(again.text(ctl::编辑框_群间随机最小), "2");
    EXPECT_EQ(again.text(ctl::编辑框_单条间隔), "30");
}

TEST_F(SettingsTest, QueueRoundTripsWithSeparatorsInsideTexts) {
    auto& pending = form.list(ctl::超级列表框_待推送列表);
    pending.append({"1", "好货 https://x.test/?a=1&b=2\r\n第二行", "待发", "采集"});
    pending.append({"", "文案||带&&分隔", "待发", "跟发"});
    save();

    form::FormModel restored;
    restoreQueue(restored, home);
    const auto rows = restored.list(ctl::超级列表框_待推送列表).rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].cells, (std::vector<std::string>{
                                 "1", "好货 https://x.test/?a=1&b=2\r\n第二行", "待发", "采集"}));
    EXPECT_EQ(rows[1].cells, (std::vector<std::string>{"2", "文案||带&&分隔", "待发", "跟发"}));
}

TEST_F(SettingsTest, RestoredQueueFillsOnlyTheFieldsPresent) {
    ASSERT_TRUE(
        writeFileAtomic(home.queueFile(), utf8ToGbk("甲&&待发&&采集&&||\r\n乙&&&&监控&&||\r\n丙")));
    restoreQueue(form, home);
    const auto rows = form.list(ctl::超级列表框_待推送列表).rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].cells, (std::vector<std::string>{"1", "甲", "待发", "采集"}));
    EXPECT_EQ(rows[1].cells, (std::vector<std::string>{"2", "乙", "", "监控"}));
    EXPECT_EQ(rows[2].cells, (std::vector<std::string>{"3", "丙", "", ""}));
}

TEST_F(SettingsTest, GroupNamesAreSavedOnlyWhenWished) {
    auto& groups = form.list(ctl::超级列表框_微信群_模拟);
    groups.append({"1", "家人群", "1234", "5"});
    groups.append({"2", "好物分享", "", "0"});
    ASSERT_TRUE(writeFileAtomic(home.groupNamesFile(), utf8ToGbk("旧群")));

    save();
    EXPECT_EQ(fileBytes(home.groupNamesFile()), utf8ToGbk("旧群"));

    form.setChecked(ctl::选择框_保存微信群列表, true);
    save();
    EXPECT_EQ(fileBytes(home.groupNamesFile()), utf8ToGbk("家人群\r\n好物分享"));
}

TEST_F(SettingsTest, RestoredGroupNamesAreNumberedWithoutHandles) {
    ASSERT_TRUE(writeFileAtomic(home.groupNamesFile(), utf8ToGbk("家人群\r\n\r\n好物分享\r\n")));
    restoreGroupNames(form, home);
    const auto rows = form.list(ctl::超级列表框_微信群_模拟).rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].cells, (std::vector<std::string>{"1", "家人群", "", ""}));
    EXPECT_EQ(rows[1].cells, (std::vector<std::string>{"2", "好物分享", "", ""}));

    form::FormModel empty;  // no files at all
    restoreGroupNames(empty, ProgramHome(folder.path() / "none"));
    restoreQueue(empty, ProgramHome(folder.path() / "none"));
    EXPECT_EQ(empty.list(ctl::超级列表框_微信群_模拟).rowCount(), 0u);
    EXPECT_EQ(empty.list(ctl::超级列表框_待推送列表).rowCount(), 0u);
}

TEST_F(SettingsTest, SaveButtonNeverEmptiesTheDedupeFile) {
    writeOldFiles();
    form.setChecked(ctl::选择框_清除过滤, true);
    save();
    EXPECT_EQ(fileBytes(home.dedupeFile()), "5551\r\n5552\r\n");
}

TEST_F(SettingsTest, ClosingAsksAndSavesOnlyOnYes) {
    const struct {
        Answer answer;
        bool clearTicked;
        CloseDecision decision;
        bool saved;
        bool dedupeEmptied;
    } cases[] = {
        {Answer::No, true, CloseDecision::End, false, false},
        {Answer::Cancel, true, CloseDecision::Stay, false, false},
        {Answer::Yes, false, CloseDecision::End, true, false},
        {Answer::Yes, true, CloseDecision::End, true, true},
    };
    for (const auto& c : cases) {
        testing::TempFolder caseFolder;
        home = ProgramHome(caseFolder.path());
        writeOldFiles();
        changeForm();
        form.setChecked(ctl::选择框_清除过滤, c.clearTicked);
        const std::string logBefore = form.text(ctl::编辑框_运行日志);
        form::ScriptedDialogs answers;
        answers.setNextAnswer(c.answer);

        EXPECT_EQ(closeProgram(form, home, kPass, answers), c.decision);

        const auto shown = answers.shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0],
                  (form::MessageBoxRequest{"是否保存配置再退出?", "提示关闭",
                                           form::Buttons::YesNoCancel, form::Icon::Question}));
        const auto now = snapshot();
        EXPECT_EQ(now.at(home.dedupeFile()), c.dedupeEmptied ? "" : "5551\r\n5552\r\n");
        if (c.saved) {
            EXPECT_EQ(savedIni().get("编辑框", "编辑框_单条间隔"), "120");
            EXPECT_EQ(now.at(home.groupNamesFile()), utf8ToGbk("新群"));
            EXPECT_EQ(now.at(home.queueFile()), utf8ToGbk("新货&&待发&&单品&&"));
        } else {
            for (const auto& p : {home.settingsFile(), home.queueFile(), home.groupNamesFile()})
                EXPECT_EQ(now.at(p), oldFiles.at(p)) << p;
        }
        EXPECT_EQ(form.text(ctl::编辑框_运行日志), logBefore);
        form.list(ctl::超级列表框_微信群_模拟).clear();
        form.list(ctl::超级列表框_待推送列表).clear();
    }
}

// The settings file holds the enciphered account and password: only the
// marketer may read it, also when an older file was readable by others.
TEST_F(SettingsTest, TheSettingsFileIsForTheOwnerOnly) {
    namespace fs = std::filesystem;
    writeOldFiles();
    fs::permissions(home.settingsFile(), fs::perms::others_read | fs::perms::group_read,
                    fs::perm_options::add);
    form.setText(ctl::编辑框_阿里妈妈账号, "marketer");
    save();
    EXPECT_EQ(fs::status(home.settingsFile()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(fs::status(home.queueFile()).permissions() & fs::perms::owner_read, fs::perms::none);
}

// A crash or a disk fault can leave zero bytes where text was. Each file is
// read as far as it is text, and the log names the file and the place. The
// next save overwrites what was not read, so each damaged file is kept whole
// beside itself first, once, and the log says where.
TEST_F(SettingsTest, DamagedFilesAreReadAsFarAsTheyGoAndKeptBesideThemselves) {
    const Bytes zeros(64, '\0');
    const Bytes settingsBytes = utf8ToGbk("[编辑框]\r\n编辑框_单条间隔=45\r\n") + zeros +
                                utf8ToGbk("\r\n编辑框_图文间隔=9\r\n");
    const Bytes queueBytes = utf8ToGbk("甲&&待发&&采集&&||\r\n乙&&") + zeros + "junk";
    const Bytes groupBytes = utf8ToGbk("群一\r\n群") + zeros;
    const Bytes dedupeBytes = Bytes("601\r\n602") + zeros + "603\r\n";
    ASSERT_TRUE(writeFileAtomic(home.settingsFile(), settingsBytes));
    ASSERT_TRUE(writeFileAtomic(home.queueFile(), queueBytes));
    ASSERT_TRUE(writeFileAtomic(home.groupNamesFile(), groupBytes));
    ASSERT_TRUE(writeFileAtomic(home.dedupeFile(), dedupeBytes));

    loadSettings(form, home, kPass, &log);
    restoreGroupNames(form, home, &log);
    restoreQueue(form, home, &log);
    broadcast::loadDedupeCache(form, home.dedupeFile(), &log);

    EXPECT_EQ(form.text(ctl::编辑框_单条间隔), "45");
    EXPECT_EQ(form.text(ctl::编辑框_图文间隔), "2");  // after the damage: the default
    const auto queue = form.list(ctl::超级列表框_待推送列表).rows();
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].cells, (std::vector<std::string>{"1", "甲", "待发", "采集"}));
    EXPECT_EQ(queue[1].cells[1], "乙");
    const auto groups = form.list(ctl::超级列表框_微信群_模拟).rows();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[1].cells[1], "群");
    EXPECT_EQ(form.text(ctl::编辑框_过滤重复), "601\r\n602");
    EXPECT_EQ(form::logMessages(form.text(ctl::编辑框_运行日志)),
              (std::vector<std::string>{"setsoft.ini在第31字节处不是文本，只读取了之前的内容",
                                        "原文件已保留为setsoft.ini.damaged-20260501-090507",
                                        "WXGroup.txt在第9字节处不是文本，只读取了之前的内容",
                                        "原文件已保留为WXGroup.txt.damaged-20260501-090507",
                                        "ListGoods.txt在第25字节处不是文本，只读取了之前的内容",
                                        "原文件已保留为ListGoods.txt.damaged-20260501-090507",
                                        "itemid.txt在第9字节处不是文本，只读取了之前的内容",
                                        "原文件已保留为itemid.txt.damaged-20260501-090507"}));

    // The save overwrites the files; the copies hold the damaged bytes whole,
    // and the settings file, read again by the save, is not copied twice.
    form.setChecked(ctl::选择框_保存微信群列表, true);
    clock.advance(std::chrono::seconds(5));
    save();
    const auto bytesOf = [](const std::filesystem::path& file) {
        Bytes bytes;
        EXPECT_TRUE(readFileBytes(file, bytes)) << file;
        return bytes;
    };
    const auto copyOf = [](std::filesystem::path file) {
        file += ".damaged-20260501-090507";
        return file;
    };
    EXPECT_EQ(bytesOf(copyOf(home.settingsFile())), settingsBytes);
    EXPECT_EQ(bytesOf(copyOf(home.queueFile())), queueBytes);
    EXPECT_EQ(bytesOf(copyOf(home.groupNamesFile())), groupBytes);
    EXPECT_EQ(bytesOf(copyOf(home.dedupeFile())), dedupeBytes);
    EXPECT_EQ(bytesOf(home.queueFile()).find('\0'), Bytes::npos);
    std::size_t copies = 0;
    for (const auto& entry : std::filesystem::directory_iterator(home.dataFolder()))
        copies += entry.path().filename().string().find(".damaged-") != std::string::npos;
    EXPECT_EQ(copies, 1u);
    EXPECT_EQ(form::logMessages(form.text(ctl::编辑框_运行日志)).back(), "配置已保存！");
}

TEST_F(SettingsTest, AFailedWriteIsNamedInsteadOfReportedAsSaved) {
    const FileWriter queueFails = [this](const std::filesystem::path& p, std::string_view b,
                                         FileAccess access) {
        return p != home.queueFile() && writeHomeFile(p, b, access);
    };
    saveSettings(form, home, kPass, log, queueFails);
    const std::string failure = "配置保存失败，无法写入文件：" + home.queueFile().string();
    EXPECT_EQ(form::logMessages(form.text(ctl::编辑框_运行日志)).back(), failure);

    // Closing with Yes: the box names the file and the window stays.
    dialogs.setNextAnswer(form::Answer::Yes);
    EXPECT_EQ(closeProgram(form, home, kPass, dialogs, queueFails), CloseDecision::Stay);
    ASSERT_EQ(dialogs.shown().size(), 2u);
    EXPECT_EQ(dialogs.shown()[1].text, failure);

    saveSettings(form, home, kPass, log);
    EXPECT_EQ(form::logMessages(form.text(ctl::编辑框_运行日志)).back(), "配置已保存！");
}

TEST_F(SettingsTest, TheFinalBoxOnlyAsks) {
    confirmFinalClose(dialogs);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0],
              (form::MessageBoxRequest{"确认关闭？", "确认关闭？", form::Buttons::OkCancel}));
}

TEST_F(SettingsTest, SaveCreatesTheDataFolderAndWritesEachFileOnce) {
    std::map<std::filesystem::path, int> writes;
    const FileWriter counting = [&writes](const std::filesystem::path& p, std::string_view b,
                                          FileAccess access) {
        ++writes[p];
        return writeHomeFile(p, b, access);
    };
    form.setChecked(ctl::选择框_保存微信群列表, true);
    saveSettings(form, home, kPass, log, counting);
    EXPECT_TRUE(std::filesystem::is_directory(home.dataFolder()));
    EXPECT_EQ(writes,
              (std::map<std::filesystem::path, int>{
                  {home.settingsFile(), 1}, {home.groupNamesFile(), 1}, {home.queueFile(), 1}}));
    EXPECT_EQ(fileBytes(home.queueFile()), "");
}

// A crash part-way through a save: the writer stops in the middle of one
// file (its bytes half written beside it, never renamed) and writes nothing
// after. Files already replaced are whole; the others keep their old bytes.
TEST_F(SettingsTest, CrashDuringASaveLeavesThePreviousFilesIntact) {
    for (int crashAt = 0; crashAt < 3; ++crashAt) {
        testing::TempFolder caseFolder;
        home = ProgramHome(caseFolder.path());
        writeOldFiles();
        changeForm();

        std::vector<std::pair<std::filesystem::path, Bytes>> asked;
        bool dead = false;
        const FileWriter crashing = [&](const std::filesystem::path& p, std::string_view b,
                                        FileAccess) {
            if (dead)
                return false;
            asked.emplace_back(p, Bytes(b));
            if (static_cast<int>(asked.size()) - 1 == crashAt) {
                auto partial = p;
                partial += ".partial";
                writeFileAtomic(partial, b.substr(0, b.size() / 2));
                dead = true;
                return false;
            }
            return writeFileAtomic(p, b);
        };
        saveSettings(form, home, kPass, log, crashing);

        ASSERT_EQ(asked.size(), static_cast<std::size_t>(crashAt + 1));
        for (std::size_t i = 0; i < asked.size(); ++i) {
            const auto& [path, bytes] = asked[i];
            EXPECT_EQ(fileBytes(path), static_cast<int>(i) < crashAt ? bytes : oldFiles.at(path))
                << "crash at " << crashAt << ": " << path;
        }
        for (const auto& [path, bytes] : oldFiles) {
            const bool wasAsked = std::any_of(asked.begin(), asked.end(),
                                              [&](const auto& a) { return a.first == path; });
            if (!wasAsked) {
                EXPECT_EQ(fileBytes(path), bytes) << "crash at " << crashAt << ": " << path;
            }
        }
        form.list(ctl::超级列表框_微信群_模拟).clear();
        form.list(ctl::超级列表框_待推送列表).clear();
    }
}

}  // namespace
}  // namespace velmora
