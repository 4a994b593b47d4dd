// The headless record test of the real program: it records the video file it plays into the
// videos folder of its home, wide or tall.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/media/movie_fixtures.h"
#include "tests/support/program_runner.h"

namespace {

using qvtest::ProgramRun;

struct RecordCase {
  const char* name;
  std::vector<std::string> extraArguments;
  int width, height;
  const char* logLine;  // a line the run must log
};

TEST(RecordTest, LeavesAFileThatProbesAsRecorded) {
  if (!movietest::HaveFfmpegTools()) GTEST_SKIP() << "no ffmpeg tools";
  for (const RecordCase& c :
       {RecordCase{"wide", {}, 1280, 720, "record test: the vertical cut's centre ran 0.500 to 0.500 of the width"},
        RecordCase{"tall", {"--vertical", "--vertical-place", "0.95"}, 1080, 1920,
                   "record test: the vertical cut's centre ran 0.842 to 0.842 of the width"}}) {
    SCOPED_TRACE(c.name);
    ProgramRun run(std::string("record-test-") + c.name);
    const auto clip = run.Folder() / "clip.mp4";
    ASSERT_TRUE(qvtest::RunQuiet("ffmpeg -y -f lavfi -i testsrc2=size=1280x720:rate=30 -t 10 -pix_fmt yuv420p '" +
                                 clip.string() + "'"));
    // The run is stopped once the recording is saved: a frame limit could end it, on a busy
    // machine, before the four seconds were recorded.
    std::vector<std::string> arguments = {"--headless", "--no-camera", "--file", clip.string(), "--record-test", "4"};
    arguments.insert(arguments.end(), c.extraArguments.begin(), c.extraArguments.end());
    const pid_t pid = run.Start(arguments);
    ASSERT_TRUE(run.WaitForLog("recording: saved", 90)) << run.LogText();
    EXPECT_TRUE(run.Stop());
    EXPECT_EQ(ProgramRun::WaitFor(pid, 60), 0);
    const std::string log = run.LogText();
    EXPECT_NE(log.find("record test: started, sound "), std::string::npos) << log;
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(run.Folder() / "Videos" / "Quillvane"))
      files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    const JsonValue probe = movietest::Probe(files[0]);
    const JsonValue* video = movietest::StreamOf(probe, "video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(JsonString(*video, "codec_name"), "h264");
    EXPECT_EQ(movietest::NumberOf(*video, "width"), c.width);
    EXPECT_EQ(movietest::NumberOf(*video, "height"), c.height);
    EXPECT_GT(movietest::NumberOf(*video, "duration"), 2.0);
  }
}

}  // namespace
