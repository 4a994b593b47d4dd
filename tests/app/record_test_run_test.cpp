// The headless record test of the real program: it records the video file it plays into the
// videos folder of its home, wide or tall, and the tall cut placed on the person or following
// them; a run ended by a signal while it records, and the next start that finishes its file.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/media/movie_fixtures.h"
#include "tests/support/program_runner.h"

namespace {

using qvtest::ProgramRun;

// The numbers of a log line "<prefix>%.3f to %.3f ..."; false when it is not there.
bool ReadRange(const std::string& log, const std::string& prefix, double& low, double& high) {
  const size_t at = log.find(prefix);
  return at != std::string::npos && std::sscanf(log.c_str() + at + prefix.size(), "%lf to %lf", &low, &high) == 2;
}

// The last picture of a movie as ffmpeg decodes it, shrunk to width × height grey bytes.
std::vector<uint8_t> LastPictureGrey(const std::filesystem::path& movie, const std::filesystem::path& out, int width,
                                     int height) {
  if (!qvtest::RunQuiet("ffmpeg -nostdin -y -loglevel error -sseof -0.4 -i '" + movie.string() + "' -update 1 -vf scale=" +
                        std::to_string(width) + ":" + std::to_string(height) + ",format=gray -f rawvideo '" +
                        out.string() + "'"))
    return {};
  std::ifstream file(out, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() % (static_cast<size_t>(width) * height) != 0) return {};
  // Every picture decoded lies in the file one after another; the last is wanted.
  bytes.erase(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(width) * height);
  return bytes;
}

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
    const auto clip = qvtest::MadeOnce(
        "-f lavfi -i testsrc2=size=1280x720:rate=30 -t 10 -c:v libx264 -preset ultrafast -pix_fmt yuv420p", ".mp4");
    ASSERT_FALSE(clip.empty());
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

TEST(RecordTest, TheTallCutFollowsThePersonOnlyWhenAskedTo) {
  if (!movietest::HaveFfmpegTools()) GTEST_SKIP() << "no ffmpeg tools";
  struct FollowCase {
    const char* name;
    bool follow;
    bool moved;  // the person moved a quarter of the width to the right over a picture
  };
  for (const FollowCase c :
       {FollowCase{"placed", false, false}, FollowCase{"following", true, false}, FollowCase{"moved", true, true}}) {
    SCOPED_TRACE(c.name);
    ProgramRun run(std::string("record-tall-") + c.name);
    const std::filesystem::path media = qvtest::SharedMediaFolder();
    if (media.empty()) return;
    // The person stands in the middle of a grey room for 3.5 s, then at its left edge.
    const auto clip = qvtest::MadeOnce(
        "-f lavfi -i color=c=gray:s=1280x720:r=30:d=12 -loop 1 -framerate 30 -i '" + (media / "astronaut.png").string() +
            "' -filter_complex \"[1]scale=480:480[p];[0][p]overlay=x='if(lt(t,3.5),400,0)':y=240:shortest=1,format=yuv420p\" "
            "-t 12 -c:v libx264 -preset ultrafast",
        ".mp4");
    ASSERT_FALSE(clip.empty());
    std::vector<std::string> arguments = {"--headless", "--no-camera", "--file", clip.string(), "--record-test", "6",
                                          "--vertical"};
    // A plain run makes no cut-out, and only the cut-out person is moved.
    if (!c.moved) arguments.push_back("--plain");
    if (c.follow) arguments.push_back("--vertical-follow");
    if (c.moved) {
      const auto room = qvtest::MadeOnce("-f lavfi -i color=c=0x2050C8:size=640x360 -frames:v 1", ".png");
      ASSERT_FALSE(room.empty());
      arguments.insert(arguments.end(), {"--background", room.string(), "--subject", "1", "0.25", "0", "0"});
    }
    const pid_t pid = run.Start(arguments);
    ASSERT_TRUE(run.WaitForLog("recording: saved", 120)) << run.LogText();
    EXPECT_TRUE(run.Stop());
    EXPECT_EQ(ProgramRun::WaitFor(pid, 60), 0);
    const std::string log = run.LogText();
    // Over a picture the mirrored recording still says that its background is mirrored too.
    if (!c.moved) {
      EXPECT_EQ(log.find("not available yet"), std::string::npos) << log;
    }

    // The first face placed the cut on the person in the middle (the face is a little left
    // of the picture's centre); only a following cut went after them to the edge.
    double low = 0, high = 0;
    ASSERT_TRUE(ReadRange(log, "record test: the vertical cut's centre ran ", low, high)) << log;
    if (c.moved) {
      // Followed where the picture shows the person: a quarter of the width to the right of
      // the camera's place, in the middle and then at the edge.
      EXPECT_NEAR(high, 0.73, 0.04) << log;
      EXPECT_GT(low, 0.35) << log;
      continue;
    }
    if (c.follow) {
      EXPECT_GT(high, 0.4) << log;
      EXPECT_LT(low, 0.25) << log;
    } else {
      EXPECT_NEAR(low, 0.48, 0.05) << log;
      EXPECT_LT(high - low, 0.03) << log;
    }

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(run.Folder() / "Videos" / "Quillvane"))
      files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    // The middle of the tall picture at the end: the person when the cut followed them,
    // the empty grey room when it stayed.
    constexpr int Width = 54, Height = 96;
    const std::vector<uint8_t> last = LastPictureGrey(files[0], run.Folder() / "last.gray", Width, Height);
    ASSERT_EQ(last.size(), static_cast<size_t>(Width * Height));
    int person = 0, looked = 0;
    for (int y = Height / 2; y < Height; ++y) {
      for (int x = Width / 3; x < 2 * Width / 3; ++x, ++looked)
        if (std::abs(last[static_cast<size_t>(y * Width + x)] - 128) > 24) ++person;
    }
    if (c.follow) EXPECT_GT(person, looked / 2) << person << " of " << looked;
    else EXPECT_LT(person, looked / 20) << person << " of " << looked;
  }
}

