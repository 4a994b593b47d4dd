// The clip decoder on clips made by ffmpeg: a double-height picture, colour over opacity,
// whose colour is a grey that tells the frame's number.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

#include "base/base.h"
#include "base/debug_switches.h"
#include "engine/clip_decoder.h"
#include "tests/engine/captured_log.h"
#include "tests/video/media_fixtures.h"

namespace fs = std::filesystem;

namespace {

constexpr int Side = 64;  // each picture is Side × Side, the video Side × 2·Side

// Frame n's colour is the grey of luma 16 + 7 × (n mod 30); its opacity is luma 16 in the left
// third (none), 126 in the middle (about half) and 235 in the right third (all). Lossless, so
// the decoder sees exactly these values.
std::string IndexPicture() {
  return "color=c=black:s=" + std::to_string(Side) + "x" + std::to_string(2 * Side) +
         ":r=30,format=yuv420p,geq=lum='if(lt(Y," + std::to_string(Side) +
         "),16+7*mod(N,30),if(lt(X,22),16,if(lt(X,42),126,235)))':cb=128:cr=128";
}

fs::path IndexClip(int frames) {
  return videotest::MakeClip("index" + std::to_string(frames) + ".mp4",
                             {"-f", "lavfi", "-i", IndexPicture(), "-frames:v", std::to_string(frames), "-c:v",
                              "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p"});
}

const uint8_t* PixelAt(const ClipFrame& frame, int x, int y) { return frame->data() + (size_t(y) * Side + x) * 4; }

// The frame number that a decoded frame shows, read from its opaque right third.
int FrameNumberOf(const ClipFrame& frame) {
  const int grey = PixelAt(frame, Side - 2, Side / 2)[1];
  return static_cast<int>(std::lround(grey * 219.0 / 255.0 / 7.0));
}

// Asks for frame n until the decoder gives exactly it (3 s at most); returns what it gave.
int32_t WaitForFrame(ClipDecoder& decoder, int32_t n, ClipFrame& frame) {
  int32_t given = -1;
  for (int tries = 0; tries < 600 && given != n; ++tries) {
    given = decoder.GetFrame(n, frame);
    if (given != n) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return given;
}

}  // namespace

TEST(ClipDecoder, OpacityComesFromTheLowerHalfAndPremultipliesTheColour) {
  ClipDecoder decoder(IndexClip(30), Side, Side, 4, true, 30, 12, 30, true);
  ASSERT_TRUE(decoder.HasStartFrame());
  ClipFrame frame;
  ASSERT_EQ(decoder.GetFrame(12, frame), 12);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->size(), size_t(Side) * Side * 4);
  EXPECT_EQ(FrameNumberOf(frame), 12);

  const uint8_t* none = PixelAt(frame, 5, 20);
  EXPECT_EQ(none[0] | none[1] | none[2] | none[3], 0);
  const uint8_t* all = PixelAt(frame, 60, 20);
  const int grey = all[1];
  EXPECT_NEAR(grey, 7 * 12 * 255 / 219, 2);
  EXPECT_EQ(all[3], 255);
  const uint8_t* half = PixelAt(frame, 32, 20);
  EXPECT_NEAR(half[3], 128, 1);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(half[c], (grey * half[3] + 127) / 255) << c;
  EXPECT_FALSE(decoder.Hardware());
}

TEST(ClipDecoder, AMissingFrameIsAnsweredByOneOfTheThreeBefore) {
  // Played once to its end: only the last frames (and the first ones) stay.
  ClipDecoder nine(IndexClip(9), Side, Side, 2, false, 9, 0, 30, true);
  ClipFrame frame;
  ASSERT_EQ(WaitForFrame(nine, 8, frame), 8);
  TakeClipCounters();
  ClipFrame answer;
  EXPECT_EQ(nine.GetFrame(10, answer), 8);
  ASSERT_TRUE(answer);
  EXPECT_EQ(FrameNumberOf(answer), 8);
  ClipCounters counters = TakeClipCounters();
  EXPECT_EQ(counters.asked, 1);
  EXPECT_EQ(counters.earlier, 1);
  EXPECT_EQ(counters.notAnswered, 0);

  ClipDecoder seven(IndexClip(7), Side, Side, 2, false, 7, 0, 30, true);
  ASSERT_EQ(WaitForFrame(seven, 6, frame), 6);
  TakeClipCounters();
  ClipFrame untouched = frame;
  EXPECT_EQ(seven.GetFrame(10, untouched), -1);
  EXPECT_EQ(untouched, frame);
  counters = TakeClipCounters();
  EXPECT_EQ(counters.asked, 1);
  EXPECT_EQ(counters.earlier, 0);
  EXPECT_EQ(counters.notAnswered, 1);
}

