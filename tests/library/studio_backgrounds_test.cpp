/*
 * Checks the studio backgrounds, which are rendered into the user's studio folder when their path
 * is first asked for. The tests ask StudioBackgroundPath for an id, then read the BMP back through
 * the small helpers here, and once through the picture decoder. What already lies at the path
 * decides the outcome: a whole file is kept, a short one is made again, and a folder in its place
 * gives no path. The last test goes through the background list and its positions.
 */
#include <cstring>

#include "base/base.h"
#include "library/library.h"
#include "platform/picture/picture.h"
#include "tests/library/user_folder.h"

namespace fs = std::filesystem;

using StudioFiles = UserFolderTest;

namespace {

// A failed read is reported but the function still returns, so callers assert the size before they
// index into the bytes.
std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::vector<uint8_t> bytes;
  EXPECT_EQ(ReadWholeFile(path, bytes), S_OK) << path;
  return bytes;
}

uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t value;
  // Copied because offsets such as 2 and 10 are not aligned for a 32-bit read. The file's numbers
  // are little-endian, so the machine has to be as well.
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// Red, green, blue of a picture row (top first) and column, read from the file's bottom-up rows.
std::array<int, 3> FilePixel(const std::vector<uint8_t>& bytes, int row, int column) {
  // Row 719 starts at byte 54 and row 0 lies 719 * 3840 bytes after it. A row of 1280 * 3 bytes
  // needs no padding.
  const uint8_t* p = bytes.data() + 54 + size_t(StudioHeight - 1 - row) * StudioWidth * 3 + size_t(column) * 3;
  return {p[2], p[1], p[0]};
}

}  // namespace

TEST_F(StudioFiles, RenderedOnceAsA24BitBmpWithItsGradient) {
  const fs::path path = StudioBackgroundPath("studio.grey");
  ASSERT_EQ(path, User() / "studio" / "studio.grey.bmp");
  const std::vector<uint8_t> bytes = ReadBytes(path);
  // 1280 * 720 * 3 bytes of pixels and 54 of headers.
  ASSERT_EQ(bytes.size(), 2'764'854u);
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[1], 'M');
  EXPECT_EQ(Get32(bytes, 2), 2'764'854u);
  EXPECT_EQ(Get32(bytes, 10), 54u);
  EXPECT_EQ(Get32(bytes, 14), 40u);
  EXPECT_EQ(Get32(bytes, 18), 1280u);
  EXPECT_EQ(Get32(bytes, 22), 720u);  // positive: bottom-up rows
  EXPECT_EQ(bytes[28], 24);

  EXPECT_EQ(FilePixel(bytes, 360, 640), (std::array<int, 3>{96, 96, 98}));
  for (auto [row, column] : {std::pair{0, 0}, {0, 1279}, {719, 0}, {719, 1279}}) {
    const std::array<int, 3> corner = FilePixel(bytes, row, column), edge = {20, 19, 18};
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(corner[c], edge[c], 1) << row << "," << column;
  }

  // The picture decoder reads it as every picture background is read.
  std::unique_ptr<picture::Decoder> decoder;
  ASSERT_EQ(OpenPictureDecoder(path, decoder), S_OK);
  picture::BgraPicture picture;
  ASSERT_EQ(decoder->DecodeFrame(0, picture), S_OK);
  ASSERT_EQ(picture.width, 1280);
  ASSERT_EQ(picture.height, 720);
  // The decoder gives the top row first with four bytes a pixel, and the stride is its own
  // distance between rows. The file has no alpha, so it reads as 255.
  const uint8_t* centre = picture.pixels.data() + 360 * picture.stride + 640 * 4;
  EXPECT_EQ(centre[0], 98);
  EXPECT_EQ(centre[2], 96);
  EXPECT_EQ(centre[3], 255);

  const auto written = fs::last_write_time(path);
  EXPECT_EQ(StudioBackgroundPath("studio.grey"), path);  // an existing file is used as it is
  EXPECT_EQ(fs::last_write_time(path), written);
}

