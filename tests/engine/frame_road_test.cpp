// The frame road end to end: the real program reads a video file, draws every frame and
// hands it to the dump files and the shared frame section.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include "base/base.h"
#include "platform/ipc/ipc.h"
#include "platform/picture/picture.h"
#include "platform/vcam/vcam.h"
#include "tests/support/picture_file.h"
#include "tests/support/program_runner.h"

namespace fs = std::filesystem;
using qvtest::ProgramRun;
using qvtest::RunQuiet;

namespace {

std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// Makes a clip with ffmpeg from a lavfi source description.
fs::path MakeClip(const ProgramRun& run, const std::string& name, const std::string& source, double seconds) {
  const fs::path clip = run.Folder() / name;
  EXPECT_TRUE(RunQuiet("ffmpeg -y -f lavfi -i '" + source + "' -t " + std::to_string(seconds) +
                       " -pix_fmt yuv420p -c:v libx264 -preset ultrafast '" + clip.string() + "'"))
      << "ffmpeg could not make " << name;
  return clip;
}

// Frames first..last of a clip as ffmpeg shows them at 1280 × 720, BGRA.
std::vector<std::vector<uint8_t>> ReferenceFrames(const fs::path& clip, int first, int last) {
  const fs::path raw = clip.string() + ".frames.raw";
  EXPECT_TRUE(RunQuiet("ffmpeg -y -i '" + clip.string() + "' -vf 'select=between(n\\," + std::to_string(first) + "\\," +
                       std::to_string(last) + "),scale=1280:720:flags=bilinear' -vsync 0 -f rawvideo -pix_fmt bgra '" +
                       raw.string() + "'"));
  std::ifstream in(raw, std::ios::binary);
  std::vector<std::vector<uint8_t>> frames;
  for (std::vector<uint8_t> frame(vcam::FrameBytes);
       in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()));)
    frames.push_back(frame);
  return frames;
}

picture::BgraPicture ReadDump(const fs::path& path) { return qvtest::ReadPictureFile(path); }

// The mean difference of the colour channels of two 1280 × 720 BGRA pictures.
double MeanDifference(const picture::BgraPicture& dump, const std::vector<uint8_t>& reference) {
  if (dump.width != 1280 || dump.height != 720 || reference.size() != vcam::FrameBytes) return 1e9;
  double sum = 0;
  for (int y = 0; y < 720; ++y) {
    const uint8_t* a = dump.pixels.data() + y * dump.stride;
    const uint8_t* b = reference.data() + y * 5120;
    for (int x = 0; x < 1280 * 4; ++x)
      if (x % 4 != 3) sum += std::abs(int(a[x]) - int(b[x]));
  }
  return sum / (1280.0 * 720 * 3);
}

// What a run killed in the middle of a frame leaves in the run's scope: a section with the
// magic, another process's stamp and a counter stuck odd.
void PlantLeftoverSection(const ProgramRun& run) {
  std::unique_ptr<ipc::SharedMemory> leftover;
  ASSERT_EQ(ipc::SharedMemory::CreateOrOpen(run.ObjectName(vcam::SectionName), vcam::SectionBytes, leftover), S_OK);
  const uint32_t words[] = {vcam::SectionMagic, 1, 0, 3847};
  std::memcpy(leftover->Data(), words, sizeof words);
}

}  // namespace

