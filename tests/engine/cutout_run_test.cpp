// The real program cutting the person out: the person photograph with the real person-mask
// model over a blurred room and over a background picture, the person moved, scaled and
// turned over the picture, a figure keyed off a green or blue screen without any model, and
// the camera picture whole when the model is missing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "base/base.h"
#include "platform/picture/picture.h"
#include "tests/support/picture_file.h"
#include "tests/support/program_runner.h"

namespace fs = std::filesystem;
using qvtest::ProgramRun;

namespace {

std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

struct Rgb {
  double r = 0, g = 0, b = 0;
};

// A dumped 1280 × 720 frame.
class Dump {
 public:
  explicit Dump(const fs::path& path) : bitmap_(qvtest::ReadPictureFile(path)) {}
  bool Valid() const { return bitmap_.width == 1280 && bitmap_.height == 720; }
  // The mean colour of the 7 × 7 pixels around (x, y).
  Rgb At(int x, int y) const {
    Rgb mean;
    for (int v = y - 3; v <= y + 3; ++v)
      for (int u = x - 3; u <= x + 3; ++u) {
        const uint8_t* p = bitmap_.pixels.data() + static_cast<size_t>(v) * bitmap_.stride + u * 4;
        mean.b += p[0] / 49.0, mean.g += p[1] / 49.0, mean.r += p[2] / 49.0;
      }
    return mean;
  }
  // The mean absolute difference of every colour byte of the two frames.
  double MeanDifference(const Dump& other) const {
    double sum = 0;
    for (int y = 0; y < 720; ++y)
      for (int x = 0; x < 1280; ++x)
        for (int c = 0; c < 3; ++c) {
          sum += std::abs(int(bitmap_.pixels[static_cast<size_t>(y) * bitmap_.stride + x * 4 + c]) -
                          int(other.bitmap_.pixels[static_cast<size_t>(y) * other.bitmap_.stride + x * 4 + c]));
        }
    return sum / (1280.0 * 720 * 3);
  }
  // The mean absolute difference of each pixel in the 33 × 33 square around (x, y).
  double Texture(const Dump& other, int x, int y) const {
    double sum = 0;
    for (int v = y - 16; v <= y + 16; ++v)
      for (int u = x - 16; u <= x + 16; ++u)
        for (int c = 0; c < 3; ++c) {
          const size_t at = static_cast<size_t>(v) * bitmap_.stride + u * 4 + c;
          sum += std::abs(int(bitmap_.pixels[at]) - int(other.bitmap_.pixels[at]));
        }
    return sum / (33.0 * 33 * 3);
  }

 private:
  picture::BgraPicture bitmap_;
};

double Distance(Rgb a, Rgb b) { return std::max({std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)}); }

// The runs of these tests only read their clips and pictures, so they share them.
fs::path Make(const std::string& name, const std::string& arguments) {
  const fs::path file = qvtest::MadeOnce(arguments, fs::path(name).extension().string());
  EXPECT_FALSE(file.empty()) << "ffmpeg could not make " << name;
  return file;
}

// Runs the clip with the options and dumps frame 30; 90 frames and more write the statistics.
Dump RunAndDump(ProgramRun& run, const fs::path& clip, const std::string& name, std::vector<std::string> options,
                int frames = 40) {
  const fs::path dump = run.Folder() / (name + ".bmp");
  std::vector<std::string> arguments = {"--headless", "--no-camera", "--file", clip.string(), "--frames",
                                        std::to_string(frames),
                                        "--dump", dump.string(), "--dump-at", "30"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  EXPECT_EQ(ProgramRun::WaitFor(run.Start(arguments), 90), 0) << run.LogText();
  return Dump(dump);
}

// The astronaut photograph at 1.4 times over a checkered room: photo point (x, y) lies at
// (281 + 1.4 x, 3 + 1.4 y) of the frame.
fs::path MakePersonClip(double seconds = 3.2) {
  const fs::path media = qvtest::SharedMediaFolder();
  if (media.empty()) return {};
  char length[32];
  std::snprintf(length, sizeof length, "-t %.1f", seconds);
  return Make("person.mp4",
              "-loop 1 -framerate 30 -i '" + (media / "astronaut.png").string() +
                  "' -f lavfi -i \"nullsrc=size=1280x720:rate=30,geq=lum='if(mod(floor(X/16)+floor(Y/16),2),230,20)'"
                  ":cb=128:cr=128\" -filter_complex \"[0]scale=717:717[p];[1][p]overlay=281:3,format=yuv420p\" " +
                  std::string(length) + " -r 30 -c:v libx264 -preset ultrafast -crf 12");
}

constexpr int FaceX = 596, FaceY = 178;  // photo (225, 125)
constexpr int SuitX = 631, SuitY = 591;  // photo (250, 420)
constexpr int RoomX = 100, RoomY = 360;  // the checkered room left of the photograph

}  // namespace

