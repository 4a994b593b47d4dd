// Files made once with ffmpeg and shared by the tests that ask for the same: the same asking
// finds the same file without making it again, a changed input makes another, and a failed
// making leaves nothing behind that a later asking could take for the file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/program_runner.h"

namespace fs = std::filesystem;

namespace {

class MadeOnceTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("qv-made-once-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    setenv("QV_TEST_MEDIA_CACHE", (folder_ / "cache").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QV_TEST_MEDIA_CACHE");
    fs::remove_all(folder_);
  }
  int FilesInCache() const {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder_ / "cache")) ++count;
    return count;
  }
  fs::path folder_;
};

TEST_F(MadeOnceTest, TheSameAskingFindsTheFileAndAChangedInputMakesAnother) {
  const std::string colour = "-f lavfi -i color=c=0x2050C8:size=64x36 -frames:v 1";
  const fs::path first = qvtest::MadeOnce(colour, ".png");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.parent_path(), folder_ / "cache");
  EXPECT_EQ(first.extension(), ".png");
  // Marked, so a second making would show: ffmpeg would write the picture over it.
  std::ofstream(first, std::ios::app) << "mark";
  const uintmax_t marked = fs::file_size(first);
  EXPECT_EQ(qvtest::MadeOnce(colour, ".png"), first);
  EXPECT_EQ(fs::file_size(first), marked);
  EXPECT_NE(qvtest::MadeOnce("-f lavfi -i color=c=0x2050C8:size=64x36 -frames:v 1", ".bmp"), first);
  EXPECT_NE(qvtest::MadeOnce("-f lavfi -i color=c=0xC82050:size=64x36 -frames:v 1", ".png"), first);

  // A picture named in the arguments: the file made from it follows its content.
  const fs::path input = folder_ / "input.png";
  ASSERT_TRUE(qvtest::RunQuiet("ffmpeg -nostdin -y -f lavfi -i color=c=red:size=32x32 -frames:v 1 '" + input.string() + "'"));
  const std::string scaled = "-i '" + input.string() + "' -vf scale=16:16";
  const fs::path fromRed = qvtest::MadeOnce(scaled, ".png");
  ASSERT_FALSE(fromRed.empty());
  ASSERT_TRUE(qvtest::RunQuiet("ffmpeg -nostdin -y -f lavfi -i color=c=blue:size=48x48 -frames:v 1 '" + input.string() + "'"));
  const fs::path fromBlue = qvtest::MadeOnce(scaled, ".png");
  ASSERT_FALSE(fromBlue.empty());
  EXPECT_NE(fromBlue, fromRed);
  EXPECT_NE(fs::file_size(fromBlue), 0u);
}

TEST_F(MadeOnceTest, AFailedMakingGivesNothingAndLeavesNothing) {
  EXPECT_EQ(qvtest::MadeOnce("-f lavfi -i no_such_source -frames:v 1", ".png"), fs::path());
  EXPECT_EQ(FilesInCache(), 0);
  // Asked again, it is tried again rather than found.
  EXPECT_EQ(qvtest::MadeOnce("-f lavfi -i no_such_source -frames:v 1", ".png"), fs::path());
}

}  // namespace
