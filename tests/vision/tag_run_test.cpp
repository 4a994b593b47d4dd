// The real program with two people in the picture (two copies of the photograph side by
// side): the tag test's clicks put the face on both, or in Assign mode switch the wearer's
// own filter off while the other person keeps it, with the people boxes to match.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>

#include "tests/support/program_runner.h"
#include "tests/vision/vision_fixtures.h"

namespace fs = std::filesystem;
using qvtest::ProgramRun;
using namespace visiontest;

namespace {

constexpr int W = 1280, H = 720;
// Each copy is the photograph's head (240 px square from 104, 10) at 600 px, 20 px from the
// left edge of its half and 60 px down: its face centre lands here.
constexpr float CopyScale = 600.0f / 240;
const gfx::Point LeftFace{(224 - 104) * CopyScale + 20, (125 - 10) * CopyScale + 60};
const gfx::Point RightFace{LeftFace.x + 640, LeftFace.y};

bool MurrelBlue(const Frame& f, gfx::Point at) {
  const uint8_t* p = &f.pixels[(static_cast<size_t>(at.y) * W + static_cast<size_t>(at.x)) * 4];
  return p[0] > p[2] + 40;
}

struct TagLines {
  std::set<int> results;
  std::vector<int> onMe;
  int lastTagged = -1;
};

TagLines ReadTagLines(const std::string& log) {
  TagLines lines;
  const std::regex line(R"(tag test( 2)?: result ([0-9]+), tagged ([0-9]+), on me ([0-9]+))");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    lines.results.insert(std::stoi((*it)[2]));
    lines.lastTagged = std::stoi((*it)[3]);
    lines.onMe.push_back(std::stoi((*it)[4]));
  }
  return lines;
}

}  // namespace

TEST(TagRun, TwoPeopleBothWearTheFaceOrOnlyTheOtherInAssignMode) {
  if (RealModelsFolder().empty()) GTEST_SKIP() << "no real models";
  const fs::path clip = MakeFaceClip(
      "two.mp4", "[0]crop=240:240:104:10,scale=600:600,split[a][b];[1][a]overlay=x=20:y=60[t];[t][b]overlay=x=660:y=60", 8);
  if (clip.empty()) return;
  const std::string left = std::to_string(LeftFace.x / W), top = std::to_string(LeftFace.y / H);
  const std::string right = std::to_string(RightFace.x / W);

  struct Case {
    const char* name;
    bool assign;
  } cases[] = {{"tags", false}, {"assign", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clicks come at fixed times; on a machine so busy that the engine had not answered
    // a click within its half second, the run is made again.
    std::string log;
    fs::path dump;
    TagLines lines;
    std::unique_ptr<ProgramRun> run;
    for (int attempt = 0; attempt < 3; ++attempt) {
      run = std::make_unique<ProgramRun>(std::string("tag-") + c.name + std::to_string(attempt));
      fs::create_symlink(fs::path(QV_BIN_DIR) / "murrel.png", run->Folder() / "murrel.png");
      dump = run->Folder() / "dump.bmp";
      std::vector<std::string> arguments = {"--headless", "--no-camera", "--file", clip.string(), "--frames", "180",
                                            "--face", "murrel", "--tag", left, top, "--tag2", right, top,
                                            "--dump", dump.string(), "--dump-at", "170"};
      if (c.assign) arguments.push_back("--assign");
      const pid_t pid = run->Start(arguments);
      ASSERT_EQ(ProgramRun::WaitFor(pid, 180), 0) << run->LogText();
      log = run->LogText();
      lines = ReadTagLines(log);
      if (!lines.results.contains(0)) break;
    }

    // One click lands on the wearer, the other on the second person, in either order.
    ASSERT_EQ(lines.onMe.size(), 2u) << log;
    std::smatch found;
    ASSERT_TRUE(std::regex_search(log, found, std::regex(R"(wearer: found at ([0-9]+), ([0-9]+))"))) << log;
    const bool wearerOnLeft = std::stof(found[1]) < W / 2;
    const gfx::Point wearer = wearerOnLeft ? LeftFace : RightFace;
    const gfx::Point other = wearerOnLeft ? RightFace : LeftFace;
    EXPECT_EQ(lines.lastTagged, 1) << log;
    const Frame drawn = ReadPictureFile(dump, W, H);
    ASSERT_FALSE(drawn.pixels.empty()) << log;
    const gfx::Point forehead{0, -50};
    EXPECT_TRUE(MurrelBlue(drawn, {other.x + forehead.x, other.y + forehead.y})) << "the tagged person wears it";
    if (!c.assign) {
      EXPECT_EQ(lines.results, (std::set<int>{1, 3})) << log;
      EXPECT_EQ(lines.onMe, (std::vector<int>{1, 1})) << log;
      EXPECT_TRUE(MurrelBlue(drawn, {wearer.x + forehead.x, wearer.y + forehead.y})) << "so does the wearer";
      EXPECT_EQ(log.find("people: "), std::string::npos) << "no boxes outside Assign mode";
    } else {
      // In Assign mode a click on the wearer switches the wearer's own filter off.
      EXPECT_EQ(lines.results, (std::set<int>{1, 2})) << log;
      EXPECT_EQ(lines.onMe.back(), 0) << log;
      EXPECT_FALSE(MurrelBlue(drawn, {wearer.x + forehead.x, wearer.y + forehead.y})) << "the wearer shows the own face";
      const std::regex box(R"(people: ([0-9]+) of 2 at ([0-9.]+), ([0-9.]+) to ([0-9.]+), ([0-9.]+) (ON|off))");
      int on = 0, off = 0;
      for (auto it = std::sregex_iterator(log.begin(), log.end(), box); it != std::sregex_iterator(); ++it) {
        const float middle = (std::stof((*it)[2]) + std::stof((*it)[4])) / 2 * W;
        const bool isOther = std::abs(middle - other.x) < 60;
        EXPECT_TRUE(isOther || std::abs(middle - wearer.x) < 60) << (*it)[0];
        ((*it)[6] == "ON" ? on : off) += 1;
        EXPECT_EQ((*it)[6] == "ON", isOther) << (*it)[0];
      }
      EXPECT_EQ(on, 1) << log;
      EXPECT_EQ(off, 1) << log;
    }
    EXPECT_NE(log.find("exiting, code 0"), std::string::npos) << log;
  }
}
