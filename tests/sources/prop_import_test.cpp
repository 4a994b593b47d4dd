// Whole prop imports of files made here: pictures drawn with Cairo, clips made with ffmpeg. The
// written files are read back with ffmpeg and ffprobe, and every refusal leaves nothing behind.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <thread>

#include "base/debug_switches.h"
#include "sources/prop_import_internal.h"
#include "tests/video/media_fixtures.h"

namespace fs = std::filesystem;
using namespace propimport;

namespace {

// Gives each test a folder named after its suite and test. It is emptied first, because files left
// by an earlier run would change the free names the import picks and the listings that the tests
// compare.
fs::path TestFolder() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  const fs::path folder = videotest::TempFolder() / (std::string(info->test_suite_name()) + "." + info->name());
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// A picture drawn by `draw` on a surface of the given format, written as PNG.
fs::path DrawPicture(const fs::path& path, int width, int height, cairo_format_t format,
                     const std::function<void(cairo_t*)>& draw) {
  cairo_surface_t* surface = cairo_image_surface_create(format, width, height);
  cairo_t* cr = cairo_create(surface);
  draw(cr);
  cairo_destroy(cr);
  // A failed write is recorded but does not stop the function, so the surface is released in
  // either case.
  EXPECT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(surface);
  return path;
}

// Colours run from 0 to 1, the rectangle is in pixels. At whole pixel positions no edge is
// antialiased, so the tests can expect exact colours and exact bounds.
void Fill(cairo_t* cr, double r, double g, double b, double x, double y, double w, double h) {
  cairo_set_source_rgb(cr, r, g, b);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

// A red box on a flat blue screen, 400 × 300, the box at x 100..199, y 80..219.
fs::path BlueScreenPicture(const fs::path& path) {
  // RGB24 carries no opacity, so the import has to find the screen's colour itself.
  return DrawPicture(path, 400, 300, CAIRO_FORMAT_RGB24, [](cairo_t* cr) {
    Fill(cr, 0, 0, 1, 0, 0, 400, 300);
    Fill(cr, 1, 0, 0, 100, 80, 100, 140);
  });
}

// Reads in binary mode because it also serves PNG and MP4 files. A file that cannot be opened
// gives an empty string.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder that does not exist gives an empty list: the iterator sets the error and the loop is
// not entered. A refused import therefore passes whether it made no folder or left an empty one.
// The names are sorted because a directory has no fixed order.
std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What ffprobe says of the first video stream: "key=value" lines.
std::string Probe(const fs::path& file, const std::string& entries) {
  // The answer is written beside the probed file, so a listing of that folder must be taken before
  // the probe. The count_frames option makes ffprobe decode the stream, so nb_read_frames is a
  // real count and not a number from the header.
  const fs::path out = file.string() + ".probe";
  const std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=" + entries +
                              " -of default=noprint_wrappers=1 '" + file.string() + "' > '" + out.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return ReadText(out);
}

// Holds ints, not bytes, so that the differences in Near can go below zero.
struct Bgra {
  int b, g, r, a;
};
// Rows are packed without padding, four bytes a pixel in the order B, G, R, A. In a picture 124
// wide, x 60, y 80 starts at byte (80 * 124 + 60) * 4 = 39920. Nothing is checked here: callers
// first make sure that the picture has the size they asked for.
Bgra PixelOf(const std::vector<uint8_t>& picture, int width, int x, int y) {
  const uint8_t* p = &picture[(size_t(y) * width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}
// Takes the colour in the order blue, green, red, so 0, 0, 255 is red. Opacity is not compared;
// tests that care about it check it on its own.
bool Near(Bgra c, int b, int g, int r, int tolerance) {
  return std::abs(c.b - b) <= tolerance && std::abs(c.g - g) <= tolerance && std::abs(c.r - r) <= tolerance;
}

// The CRC of PNG chunks.
uint32_t Crc32(const std::string& bytes) {
  // Works bit by bit, lowest bit first, with the reflected polynomial; the start with all ones and
  // the inversion at the end belong to the PNG checksum too.
  uint32_t crc = 0xFFFFFFFF;
  for (const char c : bytes) {
    // Without the cast a byte above 0x7F could be sign-extended, where char is signed, and would
    // disturb the upper 24 bits.
    crc ^= static_cast<uint8_t>(c);
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// Takes the first number that directly follows the key, so "frameW":124 gives 124. A missing key,
// or one whose value is an array, fails the test and gives -1.
double JsonNumberOf(const std::string& json, const std::string& key) {
  std::smatch match;
  EXPECT_TRUE(std::regex_search(json, match, std::regex("\"" + key + "\":([-0-9.]+)"))) << key << " in " << json;
  return match.empty() ? -1 : std::stod(match[1]);
}

// A green screen with a red box 80 × 120 that moves right, 320 × 240 at 30 frames a second.
fs::path GreenScreenClip(const std::string& name, const std::string& seconds, const std::string& size = "320x240") {
  // The overlay puts the box at x = 100 + 20 * t. In a clip of 2 seconds the last frame is at t =
  // 59 / 30, which puts the box's left side near 139 and its right side near 219. The test of the
  // stacked clip takes its expected crop from these numbers.
  return videotest::MakeClip(
      name, {"-f", "lavfi", "-i", "color=c=0x00ff00:s=" + size + ":r=30:d=" + seconds, "-f", "lavfi", "-i",
             "color=c=red:s=80x120:r=30:d=" + seconds, "-filter_complex", "[0][1]overlay=x='100+20*t':y=60:shortest=1",
             "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

}  // namespace

// In the expected description the anchor is at half the frame's width, 124 / 2 = 62, on the lowest
// opaque row, 148. The feet entry holds the middle of the opaque columns, (13 + 110) / 2 = 61.5,
// then the same row, then 110 - 13 = 97.
TEST(PropImport, ABlueScreenPictureBecomesAPngWithItsThumbnailAndItsOneLineDescription) {
  const fs::path folder = TestFolder();
  const fs::path source = BlueScreenPicture(folder / "Blue Screen.png");
  const fs::path props = folder / "Packs" / "props", thumbs = folder / "Packs";
  std::vector<double> progress;
  const Result result = Make(source, props, thumbs, [&](double value) { progress.push_back(value); });
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.name, "yours_blue_screen");
  EXPECT_EQ(result.title, "Blue Screen");
  EXPECT_EQ(result.note, "");
  // The exact list also proves that no temporary file stays behind; the thumbnail goes to the
  // other folder.
  EXPECT_EQ(FilesIn(props), (std::vector<std::string>{"prop_yours_blue_screen.json", "prop_yours_blue_screen.png"}));
  // A picture counts as one frame: one report at the end of the box pass, one at the end of the
  // cut pass, and one when all is done.
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_NEAR(progress[0], 0.35, 1e-12);
  EXPECT_NEAR(progress[1], 0.9, 1e-12);
  EXPECT_EQ(progress[2], 1.0);

  // The box was sampled at 100..198 × 80..218; the crop keeps 12 and 10 pixels before it and
  // 14 and 12 after. The mask loses one pixel on each side, and its blurred rim keeps more
  // than half of the opacity: the opaque rows are 11..148 of the crop, columns 13..110.
  EXPECT_EQ(ReadText(props / "prop_yours_blue_screen.json"),
            "{\"frameW\":124,\"frameH\":160,\"cols\":1,\"count\":1,\"fps\":1.00,\"srcH\":356,"
            "\"anchor\":[62.0,148.0],\"yours\":true,\"title\":\"Blue Screen\",\"feet\":[[61.50,148,97]]}");

  const std::vector<uint8_t> png = videotest::ReferencePicture(props / "prop_yours_blue_screen.png", 0, 124, 160);
  // Must hold before any pixel is read, as PixelOf would run past the end of a shorter picture.
  ASSERT_EQ(png.size(), 124u * 160 * 4);
  EXPECT_TRUE(Near(PixelOf(png, 124, 60, 80), 0, 0, 255, 0)) << "the box, opaque red";
  EXPECT_EQ(PixelOf(png, 124, 60, 80).a, 255);
  EXPECT_EQ(PixelOf(png, 124, 2, 2).a, 0) << "the screen is gone";
  // Column 8 lies five pixels left of the first opaque column, 13. It is fully clear and yet red,
  // so scaling that blends across the edge mixes in the box's own colour and not black.
  const Bgra bled = PixelOf(png, 124, 8, 80);
  EXPECT_EQ(bled.a, 0);
  EXPECT_TRUE(Near(bled, 0, 0, 255, 0)) << "the box's colour reaches into the clear rim";
  EXPECT_TRUE(Near(PixelOf(png, 124, 2, 2), 0, 0, 0, 0)) << "but no further than six pixels";

  // The thumbnail: the first frame over the gallery's grey, at its own size (under 200).
  const std::vector<uint8_t> thumb = videotest::ReferencePicture(thumbs / "thumb_prop_yours_blue_screen.jpg", 0, 124, 160);
  ASSERT_EQ(thumb.size(), 124u * 160 * 4);
  // JPEG is lossy, so both colours get a tolerance; the PNG above had to match exactly.
  EXPECT_TRUE(Near(PixelOf(thumb, 124, 2, 2), 46, 43, 43, 6));
  EXPECT_TRUE(Near(PixelOf(thumb, 124, 60, 80), 0, 0, 255, 12));
}

TEST(PropImport, TheSameFileImportedAgainGetsTheNextFreeName) {
  const fs::path folder = TestFolder();
  const fs::path source = BlueScreenPicture(folder / "Blue Screen.png");
  // The second copy gets the ending _2, there is no _1. The files of each turn stay in place, and
  // that is what makes the name taken for the next one. The missing progress callback must be
  // accepted as well.
  for (const char* expected : {"yours_blue_screen", "yours_blue_screen_2", "yours_blue_screen_3"}) {
    const Result result = Make(source, folder / "props", folder, nullptr);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.name, expected);
    EXPECT_TRUE(fs::exists(folder / "props" / ("prop_" + result.name + ".json"))) << expected;
  }
}

TEST(PropImport, ATransparentPictureKeepsItsOwnAlphaAndAnObjectAtTheEdgeGetsTheNote) {
  const fs::path folder = TestFolder();
  // An orange disc on nothing: no key colour is needed.
  const fs::path disc = DrawPicture(folder / "disc.png", 200, 200, CAIRO_FORMAT_ARGB32, [](cairo_t* cr) {
    // A new ARGB32 surface starts out fully clear, so only the disc has opacity. With radius 60
    // around 100, 100 it covers about 40 to 160 in both directions, which is 120 pixels.
    cairo_set_source_rgb(cr, 1, 0.5, 0);
    cairo_arc(cr, 100, 100, 60, 0, 2 * 3.14159265358979);
    cairo_fill(cr);
  });
  Result result = Make(disc, folder / "props", folder, nullptr);
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.note, "");
  const std::string json = ReadText(folder / "props" / "prop_yours_disc.json");
  const int width = int(JsonNumberOf(json, "frameW")), height = int(JsonNumberOf(json, "frameH"));
  // The disc's 120 pixels plus the margins of 12 and 14 across, and of 10 and 12 down. The 2
  // pixels of tolerance leave room for the sampling and the soft rim.
  EXPECT_NEAR(width, 120 + 26, 2);
  EXPECT_NEAR(height, 120 + 22, 2);
  // The picture is read at the size that the description states, so the size is taken from the
  // JSON first.
  const std::vector<uint8_t> png = videotest::ReferencePicture(folder / "props" / "prop_yours_disc.png", 0, width, height);
  ASSERT_FALSE(png.empty());
  const Bgra middle = PixelOf(png, width, width / 2, height / 2);
  EXPECT_EQ(middle.a, 255);
  // Green of 0.5 is stored as about 128. Treating the disc as if it stood on a green screen would
  // have lowered it.
  EXPECT_TRUE(Near(middle, 0, 128, 255, 2)) << "its own colour, not despilled";
  EXPECT_EQ(PixelOf(png, width, 1, 1).a, 0);

  // A box that reaches the left side of a green screen is cut, with a warning.
  const fs::path edge = DrawPicture(folder / "edge.png", 300, 200, CAIRO_FORMAT_RGB24, [](cairo_t* cr) {
    Fill(cr, 0, 1, 0, 0, 0, 300, 200);
    // The box covers x 0..79, so there is no screen to its left.
    Fill(cr, 1, 1, 1, 0, 80, 80, 40);
  });
  result = Make(edge, folder / "props", folder, nullptr);
  // Touching the edge is no refusal: the prop is made, and only the note tells of it.
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.note,
            "It touches the edge of the picture, so it may look cut off. Ask for \"empty space all around it\" next time.");
}

TEST(PropImport, PicturesThatCannotBeKeyedAreRefusedWithTheirTextAndLeaveNothing) {
  const fs::path folder = TestFolder();
  // Draws a flat background and, if asked, a red box over the middle third in both directions. The
  // pictures without an object are there for the size limits and for the case where keying leaves
  // nothing.
  const auto draw = [&](const char* name, int w, int h, double r, double g, double b, bool object) {
    return DrawPicture(folder / name, w, h, CAIRO_FORMAT_RGB24, [=](cairo_t* cr) {
      Fill(cr, r, g, b, 0, 0, w, h);
      if (object) Fill(cr, 1, 0, 0, w / 3.0, h / 3.0, w / 3.0, h / 3.0);
    });
  };
  const fs::path gradient = DrawPicture(folder / "gradient.png", 300, 200, CAIRO_FORMAT_RGB24, [](cairo_t* cr) {
    // Runs from pure green at the top to a dull olive at the bottom, so no single key colour fits
    // the whole background.
    cairo_pattern_t* floor = cairo_pattern_create_linear(0, 0, 0, 200);
    cairo_pattern_add_color_stop_rgb(floor, 0, 0, 1, 0);
    cairo_pattern_add_color_stop_rgb(floor, 1, 0.5, 0.6, 0.2);
    cairo_set_source(cr, floor);
    cairo_paint(cr);
    // The context holds a reference of its own to the pattern, so this one can be given up here.
    cairo_pattern_destroy(floor);
  });
  // A picture cut short, and one whose header claims 10000 × 10000 pixels.
  const fs::path whole = BlueScreenPicture(folder / "whole.png");
  const std::string bytes = ReadText(whole);
  // The first half keeps the header with a valid size, so the failure comes from the pixel data
  // that ends too early.
  std::ofstream(folder / "cut.png", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  std::string huge = bytes;
  // A PNG stores its width in bytes 16..19 and its height in 20..23, highest byte first. 00 00 27
  // 10 is 0x27 * 256 + 0x10 = 9984 + 16 = 10000.
  for (int i : {16, 20}) huge[i] = 0, huge[i + 1] = 0, huge[i + 2] = char(0x27), huge[i + 3] = char(0x10);
  // The checksum covers the chunk's type and data, 4 + 13 = 17 bytes from byte 12, and is stored
  // from byte 29 on, highest byte first. With the old checksum the file would count as damaged,
  // and its size would not be what is tested.
  const uint32_t crc = Crc32(huge.substr(12, 17));
  for (int i = 0; i < 4; ++i) huge[29 + i] = char(crc >> (24 - 8 * i));
  std::ofstream(folder / "huge.png", std::ios::binary) << huge;

  struct Case {
    fs::path file;
    const char* error;
  } cases[] = {
      {draw("grey.png", 300, 200, 0.5, 0.5, 0.5, true), BackgroundWeak},
      {gradient, BackgroundUneven},
      {draw("empty.png", 300, 200, 0, 1, 0, false), NothingLeft},
      {draw("tiny.png", 7, 30, 0, 1, 0, false), PictureTooSmall},
      // The widest picture that is read, and one pixel more.
      {draw("wide.png", 8192, 1, 0, 1, 0, false), PictureTooSmall},
      {draw("wider.png", 8193, 1, 0, 1, 0, false), PictureUnreadable},
      {folder / "huge.png", PictureUnreadable},
      {folder / "cut.png", PictureUnreadable},
      {folder / "missing.png", PictureUnreadable},
  };
  // Each case has a folder of its own, so a leftover is blamed on the right file. The folder
  // serves for props and thumbnails alike, so a stray thumbnail would show too. The two wide
  // pictures differ in their error: 8192 gets through the reading and then fails as too small with
  // its height of 1, while 8193 is already refused by the reading.
  for (const Case& c : cases) {
    const fs::path props = folder / ("props-" + c.file.stem().string());
    const Result result = Make(c.file, props, props, nullptr);
    EXPECT_EQ(result.error, c.error) << c.file;
    EXPECT_EQ(result.name, "yours_" + c.file.stem().string()) << "named on failure too";
    EXPECT_EQ(FilesIn(props), std::vector<std::string>{}) << c.file;
  }
}

TEST(PropImport, TheFirstFrameIsDumpedWhereTheDebugVariableSays) {
  const fs::path folder = TestFolder();
  // The switch holds for the whole process. It is cleared right after the import and before any
  // check, so a failing check cannot leave it set for the tests that follow.
  SetDebugSwitchForTests(DebugSwitch::PropDump, folder.string());
  const Result result = Make(BlueScreenPicture(folder / "dumped.png"), folder / "props", folder, nullptr);
  SetDebugSwitchForTests(DebugSwitch::PropDump, std::nullopt);
  EXPECT_EQ(result.error, "");
  // The dump has the source's full 400 × 300, not the crop's size.
  const std::vector<uint8_t> first = videotest::ReferencePicture(folder / "first.png", 0, 400, 300);
  ASSERT_EQ(first.size(), 400u * 300 * 4);
  // The screen is still exactly blue and the box exactly red, so the dump shows the frame before
  // keying.
  EXPECT_TRUE(Near(PixelOf(first, 400, 5, 5), 255, 0, 0, 0));
  EXPECT_TRUE(Near(PixelOf(first, 400, 150, 150), 0, 0, 255, 0));
}

TEST(PropImport, EverySizeIsReadAsItsOwnPicturesAndWrittenBackAsAStackedClip) {
  // Tiny, odd and common web sizes: the frames as ffmpeg decodes them, then the stacked clip
  // of those frames at their size, which ffprobe reads back.
  const fs::path folder = TestFolder();
  for (const auto& [width, height] : {std::pair{2, 2}, {4, 4}, {8, 8}, {30, 30}, {62, 62}, {426, 240}, {427, 241},
                                      {3, 5}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const fs::path clip = videotest::SizedClip(width, height);
    double fps = 0;
    std::vector<std::vector<uint8_t>> frames;
    // The callback returns true to ask for the next frame. Each frame's pixels are copied, since
    // they are needed again for the stacked clip below.
    ASSERT_TRUE(ReadVideoFrames(clip, fps, [&](const Frame& frame) {
      EXPECT_EQ(frame.width, width);
      EXPECT_EQ(frame.height, height);
      frames.push_back(frame.pixels);
      return true;
    }));
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(fps, 30);
    const std::vector<uint8_t> reference = videotest::ReferencePicture(clip, 0, width, height);
    ASSERT_EQ(reference.size(), frames[0].size());
    // Compares the mean difference and not each byte, because two conversions from the video's
    // colours to BGRA may round differently.
    EXPECT_LT(videotest::Compare(frames[0].data(), size_t(width) * 4, reference.data(), size_t(width) * 4, width, height)
                  .mean,
              4.0);

    const fs::path stacked = folder / ("stacked-" + std::to_string(width) + "x" + std::to_string(height) + ".mp4");
    ASSERT_TRUE(WriteStackedClip(frames, width, height, stacked, fps));
    const std::string probe = Probe(stacked, "width,height,nb_read_frames");
    // The width is rounded up to an even number, as 4:2:0 video needs: 427 becomes 428. The line
    // end belongs to the searched text, otherwise width=4 would also be found in width=426.
    EXPECT_NE(probe.find("width=" + std::to_string(width + width % 2) + "\n"), std::string::npos) << probe;
    // Each half is rounded up to a multiple of 8 rows and the two are stacked: 241 becomes 248, so
    // the clip is 496 high; a height of 2 gives 8 and then 16.
    EXPECT_NE(probe.find("height=" + std::to_string(2 * ((height + 7) / 8 * 8)) + "\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("nb_read_frames=6\n"), std::string::npos) << probe;
  }
}

TEST(PropImport, AVeryWideClipIsScaledToTheWidthTheEngineReads) {
  // A 2,700 × 100 object: kept at full height, its frames would be 2,726 wide.
  const fs::path folder = TestFolder();
  const fs::path clip = videotest::MakeClip(
      "wide-green-screen.mp4", {"-f", "lavfi", "-i", "color=c=0x00ff00:s=2800x200:r=30:d=1", "-f", "lavfi", "-i",
                                "color=c=red:s=2700x100:r=30:d=1", "-filter_complex", "[0][1]overlay=x=50:y=50:shortest=1",
                                "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  const Result result = Make(clip, folder / "props", folder, [](double) {});
  ASSERT_EQ(result.error, "");
  const std::string json = ReadText(folder / "props" / ("prop_" + result.name + ".json"));
  const int frameW = int(JsonNumberOf(json, "frameW")), frameH = int(JsonNumberOf(json, "frameH"));
  // The full crop would be 2700 + 26 = 2726 wide; it is brought down to exactly 2048.
  EXPECT_EQ(frameW, 2048) << json;
  // The height shrinks by the same factor: 122 * 2048 / 2726 is about 91.7.
  EXPECT_NEAR(frameH, (100 + 22) * 2048.0 / (2700 + 26), 2) << json;
  const std::string probe = Probe(folder / "props" / ("prop_" + result.name + ".mp4"), "width");
  EXPECT_NE(probe.find("width=2048\n"), std::string::npos) << probe;
}

TEST(PropImport, AGreenScreenClipBecomesAStackedClipOfColourOverOpacity) {
  const fs::path folder = TestFolder();
  const fs::path clip = GreenScreenClip("green-screen.mp4", "2");
  std::vector<double> progress;
  const Result result = Make(clip, folder / "props", folder, [&](double value) { progress.push_back(value); });
  ASSERT_EQ(result.error, "");
  // The dash of the file name becomes an underscore in the name and a space in the title.
  EXPECT_EQ(result.name, "yours_green_screen");
  EXPECT_EQ(result.title, "green screen");
  EXPECT_EQ(FilesIn(folder / "props"),
            (std::vector<std::string>{"prop_yours_green_screen.json", "prop_yours_green_screen.mp4"}));
  EXPECT_TRUE(fs::exists(folder / "thumb_prop_yours_green_screen.jpg"));

  // 60 frames at 30 a second: every 2nd is used, 30 frames at 15 a second.
  const std::string json = ReadText(folder / "props" / "prop_yours_green_screen.json");
  EXPECT_EQ(JsonNumberOf(json, "count"), 30);
  EXPECT_EQ(JsonNumberOf(json, "cols"), 30);
  EXPECT_NE(json.find("\"fps\":15.00,"), std::string::npos) << json;
  // One bracket opens the anchor and one the list of feet; those two are taken off, and each entry
  // adds one: 32 - 2 = 30.
  EXPECT_EQ(std::count(json.begin(), json.end(), '[') - 2, 30) << "one feet entry a frame: " << json;
  // The box moves from x 100 to about 219 over y 60..179; the crop adds its margins.
  const int frameW = int(JsonNumberOf(json, "frameW")), frameH = int(JsonNumberOf(json, "frameH"));
  // The crop is one rectangle for the whole clip, so it spans the box's entire way and not only
  // its 80 pixels: 119 + 26 = 145.
  EXPECT_NEAR(frameW, 219 - 100 + 26, 4);
  EXPECT_NEAR(frameH, 120 + 22, 4);

  // Progress: up to 0.35 in the box pass, up to 0.9 in the cut pass, then done.
  ASSERT_EQ(progress.size(), 61u);
  EXPECT_NEAR(progress[29], 0.35, 1e-12);
  EXPECT_NEAR(progress[59], 0.9, 1e-12);
  EXPECT_EQ(progress.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

  // The size of one half after rounding. A crop of 145 × 142 gives 146 × 144, a clip of 146 × 288:
  // rows 0..143 hold the colour, rows 144..287 the opacity.
  const int W = frameW + frameW % 2, H8 = (frameH + 7) / 8 * 8;
  const fs::path mp4 = folder / "props" / "prop_yours_green_screen.mp4";
  const std::string probe = Probe(mp4, "codec_name,profile,width,height,nb_read_frames,avg_frame_rate");
  EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
  EXPECT_NE(probe.find("Baseline"), std::string::npos) << probe;
  EXPECT_NE(probe.find("width=" + std::to_string(W) + "\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find("height=" + std::to_string(2 * H8) + "\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find("nb_read_frames=30\n"), std::string::npos) << probe;
  EXPECT_NE(probe.find("avg_frame_rate=15/1\n"), std::string::npos) << probe;

  // The first frame: the box at x 100..179, crop from x 88 and y 50.
  const std::vector<uint8_t> picture = videotest::ReferencePicture(mp4, 0, W, 2 * H8);
  ASSERT_EQ(picture.size(), size_t(W) * 2 * H8 * 4);
  // Column 52, row 70 of the crop is 88 + 52 = 140, 50 + 70 = 120 in the source, well inside the
  // box. The same point H8 rows lower is its opacity. The colour gets the wider tolerance, because
  // it went through lossy video with halved colour resolution twice.
  EXPECT_TRUE(Near(PixelOf(picture, W, 52, 70), 0, 0, 255, 30)) << "colour: the red box";
  EXPECT_TRUE(Near(PixelOf(picture, W, 52, H8 + 70), 255, 255, 255, 8)) << "opacity: opaque";
  EXPECT_TRUE(Near(PixelOf(picture, W, 3, H8 + 3), 0, 0, 0, 8)) << "opacity: the screen is gone";
  EXPECT_TRUE(Near(PixelOf(picture, W, W - 8, H8 + 70), 0, 0, 0, 8)) << "not yet where the box goes later";
  // The crop may be a few rows shorter than H8. The rows that fill it up have to be black, which
  // reads as clear.
  EXPECT_TRUE(Near(PixelOf(picture, W, 40, 2 * H8 - 1), 0, 0, 0, 8)) << "black below the opacity";
}

TEST(PropImport, ALoopThatEndsOnItsFirstPictureLosesItsLastFrameAndOneUsedFrameMakesAPicture) {
  const fs::path folder = TestFolder();
  // 31 frames whose last repeats the first: 30 are kept, 15 used.
  const fs::path loop = videotest::MakeClip(
      "loop.mp4", {"-f", "lavfi", "-i", "color=c=0x00ff00:s=240x160:r=30", "-f", "lavfi", "-i",
                   "color=c=white:s=40x60:r=30", "-filter_complex", "[0][1]overlay=x='100+40*sin(2*PI*n/30)':y=50",
                   "-frames:v", "31", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv444p"});
  // The box's x is 100 + 40 * sin(2 * PI * n / 30), the same for frame 0 and frame 30. Encoding
  // with qp 0 in yuv444p is lossless, so the two pictures really are equal. Dropping the last
  // leaves 30 frames, and every 2nd of those makes 15.
  Result result = Make(loop, folder / "props", folder, nullptr);
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(JsonNumberOf(ReadText(folder / "props" / "prop_yours_loop.json"), "count"), 15);

  // Two frames, the same picture: never dropped, one frame used, written as a picture.
  const fs::path pair = videotest::MakeClip(
      "pair.mp4", {"-f", "lavfi", "-i", "color=c=0x0000ff:s=240x160:r=30,drawbox=x=80:y=40:w=60:h=60:c=yellow:t=fill",
                   "-frames:v", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  result = Make(pair, folder / "props", folder, nullptr);
  ASSERT_EQ(result.error, "");
  // Both imports share the folder, so the loop's files are listed as well. The pair has a PNG and
  // no MP4.
  EXPECT_EQ(FilesIn(folder / "props"),
            (std::vector<std::string>{"prop_yours_loop.json", "prop_yours_loop.mp4", "prop_yours_pair.json",
                                      "prop_yours_pair.png"}));
  const std::string json = ReadText(folder / "props" / "prop_yours_pair.json");
  // These are the same values that an imported still picture gets.
  EXPECT_NE(json.find("\"cols\":1,\"count\":1,\"fps\":1.00,"), std::string::npos) << json;
}

TEST(PropImport, OnlyTheFirstTenSecondsOfALongClipAreUsed) {
  const fs::path folder = TestFolder();
  const fs::path clip = GreenScreenClip("long.mp4", "20");
  const Result result = Make(clip, folder / "props", folder, nullptr);
  ASSERT_EQ(result.error, "");
  // The clip has 600 frames in 20 seconds. The first 10 seconds hold 300, and every 2nd of them
  // gives 150.
  EXPECT_EQ(JsonNumberOf(ReadText(folder / "props" / "prop_yours_long.json"), "count"), 150);
  const std::string probe = Probe(folder / "props" / "prop_yours_long.mp4", "nb_read_frames");
  EXPECT_NE(probe.find("nb_read_frames=150\n"), std::string::npos) << probe;
}

TEST(PropImport, VideosThatCannotBeReadAreRefusedAndLeaveNothing) {
  const fs::path folder = TestFolder();
  const std::string whole = ReadText(GreenScreenClip("whole.mp4", "1"));
  std::ofstream(folder / "cut.mp4", std::ios::binary) << whole.substr(0, whole.size() / 2);
  // The same byte 5000 times over: a file with a video's ending but no container in it.
  std::ofstream(folder / "noise.mov", std::ios::binary) << std::string(5000, '\x5a');
  // The stream is opened and closed within the line, which leaves a file of zero length.
  std::ofstream(folder / "empty.mkv", std::ios::binary);
  for (const char* name : {"cut.mp4", "noise.mov", "empty.mkv", "missing.mp4"}) {
    const fs::path props = folder / (std::string("props-") + name);
    const Result result = Make(folder / name, props, props, nullptr);
    // A damaged, an empty and a missing file all get the same error text.
    EXPECT_EQ(result.error, VideoUnreadable) << name;
    EXPECT_EQ(FilesIn(props), std::vector<std::string>{}) << name;
  }
}

TEST(PropImport, TheWorkerPostsEachPercentOnceThenItsResult) {
  const fs::path folder = TestFolder();
  auto window = std::make_shared<ui::MessagePort>();
  auto job = std::make_unique<OwnPropJob>();
  job->file = GreenScreenClip("worker.mp4", "1");
  job->window = window;
  job->message = 0x8000 + 21;
  job->propsFolder = folder / "props";
  job->thumbsFolder = folder;
  // The job moves into the thread, which owns it from then on. The join comes before any message
  // is read, so the port must keep the messages, and the loop below can stop at the first Take
  // that finds none.
  std::thread(OwnPropThread, std::move(job)).join();

  std::vector<intptr_t> percents;
  ui::AppMessage message;
  Result result;
  bool done = false;
  while (window->Take(message)) {
    ASSERT_EQ(message.id, 0x8000u + 21);
    ASSERT_FALSE(done) << "nothing after the result";
    // A wParam of 1 carries a percent in lParam; 0 carries the result as a block.
    if (message.wParam == 1) {
      percents.push_back(message.lParam);
    } else {
      ASSERT_EQ(message.wParam, 0u);
      auto* block = dynamic_cast<ResultBlock*>(message.block.get());
      ASSERT_NE(block, nullptr);
      // Copied out, because the block belongs to the message, which the next Take fills anew.
      result = block->result;
      done = true;
    }
  }
  ASSERT_TRUE(done);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.name, "yours_worker");
  // 30 frames, 15 used: the percents rise, each once, to 35, 90 and 100.
  ASSERT_FALSE(percents.empty());
  // Looks for a neighbour pair where the first is equal or greater. Finding none means that the
  // percents rise strictly, which rules out repeats as well as steps back.
  EXPECT_TRUE(std::adjacent_find(percents.begin(), percents.end(), std::greater_equal<>()) == percents.end());
  // 35 ends the box pass and 90 the cut pass, so both must turn up among the whole percents.
  EXPECT_NE(std::find(percents.begin(), percents.end(), 35), percents.end());
  EXPECT_NE(std::find(percents.begin(), percents.end(), 90), percents.end());
  EXPECT_EQ(percents.back(), 100);

  // With the window gone nothing is posted, and the worker ends all the same.
  window->Close();
  // The first job went with its thread, so a new one is filled in. Its file does not exist, which
  // still ends in a result that an open window would have been sent.
  job = std::make_unique<OwnPropJob>();
  job->file = folder / "missing.png";
  job->window = window;
  job->message = 0x8000 + 21;
  job->propsFolder = folder / "props";
  job->thumbsFolder = folder;
  std::thread(OwnPropThread, std::move(job)).join();
  EXPECT_FALSE(window->Take(message));
}