TEST(CutOutRun, ThePersonStaysWhileTheRoomIsBlurredOrReplaced) {
  ProgramRun run(TestName());
  if (!fs::exists(run.Folder() / "person_mask.onnx")) GTEST_SKIP() << "no person_mask.onnx";
  const fs::path clip = MakePersonClip();
  if (clip.empty()) return;
  const fs::path picture = Make("room.png", "-f lavfi -i color=c=0xC828A0:size=640x360 -frames:v 1");

  const Dump plain = RunAndDump(run, clip, "plain", {});
  const Dump blurred = RunAndDump(run, clip, "blurred", {"--blur"}, 91);
  const Dump replaced = RunAndDump(run, clip, "replaced", {"--background", picture.string()});
  ASSERT_TRUE(plain.Valid() && blurred.Valid() && replaced.Valid());
  const std::string log = run.LogText();
  EXPECT_NE(log.find("stats: cut-out small model + edge snap"), std::string::npos) << log;

  // The person: within 12 of 255 of the plain picture on the face and the suit; the edge
  // blend only reaches a few pixels inside the outline.
  for (const Dump* dump : {&blurred, &replaced}) {
    EXPECT_LT(Distance(dump->At(FaceX, FaceY), plain.At(FaceX, FaceY)), 12);
    EXPECT_LT(Distance(dump->At(SuitX, SuitY), plain.At(SuitX, SuitY)), 12);
  }
  // The room: the 16-pixel checks of 20 and 230 are blurred to their mean, or replaced.
  EXPECT_GT(blurred.Texture(plain, RoomX, RoomY), 50);
  EXPECT_LT(Distance(replaced.At(RoomX, RoomY), Rgb{200, 40, 160}), 10);
  EXPECT_LT(Distance(replaced.At(1200, 650), Rgb{200, 40, 160}), 10);
}

namespace {

struct Point {
  double x = 0, y = 0;
};

// Where a point of the camera frame (1280 × 720, as the output) lands when the person is
// placed with scale k, x and y in frame widths to the right and up, and a turn in radians
// clockwise: the middle of the picture, scaled about the feet, goes to its new place, and
// the rest turns about it.
Point Placed(Point p, double k, double x, double y, double turn) {
  const Point middle{640 + x * 1280, 720 - y * 1280 - 720 * k / 2};
  const double dx = (p.x - 640) * k, dy = (p.y - 360) * k;
  return {middle.x + dx * std::cos(turn) - dy * std::sin(turn), middle.y + dx * std::sin(turn) + dy * std::cos(turn)};
}

// The box of `id` in the subject test's lines of the log after `from`.
struct LoggedBox {
  bool found = false;
  double left = 0, right = 0, top = 0, bottom = 0, ax = 0, ay = 0, bx = 0, by = 0;
};

LoggedBox BoxInLog(const std::string& log, size_t from, int id) {
  LoggedBox box;
  const std::string key = "thing " + std::to_string(id) + ": ";
  const size_t at = log.find(key, from);
  if (at == std::string::npos) return box;
  box.found = std::sscanf(log.c_str() + at + key.size(),
                          "x %lf-%lf y %lf-%lf | per +1 right: %lf, %lf | per +1 up: %lf, %lf", &box.left, &box.right,
                          &box.top, &box.bottom, &box.ax, &box.ay, &box.bx, &box.by) == 8;
  return box;
}

}  // namespace