TEST(ClipDecoder, ALoopWrapsToFramesDecodedAfterItsRewind) {
  ClipDecoder decoder(IndexClip(30), Side, Side, 4, true, 30, 0, 30, true);
  ASSERT_TRUE(decoder.HasStartFrame());
  ClipFrame frame;
  for (int32_t n = 0; n < 30; ++n) {
    ASSERT_EQ(WaitForFrame(decoder, n, frame), n);
    ASSERT_EQ(FrameNumberOf(frame), n);
  }
  // Past its last frame the loop wraps: its first frames were decoded again after the rewind
  // while the end still played, so frame 0 is there at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_EQ(decoder.GetFrame(0, frame), 0);
  EXPECT_EQ(FrameNumberOf(frame), 0);
  // Frame 29 is one before the wanted frame 0 across the wrap, so it stays.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ClipFrame last;
  EXPECT_EQ(decoder.GetFrame(29, last), 29);
  EXPECT_EQ(FrameNumberOf(last), 29);
}

TEST(ClipDecoder, AJumpAheadSeeksAndAFrameHandedOutOutlivesTheDecoder) {
  ClipFrame kept;
  {
    ClipDecoder decoder(IndexClip(30), Side, Side, 3, false, 30, 0, 30, true);
    ASSERT_EQ(WaitForFrame(decoder, 25, kept), 25);
    EXPECT_EQ(FrameNumberOf(kept), 25);
    // A clip played once keeps its first frames for the next time it plays.
    ClipFrame first;
    EXPECT_EQ(decoder.GetFrame(0, first), 0);
    EXPECT_EQ(FrameNumberOf(first), 0);
  }
  ASSERT_TRUE(kept);
  EXPECT_EQ(FrameNumberOf(kept), 25);
}