TEST(FrameRoad, DumpShowsTheSourceFrameAndTheRunEndsByItself) {
  // A still picture as a clip, so the dumped frame can be compared with the source whatever
  // the moment it shows: a file plays on the wall clock from its open.
  struct Case {
    const char* name;
    const char* size;
    double tolerance;  // mean channel difference; scaling filters differ a little
  };
  const Case cases[] = {
      {"720p.mp4", "1280x720", 2.0},
      {"1080p.mp4", "1920x1080", 4.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run(TestName() + c.name);
    PlantLeftoverSection(run);  // a run without the camera never links to it
    const fs::path still = run.Folder() / "still.png";
    ASSERT_TRUE(RunQuiet("ffmpeg -y -f lavfi -i testsrc2=size=" + std::string(c.size) + " -frames:v 1 '" +
                         still.string() + "'"));
    const fs::path clip = MakeClip(run, c.name, "movie=" + still.string() + ",loop=-1:1,setpts=N/30/TB", 3);
    const fs::path dump = run.Folder() / "out.bmp";
    const pid_t pid = run.Start({"--headless", "--no-camera", "--file", clip.string(), "--frames", "90", "--dump",
                                 dump.string(), "--dump-at", "5"});
    ASSERT_EQ(ProgramRun::WaitFor(pid, 60), 0) << run.LogText();
    const std::string log = run.LogText();
    EXPECT_NE(log.find("saved " + dump.string()), std::string::npos) << log;
    EXPECT_NE(log.find("engine: source running"), std::string::npos) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(stats: [0-9.]+ fps \| per frame: track [0-9.]+ ms, draw [0-9.]+ ms, )"
                                                  R"(readback\+send [0-9.]+ ms, total [0-9.]+ ms \(worst [0-9.]+\) \| )"
                                                  R"(face in 0/90 \| cpu [0-9]+% of one core \([0-9.]+% of [0-9]+\) \| )"
                                                  R"(memory [0-9]+ MB \| detector runs [0-9]+ \| camera link not yet)")))
        << log;
    EXPECT_NE(log.find("exiting, code 0"), std::string::npos);
    EXPECT_EQ(fs::file_size(dump), 3'686'454u);
    const auto reference = ReferenceFrames(clip, 5, 5);
    ASSERT_EQ(reference.size(), 1u);
    EXPECT_LT(MeanDifference(ReadDump(dump), reference[0]), c.tolerance);
  }
}

TEST(FrameRoad, PortraitClipIsCentredInTheFrame) {
  ProgramRun run(TestName());
  // A phone clip: stored 1280 × 720 with a quarter turn to show it upright.
  const fs::path stored = MakeClip(run, "stored.mp4", "color=c=red:size=1280x720:rate=30", 2);
  const fs::path clip = run.Folder() / "portrait.mp4";
  ASSERT_TRUE(RunQuiet("ffmpeg -y -i '" + stored.string() + "' -c copy -metadata:s:v:0 rotate=90 '" + clip.string() + "'"));
  const fs::path dump = run.Folder() / "out.bmp";
  const pid_t pid = run.Start({"--headless", "--no-camera", "--file", clip.string(), "--frames", "10", "--dump",
                               dump.string(), "--dump-at", "3"});
  ASSERT_EQ(ProgramRun::WaitFor(pid, 60), 0) << run.LogText();
  const picture::BgraPicture picture = ReadDump(dump);
  ASSERT_EQ(picture.width, 1280);
  const auto pixel = [&](int x, int y) { return picture.pixels.data() + y * picture.stride + x * 4; };
  // The upright picture fills the middle; the sides stay dark.
  EXPECT_GT(pixel(640, 360)[2], 200);
  EXPECT_LT(pixel(640, 360)[1], 60);
  EXPECT_LT(pixel(20, 360)[2], 40);
  EXPECT_LT(pixel(1260, 360)[2], 40);
}

