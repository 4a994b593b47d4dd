#include <gtest/gtest.h>

#include <cmath>

#include "app/startup.h"
#include "engine/engine.h"
#include "heads3d/heads3d.h"
#include "library/library.h"
#include "media/media.h"

namespace {

struct Parsed {
  EngineOptions options;
  StartTestValues tests;
};

Parsed Parse(std::vector<std::string> arguments) {
  Parsed parsed;
  ParseCommandLine(arguments, parsed.options, parsed.tests);
  return parsed;
}

}  // namespace

TEST(CommandLine, DefaultsWithoutArguments) {
  const Parsed p = Parse({});
  EXPECT_EQ(p.options.face, Murrel);
  EXPECT_EQ(p.options.dumpFrame, 60);
  EXPECT_EQ(p.options.mouthOpen, -1.0f);
  EXPECT_EQ(p.options.brow, -9.0f);
  EXPECT_TRUE(p.options.photoEyes);
  EXPECT_EQ(p.options.modelFit, ModelFit());
  EXPECT_EQ(p.options.modelFit[0], 1.0f);
  EXPECT_EQ(p.tests.liveSeconds, 20.0f);
  EXPECT_EQ(p.tests.fileSeekSeconds, -1.0);
  EXPECT_EQ(p.tests.tagX, -1.0f);
  EXPECT_FALSE(p.tests.noEngine);
}

TEST(CommandLine, NamedValues) {
  struct Case {
    std::vector<std::string> arguments;
    int face;
    int look;
    int matte;
  };
  const Case cases[] = {
      {{"--face", "orange"}, Orange, NoLook, 0},
      {{"--face", "broccoli"}, Broccoli, NoLook, 0},
      {{"--face", "custom"}, Photo, NoLook, 0},
      {{"--face", "none"}, MyFace, NoLook, 0},
      {{"--face", "dragon"}, Murrel, NoLook, 0},  // unknown names give Murrel
      {{"--face", "Orange"}, Murrel, NoLook, 0},  // names are case-sensitive
      {{"--look", "glam"}, Murrel, Glam, 0},
      {{"--look", "Glam"}, Murrel, NoLook, 0},
      {{"--look", "boldglamour"}, Murrel, BoldGlamour, 0},
      {{"--look", "old"}, Murrel, OldAge, 0},
      {{"--matte", "off"}, Murrel, NoLook, -1},
      {{"--matte", "on"}, Murrel, NoLook, 1},
      {{"--matte", "OFF"}, Murrel, NoLook, 1},  // only "off" turns it off
      {{"--matte"}, Murrel, NoLook, 1},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.arguments);
    SCOPED_TRACE(c.arguments[0] + " " + (c.arguments.size() > 1 ? c.arguments[1] : ""));
    EXPECT_EQ(p.options.face, c.face);
    EXPECT_EQ(p.options.look, c.look);
    EXPECT_EQ(p.options.matte, c.matte);
  }
}

TEST(CommandLine, NumbersAreReadLeniently) {
  EXPECT_EQ(Parse({"--frames", "100"}).options.frameLimit, 100);
  EXPECT_EQ(Parse({"--frames"}).options.frameLimit, 0);  // last argument: empty value
  EXPECT_EQ(Parse({"--frames", "abc"}).options.frameLimit, 0);
  EXPECT_EQ(Parse({"--frames", " 12xyz"}).options.frameLimit, 12);
  EXPECT_EQ(Parse({"--frames", "-5"}).options.frameLimit, -5);
  EXPECT_EQ(Parse({"--dump-at", "99999999999"}).options.dumpFrame, INT32_MAX);
  EXPECT_NEAR(Parse({"--tilt", "90"}).options.tilt, 1.5707963f, 1e-6f);
  EXPECT_EQ(Parse({"--neck", "0.25"}).options.neck, 0.25f);
  EXPECT_EQ(Parse({"--open", "x"}).options.mouthOpen, 0.0f);
  EXPECT_EQ(Parse({"--file-seek", "12.5"}).tests.fileSeekSeconds, 12.5);
  EXPECT_EQ(Parse({"--model-mouth", "3"}).options.modelFit[10], 3.0f);
}

TEST(CommandLine, ModelFitReadsUpToSevenNumbers) {
  const Parsed three = Parse({"--model-fit", "1.5,0.25,-0.5"});
  EXPECT_EQ(three.options.modelFit[0], 1.5f);
  EXPECT_EQ(three.options.modelFit[1], 0.25f);
  EXPECT_EQ(three.options.modelFit[2], -0.5f);
  for (int i = 3; i < 13; ++i) EXPECT_EQ(three.options.modelFit[i], 0.0f) << i;

  const Parsed nine = Parse({"--model-fit", "1,2,3,4,5,6,7,8,9"});
  EXPECT_EQ(nine.options.modelFit[6], 7.0f);
  EXPECT_EQ(nine.options.modelFit[7], 0.0f);

  // A value that does not read stops the scan; the rest stay.
  const Parsed broken = Parse({"--model-fit", "2,x,4"});
  EXPECT_EQ(broken.options.modelFit[0], 2.0f);
  EXPECT_EQ(broken.options.modelFit[2], 0.0f);

  GetHeadTestValues().autoFit = false;
  const Parsed automatic = Parse({"--model-fit", "auto"});
  EXPECT_TRUE(GetHeadTestValues().autoFit);
  EXPECT_EQ(automatic.options.modelFit, ModelFit());
  GetHeadTestValues() = HeadTestValues();
}

