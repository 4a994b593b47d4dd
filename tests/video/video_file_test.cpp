// The video-file reader against clips made by ffmpeg, with ffmpeg's own decoding as the
// reference picture.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/video/video.h"
#include "tests/video/media_fixtures.h"

namespace {

using videotest::Compare;
using videotest::ReferencePicture;

// Failures here are recorded without ending the test, and the pointer may be null, so callers
// assert it before use.
std::unique_ptr<video::VideoFile> Open(const std::filesystem::path& path) {
  std::unique_ptr<video::VideoFile> file;
  std::string error;
  const HRESULT hr = video::OpenVideoFile(path, file, error);
  EXPECT_EQ(hr, S_OK) << error;
  EXPECT_TRUE(error.empty());
  return file;
}

// Reads the next picture and copies it into rows without padding. The buffer follows Width() and
// Height(), which give the size set by SetOutput, so the output must be chosen before this call.
std::vector<uint8_t> ReadPicture(video::VideoFile& file, double* time = nullptr) {
  double t = -1;
  EXPECT_EQ(file.ReadFrame(0, t), S_OK) << file.ErrorText();
  if (time) *time = t;
  std::vector<uint8_t> pixels(size_t(file.Width()) * file.Height() * 4);
  EXPECT_EQ(file.CopyFrame(pixels.data(), size_t(file.Width()) * 4), S_OK) << file.ErrorText();
  return pixels;
}

// A short fingerprint of a picture: its mean colour byte over a coarse grid of blocks.
std::vector<int> Fingerprint(const std::vector<uint8_t>& pixels, int width, int height) {
  // Gets 64 numbers, block row by block row, from the green byte of every fourth pixel in every
  // fourth row. At 320x180 a block is 40 pixels wide and 22 or 23 high.
  std::vector<int> print;
  for (int by = 0; by < 8; ++by) {
    for (int bx = 0; bx < 8; ++bx) {
      long sum = 0;
      int count = 0;
      for (int y = by * height / 8; y < (by + 1) * height / 8; y += 4)
        for (int x = bx * width / 8; x < (bx + 1) * width / 8; x += 4, ++count)
          sum += pixels[(size_t(y) * width + x) * 4 + 1];
      // A picture under 8 pixels wide or high has blocks without a sample; the max keeps those
      // from dividing by zero.
      print.push_back(int(sum / std::max(count, 1)));
    }
  }
  return print;
}

// A picture's rows in memory that ends where a page nobody may touch begins, the rows
// `margin` pixels in from both sides of wider rows, every other byte a known value: a write
// past the last row stops the test at once, one past a row's end shows in the margins.
class GuardedPicture {
 public:
  static constexpr uint8_t Untouched = 0x5A;
  GuardedPicture(int width, int height, int margin)
      : width_(width), height_(height), stride_(size_t(width + 2 * margin) * 4), page_(size_t(sysconf(_SC_PAGESIZE))) {
    // The last row counts without its right margin, so that its last pixel ends exactly at the
    // guard page. Width 62, height 62 and margin 3 give a stride of 272 and 272 * 61 + 65 * 4 =
    // 16852 bytes.
    const size_t used = stride_ * size_t(height - 1) + size_t(margin + width) * 4;
    // Rounds up to whole pages and adds one for the guard: with 4096-byte pages, 16852 becomes
    // 20480 + 4096 = 24576.
    length_ = (used + page_ - 1) / page_ * page_ + page_;
    void* mapped = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // picture_ stays null here, which the test asserts before it copies anything.
    if (mapped == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(mapped);
    mprotect(base_ + length_ - page_, page_, PROT_NONE);
    // The fill must stop before the guard page, which can no longer be written.
    std::memset(base_, Untouched, length_ - page_);
    // Counts back from the guard page, then steps over the first row's left margin. The slack from
    // rounding up to pages lies in front, where it is checked like a margin.
    picture_ = base_ + length_ - page_ - used + size_t(margin) * 4;
  }
  ~GuardedPicture() {
    if (base_) munmap(base_, length_);
  }
  // A copy would unmap the same memory a second time.
  GuardedPicture(const GuardedPicture&) = delete;
  GuardedPicture& operator=(const GuardedPicture&) = delete;
  uint8_t* Picture() const { return picture_; }
  size_t Stride() const { return stride_; }
  // How many bytes outside the picture's own rows no longer hold Untouched.
  size_t TouchedOutside() const {
    size_t touched = 0;
    // The walk ends before the guard page, as even a read there would stop the program.
    for (const uint8_t* p = base_; p < base_ + length_ - page_; ++p) {
      const long offset = p - picture_;
      // Dividing by the stride gives the row, the remainder the byte within it. With width 62 and
      // margin 3, bytes 248 to 271 of a stride are the right margin of one row and the left margin
      // of the next. A negative offset lies before the picture.
      const bool inside = offset >= 0 && size_t(offset) / stride_ < size_t(height_) &&
                          size_t(offset) % stride_ < size_t(width_) * 4;
      if (!inside && *p != Untouched) ++touched;
    }
    return touched;
  }

 private:
  int width_, height_;
  size_t stride_, page_;
  size_t length_ = 0;
  uint8_t* base_ = nullptr;
  uint8_t* picture_ = nullptr;
};

TEST(VideoFile, EverySizeIsWrittenOnlyIntoTheCallersRows) {
  // Tiny, odd and the common web sizes, at the displayed size (as the prop import and the
  // background video read them), fitted into 720 lines (as the source does) and turned.
  struct Case {
    int width, height;
    int outWidth, outHeight, turn;
    int margin;
  };
  // 426x240 tripled is 1278x720, which a margin of 1 on both sides brings to 1280 columns. The
  // quarter turn of 426x240 asks for 240x426, since the output size is the one after turning.
  // 427x241 takes the 4:4:4 path of SizedClip.
  const Case cases[] = {
      {2, 2, 2, 2, 0, 0},          {4, 4, 4, 4, 0, 0},          {8, 8, 8, 8, 0, 0},
      {30, 30, 30, 30, 0, 0},      {62, 62, 62, 62, 0, 3},      {426, 240, 426, 240, 0, 0},
      {426, 240, 426, 240, 0, 1},  {426, 240, 1278, 720, 0, 1}, {426, 240, 240, 426, 90, 0},
      {256, 144, 256, 144, 0, 0},  {854, 480, 854, 480, 0, 0},  {1920, 1080, 426, 240, 0, 0},
      {1920, 1080, 30, 30, 0, 0},  {62, 62, 62, 62, 180, 0},    {30, 30, 30, 30, 270, 5},
      {427, 241, 427, 241, 0, 0},  {427, 241, 1280, 720, 0, 0}, {6, 10, 6, 10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " as " + std::to_string(c.outWidth) + "x" +
                 std::to_string(c.outHeight) + " turned " + std::to_string(c.turn) + ", margin " +
                 std::to_string(c.margin));
    const auto clip = videotest::SizedClip(c.width, c.height);
    auto file = Open(clip);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->SetOutput(c.outWidth, c.outHeight, c.turn), S_OK);
    double time;
    ASSERT_EQ(file->ReadFrame(0, time), S_OK) << file->ErrorText();
    GuardedPicture picture(c.outWidth, c.outHeight, c.margin);
    ASSERT_TRUE(picture.Picture());
    ASSERT_EQ(file->CopyFrame(picture.Picture(), picture.Stride()), S_OK) << file->ErrorText();
    EXPECT_EQ(picture.TouchedOutside(), 0u) << "bytes outside the picture's rows were written";
    // The reference has the clip's own size and direction, so scaled or turned cases have nothing
    // to be compared with here.
    if (c.outWidth == c.width && c.outHeight == c.height && c.turn == 0) {
      const auto reference = ReferencePicture(clip, 0, c.width, c.height);
      // Compare trusts the sizes it is given, so a short reference has to end the test before it.
      ASSERT_EQ(reference.size(), size_t(c.width) * c.height * 4);
      EXPECT_LT(Compare(picture.Picture(), picture.Stride(), reference.data(), size_t(c.width) * 4, c.width, c.height).mean,
                4.0)
          << "the picture is ffmpeg's own";
    }
  }
}

TEST(VideoFile, ReportsSizeDurationAndRateOfEachClip) {
  struct Case {
    std::filesystem::path clip;
    int width, height;
    double duration, frameRate;
  };
  const Case cases[] = {
      {videotest::Hd720Clip(), 1280, 720, 2.0, 30},
      {videotest::Hd1080Clip(), 1920, 1080, 1.0, 30},
      {videotest::SlowClip(), 640, 360, 2.0, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip.filename().string());
    auto file = Open(c.clip);
    ASSERT_TRUE(file);
    const video::FileInfo& info = file->Info();
    EXPECT_EQ(info.storedWidth, c.width);
    EXPECT_EQ(info.storedHeight, c.height);
    EXPECT_EQ(info.rotation, 0);
    // The tolerance lets the duration be off by one picture, which is 0.067 s at 15 fps.
    EXPECT_NEAR(info.duration, c.duration, 0.1);
    EXPECT_NEAR(info.frameRate, c.frameRate, 0.01);
    EXPECT_FALSE(info.decoding.empty());
    EXPECT_EQ(file->Width(), c.width);
    EXPECT_EQ(file->Height(), c.height);
  }
}

TEST(VideoFile, FirstPictureMatchesFfmpegsOwnDecoding) {
  const auto clip = videotest::Hd720Clip();
  auto file = Open(clip);
  ASSERT_TRUE(file);
  double time = -1;
  const auto pixels = ReadPicture(*file, &time);
  EXPECT_NEAR(time, 0.0, 1e-6);
  const auto reference = ReferencePicture(clip, 0, 1280, 720);
  ASSERT_EQ(reference.size(), pixels.size());
  const auto difference = Compare(pixels.data(), 1280 * 4, reference.data(), 1280 * 4, 1280, 720);
  EXPECT_LT(difference.mean, 2.0);
  // Compare leaves alpha out, so it needs its own check, here on the first pixel.
  EXPECT_EQ(pixels[3], 255) << "alpha is opaque";
}

TEST(VideoFile, SolidColourComesBackAsThatColourInEitherMatrix) {
  // Untagged video is BT.601 (as ffmpeg writes it); HD video tagged BT.709 must use that matrix,
  // or this colour comes back several steps off.
  const auto tagged709 = videotest::MakeClip(
      "solid709.mp4", {"-f", "lavfi", "-i", "color=c=0x3366CC:size=320x240:rate=30,format=rgb24", "-t", "1", "-vf",
                       "scale=out_color_matrix=bt709,format=yuv420p", "-colorspace", "bt709", "-c:v", "libx264",
                       "-preset", "ultrafast"});
  for (const auto& clip : {videotest::SolidClip(), tagged709}) {
    SCOPED_TRACE(clip.filename().string());
    auto file = Open(clip);
    ASSERT_TRUE(file);
    const auto pixels = ReadPicture(*file);
    // The byte offset of row 120, column 160, the middle of the 320x240 picture: 38560 * 4 =
    // 154240.
    const size_t centre = (size_t(120) * 320 + 160) * 4;
    // The bytes are in BGRA order, so 0xCC, the blue part of 0x3366CC, comes first. The 3 steps
    // leave room for rounding on the way through YUV.
    EXPECT_NEAR(pixels[centre + 0], 0xCC, 3);
    EXPECT_NEAR(pixels[centre + 1], 0x66, 3);
    EXPECT_NEAR(pixels[centre + 2], 0x33, 3);
    EXPECT_EQ(pixels[centre + 3], 255);
  }
}

TEST(VideoFile, ScalesTo720AndWritesOnlyInsideTheGivenRows) {
  const auto clip = videotest::Hd1080Clip();
  auto file = Open(clip);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->SetOutput(1280, 720, 0), S_OK);
  double time;
  ASSERT_EQ(file->ReadFrame(0, time), S_OK);
  // A wider buffer with the picture placed after a margin, as the source fits pictures into 16:9.
  constexpr int Margin = 100;
  // 1480 pixels, or 5920 bytes, from one row to the next, of which the picture may fill 5120.
  constexpr size_t Stride = (1280 + 2 * Margin) * 4;
  std::vector<uint8_t> frame(Stride * 720, 7);
  ASSERT_EQ(file->CopyFrame(frame.data() + Margin * 4, Stride), S_OK);
  // Samples the outermost byte of both margins in eight rows, 0 to 630.
  for (int y = 0; y < 720; y += 90) {
    EXPECT_EQ(frame[y * Stride + 0], 7) << "left margin untouched, row " << y;
    EXPECT_EQ(frame[y * Stride + Stride - 1], 7) << "right margin untouched, row " << y;
  }
  const auto reference = videotest::ShrinkNearest(ReferencePicture(clip, 0, 1920, 1080), 1920, 1080, 1280, 720);
  const auto difference = Compare(frame.data() + Margin * 4, Stride, reference.data(), 1280 * 4, 1280, 720);
  // The limit is wider than for an unscaled picture, because the reader's scaler need not give the
  // nearest pixel's value.
  EXPECT_LT(difference.mean, 12.0) << "the scaled picture is the same picture";
}

