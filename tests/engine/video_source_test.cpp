// The engine's video source: camera choice and retries with a fake camera system, and real
// video files played, paced, held, looped, sought and paused on the host's own clock.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include <fstream>

#include "engine/video_source.h"
#include "tests/engine/fake_camera.h"
#include "tests/video/media_fixtures.h"

namespace {

using video::MediaType;
using videotest::FakeCameraSystem;
using videotest::FakeHost;
using videotest::Logged;

constexpr uint32_t Mjpeg = video::FormatMjpeg;
constexpr uint32_t Yuyv = video::FormatYuyv;

// Each case gives the position in `types` that must be chosen, or -1 when nothing is offered.
// `widths` holds the 16:9 widths on offer, ascending and each once, whatever order the camera
// lists them in.
TEST(CameraTypeChoice, ScoresSizeRateAndDistance) {
  struct Case {
    const char* what;
    std::vector<MediaType> types;
    // Zero leaves the choice to the scoring, which prefers 720p, or 1080p for a vertical picture.
    // Another value is the width asked for.
    int32_t quality;
    bool vertical;
    int index;
    std::vector<int32_t> widths;
  };
  // The rate is a fraction: 30000 / 1001 is about 29.97 and still beats 15. A zero numerator or
  // denominator means the rate is unknown, so such a type must still be scored, without a division
  // by zero, and size then decides. An asked width outweighs the rate: 1920 at 15 fps is taken
  // before 1280 at 30.
  const Case cases[] = {
      {"auto picks 720p", {{1280, 720, 30, 1, Mjpeg}, {1920, 1080, 30, 1, Mjpeg}}, 0, false, 0, {1280, 1920}},
      {"vertical picks 1080p", {{1280, 720, 30, 1, Mjpeg}, {1920, 1080, 30, 1, Mjpeg}}, 0, true, 1, {1280, 1920}},
      {"30 fps beats 15", {{1280, 720, 15, 1, Yuyv}, {1280, 720, 30, 1, Mjpeg}}, 0, false, 1, {1280}},
      {"29.97 fps counts as fast", {{1280, 720, 15, 1, Yuyv}, {1280, 720, 30000, 1001, Mjpeg}}, 0, false, 1, {1280}},
      {"only 640x480 is still taken", {{640, 480, 30, 1, Yuyv}}, 0, false, 0, {}},
      {"asked width wins over rate",
       {{1280, 720, 30, 1, Mjpeg}, {1920, 1080, 15, 1, Yuyv}, {3840, 2160, 30, 1, Mjpeg}}, 1920, false, 1,
       {1280, 1920, 3840}},
      {"first of equals, widths once", {{1280, 720, 30, 1, Mjpeg}, {1280, 720, 30, 1, Yuyv}}, 0, false, 0, {1280}},
      {"not 16:9 is not a menu width", {{1280, 960, 30, 1, Mjpeg}, {1920, 1200, 30, 1, Mjpeg}}, 0, false, 0, {}},
      {"unknown rate", {{1920, 1080, 0, 1, Mjpeg}, {1280, 720, 0, 0, Mjpeg}}, 0, false, 1, {1280, 1920}},
      {"nothing offered", {}, 0, false, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CameraTypeChoice choice = ChooseCameraType(c.types, c.quality, c.vertical);
    EXPECT_EQ(choice.index, c.index);
    EXPECT_EQ(choice.widths, c.widths);
  }
}

// A quarter turn swaps the stored sides before anything is fitted. 1920 x 1080 turned by 90 stands
// 1080 x 1920, is reduced to 1080 rows and 607.5 columns, read as 608, and gets (1920 - 608) / 2 =
// 656 columns on its left. Smaller pictures are not enlarged: 480 x 640 keeps its size in a frame
// 640 * 16 / 9, about 1138, wide, with a margin of 329. Unknown sizes of zero give a plan of
// zeros.
TEST(FilePicturePlan, UprightPicturesAreReadSmallAndFittedInto16By9) {
  struct Case {
    int32_t storedWidth, storedHeight, rotation;
    // Listed in the order width and height to read, width and height of the frame, left margin.
    FilePicture expected;
  };
  const Case cases[] = {
      {1920, 1080, 0, {1920, 1080, 1920, 1080, 0}},
      {1920, 1080, 90, {608, 1080, 1920, 1080, 656}},
      {1920, 1080, 270, {608, 1080, 1920, 1080, 656}},
      {1920, 1080, 180, {1920, 1080, 1920, 1080, 0}},
      {1080, 1920, 0, {608, 1080, 1920, 1080, 656}},
      {1080, 1920, 90, {1920, 1080, 1920, 1080, 0}},
      {3840, 2160, 270, {608, 1080, 1920, 1080, 656}},
      {720, 1280, 0, {608, 1080, 1920, 1080, 656}},
      {480, 640, 0, {480, 640, 1138, 640, 329}},
      {0, 0, 0, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.storedWidth) + "x" + std::to_string(c.storedHeight) + " turn " +
                 std::to_string(c.rotation));
    const FilePicture plan = PlanFilePicture(c.storedWidth, c.storedHeight, c.rotation);
    EXPECT_EQ(plan.readWidth, c.expected.readWidth);
    EXPECT_EQ(plan.readHeight, c.expected.readHeight);
    EXPECT_EQ(plan.frameWidth, c.expected.frameWidth);
    EXPECT_EQ(plan.frameHeight, c.expected.frameHeight);
    EXPECT_EQ(plan.leftMargin, c.expected.leftMargin);
  }
}

// The source runs against a fake host and fake cameras, so a test scripts the devices, calls Step
// once per frame and looks at what the host was told. FileSource builds on the same members for
// files.
class CameraSource : public ::testing::Test {
 protected:
  // The captured lines are shared by all tests in the program; without clearing them, Logged could
  // find a line from an earlier test.
  void SetUp() override { videotest::LoggedLines().clear(); }