// Over a background picture the person is placed by the subject's fit: the camera's person
// (and the box the preview picks it by) moves, shrinks and turns as the numbers say, and the
// fit 1, 0, 0, 0 leaves the picture as it is without a fit.
TEST(CutOutRun, TheSubjectIsMovedScaledAndTurnedOverTheBackground) {
  ProgramRun run(TestName());
  if (!fs::exists(run.Folder() / "person_mask.onnx")) GTEST_SKIP() << "no person_mask.onnx";
  // Long enough for the subject test, which reads the boxes after 5 s.
  const fs::path clip = MakePersonClip(9.5);
  if (clip.empty()) return;
  const fs::path picture = Make("room.png", "-f lavfi -i color=c=0xC828A0:size=640x360 -frames:v 1");
  // With the default face the wearer's face is tracked, which the box of You goes by; the
  // face drawn over it moves with the person.
  const std::vector<std::string> over = {"--background", picture.string()};
  auto with = [&](std::vector<std::string> subject) {
    subject.insert(subject.begin(), over.begin(), over.end());
    return subject;
  };
  const Rgb room{200, 40, 160};

  const Dump still = RunAndDump(run, clip, "still", over);
  size_t logFrom = run.LogText().size();
  const Dump identity = RunAndDump(run, clip, "identity", with({"--subject", "1", "0", "0", "0"}), 240);
  const std::string identityLog = run.LogText().substr(logFrom);
  logFrom = run.LogText().size();
  const Dump moved = RunAndDump(run, clip, "moved", with({"--subject", "0.5", "0.25", "0.1", "0"}), 240);
  const std::string movedLog = run.LogText().substr(logFrom);
  const Dump turned = RunAndDump(run, clip, "turned", with({"--subject", "1", "0", "0", "0.5"}));
  ASSERT_TRUE(still.Valid() && identity.Valid() && moved.Valid() && turned.Valid());

  EXPECT_LT(identity.MeanDifference(still), 0.5) << "the fit 1, 0, 0, 0 moves nothing";
  EXPECT_GT(Distance(still.At(FaceX, FaceY), room), 60) << "the person is not in the room's colour";
  EXPECT_GT(Distance(still.At(SuitX, SuitY), room), 60);

  struct Case {
    const char* name;
    const Dump* dump;
    double k, x, y, turn;
  };
  for (const Case& c : {Case{"half size, a quarter right, a tenth up", &moved, 0.5, 0.25, 0.1, 0},
                        Case{"turned by half a radian", &turned, 1, 0, 0, 0.5}}) {
    SCOPED_TRACE(c.name);
    for (const Point p : {Point{FaceX, FaceY}, Point{SuitX, SuitY}}) {
      const Point q = Placed(p, c.k, c.x, c.y, c.turn);
      EXPECT_LT(Distance(c.dump->At(static_cast<int>(std::lround(q.x)), static_cast<int>(std::lround(q.y))),
                         still.At(static_cast<int>(p.x), static_cast<int>(p.y))),
                20)
          << "at " << q.x << ", " << q.y;
    }
  }
  // Where the person was, the picture shows now.
  EXPECT_LT(Distance(moved.At(FaceX, FaceY), room), 10);
  EXPECT_LT(Distance(moved.At(SuitX, SuitY), room), 10);

  // The box of You moves and shrinks with the person; its axes say how far the person moves
  // in the picture per +1 of x (a whole width to the right) and of y (a width up).
  const LoggedBox at = BoxInLog(identityLog, 0, 7), to = BoxInLog(movedLog, 0, 7);
  ASSERT_TRUE(at.found) << identityLog;
  ASSERT_TRUE(to.found) << movedLog;
  auto movedX = [](double fraction) { return ((fraction * 1280 - 640) * 0.5 + 960) / 1280; };
  auto movedY = [](double fraction) { return ((fraction * 720 - 720) * 0.5 + 592) / 720; };
  EXPECT_NEAR(to.left, movedX(at.left), 0.01);
  EXPECT_NEAR(to.right, movedX(at.right), 0.01);
  EXPECT_NEAR(to.top, movedY(at.top), 0.01);
  EXPECT_NEAR(to.bottom, 592.0 / 720, 0.005);
  EXPECT_NEAR(at.bottom, 1, 0.001);
  for (const LoggedBox& box : {at, to}) {
    EXPECT_NEAR(box.ax, 1, 0.001);
    EXPECT_NEAR(box.ay, 0, 0.001);
    EXPECT_NEAR(box.bx, 0, 0.001);
    EXPECT_NEAR(box.by, -1280.0 / 720, 0.001);
  }
}