TEST(VideoFile, GivesEveryPictureWithItsTimeThenTheEnd) {
  struct Case {
    std::filesystem::path clip;
    int pictures;
    double rate;
  };
  for (const Case& c : {Case{videotest::Hd720Clip(), 60, 30}, Case{videotest::SlowClip(), 30, 15}}) {
    SCOPED_TRACE(c.clip.filename().string());
    auto file = Open(c.clip);
    ASSERT_TRUE(file);
    int count = 0;
    double time = 0;
    HRESULT hr;
    while ((hr = file->ReadFrame(0, time)) == S_OK) {
      // The time is the picture's own place in the clip: at 30 fps, the picture with count 45 must
      // say 1.5 s.
      EXPECT_NEAR(time, count / c.rate, 1e-3);
      EXPECT_DOUBLE_EQ(file->Position(), time);
      ++count;
      // Ends the test if the reader never reports the end.
      ASSERT_LT(count, 1000);
    }
    // The loop stops on any result but S_OK, so this tells the proper end from a read error.
    EXPECT_EQ(hr, S_FALSE) << file->ErrorText();
    EXPECT_EQ(count, c.pictures);
    EXPECT_TRUE(file->AtEnd());
    EXPECT_EQ(file->ReadFrame(0, time), S_FALSE) << "the end stays the end";
    // After the end a seek to the start plays again from the first picture.
    ASSERT_EQ(file->Seek(0), S_OK);
    // The seek itself must clear the end state, before another picture is read.
    EXPECT_FALSE(file->AtEnd());
    ASSERT_EQ(file->ReadFrame(0, time), S_OK);
    EXPECT_NEAR(time, 0, 1e-6);
  }
}