  // `pictures` is how many pictures the camera gives before it falls silent: 0 is silent from the
  // start, and the default outlasts the tests here. The node number comes from the devices added
  // so far, so the order of the calls is the order of the list. Of the types offered, 720p is
  // chosen by default and 1080p for a vertical picture.
  void AddCamera(const std::string& name, int pictures = 1000000, HRESULT openResult = S_OK) {
    const std::string node = "/dev/video" + std::to_string(cameras.devices.size());
    cameras.devices.push_back({{node, name},
                               {{1280, 720, 30, 1, Mjpeg}, {1920, 1080, 30, 1, Mjpeg}, {640, 480, 30, 1, Yuyv}},
                               pictures,
                               openResult});
  }
  int CountLogged(const std::string& prefix) const {
    int count = 0;
    for (const std::string& line : videotest::LoggedLines()) count += line.rfind(prefix, 0) == 0;
    return count;
  }

  FakeHost host;
  FakeCameraSystem cameras;
  // Shared with the source while it runs: the tests write `paused` and `seekRequest`, the source
  // writes back `position` and `duration`.
  FilePlayState play;
  // Must stay below the three members it is built from. Members are constructed in order of
  // declaration and destroyed in reverse, so the host, cameras and play state exist for the
  // source's whole life.
  VideoSource source{host, cameras, play, &videotest::CaptureLog};
  // Handed to each Step afresh, so a change between two steps takes effect on the next one.
  SourceInputs inputs;
};

// The asked name is only part of the camera's name: "USB Cam" fits both A and B, and the first in
// the list wins. The nameless camera does not count as a match.
TEST_F(CameraSource, OpensTheFirstMatchingCameraAtTheChosenType) {
  AddCamera("Quillvane Cam");
  AddCamera("");
  AddCamera("USB Cam A");
  AddCamera("USB Cam B");
  inputs.cameraName = "USB Cam";
  inputs.vertical = true;
  // One step opens the camera and reads its first picture; no separate open is needed.
  ASSERT_EQ(source.Step(0, inputs), SourceStep::Picture);
  ASSERT_EQ(cameras.opened.size(), 1u);
  EXPECT_EQ(cameras.opened[0].name, "USB Cam A");
  ASSERT_TRUE(cameras.opened[0].withType);
  EXPECT_EQ(cameras.opened[0].type, (MediaType{1920, 1080, 30, 1, Mjpeg}));
  EXPECT_EQ(source.Width(), 1920u);
  EXPECT_EQ(source.Height(), 1080u);
  // Four bytes a pixel with no padding between rows: 1920 * 1080 * 4 = 8294400.
  EXPECT_EQ(source.Frame().size(), 1920u * 1080 * 4);
  EXPECT_EQ(source.Frame()[0], 1) << "the first picture is in the frame";
  EXPECT_EQ(host.state, SourceRunning);
  EXPECT_EQ(host.opened, 1);
  EXPECT_EQ(host.inUse.back(), "USB Cam A");
  // 640 x 480 is missing because it is 4:3, and only 16:9 sizes are reported as widths to choose
  // from.
  EXPECT_EQ(host.widths, (std::vector<int32_t>{1280, 1920}));
  EXPECT_TRUE(Logged("source: camera USB Cam A"));
  EXPECT_TRUE(Logged("source: 1920 x 1080"));
  EXPECT_FALSE(source.IsFile());

  ASSERT_EQ(source.Step(1, inputs), SourceStep::Picture);
  EXPECT_EQ(source.Frame()[0], 2) << "each pass reads the next picture";
  EXPECT_TRUE(host.sleeps.empty()) << "a camera paces itself";
}

// With no name asked for, a camera without a name is good enough, while our own is passed over
// although it comes first.
TEST_F(CameraSource, WithoutANameTheFirstCameraButNeverOurOwn) {
  AddCamera("Quillvane");
  AddCamera("");
  ASSERT_EQ(source.Step(0, inputs), SourceStep::Picture);
  ASSERT_EQ(cameras.opened.size(), 1u);
  EXPECT_EQ(cameras.opened[0].name, "");
}

TEST_F(CameraSource, NoCameraIsStateTwoAndAFrameLimitEndsTheLoop) {
  AddCamera("Quillvane");
  inputs.cameraName = "Quillvane";
  EXPECT_EQ(source.Step(0, inputs), SourceStep::WaitThenRetry);
  EXPECT_TRUE(cameras.opened.empty()) << "our own camera is never opened, even asked by name";
  EXPECT_EQ(host.state, SourceNoCamera);
  // Waiting for a camera produces no frames, so a run that ends after a number of frames might
  // never end. It leaves instead of retrying.
  inputs.frameLimited = true;
  EXPECT_EQ(source.Step(0, inputs), SourceStep::Leave);
  EXPECT_TRUE(Logged("engine: no source, stopping"));
  EXPECT_EQ(ListCameraNames(cameras), std::vector<std::string>{});
}

// A silent camera takes two steps per attempt. The first opens it with a chosen type, gets
// nothing, closes it and asks for a retry at once; the second opens it shared, without setting a
// type. Only when that is silent too is the host given a state.
TEST_F(CameraSource, SilentCameraIsAskedToShareThenShowsNotGivingFramesQuietly) {
  AddCamera("Desk Cam", 0);
  EXPECT_EQ(source.Step(0, inputs), SourceStep::RetryNow);
  EXPECT_TRUE(source.Shared());
  EXPECT_FALSE(source.IsOpen());
  EXPECT_TRUE(Logged("source: no frames, asking to share the camera"));
  EXPECT_TRUE(host.states.empty()) << "no state yet: the shared open comes first";

  EXPECT_EQ(source.Step(0, inputs), SourceStep::WaitThenRetry);
  ASSERT_EQ(cameras.opened.size(), 2u);
  EXPECT_FALSE(cameras.opened[1].withType) << "shared, the camera keeps its format";
  EXPECT_TRUE(Logged("source: camera Desk Cam (shared with another app)"));
  EXPECT_EQ(host.state, SourceNoFrames);
  // Cleared after the shared attempt fails, so the next retry begins again with an open of its own
  // type. The pair of steps further down relies on this.
  EXPECT_FALSE(source.Shared());

  // The retries of a silent camera add no lines.
  const size_t lines = videotest::LoggedLines().size();
  EXPECT_EQ(source.Step(0, inputs), SourceStep::RetryNow);
  EXPECT_EQ(source.Step(0, inputs), SourceStep::WaitThenRetry);
  EXPECT_EQ(videotest::LoggedLines().size(), lines);
  EXPECT_EQ(host.state, SourceNoFrames);
}

TEST_F(CameraSource, CameraThatStopsOrIsBusyShowsNotGivingFrames) {
  AddCamera("Desk Cam", 2);
  EXPECT_EQ(source.Step(0, inputs), SourceStep::Picture);
  EXPECT_EQ(source.Step(1, inputs), SourceStep::Picture);
  // The third read waits through its 200 empty reads; the unattended loop then takes over.
  inputs.loopCarriesOn = true;
  // With `loopCarriesOn` set the step asks for an immediate retry rather than a wait, but the
  // camera is closed and the host is told all the same.
  EXPECT_EQ(source.Step(2, inputs), SourceStep::RetryNow);
  EXPECT_TRUE(Logged("unattended: the camera stopped sending; the loop carries on without it"));
  EXPECT_EQ(host.state, SourceNoFrames);
  EXPECT_FALSE(source.IsOpen());

  // A host and camera list of their own keep the state left by the first camera from passing for
  // the busy one's.
  FakeHost busyHost;
  FakeCameraSystem busyCameras;
  // The open itself fails with EBUSY, so the empty type list and the ten pictures play no part.
  busyCameras.devices.push_back({{"/dev/video0", "Busy Cam"}, {}, 10, HresultFromErrno(EBUSY)});
  VideoSource busy(busyHost, busyCameras, play, &videotest::CaptureLog);
  EXPECT_EQ(busy.Step(0, SourceInputs{}), SourceStep::WaitThenRetry);
  EXPECT_EQ(busyHost.state, SourceNoFrames) << "a camera that is there is not 'no camera found'";
}

TEST_F(CameraSource, TurnedOffAndFailedTargets) {
  AddCamera("Desk Cam");
  ASSERT_EQ(source.Step(0, inputs), SourceStep::Picture);
  // Switching the source off must release a camera that is already open and clear the name in use,
  // not merely stop reading from it.
  inputs.sourceOff = true;
  EXPECT_EQ(source.Step(1, inputs), SourceStep::PauseThenRetry);
  EXPECT_FALSE(source.IsOpen());
  EXPECT_EQ(host.state, SourceTurnedOff);
  EXPECT_EQ(host.inUse.back(), "");

  inputs.sourceOff = false;
  // The camera opens here, but the host cannot make its targets for the picture size. The source
  // has to close the camera again, or the next retry would start with it still held.
  host.targetsResult = E_OUTOFMEMORY;
  EXPECT_EQ(source.Step(1, inputs), SourceStep::WaitThenRetry);
  EXPECT_FALSE(source.IsOpen());
  EXPECT_EQ(host.state, SourceNoFrames);
}

// ---------------------------------------------------------------------------------------
// Video files.

class FileSource : public CameraSource {
 protected:
  // The picture of the clip at a time, read straight from the file at the source's size.
  std::vector<uint8_t> PictureAt(const std::filesystem::path& clip, double seconds, int width, int height) {
    // A second reader of its own, so that seeking here does not move the position of the source
    // under test.
    std::unique_ptr<video::VideoFile> file;
    std::string error;
    EXPECT_EQ(video::OpenVideoFile(clip, file, error), S_OK) << error;
    // The file's own rotation is passed on, so `width` and `height` are those of the upright
    // picture, not of the stored one.
    EXPECT_EQ(file->SetOutput(width, height, file->Info().rotation), S_OK);
    EXPECT_EQ(file->Seek(seconds), S_OK);
    double time;
    EXPECT_EQ(file->ReadFrame(0, time), S_OK);
    // Widening `width` first makes the whole product a size_t, so it is not computed in int.
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    EXPECT_EQ(file->CopyFrame(pixels.data(), size_t(width) * 4), S_OK);
    return pixels;
  }
  // Compares size and every byte. It suits clips that fill the frame, such as 1280 x 720; a frame
  // with margins is larger than the picture PictureAt returns and cannot be equal.
  bool FrameIs(const std::vector<uint8_t>& picture) const { return source.Frame() == picture; }
};

TEST_F(FileSource, AFileThatCannotBeReadIsNamedWithItsReasonUntilOneReads) {
  struct Case {
    const char* name;
    std::string path;
    std::string problem;
  };
  const std::filesystem::path folder = videotest::TempFolder();
  // Opening the stream creates the file, and closing it at once leaves it with no bytes.
  std::ofstream(folder / "empty.mp4").close();
  std::filesystem::create_directories(folder / "folder.mp4");
  const Case cases[] = {
      {"missing", (folder / "missing.mp4").string(), "Can't open missing.mp4: No such file or directory"},
      {"empty", (folder / "empty.mp4").string(), "Can't open empty.mp4: the file is empty"},
      {"folder", (folder / "folder.mp4").string(), "Can't open folder.mp4: it is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inputs.filePath = c.path;
    EXPECT_EQ(source.Step(0, inputs), SourceStep::WaitThenRetry);
    // Stops the test here if nothing was reported, because back() on an empty vector is undefined.
    ASSERT_FALSE(host.fileProblems.empty());
    EXPECT_EQ(host.fileProblems.back(), c.problem);
    EXPECT_EQ(host.inUse.back(), std::filesystem::path(c.path).filename()) << "the file is named all the same";
  }
  inputs.filePath = videotest::PortraitPhoneClip().string();
  ASSERT_EQ(source.Step(0, inputs), SourceStep::Picture);
  EXPECT_EQ(host.fileProblems.back(), "") << "a file that reads clears it";
}

TEST_F(FileSource, PortraitPhoneClipSitsUprightInTheMiddleOf16By9) {
  const auto clip = videotest::PortraitPhoneClip();
  inputs.filePath = clip.string();
  ASSERT_EQ(source.Step(0, inputs), SourceStep::Picture);
  EXPECT_TRUE(source.IsFile());
  ASSERT_EQ(source.Width(), 1920u);
  ASSERT_EQ(source.Height(), 1080u);
  EXPECT_EQ(host.inUse.back(), "portrait.mp4");
  EXPECT_NEAR(play.duration.load(), 1.0, 0.1);
  bool loggedLayout = false;
  // Matches the line's start and its later part separately, so the turn number between them is
  // left open.
  for (const std::string& line : videotest::LoggedLines())
    loggedLayout |= line.rfind("source: file stored 1920 x 1080, turn note ", 0) == 0 &&
                    line.find(", read as 608 x 1080, turned / fitted into 16:9") != std::string::npos;
  EXPECT_TRUE(loggedLayout);
  EXPECT_TRUE(Logged("source: file " + clip.string()));
  EXPECT_TRUE(Logged("source: 1920 x 1080"));

  const std::vector<uint8_t>& frame = source.Frame();
  const std::vector<uint8_t> picture = PictureAt(clip, 0, 608, 1080);
  for (int y = 0; y < 1080; ++y) {
    const uint8_t* row = frame.data() + size_t(y) * 1920 * 4;
    // Pixels are four bytes, and 655 and 656 + 608 = 1264 are the margin pixels that touch the
    // picture. Their last byte is checked as well, since a picture placed one column off would
    // show there.
    ASSERT_EQ(row[0], 0) << "left margin stays black, row " << y;
    ASSERT_EQ(row[655 * 4 + 3], 0) << "row " << y;
    ASSERT_EQ(row[(656 + 608) * 4 + 3], 0) << "right margin, row " << y;
    ASSERT_EQ(std::memcmp(row + 656 * 4, picture.data() + size_t(y) * 608 * 4, 608 * 4), 0) << "row " << y;
  }
}

TEST_F(FileSource, EverySizeBecomesTheFramePictureAndTheMarginsStayBlack) {
  // Tiny, odd and common web sizes; an upright one is placed between black margins.
  struct Case {
    int width, height;
    uint32_t frameWidth;
    int left, readWidth;
  };
  // Only the picture taller than it is wide gets margins: 426 * 16 / 9 is about 757.3, made 758,
  // and (758 - 246) / 2 = 256. Squares and the odd 427 x 241 keep their exact size as the frame.
  const Case cases[] = {
      {2, 2, 2, 0, 2},       {4, 4, 4, 0, 4},       {8, 8, 8, 0, 8},       {30, 30, 30, 0, 30},
      {62, 62, 62, 0, 62},   {426, 240, 426, 0, 426}, {256, 144, 256, 0, 256}, {427, 241, 427, 0, 427},
      {246, 426, 758, 256, 246},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto clip = videotest::SizedClip(c.width, c.height);
    inputs.filePath = clip.string();
    // The one source serves all sizes, so the clip before is let go first and each case starts
    // with a fresh open.
    source.Release();
    ASSERT_EQ(source.Step(0, inputs), SourceStep::Picture);
    ASSERT_EQ(source.Width(), c.frameWidth);
    ASSERT_EQ(source.Height(), uint32_t(c.height));
    const std::vector<uint8_t>& frame = source.Frame();
    const size_t stride = size_t(c.frameWidth) * 4;
    for (int y = 0; y < c.height; ++y) {
      const uint8_t* row = frame.data() + size_t(y) * stride;
      const size_t right = size_t(c.left + c.readWidth) * 4;
      ASSERT_TRUE(std::all_of(row, row + size_t(c.left) * 4, [](uint8_t b) { return b == 0; })) << "left margin, row " << y;
      ASSERT_TRUE(std::all_of(row + right, row + stride, [](uint8_t b) { return b == 0; })) << "right margin, row " << y;
    }
    const std::vector<uint8_t> reference = videotest::ReferencePicture(clip, 0, c.readWidth, c.height);
    ASSERT_EQ(reference.size(), size_t(c.readWidth) * c.height * 4);
    // A small mean difference is allowed here, unlike the exact match of FrameIs. The frame is
    // entered past its left margin but stepped by its full stride: for 246 x 426 that is 1024
    // bytes in and 3032 bytes a row, against 984 in the reference.
    EXPECT_LT(videotest::Compare(frame.data() + size_t(c.left) * 4, stride, reference.data(), size_t(c.readWidth) * 4,
                                 c.readWidth, c.height)
                  .mean,
              4.0);
  }
}

// The fake host's clock moves on by what the source sleeps, so the sleeps show the pacing exactly.
// Time counts from the frame number at which the file was opened, not from frame 0.
TEST_F(FileSource, FramesComeAtTheFilesPaceAndFollowItsClock) {
  const auto clip = videotest::Hd720Clip();
  inputs.filePath = clip.string();
  // Opened at frame 5: frame 5 is due at once.
  ASSERT_EQ(source.Step(5, inputs), SourceStep::Picture);
  EXPECT_TRUE(host.sleeps.empty());
  ASSERT_EQ(source.Step(6, inputs), SourceStep::Picture);
  ASSERT_EQ(host.sleeps.size(), 1u);
  EXPECT_EQ(host.sleeps[0], 33);
  ASSERT_EQ(source.Step(7, inputs), SourceStep::Picture);
  EXPECT_EQ(host.sleeps.back(), 33) << "66.67 ms after the start, 33 ms after the last wake-up";
  // A late engine does not sleep and the file's clock has it skip ahead.
  host.now += 500;
  ASSERT_EQ(source.Step(8, inputs), SourceStep::Picture);
  EXPECT_EQ(host.sleeps.size(), 2u);
  // Two sleeps of 33 ms and the 500 ms delay put the clock at 566 ms, while frame 8 was due at 100
  // ms. At 30 pictures a second that is picture 17, at 0.5667 s.
  EXPECT_NEAR(play.position.load(), 0.566, 0.01);
  EXPECT_TRUE(FrameIs(PictureAt(clip, 17 / 30.0, 1280, 720))) << "the picture for the clock, not the next one";
}

TEST_F(FileSource, FileWithALengthLoopsOnItsOwnClock) {
  const auto clip = videotest::Hd720Clip();
  inputs.filePath = clip.string();
  const auto first = PictureAt(clip, 0, 1280, 720);
  ASSERT_EQ(source.Step(0, inputs), SourceStep::Picture);
  EXPECT_TRUE(FrameIs(first));
  // The counter lives outside the loops because the frame numbers must run on: a step's due time
  // is worked out from its number.
  int i = 1;
  for (; i < 59; ++i) ASSERT_EQ(source.Step(i, inputs), SourceStep::Picture);
  EXPECT_FALSE(FrameIs(first));
  // The clock reaches the 2 s length at frame 60 and starts again.
  for (; i <= 61; ++i) ASSERT_EQ(source.Step(i, inputs), SourceStep::Picture);
  // Frame 61 is due at about 2.033 s, which is 0.033 s into the second round.
  EXPECT_LT(play.position.load(), 0.1);
  EXPECT_EQ(host.opened, 1) << "looping needs no re-open";
}

TEST_F(FileSource, ShortFileHoldsItsLastPictureThenRestarts) {
  // 0.4 s: too short for the own clock to loop, so the end holds for 1.5 s.
  const auto clip = videotest::MakeClip("short.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30", "-t",
                                                      "0.4", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                                      "yuv420p"});
  inputs.filePath = clip.string();
  const auto first = PictureAt(clip, 0, 320, 180);
  // 0.4 s at 30 pictures a second is 12 pictures, so the last has number 11.
  const auto last = PictureAt(clip, 11 / 30.0, 320, 180);
  int i = 0;
  // Frame 13 is due at about 433 ms, past the file's end, so the hold has begun when the loop is
  // done.
  for (; i < 14; ++i) ASSERT_EQ(source.Step(i, inputs), SourceStep::Picture);
  EXPECT_TRUE(FrameIs(last));
  const double endedAt = host.now;
  // The flipped byte can no longer match `last`, so the loop goes on only if Step has put the held
  // picture back. It ends when the first picture returns, and the 2000 ms bound keeps a hold
  // without end from hanging the test.
  while (FrameIs(last)) {
    // What the frame's looks paint in place is gone from the held picture.
    source.MutableFrame()[0] ^= 0xFF;
    ASSERT_EQ(source.Step(i++, inputs), SourceStep::Picture);
    ASSERT_LT(host.now - endedAt, 2000) << "the end is held for ever";
  }
  EXPECT_NEAR(host.now - endedAt, 1500, 40) << "held for 1.5 s (to within a frame)";
  EXPECT_TRUE(FrameIs(first)) << "back at the start";
  EXPECT_EQ(play.position.load(), 0.0);
  EXPECT_EQ(host.state, SourceRunning);
}

TEST_F(FileSource, SeekWhilePausedMovesThePictureAtOnceAndHoldsIt) {
  const auto clip = videotest::Hd720Clip();
  inputs.filePath = clip.string();
  ASSERT_EQ(source.Step(0, inputs), SourceStep::Picture);
  ASSERT_EQ(source.Step(1, inputs), SourceStep::Picture);
  play.paused = true;
  play.seekRequest = 1.5;
  ASSERT_EQ(source.Step(2, inputs), SourceStep::Picture);
  // -1 stands for no request. Were the value left in place, each later step would seek to 1.5 s
  // again.
  EXPECT_EQ(play.seekRequest.load(), -1.0) << "the request is taken";
  EXPECT_DOUBLE_EQ(play.position.load(), 1.5);
  const auto atSeek = PictureAt(clip, 1.5, 1280, 720);
  EXPECT_TRUE(FrameIs(atSeek));
  // Seventeen paused steps, each after a byte of the middle pixel is inverted: the picture has to
  // be restored each time while the position stays put.
  for (int i = 3; i < 20; ++i) {
    // What the frame's looks paint in place is gone from a picture shown again.
    source.MutableFrame()[(360 * 1280 + 640) * 4] ^= 0xFF;
    ASSERT_EQ(source.Step(i, inputs), SourceStep::Picture);
    ASSERT_TRUE(FrameIs(atSeek)) << "paused, the picture stays as it was read";
  }
  EXPECT_DOUBLE_EQ(play.position.load(), 1.5);
  play.paused = false;
  for (int i = 20; i < 26; ++i) ASSERT_EQ(source.Step(i, inputs), SourceStep::Picture);
  // Six steps span five frame times, because the first one after the pause still stands at 1.5 s:
  // 1.5 + 5 / 30 is about 1.667.
  EXPECT_NEAR(play.position.load(), 1.5 + 5 / 30.0, 0.04) << "playing on from where it was sought";
  EXPECT_FALSE(FrameIs(atSeek));
}

// A pause or seek left over from an earlier file must not carry over to the next, so both are set
// before Open and must be gone after it.
TEST_F(FileSource, OpeningResetsThePlayControls) {
  play.paused = true;
  play.seekRequest = 0.7;
  inputs.filePath = videotest::SlowClip().string();
  ASSERT_EQ(source.Open(inputs), S_OK);
  EXPECT_FALSE(play.paused.load());
  EXPECT_EQ(play.seekRequest.load(), -1.0);
  EXPECT_EQ(play.position.load(), 0.0);
  EXPECT_NEAR(play.duration.load(), 2.0, 0.1);
  EXPECT_EQ(source.Width(), 640u);
  EXPECT_EQ(source.Height(), 360u);
}

// The callback is a plain function that cannot capture a test's locals, so what it receives goes
// into a global. Each text is copied into a string and does not depend on the caller's pointer.
std::vector<std::string> g_failures;
void CatchFailure(const char* text) { g_failures.push_back(text); }

TEST_F(FileSource, MissingFileIsReportedAndShowsNotGivingFrames) {
  SetFailureCallback(&CatchFailure);
  inputs.filePath = (videotest::TempFolder() / "gone.mp4").string();
  EXPECT_EQ(source.Step(0, inputs), SourceStep::WaitThenRetry);
  EXPECT_EQ(host.state, SourceNoFrames);
  EXPECT_FALSE(source.IsOpen());
  // Taken out before the ASSERT below, which returns from the test on failure and would leave the
  // callback in place for later tests. The last step's failure is therefore not collected either.
  SetFailureCallback(nullptr);
  ASSERT_EQ(g_failures.size(), 1u);
  EXPECT_NE(g_failures[0].find("cannot open the video file"), std::string::npos) << g_failures[0];
  inputs.frameLimited = true;
  EXPECT_EQ(source.Step(0, inputs), SourceStep::Leave);
}

}  // namespace
