// The prop test run mode of the real program: a green-screen clip becomes one of the user's
// props, which the next run then stands in its room.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/program_runner.h"
#include "tests/video/media_fixtures.h"

namespace fs = std::filesystem;
using qvtest::ProgramRun;

TEST(PropTestRun, AGreenScreenClipBecomesAPropThatTheNextRunWears) {
  ProgramRun run("prop-test");
  run.SetEnvironment("XDG_DATA_HOME", (run.Folder() / "data").string());
  const fs::path props = run.Folder() / "data" / "Quillvane" / "Packs" / "props";
  // A red box 200 × 300 on a green screen, 1 s at 30 frames a second.
  const fs::path clip = videotest::MakeClip(
      "green prop.mp4", {"-f", "lavfi", "-i", "color=c=0x00ff00:s=640x480:r=30:d=1", "-f", "lavfi", "-i",
                         "color=c=red:s=200x300:r=30:d=1", "-filter_complex", "[0][1]overlay=x=220:y=90:shortest=1",
                         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  const pid_t import = run.Start({"--headless", "--no-camera", "--no-engine", "--prop-test", clip.string(), props.string()});
  ASSERT_TRUE(run.WaitForLog("prop test: name ", 120)) << run.LogText();
  EXPECT_TRUE(run.Stop());
  ASSERT_EQ(ProgramRun::WaitFor(import, 30), 0) << run.LogText();
  const std::string importLog = run.LogText();
  EXPECT_NE(importLog.find("prop test: " + clip.string() + "\n"), std::string::npos) << importLog;
  EXPECT_NE(importLog.find("prop test: name yours_green_prop, title green prop, note , error \n"), std::string::npos)
      << importLog;
  EXPECT_TRUE(std::regex_search(importLog, std::regex("prop import: read 30 frames of 640 x 480 \\(shown 640 x 480\\) "
                                                      "at 30.00 a second")))
      << importLog;
  ASSERT_TRUE(fs::exists(props / "prop_yours_green_prop.mp4"));
  ASSERT_TRUE(fs::exists(props / "prop_yours_green_prop.json"));

  // A grey room; the prop stands in its middle.
  const fs::path room = videotest::MakeClip(
      "grey room.mp4", {"-f", "lavfi", "-i", "color=c=0x808080:s=1280x720:r=30:d=3", "-c:v", "libx264", "-preset",
                        "ultrafast", "-pix_fmt", "yuv420p"});
  const fs::path dump = run.Folder() / "dump.bmp";
  const pid_t wear = run.Start({"--headless", "--no-camera", "--file", room.string(), "--frames", "60", "--props",
                                "yours_green_prop:0,0.2", "--dump", dump.string(), "--dump-at", "45"});
  ASSERT_EQ(ProgramRun::WaitFor(wear, 120), 0) << run.LogText();
  const std::string log = run.LogText();
  EXPECT_TRUE(std::regex_search(log, std::regex("prop yours_green_prop: 15 frames, [0-9]+ x [0-9]+, video")))
      << log;
  EXPECT_EQ(log.find("prop yours_green_prop: cannot read it"), std::string::npos) << log;

  const std::vector<uint8_t> frame = videotest::ReferencePicture(dump, 0, 1280, 720);
  ASSERT_EQ(frame.size(), 1280u * 720 * 4);
  int red = 0, green = 0;
  for (size_t i = 0; i < frame.size(); i += 4) {
    red += frame[i + 2] > 180 && frame[i + 1] < 70 && frame[i] < 70;
    green += frame[i + 1] > 180 && frame[i + 2] < 100 && frame[i] < 100;
  }
  // The box stands 0.45 of the picture high: about 324 × 216 of red, and none of its screen.
  EXPECT_GT(red, 30000);
  EXPECT_LT(green, 50);
}