TEST(VideoFile, SeekGivesThePictureShownAtThatTime) {
  auto file = Open(videotest::Hd720Clip());
  ASSERT_TRUE(file);
  // Prints can be compared only between pictures of one size, so this output has to stay in force
  // through all the seeks below.
  ASSERT_EQ(file->SetOutput(320, 180, 0), S_OK);
  std::vector<std::vector<int>> prints;
  double time;
  // The first pass reads straight through, so prints[n] belongs to the picture at n / 30 s.
  while (file->ReadFrame(0, time) == S_OK) {
    std::vector<uint8_t> pixels(320 * 180 * 4);
    ASSERT_EQ(file->CopyFrame(pixels.data(), 320 * 4), S_OK);
    prints.push_back(Fingerprint(pixels, 320, 180));
  }
  // The cases below index up to picture 59, so a short list must stop the test here.
  ASSERT_EQ(prints.size(), 60u);
  // Times between key frames (every 30 pictures) need decoding forward from the key frame.
  struct Case {
    double seconds;
    int picture;
  };
  // The picture wanted is the last one that starts at or before the time: 0.51 * 30 = 15.3 gives
  // 15, and 1.999 * 30 = 59.97 gives 59.
  for (const Case& c : {Case{1.5, 45}, Case{0.51, 15}, Case{1.999, 59}, Case{1.0, 30}, Case{0.0, 0}, Case{0.2, 6}}) {
    SCOPED_TRACE(c.seconds);
    ASSERT_EQ(file->Seek(c.seconds), S_OK) << file->ErrorText();
    std::vector<uint8_t> pixels;
    pixels = ReadPicture(*file, &time);
    // The reader reports when the picture starts, not the time asked for: a seek to 0.51 gives
    // 0.5.
    EXPECT_NEAR(time, c.picture / 30.0, 1e-3);
    // Exact equality is meant: decoding after a seek must give the same picture as reading
    // straight through.
    EXPECT_EQ(Fingerprint(pixels, 320, 180), prints[size_t(c.picture)]);
  }
  // The seek succeeds even beyond the 2 s of the clip; the end shows in the next read.
  ASSERT_EQ(file->Seek(5.0), S_OK);
  EXPECT_EQ(file->ReadFrame(0, time), S_FALSE) << "a time past the end gives the end";
}

