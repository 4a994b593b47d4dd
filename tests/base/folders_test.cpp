/*
 * Checks how the program's folders follow from the home folder and the XDG variables, where the
 * log file goes, and what reading files and decoding pictures return for bad input. The tests
 * share a fixture that supplies home_, under which they build the files they need. The folder
 * functions notice changes between calls, so a test can set a variable or delete a folder and ask
 * again. The decoding test at the end also redirects the log, because the wording of each fault
 * can be seen only there.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "base/base.h"
#include "platform/picture/picture.h"
#include "tests/support/private_home.h"
#include "tests/support/waiting_pipe.h"

namespace fs = std::filesystem;

using FoldersTest = PrivateHomeTest;

TEST_F(FoldersTest, DefaultsUnderHomeAreMadeOnDemand) {
  const fs::path state = home_ / ".local/state/Quillvane";
  // Checked before the first call, so that the folder found afterwards must have been made by
  // AppDataFolder itself.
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
  // This test writes no user-dirs.dirs, so the default name under home is used.
  EXPECT_EQ(VideosFolder(), home_ / "Videos");
  EXPECT_EQ(CacheFolder(), home_ / ".cache/Quillvane");
  EXPECT_TRUE(fs::is_directory(CacheFolder()));
}

TEST_F(FoldersTest, XdgVariablesWin) {
  setenv("XDG_STATE_HOME", (home_ / "st").c_str(), 1);
  setenv("XDG_DATA_HOME", (home_ / "da").c_str(), 1);
  EXPECT_EQ(AppDataFolder(), home_ / "st/Quillvane");
  EXPECT_EQ(UserFolder(), home_ / "da/Quillvane");
  setenv("XDG_CACHE_HOME", (home_ / "ca").c_str(), 1);
  EXPECT_EQ(CacheFolder(), home_ / "ca/Quillvane");
  setenv("XDG_DATA_HOME", "relative/path", 1);  // not absolute: ignored, as XDG says
  // The answer returns to the default under home and does not keep the earlier "da" value.
  EXPECT_EQ(UserFolder(), home_ / ".local/share/Quillvane");
}

TEST_F(FoldersTest, VideosFolderFromUserDirs) {
  fs::create_directories(home_ / ".config");
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // VideosFolder reads it. The first line must be skipped and $HOME replaced by the home folder.
  std::ofstream(home_ / ".config/user-dirs.dirs") << "# comment\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n";
  EXPECT_EQ(VideosFolder(), home_ / "Filme");
  // Opening the file again truncates it, so only the new entry is left. An absolute path is
  // returned as written.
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
  // An old log has to exist here, or the check below that it is gone would prove nothing.
  std::ofstream(fallback) << "old run\n";
  EXPECT_EQ(ChooseLogFile(locked), fallback);
  EXPECT_FALSE(fs::exists(fallback));  // started afresh
}

TEST_F(FoldersTest, ExeFolderIsTheTestProgramsFolder) {
  // The folder is recognised by a file it must hold, so the test needs no fixed build path.
  EXPECT_TRUE(fs::exists(ExeFolder() / "test_app"));
}

TEST_F(FoldersTest, WholeFileSizeRules) {
  const fs::path empty = home_ / "empty";
  // Opening and closing at once leaves a file of zero bytes, which counts as a failure and not as
  // an empty result.
  std::ofstream(empty).close();
  std::vector<uint8_t> bytes;
  EXPECT_EQ(ReadWholeFile(empty, bytes), E_FAIL);

  const fs::path big = home_ / "big";
  std::ofstream(big).close();
  fs::resize_file(big, MaxWholeFileBytes + 1);  // sparse: costs no disk
  EXPECT_EQ(ReadWholeFile(big, bytes), HresultFromErrno(EFBIG));
  // The limit is inclusive: exactly MaxWholeFileBytes is read, and one byte more gives EFBIG.
  fs::resize_file(big, MaxWholeFileBytes);
  EXPECT_EQ(ReadWholeFile(big, bytes), S_OK);
  EXPECT_EQ(bytes.size(), MaxWholeFileBytes);
  bytes = {};

  EXPECT_EQ(ReadWholeFile(home_ / "missing", bytes), HresultFromErrno(ENOENT));
  EXPECT_EQ(ReadWholeFile(home_, bytes), HresultFromErrno(EISDIR));  // a folder is no file

  // A pipe (a photo given with --custom, say) is no file either, and is not waited on.
  const fs::path pipe = home_ / "photo.png";
  ASSERT_TRUE(qvtest::MakeWaitingPipe(pipe));
  // Starts as success, so the E_FAIL expected below can come only from the call.
  HRESULT piped = S_OK;
  // Opening a pipe for reading normally blocks until a writer opens it, so the return itself is
  // tested as well as the result.
  EXPECT_TRUE(qvtest::ReturnsWithoutWaiting(pipe, [&] { piped = ReadWholeFile(pipe, bytes); }));
  EXPECT_EQ(piped, E_FAIL);
  std::unique_ptr<picture::Decoder> decoder;
  EXPECT_TRUE(qvtest::ReturnsWithoutWaiting(pipe, [&] { piped = OpenPictureDecoder(pipe, decoder); }));
  EXPECT_TRUE(Failed(piped));
}

TEST_F(FoldersTest, OpenPictureDecoderFailures) {
  std::unique_ptr<picture::Decoder> decoder;
  EXPECT_EQ(OpenPictureDecoder(home_ / "missing.png", decoder), HresultFromErrno(ENOENT));
  const fs::path text = home_ / "notes.png";
  // The name says PNG but the content does not, so the result shows that the extension alone is
  // not believed.
  std::ofstream(text) << "this is not a picture";
  EXPECT_EQ(OpenPictureDecoder(text, decoder), E_PICTURE_FORMAT_UNKNOWN);
  EXPECT_EQ(decoder, nullptr);
}

TEST_F(FoldersTest, OpenPictureDecoderReadsAPicture) {
  const fs::path source = fs::path(QV_SOURCE_DIR) / "../shared/media/astronaut.png";
  if (!fs::exists(source)) {
    // On a build server a missing file is a failure, so the test cannot drop out unnoticed;
    // elsewhere it is skipped.
    if (getenv("CI")) FAIL() << "the shared media folder is missing: " << source;
    GTEST_SKIP() << "no shared media";
  }
  std::unique_ptr<picture::Decoder> decoder;
  ASSERT_EQ(OpenPictureDecoder(source, decoder), S_OK);
  EXPECT_EQ(decoder->width(), 512);
  EXPECT_EQ(decoder->height(), 512);
}

TEST_F(FoldersTest, DecodePictureFileNamesTheRealFault) {
  const fs::path log = home_ / "test.log";
  // Set before anything is decoded, because the loop below reads each message back from this file.
  SetLogFilePath(log);
  InstallFailureLogging();
  // Returns the path it wrote, so a file can be made right inside the table of cases.
  const auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
    const fs::path path = home_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  };
  // A BMP header claiming 20000 × 20000 pixels, with no pixels after it.
  std::vector<uint8_t> huge(54, 0);
  // Stores a number with its lowest byte first, as BMP expects: 20000 is 0x4E20 and becomes 20 4E
  // 00 00.
  const auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) huge[at + i] = uint8_t(v >> (8 * i)); };
  huge[0] = 'B', huge[1] = 'M';
  // File size, start of the pixels, size of the info header, width and height. At four bytes a
  // pixel the claimed picture would take 1.6 billion bytes, though the file has only 54.
  put32(2, 54), put32(10, 54), put32(14, 40), put32(18, 20000), put32(22, 20000);
  huge[26] = 1, huge[28] = 24;
  // A JPEG whose data after its headers is noise: it decodes, with libjpeg's warnings.
  std::vector<uint8_t> picture(64 * 64 * 4, 200), jpeg;
  // The row length of 256 bytes is 64 pixels of four bytes each.
  ASSERT_EQ(picture::EncodeJpeg(picture.data(), 64, 64, 256, picture::Layout::Bgra, 0.9f, jpeg), S_OK);
  size_t scan = 0;
  // FF DA marks the start of the compressed data. The loop keeps the last one found, and zero
  // means none, since a JPEG opens with another marker.
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) scan = i;
  ASSERT_GT(scan, 0u);
  // The 14 bytes skipped are the marker and the scan header for three components, and the last two
  // bytes keep the end marker. The mask holds each byte below 0x80, so the noise contains no FF
  // that would read as a marker.
  for (size_t i = scan + 14; i + 2 < jpeg.size(); ++i) jpeg[i] = static_cast<uint8_t>((i * 37) & 0x7F);

  struct Case {
    fs::path path;
    HRESULT result;
    std::string line;
  };
  fs::create_directory(home_ / "folder.png");
  // The files are written while this table is built, so they all exist before the loop starts.
  const Case cases[] = {
      {home_ / "missing.png", HresultFromErrno(ENOENT), "a picture is missing: " + (home_ / "missing.png").string()},
      {home_ / "folder.png", HresultFromErrno(EISDIR), "a folder, not a picture: " + (home_ / "folder.png").string()},
      {write("empty.png", {}), E_FAIL, "a picture file is empty or could not be read whole"},
      {write("huge.bmp", huge), picture::E_PICTURE_TOO_LARGE, "a picture is too large: " + (home_ / "huge.bmp").string() +
                                                          ": the picture is 20000 x 20000 pixels"},
      {write("noise.png", std::vector<uint8_t>(100, 0x41)), E_PICTURE_FORMAT_UNKNOWN, "a picture could not be decoded"},
      {write("garbage.jpg", jpeg), S_OK, "test: a picture is damaged: " + (home_ / "garbage.jpg").string() + ": JPEG: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    picture::BgraPicture bitmap;
    EXPECT_EQ(DecodePictureFile(c.path, bitmap, "test: "), c.result);
    // The whole log is read again for each case, and the expected text may stand anywhere in it.
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    // A damaged picture still counts as decoded and has its 64 columns; after a failure the width
    // stays 0.
    EXPECT_EQ(bitmap.width, c.result == S_OK ? 64 : 0);
  }
  // The log path outlives the test, so it must not go on pointing into this test's home folder.
  SetLogFilePath({});
}
