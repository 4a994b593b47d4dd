// Picture files as the faces read them (upright, at most a given side) and write them (PNG
// with straight alpha), checked against files written by each format's own library and read
// back by ffmpeg.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "base/base.h"
#include "tests/picture/fixtures.h"
#include "tests/support/program_runner.h"

namespace fs = std::filesystem;
using namespace picture_test;

namespace {

class PictureFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("qv-picture-files-" + std::to_string(getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  fs::path folder_;
};

TEST_F(PictureFilesTest, DecodesUprightAndNoLargerThanAsked) {
  struct Case {
    int width, height, maxSide, orientation;
    int wantWidth, wantHeight;
  } cases[] = {
      {4000, 3000, 1024, 1, 1024, 768},  // scaled down, proportions kept
      {500, 400, 1024, 1, 500, 400},     // small enough already
      {640, 480, 1024, 6, 480, 640},     // a quarter turn swaps the sides
      {640, 480, 320, 6, 240, 320},
      {3, 2000, 1024, 1, 2, 1024},       // rounded, never below one pixel
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " orientation " +
                 std::to_string(c.orientation));
    const fs::path file = Write("photo.jpg", WithExifOrientation(JpegFile(QuadrantPicture(c.width, c.height)),
                                                                 c.orientation, false, false));
    std::vector<uint8_t> pixels;
    int32_t width = 0, height = 0;
    ASSERT_TRUE(DecodePicture(file, c.maxSide, pixels, width, height));
    EXPECT_EQ(width, c.wantWidth);
    EXPECT_EQ(height, c.wantHeight);
    ASSERT_EQ(pixels.size(), static_cast<size_t>(width) * height * 4);
    // Area averaging keeps the quarters' colours: the top-left is red upright, and after a
    // quarter turn clockwise the stored bottom-left (blue) shows at the top-left.
    if (width < 8) continue;  // too narrow for its quarters to stay apart
    const Colour want = c.orientation == 6 ? Blue : Red;
    const uint8_t* topLeft = &pixels[(static_cast<size_t>(height / 4) * width + width / 4) * 4];
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(topLeft[k], want[k], 16) << "channel " << k;
  }
}

TEST_F(PictureFilesTest, DecodingFailsForWhatIsNoPicture) {
  std::vector<uint8_t> pixels;
  int32_t width = 0, height = 0;
  EXPECT_FALSE(DecodePicture(folder_ / "missing.png", 1024, pixels, width, height));
  EXPECT_FALSE(DecodePicture(Write("text.png", {'h', 'e', 'l', 'l', 'o'}), 1024, pixels, width, height));
  EXPECT_FALSE(DecodePicture(folder_, 1024, pixels, width, height));
}

TEST_F(PictureFilesTest, WritesStraightAlphaThatOtherProgramsRead) {
  // Premultiplied (B 100, G 50, R 25, alpha 128), opaque white, and transparent with stray colour.
  const std::vector<uint8_t> pixels = {100, 50, 25, 128, 255, 255, 255, 255, 9, 9, 9, 0};
  const fs::path png = folder_ / "out.png";
  ASSERT_TRUE(WritePngFile(png, pixels.data(), 3, 1));
  const fs::path raw = folder_ / "out.raw";
  ASSERT_TRUE(qvtest::RunQuiet("ffmpeg -nostdin -y -loglevel error -i '" + png.string() +
                               "' -f rawvideo -pix_fmt bgra '" + raw.string() + "'"));
  std::ifstream in(raw, std::ios::binary);
  const std::vector<uint8_t> read((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(read, (std::vector<uint8_t>{199, 99, 49, 128, 255, 255, 255, 255, 0, 0, 0, 0}));

  EXPECT_FALSE(WritePngFile(folder_ / "no-such-folder" / "out.png", pixels.data(), 3, 1));
  EXPECT_FALSE(WritePngFile(folder_ / "empty.png", pixels.data(), 0, 1));
}

}  // namespace