TEST(VideoFile, RotationNoteTurnsThePictureAsFfmpegShowsIt) {
  for (const int tag : {90, 180, 270}) {
    SCOPED_TRACE(tag);
    // The tag is part of the name because MakeClip would otherwise return the first turned clip
    // for all three.
    const auto clip = videotest::MakeRotated("corners-" + std::to_string(tag) + ".mp4", videotest::CornerClip(), tag);
    auto file = Open(clip);
    ASSERT_TRUE(file);
    const video::FileInfo& info = file->Info();
    EXPECT_EQ(info.storedWidth, 320);
    EXPECT_EQ(info.storedHeight, 180);
    const bool sideways = tag != 180;
    // Either quarter turn is accepted here; the comparison with ffmpeg's picture settles the
    // direction. Turning the wrong way swaps the blue and green squares, 3200 of 57600 pixels, for
    // a mean difference of about 7 against the limit of 2.0.
    EXPECT_EQ(info.rotation == 90 || info.rotation == 270, sideways);
    EXPECT_EQ(info.rotation == 180, !sideways);
    const int width = sideways ? 180 : 320;
    const int height = sideways ? 320 : 180;
    EXPECT_EQ(file->Width(), width);
    EXPECT_EQ(file->Height(), height);
    const auto pixels = ReadPicture(*file);
    const auto reference = ReferencePicture(clip, 0, width, height);
    ASSERT_EQ(reference.size(), pixels.size());
    EXPECT_LT(Compare(pixels.data(), width * 4, reference.data(), width * 4, width, height).mean, 2.0);
  }
}

