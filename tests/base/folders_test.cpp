#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "base/base.h"
#include "platform/picture/picture.h"

namespace fs = std::filesystem;

namespace {

// A private home with the XDG variables unset, restored afterwards.
class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("qv-home-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"}) {
      const char* value = getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    fs::remove_all(home_);
  }
  fs::path home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

TEST_F(FoldersTest, DefaultsUnderHomeAreMadeOnDemand) {
  const fs::path state = home_ / ".local/state/Quillvane";
  EXPECT_FALSE(fs::exists(state));
  EXPECT_EQ(AppDataFolder(), state);
  EXPECT_TRUE(fs::is_directory(state));
  EXPECT_EQ(AppDataFolder(), state);  // the same on every call

  EXPECT_EQ(SettingsFilePath(), home_ / ".local/share/Quillvane/settings.ini");
  EXPECT_EQ(UserFolder(), home_ / ".local/share/Quillvane");
  EXPECT_TRUE(fs::is_directory(UserFolder()));

  fs::remove_all(state);  // deleted while running: the next call makes it again
  EXPECT_EQ(AppDataFolder(), state);
  EXPECT_TRUE(fs::is_directory(state));
  EXPECT_EQ(VideosFolder(), home_ / "Videos");
}

TEST_F(FoldersTest, XdgVariablesWin) {
  setenv("XDG_STATE_HOME", (home_ / "st").c_str(), 1);
  setenv("XDG_DATA_HOME", (home_ / "da").c_str(), 1);
  EXPECT_EQ(AppDataFolder(), home_ / "st/Quillvane");
  EXPECT_EQ(UserFolder(), home_ / "da/Quillvane");
  setenv("XDG_DATA_HOME", "relative/path", 1);  // not absolute: ignored, as XDG says
  EXPECT_EQ(UserFolder(), home_ / ".local/share/Quillvane");
}

TEST_F(FoldersTest, VideosFolderFromUserDirs) {
  fs::create_directories(home_ / ".config");
  std::ofstream(home_ / ".config/user-dirs.dirs") << "# comment\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n";
  EXPECT_EQ(VideosFolder(), home_ / "Filme");
  std::ofstream(home_ / ".config/user-dirs.dirs") << "XDG_VIDEOS_DIR=\"/srv/clips\"\n";
  EXPECT_EQ(VideosFolder(), fs::path("/srv/clips"));
}

TEST_F(FoldersTest, LogFallsBackWhenTheProgramFolderCannotBeWritten) {
  const fs::path program = home_ / "program";
  fs::create_directories(program);
  EXPECT_EQ(ChooseLogFile(program), program / "Quillvane.log");

  const fs::path locked = home_ / "locked";
  // A folder where the log file would be cannot be opened for appending, even by root.
  fs::create_directories(locked / "Quillvane.log");
  const fs::path fallback = home_ / ".local/state/Quillvane/Quillvane.log";
  fs::create_directories(fallback.parent_path());
  std::ofstream(fallback) << "old run\n";
  EXPECT_EQ(ChooseLogFile(locked), fallback);
  EXPECT_FALSE(fs::exists(fallback));  // started afresh
}

TEST_F(FoldersTest, ExeFolderIsTheTestProgramsFolder) {
  EXPECT_TRUE(fs::exists(ExeFolder() / "test_app"));
}

TEST_F(FoldersTest, WholeFileSizeRules) {
  const fs::path empty = home_ / "empty";
  std::ofstream(empty).close();
  std::vector<uint8_t> bytes;
  EXPECT_EQ(ReadWholeFile(empty, bytes), E_FAIL);

  const fs::path big = home_ / "big";
  std::ofstream(big).close();
  fs::resize_file(big, MaxWholeFileBytes + 1);  // sparse: costs no disk
  EXPECT_EQ(ReadWholeFile(big, bytes), E_FAIL);
  fs::resize_file(big, MaxWholeFileBytes);
  EXPECT_EQ(ReadWholeFile(big, bytes), S_OK);
  EXPECT_EQ(bytes.size(), MaxWholeFileBytes);
  bytes = {};

  EXPECT_EQ(ReadWholeFile(home_ / "missing", bytes), HresultFromErrno(ENOENT));
  EXPECT_EQ(ReadWholeFile(home_, bytes), E_FAIL);  // a folder is no file
}

TEST_F(FoldersTest, OpenPictureDecoderFailures) {
  std::unique_ptr<picture::Decoder> decoder;
  EXPECT_EQ(OpenPictureDecoder(home_ / "missing.png", decoder), HresultFromErrno(ENOENT));
  const fs::path text = home_ / "notes.png";
  std::ofstream(text) << "this is not a picture";
  EXPECT_EQ(OpenPictureDecoder(text, decoder), E_PICTURE_FORMAT_UNKNOWN);
  EXPECT_EQ(decoder, nullptr);
}

TEST_F(FoldersTest, OpenPictureDecoderReadsAPicture) {
  const fs::path source = fs::path(QV_SOURCE_DIR) / "../shared/media/astronaut.png";
  if (!fs::exists(source)) {
    if (getenv("CI")) FAIL() << "the shared media folder is missing: " << source;
    GTEST_SKIP() << "no shared media";
  }
  std::unique_ptr<picture::Decoder> decoder;
  ASSERT_EQ(OpenPictureDecoder(source, decoder), S_OK);
  EXPECT_EQ(decoder->width(), 512);
  EXPECT_EQ(decoder->height(), 512);
}