TEST_F(StudioFiles, EveryTableRowHasItsColours) {
  // One entry for each row of StudioBackgrounds, in the same order. A row added there needs one
  // here too, or the index below runs past the end.
  const std::array<std::array<int, 3>, 3> centres = {{{96, 96, 98}, {40, 120, 255}, {255, 95, 170}}};
  for (size_t i = 0; i < StudioBackgrounds.size(); ++i) {
    const std::vector<uint8_t> bytes = ReadBytes(StudioBackgroundPath(StudioBackgrounds[i].id));
    ASSERT_EQ(bytes.size(), StudioFileBytes);
    EXPECT_EQ(FilePixel(bytes, 359, 639), centres[i]) << StudioBackgrounds[i].id;
  }
}

TEST_F(StudioFiles, AFileCutShortIsMadeAgain) {
  const fs::path path = User() / "studio" / "studio.blue.bmp";
  // Starts as a BMP does but has only 14 bytes, far from the full size.
  Write(path, "BM half a file");
  EXPECT_EQ(StudioBackgroundPath("studio.blue"), path);
  EXPECT_EQ(fs::file_size(path), StudioFileBytes);
  for (const auto& entry : fs::directory_iterator(User() / "studio"))  // no temporary file left behind
    EXPECT_EQ(entry.path().extension(), ".bmp") << entry.path();
}

TEST_F(StudioFiles, AnUnknownIdMakesNoFile) {
  EXPECT_EQ(StudioBackgroundPath("studio.green"), fs::path());
  EXPECT_TRUE(fs::is_directory(User() / "studio"));
  EXPECT_TRUE(fs::is_empty(User() / "studio"));
  // Four bytes are enough here, so the full size is not asked of ids outside the table.
  Write(User() / "studio" / "studio.green.bmp", "mine");  // a file of the user's own is used as it is
  EXPECT_EQ(StudioBackgroundPath("studio.green"), User() / "studio" / "studio.green.bmp");
}

TEST_F(StudioFiles, AFileThatCannotBeWrittenGivesNoPathAndIsTriedAgain) {
  fs::create_directories(User() / "studio" / "studio.pink.bmp");  // a folder where the file goes
  EXPECT_EQ(StudioBackgroundPath("studio.pink"), fs::path());
  fs::remove(User() / "studio" / "studio.pink.bmp");
  // The same call now succeeds, so the earlier failure was not remembered.
  EXPECT_EQ(StudioBackgroundPath("studio.pink"), User() / "studio" / "studio.pink.bmp");
}

TEST_F(StudioFiles, IdsPositionsAndFiles) {
  EXPECT_TRUE(IsStudioBackground("studio.grey"));
  for (const char* id : {"Studio.grey", "studio.grey ", "studio.", "none", ""}) EXPECT_FALSE(IsStudioBackground(id)) << id;
  RefreshBackgroundList();
  // The private home has no background files, so the list ends after the studio rows, and position
  // 5 gives "none" just as -1 does.
  const char* positions[] = {"none", "blur", "studio.grey", "studio.blue", "studio.pink", "none"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(BackgroundIdAt(i), positions[i]) << i;
  EXPECT_EQ(BackgroundIdAt(-1), "none");

  EXPECT_EQ(BackgroundFilePath("none"), fs::path());
  EXPECT_EQ(BackgroundFilePath("blur"), fs::path());
  // Asking for the path also renders the file, as the next line checks.
  EXPECT_EQ(BackgroundFilePath("studio.pink"), User() / "studio" / "studio.pink.bmp");
  EXPECT_TRUE(fs::exists(User() / "studio" / "studio.pink.bmp"));
  EXPECT_EQ(BackgroundFilePath("beach.mp4"), User() / "backgrounds" / "beach.mp4");  // existence is not asked
}