TEST(VideoFile, PortraitPhoneClipAtTheAskedUprightSize) {
  const auto clip = videotest::PortraitPhoneClip();
  auto file = Open(clip);
  ASSERT_TRUE(file);
  const video::FileInfo& info = file->Info();
  EXPECT_EQ(info.storedWidth, 1920);
  EXPECT_EQ(info.storedHeight, 1080);
  ASSERT_TRUE(info.rotation == 90 || info.rotation == 270);
  EXPECT_EQ(file->Width(), 1080);
  EXPECT_EQ(file->Height(), 1920);
  // The size is the upright one, after turning, and the turn is passed along with it. A 1080x1920
  // picture at 1080 lines is 607.5 wide, so 608 keeps its shape to within a pixel.
  ASSERT_EQ(file->SetOutput(608, 1080, info.rotation), S_OK);
  const auto pixels = ReadPicture(*file);
  ASSERT_EQ(pixels.size(), 608u * 1080 * 4);
  // The reference is already upright, as ffmpeg turns it while decoding, so it is shrunk from
  // 1080x1920.
  const auto reference = videotest::ShrinkNearest(ReferencePicture(clip, 0, 1080, 1920), 1080, 1920, 608, 1080);
  EXPECT_LT(Compare(pixels.data(), 608 * 4, reference.data(), 608 * 4, 608, 1080).mean, 12.0);
}