// The one recording in the run's videos folder.
std::filesystem::path OnlyRecording(const ProgramRun& run) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(run.Folder() / "Videos" / "Quillvane"))
    files.push_back(entry.path());
  return files.size() == 1 ? files[0] : std::filesystem::path();
}

int Count(const std::vector<std::string>& boxes, const char* type) {
  return static_cast<int>(std::count(boxes.begin(), boxes.end(), std::string(type)));
}

// A run killed while it records leaves a file that plays to within two seconds of the kill;
// the next start finishes it into an ordinary MP4 and says so. A closed terminal (SIGHUP)
// ends the run as a stop does, with the file finished.
TEST(RecordTest, ARunEndedByASignalKeepsItsRecording) {
  if (!movietest::HaveFfmpegTools()) GTEST_SKIP() << "no ffmpeg tools";
  for (const int signal : {SIGKILL, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    ProgramRun run(std::string("record-signal-") + sigabbrev_np(signal));
    const auto clip = qvtest::MadeOnce(
        "-f lavfi -i testsrc2=size=1280x720:rate=30 -t 60 -c:v libx264 -preset ultrafast -pix_fmt yuv420p", ".mp4");
    ASSERT_FALSE(clip.empty());
    const pid_t pid = run.Start({"--headless", "--no-camera", "--file", clip.string(), "--record-test", "120"});
    ASSERT_TRUE(run.WaitForLog("record test: started", 90)) << run.LogText();
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(6));
    kill(pid, signal);
    const double recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const int exitCode = ProgramRun::WaitFor(pid, 60);
    const std::filesystem::path file = OnlyRecording(run);
    ASSERT_FALSE(file.empty());

    if (signal == SIGHUP) {
      EXPECT_EQ(exitCode, 0);
      const std::string log = run.LogText();
      EXPECT_NE(log.find("stopping on SIGHUP\n"), std::string::npos) << log;
      EXPECT_NE(log.find("recording: saved " + file.string()), std::string::npos) << log;
      const std::vector<std::string> boxes = movietest::TopLevelBoxes(file);
      EXPECT_EQ(Count(boxes, "moof"), 0);
      EXPECT_EQ(Count(boxes, "moov"), 1);
      EXPECT_GT(movietest::NumberOf(*JsonFindMember(movietest::Probe(file), "format"), "duration"), recorded - 2);
      continue;
    }
    EXPECT_EQ(exitCode, -2);
    EXPECT_GT(Count(movietest::TopLevelBoxes(file), "moof"), 0) << "left as it was being written";
    std::string errors;
    EXPECT_TRUE(movietest::DecodeWithoutError(file, errors)) << errors;
    EXPECT_EQ(errors, "");
    // What a kill loses is the fragment being written: one begins at every key frame, and a
    // key frame comes at least every second. Measured in the file, not against the test's
    // clock, which a loaded machine's encoder falls behind.
    const std::vector<movietest::VideoPacket> packets = movietest::VideoPackets(file);
    ASSERT_FALSE(packets.empty());
    const double kept = packets.back().time - packets.front().time;
    EXPECT_GT(kept, 2.0) << "fragments of the " << recorded << " s recorded are in the file";
    double lastKey = packets.front().time, longestGap = 0;
    for (const movietest::VideoPacket& packet : packets) {
      if (!packet.key) continue;
      longestGap = std::max(longestGap, packet.time - lastKey);
      lastKey = packet.time;
    }
    EXPECT_LE(longestGap, 1.1) << "a fragment at least every second";

    // The next start finishes it, and says which file it was; a loop recording cut short
    // (it could not become a loop without its save) is removed.
    const auto loop = run.Folder() / ".local" / "state" / "Quillvane" / "loop.new.mp4";
    std::filesystem::copy_file(clip, loop);
    const pid_t next = run.Start({"--headless", "--no-camera", "--no-engine"});
    ASSERT_TRUE(run.WaitForLog("recording: finished " + file.string() + ", which an earlier run left unfinished", 60))
        << run.LogText();
    EXPECT_TRUE(run.Stop());
    EXPECT_EQ(ProgramRun::WaitFor(next, 30), 0);
    EXPECT_NE(run.LogText().find("loop: removed loop.new.mp4, a loop recording that was cut short before its save"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(loop));
    const std::vector<std::string> boxes = movietest::TopLevelBoxes(file);
    EXPECT_EQ(Count(boxes, "moof"), 0);
    EXPECT_EQ(Count(boxes, "moov"), 1);
    EXPECT_GE(movietest::NumberOf(*JsonFindMember(movietest::Probe(file), "format"), "duration"), kept - 0.05)
        << "the finish keeps every fragment";
    EXPECT_EQ(OnlyRecording(run), file) << "no piece of the copy is left";
  }
}

}  // namespace