// The scale is held to 0.1 .. 1.5: 3 draws what 1.5 draws; an offset far beyond the picture
// leaves the picture alone (and the frame is still drawn); without a background picture the
// person stays where the camera shows them.
TEST(CutOutRun, TheSubjectsScaleIsHeldAndItMovesOnlyOverAPicture) {
  ProgramRun run(TestName());
  if (!fs::exists(run.Folder() / "person_mask.onnx")) GTEST_SKIP() << "no person_mask.onnx";
  const fs::path clip = MakePersonClip();
  if (clip.empty()) return;
  const fs::path picture = Make("room.png", "-f lavfi -i color=c=0xC828A0:size=640x360 -frames:v 1");
  const std::string background = picture.string();

  const Dump still = RunAndDump(run, clip, "still", {"--background", background});
  const Dump large = RunAndDump(run, clip, "large", {"--background", background, "--subject", "1.5", "0", "0", "0"});
  const Dump larger = RunAndDump(run, clip, "larger", {"--background", background, "--subject", "3", "0", "0", "0"});
  const Dump small = RunAndDump(run, clip, "small", {"--background", background, "--subject", "0.01", "0", "0", "0"});
  const Dump smallest = RunAndDump(run, clip, "smallest", {"--background", background, "--subject", "0.1", "0", "0", "0"});
  const Dump far = RunAndDump(run, clip, "far", {"--background", background, "--subject", "1", "3e38", "-3e38", "0"});
  const Dump blurred = RunAndDump(run, clip, "blurred", {"--blur"});
  const Dump blurredMoved = RunAndDump(run, clip, "blurred-moved", {"--blur", "--subject", "0.5", "0.3", "0", "0"});
  ASSERT_TRUE(still.Valid() && large.Valid() && larger.Valid() && small.Valid() && smallest.Valid() && far.Valid() &&
              blurred.Valid() && blurredMoved.Valid());

  EXPECT_GT(large.MeanDifference(still), 5) << "1.5 makes the person larger";
  EXPECT_LT(larger.MeanDifference(large), 0.5);
  EXPECT_GT(smallest.MeanDifference(still), 5);
  EXPECT_LT(small.MeanDifference(smallest), 0.5);
  for (const auto& [x, y] : {std::pair{FaceX, FaceY}, std::pair{SuitX, SuitY}, std::pair{640, 700}})
    EXPECT_LT(Distance(far.At(x, y), Rgb{200, 40, 160}), 10) << "the person is gone from " << x << ", " << y;
  EXPECT_LT(blurredMoved.MeanDifference(blurred), 0.5);
}

TEST(CutOutRun, WithoutTheMaskModelTheCameraPictureIsDrawnWhole) {
  ProgramRun run(TestName());
  const fs::path clip = MakePersonClip();
  if (clip.empty()) return;
  fs::remove(run.Folder() / "person_mask.onnx");
  const Dump plain = RunAndDump(run, clip, "plain", {});
  const Dump blurred = RunAndDump(run, clip, "blurred", {"--blur"});
  ASSERT_TRUE(plain.Valid() && blurred.Valid());
  EXPECT_NE(run.LogText().find("person mask model not loaded: "), std::string::npos) << run.LogText();
  EXPECT_LT(blurred.Texture(plain, RoomX, RoomY), 3);
  EXPECT_LT(blurred.Texture(plain, FaceX, FaceY), 3);
}

TEST(CutOutRun, AGreenOrBlueScreenIsKeyedWithoutAModel) {
  ProgramRun run(TestName());
  // The keyer serves instead of the models; the cut-out itself is on only with its model.
  if (!fs::exists(run.Folder() / "person_mask.onnx")) GTEST_SKIP() << "no person_mask.onnx";
  const fs::path picture = Make("room.png", "-f lavfi -i color=c=0xC828A0:size=640x360 -frames:v 1");
  struct Case {
    const char* name;
    const char* screen;
    const char* choice;
  };
  for (const Case c : {Case{"green", "0x00FF00", "green"}, Case{"blue", "0x0000FF", "auto"}}) {
    SCOPED_TRACE(c.name);
    // An orange figure with a green-tinged grey patch, over the screen.
    const fs::path clip = Make(std::string(c.name) + ".mp4",
                               std::string("-f lavfi -i color=c=") + c.screen +
                                   ":size=1280x720:rate=30 -vf \"drawbox=x=500:y=200:w=280:h=520:color=0xC08060:t=fill,"
                                   "drawbox=x=560:y=300:w=80:h=80:color=0x70A070:t=fill,format=yuv420p\" -t 3.2 "
                                   "-c:v libx264 -preset ultrafast -crf 12");
    const Dump plain = RunAndDump(run, clip, std::string(c.name) + "-plain", {});
    const Dump keyed =
        RunAndDump(run, clip, std::string(c.name) + "-keyed", {"--green-screen", c.choice, "--background", picture.string()}, 91);
    ASSERT_TRUE(plain.Valid() && keyed.Valid());
    EXPECT_NE(run.LogText().find("stats: cut-out fine model"), std::string::npos) << run.LogText();
    EXPECT_LT(Distance(keyed.At(200, 360), Rgb{200, 40, 160}), 10);  // the screen shows the picture
    EXPECT_LT(Distance(keyed.At(1100, 100), Rgb{200, 40, 160}), 10);
    EXPECT_LT(Distance(keyed.At(700, 600), plain.At(700, 600)), 8);  // the figure is unchanged
    if (std::string(c.name) == "green") {
      // The patch's green cast is gone: it turns grey at its own brightness.
      const Rgb patch = keyed.At(600, 340);
      EXPECT_LT(std::fabs(patch.g - patch.r), 10);
      EXPECT_LT(std::fabs(patch.g - patch.b), 10);
      EXPECT_GT(plain.At(600, 340).g - plain.At(600, 340).r, 30);
    }
  }
}