TEST(VideoFile, RefusesImpossibleOutput) {
  auto file = Open(videotest::SolidClip());
  ASSERT_TRUE(file);
  // In turn a width of zero, a turn that is no multiple of 90 and a width far too large; each must
  // be refused with the same code.
  EXPECT_EQ(file->SetOutput(0, 100, 0), E_INVALIDARG);
  EXPECT_EQ(file->SetOutput(100, 100, 45), E_INVALIDARG);
  EXPECT_EQ(file->SetOutput(100000, 100, 0), E_INVALIDARG);
  // Large enough for the clip's own size, so the missing ReadFrame is what the copy is refused
  // for.
  std::vector<uint8_t> pixels(320 * 240 * 4);
  EXPECT_EQ(file->CopyFrame(pixels.data(), 320 * 4), E_UNEXPECTED) << "nothing read yet";
  EXPECT_EQ(file->Seek(NAN), E_INVALIDARG);
}

TEST(VideoFile, BadFilesFailWithATextAndNoCrash) {
  const std::filesystem::path folder = videotest::TempFolder();
  {
    // These streams are temporaries, closed at the end of their statements, so both files are
    // complete before anything opens them.
    std::ofstream(folder / "notes.mp4") << "This is a text file, not a video.\n";
    std::ofstream(folder / "empty.mp4");
  }
  // The moov box is written last by default, so a cut file has no index at all.
  const auto whole = videotest::Hd720Clip();
  // The cut is made on a copy, since other tests share the clip under its cached name. Overwriting
  // lets the test run again in the same process.
  std::filesystem::copy_file(whole, folder / "cut.mp4", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(folder / "cut.mp4", std::filesystem::file_size(whole) / 2);
  const auto soundOnly =
      videotest::MakeClip("sound.mp4", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac"});

  struct Case {
    std::filesystem::path path;
    HRESULT code;
  };
  // A missing path keeps its system error, while a path that exists but holds no playable video,
  // the folder included, gives E_UNSUPPORTED.
  const Case cases[] = {
      {folder / "missing.mp4", HresultFromErrno(ENOENT)},
      {folder / "notes.mp4", video::E_UNSUPPORTED},
      {folder / "empty.mp4", video::E_UNSUPPORTED},
      {folder / "cut.mp4", video::E_UNSUPPORTED},
      {soundOnly, video::E_UNSUPPORTED},
      {folder, video::E_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    // Both are new for every case, so a text or file from the case before cannot satisfy the
    // checks.
    std::unique_ptr<video::VideoFile> file;
    std::string error;
    EXPECT_EQ(video::OpenVideoFile(c.path, file, error), c.code) << error;
    EXPECT_FALSE(file);
    EXPECT_FALSE(error.empty());
  }
}

TEST(VideoFile, FileCutShortPlaysWhatItHasThenEnds) {
  // With the index at the front the file opens; its missing second half is an early end.
  const auto front = videotest::MakeClip(
      "front.mp4", {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30", "-t", "2", "-c:v", "libx264", "-preset",
                    "ultrafast", "-pix_fmt", "yuv420p", "-movflags", "+faststart"});
  const auto cut = videotest::TempFolder() / "front-cut.mp4";
  std::filesystem::copy_file(front, cut, std::filesystem::copy_options::overwrite_existing);
  // Half of the bytes is not exactly half of the pictures, so the checks at the end allow a range.
  std::filesystem::resize_file(cut, std::filesystem::file_size(front) / 2);
  auto file = Open(cut);
  ASSERT_TRUE(file);
  int pictures = 0;
  double time;
  HRESULT hr;
  while ((hr = file->ReadFrame(0, time)) == S_OK) {
    std::vector<uint8_t> pixels(size_t(file->Width()) * file->Height() * 4);
    EXPECT_EQ(file->CopyFrame(pixels.data(), size_t(file->Width()) * 4), S_OK);
    ASSERT_LT(++pictures, 100);
  }
  // Both ways of ending are accepted, a plain end and a read error at the cut. What matters is
  // that the loop stops and the pictures before it could be copied.
  EXPECT_TRUE(hr == S_FALSE || Failed(hr));
  EXPECT_GT(pictures, 5);
  // The whole clip has 2 * 30 = 60 pictures, so reaching 60 would mean that the cut had no effect.
  EXPECT_LT(pictures, 60);
}

}  // namespace
