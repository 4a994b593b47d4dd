// The voice test run mode of the real program on a raw float file.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "media/media.h"
#include "tests/support/program_runner.h"

using qvtest::ProgramRun;

namespace {

std::vector<float> ReadFloats(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<float> samples;
  float value;
  while (in.read(reinterpret_cast<char*>(&value), sizeof value)) samples.push_back(value);
  return samples;
}

}  // namespace

TEST(VoiceTestMode, ProcessesWholeBlocksAndLeavesTheRestUnchanged) {
  ProgramRun run("VoiceTestMode");
  std::vector<float> input(1000);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(0.5 * std::sin(i * 0.05));
  const std::filesystem::path file = run.Folder() / "speech.raw";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(input.data()), input.size() * sizeof(float));

  EXPECT_EQ(ProgramRun::WaitFor(run.Start({"--headless", "--voice-test", file.string(), "monster"}), 20), 0);
  const std::vector<float> output = ReadFloats(run.Folder() / "speech.raw.monster.f32");
  ASSERT_EQ(output.size(), 1000u);
  // The first 960 went through the changer (still inside its 5120-sample delay).
  std::vector<float> expected = input;
  VoiceChanger changer;
  for (size_t at = 0; at + 480 <= expected.size(); at += 480) changer.Process(expected.data() + at, 480, VoicePreset(1));
  for (size_t i = 0; i < 960; ++i) ASSERT_EQ(output[i], expected[i]) << i;
  for (size_t i = 960; i < 1000; ++i) ASSERT_EQ(output[i], input[i]) << "the last 40 stay as they were: " << i;
  EXPECT_EQ(run.LogText().find("exiting"), std::string::npos) << "the run mode ends without the exit line";

  // Any other voice name is the alien voice, and the file name keeps the name given.
  EXPECT_EQ(ProgramRun::WaitFor(run.Start({"--headless", "--voice-test", file.string(), "robot"}), 20), 0);
  EXPECT_EQ(ReadFloats(run.Folder() / "speech.raw.robot.f32").size(), 1000u);
  EXPECT_NE(ProgramRun::WaitFor(run.Start({"--headless", "--voice-test", (run.Folder() / "none.raw").string(), "x"}), 20),
            0);
  EXPECT_NE(run.LogText().find("voice test: cannot read"), std::string::npos) << run.LogText();
}