TEST(FrameRoad, BadSourcesAndDumpsEndTheRunWithAFailureAndTheirReason) {
  ProgramRun run(TestName());
  const fs::path good = MakeClip(run, "good.mp4", "testsrc2=size=640x360:rate=30", 2);
  const auto writeBytes = [&](const char* name, const std::vector<char>& bytes) {
    const fs::path path = run.Folder() / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  };
  std::vector<char> whole;
  {
    std::ifstream in(good, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<char> noise(64 * 1024);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  fs::create_directory(run.Folder() / "folder.mp4");
  const fs::path sound = run.Folder() / "sound.m4a";
  ASSERT_TRUE(RunQuiet("ffmpeg -y -f lavfi -i sine=frequency=440 -t 1 '" + sound.string() + "'"));
  // A folder that cannot be written even by root: its place is taken by a file.
  const fs::path locked = good;

  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string reason;  // on standard error and in the log
    std::string logged;  // a further line of the log, when there is one
  };
  const std::string missing = (run.Folder() / "missing.mp4").string();
  const std::string cut = writeBytes("cut.mp4", std::vector<char>(whole.begin(), whole.begin() + whole.size() / 3));
  const Case cases[] = {
      {"missing", {"--file", missing}, missing + ": cannot open the video file: No such file or directory", ""},
      {"folder", {"--file", (run.Folder() / "folder.mp4").string()}, "cannot open the video file: it is a folder", ""},
      {"empty", {"--file", writeBytes("empty.mp4", {})}, "cannot open the video file: the file is empty", ""},
      {"noise", {"--file", writeBytes("noise.mp4", noise)}, "cannot open the video file: Invalid data found", ""},
      {"cut", {"--file", cut}, "cut.mp4: cannot", "ffmpeg: [mov,mp4"},
      {"no video", {"--file", sound.string()}, "the file holds no video", ""},
      {"dump not written", {"--file", good.string(), "--dump", (locked / "out.bmp").string(), "--dump-at", "2"},
       "cannot write " + (locked / "out.bmp").string() + ": Not a directory", ""},
      {"dump frame never reached", {"--file", good.string(), "--dump", (run.Folder() / "late.bmp").string(),
                                    "--dump-at", "40"},
       "no dump: the run ended before frame 40 of --dump-at", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(run.Folder() / "Quillvane.log");
    std::vector<std::string> arguments = {"--headless", "--no-camera", "--frames", "20"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const pid_t pid = run.Start(arguments);
    EXPECT_EQ(ProgramRun::WaitFor(pid, 60), 1) << run.LogText();
    const std::string log = run.LogText();
    EXPECT_NE(run.ErrorText(pid).find("quillvane: "), std::string::npos) << run.ErrorText(pid);
    EXPECT_NE(run.ErrorText(pid).find(c.reason), std::string::npos) << run.ErrorText(pid);
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    if (!c.logged.empty()) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    EXPECT_NE(log.find("exiting, code 1"), std::string::npos) << log;
  }
}

TEST(FrameRoad, FileTestSeeksAndPauses) {
  ProgramRun run(TestName());
  const fs::path clip = MakeClip(run, "long.mp4", "testsrc2=size=640x360:rate=30", 8);
  const pid_t pid = run.Start({"--headless", "--no-camera", "--file", clip.string(), "--file-seek", "4.5",
                               "--file-pause"});
  ASSERT_TRUE(run.WaitForLog("file test: playing again", 30)) << run.LogText();
  EXPECT_TRUE(run.Stop());
  EXPECT_EQ(ProgramRun::WaitFor(pid, 20), 0);
  const std::string log = run.LogText();
  std::smatch match;
  const std::regex paused(R"(file test: playing 1, at ([0-9.]+) of ([0-9.]+) s, paused 1)");
  std::string::const_iterator from = log.begin();
  int lines = 0;
  size_t lastPaused = std::string::npos;
  while (std::regex_search(from, log.end(), match, paused)) {
    EXPECT_NEAR(std::stod(match[1]), 4.5, 0.1) << "paused at the seek position";
    EXPECT_NEAR(std::stod(match[2]), 8.0, 0.1);
    lastPaused = static_cast<size_t>(match.position(0) + (from - log.begin()));
    from = match.suffix().first;
    ++lines;
  }
  EXPECT_EQ(lines, 3) << log;
  ASSERT_TRUE(std::regex_search(log, match, std::regex(R"(file test: playing again, at ([0-9.]+) s one second later)")));
  // The run resumes right after its last paused line and plays on its own clock, so the file
  // has moved on by the time the log shows between the two lines: a second on a quiet
  // machine, more when the run's sleep came late.
  ASSERT_NE(lastPaused, std::string::npos);
  const double played = qvtest::LoggedSecondsBetween(log, lastPaused, static_cast<size_t>(match.position(0)));
  EXPECT_GE(played, 0.99) << log;
  EXPECT_NEAR(std::stod(match[1]), 4.5 + played, 0.4) << log;
}

TEST(FrameRoad, SectionCarriesWholeFramesWhileTheEngineRuns) {
  ProgramRun run(TestName());
  PlantLeftoverSection(run);  // started afresh by the run that offers the camera
  const fs::path clip = MakeClip(run, "blue.mp4", "color=c=blue:size=1280x720:rate=30", 10);
  const pid_t pid = run.Start({"--headless", "--file", clip.string(), "--frames", "240"});
  ASSERT_TRUE(run.WaitForLog("engine: source running", 30)) << run.LogText();

  std::unique_ptr<ipc::SharedMemory> section;
  ASSERT_EQ(ipc::SharedMemory::OpenExisting(run.ObjectName(vcam::SectionName), vcam::SectionBytes, section), S_OK);
  uint8_t* view = section->Data();
  uint32_t magic;
  std::memcpy(&magic, view, 4);
  EXPECT_EQ(magic, vcam::SectionMagic);

  // The source runs a moment before its first frame is written.
  for (int i = 0; i < 500 && vcam::SectionSequence(view).load() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<uint8_t> frame(vcam::FrameBytes);
  ASSERT_TRUE(vcam::ReadSectionFrame(view, frame.data(), 5000).has_value());
  uint64_t tick;
  std::memcpy(&tick, view + vcam::TickOffset, sizeof tick);
  timespec clock;
  clock_gettime(CLOCK_MONOTONIC, &clock);
  const uint64_t nowMs = static_cast<uint64_t>(clock.tv_sec) * 1000 + clock.tv_nsec / 1'000'000;
  EXPECT_LE(nowMs - tick, 1000u) << "the tick tells when the frame was written";
  const uint8_t* centre = frame.data() + 360 * vcam::FrameStride + 640 * 4;
  EXPECT_GT(centre[0], 200);  // blue
  EXPECT_LT(centre[2], 60);
  EXPECT_EQ(centre[3], 255);

  EXPECT_EQ(ProgramRun::WaitFor(pid, 30), 0);
  EXPECT_NE(run.LogText().find("camera link up"), std::string::npos) << run.LogText();
  // The section was there before the first frame, so every one of the 240 frames moved the
  // counter by two. Our mapping outlives the program's removal of the name.
  EXPECT_EQ(vcam::SectionSequence(view).load(), 480u);
  EXPECT_FALSE(run.LeftObjects()) << "the run removes its section and its stop event";
}

TEST(FrameRoad, ASecondRunWhileOneOffersTheCameraRunsWithoutIt) {
  ProgramRun run(TestName());
  const fs::path clip = MakeClip(run, "green.mp4", "color=c=green:size=640x360:rate=30", 10);
  const pid_t first = run.Start({"--headless", "--file", clip.string()});
  ASSERT_TRUE(run.WaitForLog("camera started", 30)) << run.LogText();
  const pid_t second = run.Start({"--headless", "--file", clip.string(), "--frames", "100"});
  EXPECT_EQ(ProgramRun::WaitFor(second, 60), 0) << run.LogText();
  const std::string notice = "another Quillvane run offers the camera already; this run goes on without it";
  EXPECT_NE(run.ErrorText(second).find(notice), std::string::npos) << run.ErrorText(second);
  const std::string log = run.LogText();
  EXPECT_NE(log.find(notice), std::string::npos) << log;
  EXPECT_NE(log.find("camera link not yet"), std::string::npos) << "the second engine never writes the first's section";

  // The first run's section still moves and is still there after the second has ended.
  std::unique_ptr<ipc::SharedMemory> section;
  ASSERT_EQ(ipc::SharedMemory::OpenExisting(run.ObjectName(vcam::SectionName), vcam::SectionBytes, section), S_OK);
  const uint32_t before = vcam::SectionSequence(section->Data()).load();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_GT(vcam::SectionSequence(section->Data()).load(), before);
  EXPECT_TRUE(run.Stop());
  EXPECT_EQ(ProgramRun::WaitFor(first, 20), 0);
  EXPECT_FALSE(run.LeftObjects());
}