TEST(ClipDecoder, ClipsThatCannotServeAreRefusedWithoutDecoding) {
  const fs::path index = IndexClip(30);
  const fs::path hd = videotest::Hd720Clip();  // 1280 × 720
  const fs::path tooWide = videotest::MakeClip(
      "too-wide.mp4", {"-f", "lavfi", "-i", "color=c=gray:s=4100x16:r=30", "-frames:v", "2", "-c:v", "libx264",
                       "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  const fs::path notVideo = videotest::TempFolder() / "notes.mp4";
  std::ofstream(notVideo) << "no video here\n";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* why;
    fs::path path;
    int32_t width, height, frameCount;
    double fps;
  };
  const Case cases[] = {
      {"1280 x 720 cannot hold 640 x 400 over its opacity", hd, 640, 400, 60, 30},
      {"wider than the video", index, Side + 2, Side, 30, 30},
      {"the video's own picture is too large", tooWide, 64, 8, 2, 30},
      {"no such file", videotest::TempFolder() / "missing.mp4", Side, Side, 30, 30},
      {"not a video", notVideo, Side, Side, 30, 30},
      {"a huge picture", index, 100000, 100000, 30, 30},
      {"no picture", index, 0, Side, 30, 30},
      {"no frames", index, Side, Side, 0, 30},
      {"more frames than any clip", index, Side, Side, 2'000'000'000, 30},
      {"no rate", index, Side, Side, 30, 0},
      {"a rate that is no number", index, Side, Side, 30, nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ClipDecoder decoder(c.path, c.width, c.height, 4, true, c.frameCount, 0, c.fps, true);
    EXPECT_FALSE(decoder.HasStartFrame());
    ClipFrame frame;
    EXPECT_EQ(decoder.GetFrame(0, frame), -1);
    EXPECT_FALSE(frame);
  }
}

TEST(ClipDecoder, HardwareAskedForWithoutADeviceFallsBackAfterOneLine) {
  if (fs::exists("/dev/dri")) GTEST_SKIP() << "this machine has a video device";
  qvtest::CapturedLog log("clip-hardware");
  SetDebugSwitchForTests(DebugSwitch::HardwareDecode, "1");
  {
    ClipDecoder first(IndexClip(30), Side, Side, 2, true, 30, 0, 30, true);
    ClipDecoder second(IndexClip(30), Side, Side, 2, true, 30, 3, 30, true);
    EXPECT_TRUE(first.HasStartFrame());
    EXPECT_TRUE(second.HasStartFrame());
    EXPECT_FALSE(first.Hardware());
  }
  SetDebugSwitchForTests(DebugSwitch::HardwareDecode, std::nullopt);
  // The line is written once per process, so a repeated run of this test sees none.
  static int runs = 0;
  EXPECT_EQ(log.Count("clip video: no hardware video decoder, decoding in software"), runs++ == 0 ? 1 : 0)
      << log.Text();
}

TEST(ClipConversion, Rgb32TakesTheOpacityFromGreen) {
  // One column, three rows of colour over three rows of opacity.
  const uint8_t picture[6][4] = {{10, 20, 30, 255}, {10, 20, 30, 255}, {200, 100, 50, 255},
                                 {99, 0, 99, 255},  {1, 255, 1, 255},  {0, 128, 0, 255}};
  uint8_t out[3][4];
  ConvertRgb32Clip(&picture[0][0], {0, 6, 4}, 1, 3, &out[0][0]);
  EXPECT_EQ(std::vector<uint8_t>(out[0], out[0] + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(out[1], out[1] + 4), (std::vector<uint8_t>{10, 20, 30, 255}));
  EXPECT_EQ(std::vector<uint8_t>(out[2], out[2] + 4), (std::vector<uint8_t>{(200 * 128 + 127) / 255,
                                                                            (100 * 128 + 127) / 255,
                                                                            (50 * 128 + 127) / 255, 128}));
  // A picture that starts lower in its frame reads its rows from there.
  const uint8_t framed[5][4] = {{9, 9, 9, 9}, {40, 50, 60, 255}, {0, 255, 0, 255}, {7, 7, 7, 7}, {7, 7, 7, 7}};
  ConvertRgb32Clip(&framed[0][0], {1, 2, 4}, 1, 1, &out[0][0]);
  EXPECT_EQ(std::vector<uint8_t>(out[0], out[0] + 4), (std::vector<uint8_t>{40, 50, 60, 255}));
}

TEST(ClipConversion, Nv12IsVideoRangeBt709) {
  // ffmpeg's own NV12 decoding of the index clip's frame 20.
  const fs::path raw = videotest::TempFolder() / "index30.nv12";
  ASSERT_TRUE(videotest::RunTool({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", IndexClip(30).string(),
                                  "-f", "rawvideo", "-pix_fmt", "nv12", raw.string()}));
  std::ifstream in(raw, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t frameBytes = size_t(Side) * 2 * Side * 3 / 2;
  ASSERT_EQ(bytes.size(), frameBytes * 30);
  const uint8_t* luma = bytes.data() + frameBytes * 20;
  const uint8_t* chroma = luma + size_t(Side) * 2 * Side;
  ASSERT_EQ(luma[size_t(Side + 1) * Side + 5], 16);
  ASSERT_EQ(luma[size_t(Side + 1) * Side + 60], 235);

  std::vector<uint8_t> out(size_t(Side) * Side * 4);
  ConvertNv12Clip(luma, chroma, {0, 2 * Side, size_t(Side)}, Side, Side, out.data());
  const auto pixel = [&](int x, int y) {
    const uint8_t* p = &out[(y * Side + x) * 4];
    return std::vector<uint8_t>(p, p + 4);
  };
  EXPECT_EQ(pixel(5, 1), (std::vector<uint8_t>{0, 0, 0, 0}));  // luma 16: no opacity
  const int grey = ((16 + 7 * 20 - 16) * 298 + 459 * 128 - 58624) >> 8;
  EXPECT_EQ(pixel(60, 1), (std::vector<uint8_t>{uint8_t(grey), uint8_t(grey), uint8_t(grey), 255}));  // luma 235

  // White and BT.709 red, fully opaque: one colour row over one opacity row, two columns
  // sharing one Cb, Cr pair.
  uint8_t two[2][4];
  const uint8_t whiteLuma[4] = {235, 235, 235, 235};
  const uint8_t whiteChroma[2] = {128, 128};
  ConvertNv12Clip(whiteLuma, whiteChroma, {0, 2, 2}, 2, 1, &two[0][0]);
  EXPECT_EQ(std::vector<uint8_t>(two[1], two[1] + 4), (std::vector<uint8_t>{255, 255, 255, 255}));
  const uint8_t redLuma[4] = {63, 63, 235, 235};
  const uint8_t redChroma[2] = {102, 240};
  ConvertNv12Clip(redLuma, redChroma, {0, 2, 2}, 2, 1, &two[0][0]);
  EXPECT_EQ(std::vector<uint8_t>(two[0], two[0] + 4), (std::vector<uint8_t>{0, 1, 255, 255}));
}