// With the mirror on (the default), a background picture gets a preview picture of its own:
// the call picture has the background as given, the preview picture (which the window and a
// recording mirror again) has the background mirrored and the person where the call has them,
// so the window shows the person mirrored in front of a background that reads right.
TEST(CutOutRun, TheMirroredPreviewHasItsBackgroundMirroredBeneathTheSamePerson) {
  ProgramRun run(TestName());
  if (!fs::exists(run.Folder() / "person_mask.onnx")) GTEST_SKIP() << "no person_mask.onnx";
  const fs::path clip = MakePersonClip();
  if (clip.empty()) return;
  // Red on the left, blue on the right.
  const fs::path picture = Make("halves.png",
                                "-f lavfi -i color=c=0xFF0000:size=320x360 -f lavfi -i color=c=0x0000FF:size=320x360 "
                                "-filter_complex hstack -frames:v 1");
  const Rgb red{255, 0, 0}, blue{0, 0, 255};

  const Dump call = RunAndDump(run, clip, "halves", {"--background", picture.string()});
  const Dump preview(run.Folder() / "halves.bmp.preview.bmp");
  ASSERT_TRUE(call.Valid());
  ASSERT_TRUE(preview.Valid()) << run.LogText();
  EXPECT_NE(run.LogText().find("halves.bmp.preview.bmp"), std::string::npos) << run.LogText();
  EXPECT_EQ(run.LogText().find("not available yet"), std::string::npos) << run.LogText();

  for (const int y : {60, 360, 680}) {
    EXPECT_LT(Distance(call.At(100, y), red), 12) << y;
    EXPECT_LT(Distance(call.At(1180, y), blue), 12) << y;
    EXPECT_LT(Distance(preview.At(100, y), blue), 12) << y;
    EXPECT_LT(Distance(preview.At(1180, y), red), 12) << y;
  }
  // The person is not mirrored in the preview picture: face and suit where the call has them,
  // and not in the background's colour.
  for (const auto& [x, y] : {std::pair{FaceX, FaceY}, std::pair{SuitX, SuitY}}) {
    EXPECT_LT(Distance(preview.At(x, y), call.At(x, y)), 6) << x << ", " << y;
    EXPECT_GT(std::min(Distance(call.At(x, y), red), Distance(call.At(x, y), blue)), 60) << x << ", " << y;
  }
  // Around the face and the suit the two pictures match nearly pixel for pixel.
  EXPECT_LT(preview.Texture(call, FaceX, FaceY), 3);
  EXPECT_LT(preview.Texture(call, SuitX, SuitY), 3);
}

// Without a background picture there is nothing to mirror apart from the person: no preview
// picture of its own is made.
TEST(CutOutRun, WithoutABackgroundPictureThereIsNoSeparatePreview) {
  ProgramRun run(TestName());
  if (!fs::exists(run.Folder() / "person_mask.onnx")) GTEST_SKIP() << "no person_mask.onnx";
  const fs::path clip = MakePersonClip();
  if (clip.empty()) return;
  const Dump blurred = RunAndDump(run, clip, "blurred", {"--blur"});
  ASSERT_TRUE(blurred.Valid());
  EXPECT_FALSE(fs::exists(run.Folder() / "blurred.bmp.preview.bmp"));
}
