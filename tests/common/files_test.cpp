#include "velmora/common/files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace velmora {
namespace {

namespace fs = std::filesystem;

class FilesTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("velmora-files-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(FilesTest, WritesAtomicallyAndCreatesParents) {
    const fs::path target = dir_ / "data" / "setsoft.ini";
    ASSERT_TRUE(writeFileAtomic(target, "first"));
    ASSERT_TRUE(writeFileAtomic(target, std::string("sec\0ond", 7)));
    Bytes back;
    ASSERT_TRUE(readFileBytes(target, back));
    EXPECT_EQ(back, std::string("sec\0ond", 7));
    // No temporary files are left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 1);
}

TEST_F(FilesTest, FailedRenameLeavesTheTargetAndNoTemporaryFile) {
    // A target that cannot be replaced (here a folder holding a file) makes the
    // final rename fail; what was there stays, and the temporary file is gone.
    const fs::path target = dir_ / "ListGoods.txt";
    fs::create_directories(target);
    std::ofstream(target / "keep") << "queue";
    EXPECT_FALSE(writeFileAtomic(target, "new queue"));
    Bytes back;
    ASSERT_TRUE(readFileBytes(target / "keep", back));
    EXPECT_EQ(back, "queue");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1);
}

// A crash between writing the temporary file and renaming it leaves the
// temporary behind. Only those of processes that no longer run are ours to
// remove: a running program may be in the middle of a save.
TEST_F(FilesTest, StaleTemporaryFilesOfEndedWritersAreRemoved) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child);
    const std::string self = std::to_string(::getpid());
    for (const std::string& name : std::vector<std::string>{
             "ListGoods.txt.tmp-" + dead + "-3", "setsoft.ini.tmp-" + dead + "-0", "ListGoods.txt",
             "ListGoods.txt.tmp-" + self + "-1", "ListGoods.txt.tmp-1-0", "notes.tmp-" + dead,
             "notes.tmp-" + dead + "-x"}) {
        std::ofstream(dir_ / name) << "x";
    }
    fs::create_directories(dir_ / ("folder.tmp-" + dead + "-2"));

    EXPECT_EQ(removeStaleTempFiles(dir_), 2u);
    EXPECT_FALSE(fs::exists(dir_ / ("ListGoods.txt.tmp-" + dead + "-3")));
    EXPECT_FALSE(fs::exists(dir_ / ("setsoft.ini.tmp-" + dead + "-0")));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 6);
    EXPECT_EQ(removeStaleTempFiles(dir_ / "missing"), 0u);
}

TEST_F(FilesTest, PrivateFilesAreForTheOwnerOnly) {
    const fs::path target = dir_ / "data" / "setsoft.ini";
    ASSERT_TRUE(writePrivateFileAtomic(target, "secret"));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FilesTest, MissingFileReadsAsFailure) {
    Bytes back = "stale";
    EXPECT_FALSE(readFileBytes(dir_ / "itemid.txt", back));
    EXPECT_TRUE(back.empty());
}

// Whole files whatever their size says: empty, larger than one read, binary,
// and files the system reports as empty that are not (/proc).
TEST_F(FilesTest, ReadsWholeFilesOfEverySize) {
    std::string big(3 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 131 % 251);
    for (const std::string& content : {std::string(), std::string("1\r\n"), big}) {
        ASSERT_TRUE(writeFileAtomic(dir_ / "f", content));
        Bytes back = "stale";
        ASSERT_TRUE(readFileBytes(dir_ / "f", back));
        EXPECT_EQ(back, content);
    }
    Bytes status;
    ASSERT_TRUE(readFileBytes("/proc/self/status", status));
    EXPECT_NE(status.find("Pid:"), std::string::npos);
    Bytes folder = "stale";
    EXPECT_FALSE(readFileBytes(dir_, folder));
    EXPECT_TRUE(folder.empty());
}

}  // namespace
}  // namespace velmora
