/*
 * Makes the tests' video clips by running ffmpeg as a child process, and measures pictures against
 * ffmpeg's own decoding. The clip functions put together an argument list for MakeClip, which
 * holds a lock, looks for the file name in the temp folder and runs ffmpeg through RunTool when
 * the file is not there yet. The name alone decides, so two different recipes must not share one.
 * ReferencePicture decodes a picture to raw bytes, ShrinkNearest brings it to a smaller size, and
 * Compare gives the distance between two pictures.
 */
#include "tests/video/media_fixtures.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

extern char** environ;

namespace videotest {

bool RunTool(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  // The pointers borrow the strings' own memory, so arguments must stay unchanged until the spawn
  // returns.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  // The name is looked up in PATH, and the result is an error number, not -1, so anything but 0
  // means that no child was started.
  if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  // The exit code has a meaning only after a normal exit; a child ended by a signal counts as
  // failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

struct Folder {
  std::filesystem::path path;
  Folder() {
    // mkdtemp writes the chosen name over the six X's, so it needs this writable copy. When it
    // fails, path stays empty and the destructor removes nothing.
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-video-XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~Folder() {
    // The overload with an error code keeps remove_all from throwing out of a destructor.
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

// Held from the look for the file until ffmpeg has ended, so no second thread takes a half-written
// clip for a finished one.
std::mutex g_madeMutex;

}  // namespace

const std::filesystem::path& TempFolder() {
  static Folder folder;
  return folder.path;
}

std::filesystem::path MakeClip(const std::string& name, const std::vector<std::string>& arguments) {
  const std::filesystem::path path = TempFolder() / name;
  // The mutex is not recursive. PortraitPhoneClip can still build on Hd1080Clip because that
  // argument is worked out, and its lock released, before this line.
  std::lock_guard lock(g_madeMutex);
  if (std::filesystem::exists(path)) return path;
  std::vector<std::string> command{"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  command.push_back(path.string());
  // A function that returns a value cannot use ASSERT, so the path is returned after a failure
  // too.
  EXPECT_TRUE(RunTool(command)) << "ffmpeg could not make " << name;
  return path;
}

std::filesystem::path MakeRotated(const std::string& name, const std::filesystem::path& source, int rotateTag) {
  return MakeClip(name, {"-i", source.string(), "-c", "copy", "-metadata:s:v:0", "rotate=" + std::to_string(rotateTag)});
}

namespace {

std::vector<std::string> H264(const std::string& source, const std::string& seconds) {
  return {"-f", "lavfi", "-i", source, "-t", seconds, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
}

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

std::filesystem::path Hd720Clip() {
  return MakeClip("hd720.mp4", With(H264("testsrc2=size=1280x720:rate=30", "2"), {"-g", "30"}));
}
std::filesystem::path Hd1080Clip() { return MakeClip("hd1080.mp4", H264("testsrc2=size=1920x1080:rate=30", "1")); }
std::filesystem::path PortraitPhoneClip() { return MakeRotated("portrait.mp4", Hd1080Clip(), 90); }
std::filesystem::path SlowClip() { return MakeClip("slow.mp4", H264("testsrc2=size=640x360:rate=15", "2")); }
std::filesystem::path SolidClip() { return MakeClip("solid.mp4", H264("color=c=0x3366CC:size=320x240:rate=30,format=rgb24", "1")); }
std::filesystem::path CornerClip() {
  return MakeClip("corners.mp4",
                  H264("color=c=red:size=320x180:rate=30,drawbox=x=0:y=0:w=40:h=40:c=blue:t=fill,"
                       "drawbox=x=280:y=140:w=40:h=40:c=green:t=fill",
                       "1"));
}

std::filesystem::path SizedClip(int width, int height) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const bool odd = width % 2 != 0 || height % 2 != 0;
  // testsrc2 makes even sizes only: an odd one is cut from the next even size up.
  const std::string even = std::to_string(width + width % 2) + "x" + std::to_string(height + height % 2);
  // In 4:4:4 every pixel has its own colour sample, so the crop can end on an odd column or row:
  // 427x241 is cut from 428x242.
  const std::string crop = "format=yuv444p,crop=" + std::to_string(width) + ":" + std::to_string(height) + ":0:0";
  return MakeClip("sized-" + size + ".mp4", {"-f", "lavfi", "-i", "testsrc2=size=" + even + ":rate=30", "-t", "0.2",
                                             "-vf", crop, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                             odd ? "yuv444p" : "yuv420p"});
}

std::vector<uint8_t> ReferencePicture(const std::filesystem::path& clip, double seconds, int width, int height) {
  // The time goes into the name in milliseconds: 1.5 s of hd720.mp4 gives hd720-1500.bgra. Unlike
  // the clips, this file is written anew on every call.
  const std::filesystem::path out =
      TempFolder() / (clip.stem().string() + "-" + std::to_string(int(seconds * 1000)) + ".bgra");
  // With -ss after the input, ffmpeg decodes from the start and drops pictures up to that time,
  // rather than jumping in the file.
  const bool made = RunTool({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", clip.string(), "-ss",
                             std::to_string(seconds), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra",
                             out.string()});
  EXPECT_TRUE(made);
  std::ifstream in(out, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // This does not stop the caller, so a test must check the size itself before it indexes the
  // bytes.
  EXPECT_EQ(bytes.size(), size_t(width) * height * 4) << "the reference picture has another size";
  return bytes;
}

std::vector<uint8_t> ShrinkNearest(const std::vector<uint8_t>& picture, int width, int height, int newWidth,
                                   int newHeight) {
  // Both pictures are packed without row padding. Source positions round down: from 1080 to 720
  // rows, row 719 takes row 719 * 1080 / 720 = 1078.
  std::vector<uint8_t> out(size_t(newWidth) * newHeight * 4);
  for (int y = 0; y < newHeight; ++y)
    for (int x = 0; x < newWidth; ++x)
      std::memcpy(&out[(size_t(y) * newWidth + x) * 4],
                  &picture[(size_t(y * height / newHeight) * width + size_t(x * width / newWidth)) * 4], 4);
  return out;
}

Difference Compare(const uint8_t* a, size_t strideA, const uint8_t* b, size_t strideB, int width, int height) {
  Difference result;
  double sum = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(int(a[y * strideA + x * 4 + c]) - int(b[y * strideB + x * 4 + c]));
        sum += d;
        result.largest = std::max(result.largest, d);
      }
    }
  }
  // Three colour bytes a pixel were summed; width and height must be above zero.
  result.mean = sum / (double(width) * height * 3);
  return result;
}

}  // namespace videotest