TEST(CommandLine, PropsAreSplitAndNamelessOnesDropped) {
  const Parsed p = Parse({"--props", "duck:0.3,0.1;:5,5", "--props", "lamp"});
  ASSERT_EQ(p.options.props.size(), 2u);
  EXPECT_EQ(p.options.props[0].name, "duck");
  EXPECT_EQ(p.options.props[0].x, 0.3f);
  EXPECT_EQ(p.options.props[0].y, 0.1f);
  EXPECT_EQ(p.options.props[0].scale, 1.0f);
  EXPECT_EQ(p.options.props[0].walk, 0.0f);
  EXPECT_EQ(p.options.props[1], PropPlacement{.name = "lamp"});

  const Parsed full = Parse({"--props", "cat:1,2,3,4,5"});
  ASSERT_EQ(full.options.props.size(), 1u);
  EXPECT_EQ(full.options.props[0].scale, 3.0f);
  EXPECT_EQ(full.options.props[0].walk, 4.0f);
  EXPECT_EQ(full.options.props[0].start, 5.0f);
  EXPECT_EQ(full.options.props[0].turn, 0.0f);
  EXPECT_TRUE(Parse({"--props", ";;"}).options.props.empty());
}

TEST(CommandLine, OptionsWithTwoOrMoreValues) {
  const Parsed p = Parse({"--prop-test", "in.png", "out", "--subject", "0.8", "0.1", "-0.2", "15",
                          "--tag", "0.5", "0.4", "--cut-test", "head.glb", "7"});
  EXPECT_EQ(p.tests.propFile, "in.png");
  EXPECT_EQ(p.tests.propFolder, "out");
  EXPECT_TRUE(p.tests.subjectGiven);
  EXPECT_EQ(p.tests.subjectScale, 0.8f);
  EXPECT_EQ(p.tests.subjectTurn, 15.0f);
  EXPECT_EQ(p.tests.tagX, 0.5f);
  EXPECT_EQ(p.tests.tagY, 0.4f);
  EXPECT_EQ(p.tests.cutTestFile, "head.glb");
  EXPECT_EQ(p.tests.cutTestValue, "7");

  // A missing second value reads as empty, and the walk does not run past the end.
  const Parsed shortList = Parse({"--prop-test", "in.png"});
  EXPECT_EQ(shortList.tests.propFile, "in.png");
  EXPECT_EQ(shortList.tests.propFolder, "");
}

TEST(CommandLine, ValuesAreTakenNotMatched) {
  // A value that looks like an option is a value; unknown arguments are ignored; later
  // options replace earlier ones.
  const Parsed p = Parse({"--file", "--plain", "--bogus", "--camera", "A", "--camera", "B", "--headless"});
  EXPECT_EQ(p.options.filePath, "--plain");
  EXPECT_FALSE(p.options.plain);
  EXPECT_EQ(p.options.cameraName, "B");
  const Parsed window = Parse({"--window-test", "Notes"});
  EXPECT_EQ(window.tests.windowText, "Notes");
  EXPECT_EQ(window.options.backgroundName, "window-test.window");
  const Parsed pause = Parse({"--file-pause", "--no-camera", "--no-engine"});
  EXPECT_TRUE(pause.tests.fileTest && pause.tests.filePause && pause.tests.noCamera && pause.tests.noEngine);
}

TEST(CommandLine, OptionsThatSetProcessWideState) {
  Parse({"--update-feed", "https://example.test/feed.txt", "--voice", "chipmunk", "--clip-nosend",
         "--shape-hold", "0.4", "--no-face-find"});
  EXPECT_EQ(UpdateFeedUrl(), "https://example.test/feed.txt");
  EXPECT_EQ(GetVoiceParams().pitch, 7.0);
  EXPECT_FALSE(soundmix::GetMixState().send[1]);
  EXPECT_TRUE(soundmix::GetMixState().send[0]);
  EXPECT_EQ(GetHeadTestValues().shapeHold, 0.4f);
  EXPECT_TRUE(GetHeadTestValues().noFaceFind);
  Parse({"--voice", "robot"});
  EXPECT_EQ(GetVoiceParams().pitch, 0.0);
  GetHeadTestValues() = HeadTestValues();
  soundmix::GetMixState().send[1] = true;
}

TEST(ScanNumbers, BehavesLikeScanf) {
  float values[3] = {9, 9, 9};
  EXPECT_EQ(ScanNumbers(" 1.5,2", values, 3), 2);
  EXPECT_EQ(values[0], 1.5f);
  EXPECT_EQ(values[1], 2.0f);
  EXPECT_EQ(values[2], 9.0f);
  EXPECT_EQ(ScanNumbers("1;2", values, 3), 1);  // the separator must be a comma
  EXPECT_EQ(ScanNumbers("", values, 3), 0);
}
