// A file's thumbnail as the window's galleries load it: the desktop's cached one when it was
// made from this version of the file (the cache entry written here as a file manager writes
// it, named by md5sum of the file's URI), else one made from a real picture or a real video
// (compared with ffmpeg's own decoding), and none for a file that is neither.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/base.h"
#include "tests/support/helper_process.h"
#include "tests/support/private_home.h"
#include "tests/support/solid_picture.h"
#include "tests/video/media_fixtures.h"
#include "ui/toolkit.h"

namespace fs = std::filesystem;

namespace {

uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

std::string BigEndian(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Adds tEXt chunks right after the header chunk, as thumbnailers store what a thumbnail shows.
void AddPngTexts(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& texts) {
  std::string png = ReadAll(file);
  ASSERT_GT(png.size(), 33u);
  std::string chunks;
  for (const auto& [key, value] : texts) {
    const std::string body = "tEXt" + key + std::string(1, '\0') + value;
    chunks += BigEndian(static_cast<uint32_t>(body.size() - 4)) + body + BigEndian(Crc32(body));
  }
  png.insert(33, chunks);  // signature 8, IHDR 8 + 13 + 4
  std::ofstream(file, std::ios::binary | std::ios::trunc) << png;
}

// md5sum's digest of a text.
std::string Md5Hex(const std::string& text, const fs::path& scratch) {
  std::ofstream(scratch / "uri.txt", std::ios::binary) << text;
  const fs::path out = scratch / "md5.txt";
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(fd, 0);
  const pid_t pid = qvtest::SpawnProgram({"md5sum", (scratch / "uri.txt").string()}, {-1, fd, {}});
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  close(fd);
  EXPECT_TRUE(pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "md5sum did not run";
  return ReadAll(out).substr(0, 32);
}

std::array<int, 3> Middle(const gfx::Bitmap& bitmap) {
  std::vector<uint8_t> pixels(static_cast<size_t>(bitmap.Width()) * bitmap.Height() * 4);
  EXPECT_TRUE(Succeeded(bitmap.CopyToMemory(pixels.data(), bitmap.Width() * 4)));
  const size_t at = (static_cast<size_t>(bitmap.Height() / 2) * bitmap.Width() + bitmap.Width() / 2) * 4;
  return {pixels[at + 2], pixels[at + 1], pixels[at]};
}

class ShellThumbnail : public PrivateHomeTest {
 protected:
  // The desktop's cache lies under the private home (the fixture unsets XDG_CACHE_HOME).
  fs::path Files() const { return home_ / "files"; }
  // The cache entry a file manager would keep for the file, with the file's own URI, time
  // and size unless told otherwise.
  fs::path WriteCacheEntry(const fs::path& file, const char* size, long long mtime, long long bytes) {
    const std::string uri = "file://" + file.string();  // the test's paths need no escaping
    const fs::path entry = home_ / ".cache" / "thumbnails" / size / (Md5Hex(uri, home_) + ".png");
    EXPECT_TRUE(qvtest::WriteSolidPng(entry, 256, 144, 0xFF, 0, 0));  // blue
    AddPngTexts(entry, {{"Software", "a file manager"},
                        {"Thumb::URI", uri},
                        {"Thumb::MTime", std::to_string(mtime)},
                        {"Thumb::Size", std::to_string(bytes)}});
    return entry;
  }
  static struct stat Status(const fs::path& file) {
    struct stat status{};
    EXPECT_EQ(stat(file.c_str(), &status), 0);
    return status;
  }
};

}  // namespace

TEST_F(ShellThumbnail, PicturesAreScaledIntoTheBoxAndNeverUp) {
  struct Case {
    int width, height, wantWidth, wantHeight;
  } cases[] = {
      {1280, 720, 320, 180},  // wide: fills the box
      {400, 800, 90, 180},    // tall: its height decides
      {100, 50, 100, 50},     // small: kept as it is
  };
  for (const Case& c : cases) {
    const fs::path file = Files() / ("red_" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".png");
    ASSERT_TRUE(qvtest::WriteSolidPng(file, c.width, c.height, 0, 0, 0xFF));
    gfx::Bitmap bitmap;
    ASSERT_EQ(LoadShellThumbnail(file, bitmap), S_OK) << file;
    EXPECT_EQ(bitmap.Width(), c.wantWidth) << file;
    EXPECT_EQ(bitmap.Height(), c.wantHeight) << file;
    EXPECT_EQ(Middle(bitmap), (std::array<int, 3>{255, 0, 0})) << file;
  }
}

TEST_F(ShellThumbnail, VideosGiveTheirFirstPictureUprightAndScaled) {
  const fs::path clip = videotest::Hd1080Clip();
  gfx::Bitmap bitmap;
  ASSERT_EQ(LoadShellThumbnail(clip, bitmap), S_OK);
  ASSERT_EQ(bitmap.Width(), 320);
  ASSERT_EQ(bitmap.Height(), 180);
  std::vector<uint8_t> ours(320u * 180 * 4);
  ASSERT_TRUE(Succeeded(bitmap.CopyToMemory(ours.data(), 320 * 4)));
  const std::vector<uint8_t> reference =
      videotest::ShrinkNearest(videotest::ReferencePicture(clip, 0, 1920, 1080), 1920, 1080, 320, 180);
  const videotest::Difference difference = videotest::Compare(ours.data(), 320 * 4, reference.data(), 320 * 4, 320, 180);
  // Against a nearest-pixel shrink of ffmpeg's picture; a turned or mixed-up picture is far off.
  EXPECT_LT(difference.mean, 8) << "largest " << difference.largest;

  // A phone's upright clip stays upright: taller than wide.
  ASSERT_EQ(LoadShellThumbnail(videotest::PortraitPhoneClip(), bitmap), S_OK);
  EXPECT_EQ(bitmap.Height(), 180);
  EXPECT_EQ(bitmap.Width(), 101);
}

TEST_F(ShellThumbnail, TheDesktopsCachedThumbnailIsUsedOnlyForThisVersionOfTheFile) {
  const fs::path file = Files() / "photo.png";
  ASSERT_TRUE(qvtest::WriteSolidPng(file, 640, 360, 0, 0, 0xFF));  // red
  const struct stat status = Status(file);
  struct Case {
    const char* what;
    long long mtime, bytes;
    bool cached;
  } cases[] = {
      {"this version", status.st_mtime, status.st_size, true},
      {"an older version", status.st_mtime - 60, status.st_size, false},
      {"another size", status.st_mtime, status.st_size + 1, false},
  };
  for (const Case& c : cases) {
    const fs::path entry = WriteCacheEntry(file, "large", c.mtime, c.bytes);
    gfx::Bitmap bitmap;
    ASSERT_EQ(LoadShellThumbnail(file, bitmap), S_OK) << c.what;
    EXPECT_EQ(Middle(bitmap), c.cached ? (std::array<int, 3>{0, 0, 255}) : (std::array<int, 3>{255, 0, 0})) << c.what;
    if (c.cached) {
      EXPECT_EQ(bitmap.Width(), 256) << "a cached thumbnail within the box is not scaled";
    }
    fs::remove(entry);
  }

  // The entry names the file it shows: one for another file under this name is not taken.
  const fs::path entry = WriteCacheEntry(file, "normal", status.st_mtime, status.st_size);
  std::string png = ReadAll(entry);
  const size_t at = png.find("Thumb::URI");
  ASSERT_NE(at, std::string::npos);
  png[at + 11 + 7] = 'X';  // a letter of the path, after "file://"; the chunk's CRC is not what is checked
  std::ofstream(entry, std::ios::binary | std::ios::trunc) << png;
  gfx::Bitmap bitmap;
  ASSERT_EQ(LoadShellThumbnail(file, bitmap), S_OK);
  EXPECT_EQ(Middle(bitmap), (std::array<int, 3>{255, 0, 0}));
}

TEST_F(ShellThumbnail, AFileThatIsNeitherPictureNorVideoHasNone) {
  fs::create_directories(Files());
  std::ofstream(Files() / "notes.txt") << "not a picture";
  for (const fs::path& file : {Files() / "notes.txt", Files() / "missing.mp4"}) {
    gfx::Bitmap bitmap = gfx::Bitmap::Create(4, 4);
    EXPECT_TRUE(Failed(LoadShellThumbnail(file, bitmap))) << file;
    EXPECT_TRUE(bitmap.Empty()) << file;
  }
}
