#include "velmora/common/files.h"

#include <gtest/gtest.h>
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

TEST_F(FilesTest, MissingFileReadsAsFailure) {
    Bytes back = "stale";
    EXPECT_FALSE(readFileBytes(dir_ / "itemid.txt", back));
    EXPECT_TRUE(back.empty());
}

}  // namespace
}  // namespace velmora
