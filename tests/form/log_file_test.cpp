#include "velmora/form/log_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "velmora/form/operation_log.h"

namespace velmora::form {
namespace {

namespace fs = std::filesystem;

class LogFileTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmora-log-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        folder_ = home_ / "data" / "log";
    }
    void TearDown() override { fs::remove_all(home_); }

    std::string read(const std::string& name) const {
        std::ifstream in(folder_ / name, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.insert(entry.path().filename().string());
        return names;
    }
    void touch(const std::string& name) const {
        fs::create_directories(folder_);
        std::ofstream(folder_ / name) << "old\r\n";
    }

    fs::path home_;
    fs::path folder_;
    FormModel form_;
    VirtualClock clock_{makeLocalTime(2026, 3, 31, 23, 59, 58)};
    OperationLog log_{form_, clock_};
};

// The lines as the log box shows them, appended to the day's file; the next
// day starts its own file, and an existing file is appended to.
TEST_F(LogFileTest, AppendsShownLinesToTheDaysFile) {
    touch("2026-04-01.log");
    {
        LogFile file(form_, clock_, folder_);
        log_.appendLog("开始发送");
        clock_.advance(std::chrono::seconds(3));
        log_.appendLog("微信群【测试】发送完成！");
        form_.setText(ctl::编辑框_文案, "not the log");
    }  // queued lines are written when the file object ends

    EXPECT_EQ(read("2026-03-31.log"), "[23:59:58] >>>> 开始发送\r\n");
    EXPECT_EQ(read("2026-04-01.log"), "old\r\n[00:00:01] >>>> 微信群【测试】发送完成！\r\n");
    EXPECT_EQ(form_.text(ctl::编辑框_运行日志),
              "[23:59:58] >>>> 开始发送\r\n[00:00:01] >>>> 微信群【测试】发送完成！\r\n");
}

// Day files more than 30 days old are removed at start; other files stay.
TEST_F(LogFileTest, RemovesDayFilesOlderThanThirtyDays) {
    for (const char* name : {"2026-02-28.log", "2026-03-01.log", "2026-03-30.log",
                             "2025-12-31.log", "notes.log", "2026-13-01.log"})
        touch(name);
    LogFile file(form_, clock_, folder_);
    log_.appendLog("系统启动完毕");
    file.flush();

    EXPECT_EQ(files(), (std::set<std::string>{"2026-03-01.log", "2026-03-30.log", "2026-03-31.log",
                                              "notes.log", "2026-13-01.log"}));
}

// A folder that cannot be written is told once in the log, and logging goes on.
TEST_F(LogFileTest, UnwritableFolderIsToldOnce) {
    fs::create_directories(folder_.parent_path());
    std::ofstream(folder_) << "a file where the folder should be";
    LogFile file(form_, clock_, folder_);
    log_.appendLog("一");
    file.flush();
    log_.appendLog("二");
    file.flush();

    EXPECT_THAT(logMessages(form_.text(ctl::编辑框_运行日志)),
                testing::ElementsAre("一", "日志文件无法写入：" + (folder_ / "2026-03-31.log").string(),
                                     "二"));
}

}  // namespace
}  // namespace velmora::form
