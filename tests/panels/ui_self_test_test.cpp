// The timed UI self-test armed through its variables on the offscreen main window, run over
// the built-in Adjust figure: every check logs PASS; with one of the figure's pictures gone the
// checks that need it log FAIL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>

#include "base/debug_switches.h"
#include "tests/engine/engine_stand_in.h"
#include "tests/panels/figure_boxes.h"
#include "tests/engine/captured_log.h"
#include "tests/library/user_folder.h"
#include "tests/panels/main_window_fixture.h"
#include "tests/panels/window_snapshot.h"
#include "ui/panels/adjust_editor.h"
#include "ui/panels/ui_self_test.h"
#include "ui/preview_objects.h"
#include "ui/window_bands.h"
#include "ui/window_state.h"

namespace fs = std::filesystem;

namespace {

// Milliseconds read by the self-test in place of real time. It sits at namespace scope so the
// captureless lambda in SetUp can read it, and it is not set back between tests, so only
// differences count.
double testClock = 5000;

// Each test sets its switches first and then calls RunSeconds, which opens the window and moves
// two clocks: the toolkit's, which fires timers, and testClock, which tells the self-test how much
// time has passed.
class UiSelfTest : public UserFolderTest, public MainWindowFixture {
 protected:
  void SetUp() override {
    UserFolderTest::SetUp();
    // Without the figure a CI run fails, while any other machine skips. Both macros return from
    // SetUp here, so the test body does not run.
    if (!fs::exists(fs::path(QV_BIN_DIR) / "adjust_figure.json")) {
      const char* ci = std::getenv("CI");
      if (ci && std::string(ci) == "true") FAIL() << "the Adjust figure is missing beside the binary";
      GTEST_SKIP() << "the Adjust figure is missing beside the binary";
    }
    AdjustFigureFolder = fs::path(QV_BIN_DIR);  // the figure the build drew beside the program
    SelfTestClock = [] { return testClock; };
    SelfTestWaitMs = 0;
    AdjustEditorState& s = AdjustEditor();
    // The editor's state outlives a test. Clearing it makes the pictures load again from the
    // folder the current test names, which matters when one test uses a folder lacking a picture.
    s.loaded = false;
    s.picturesGeneration = -1;
    for (AdjustFigurePiece& piece : s.pieces) piece.rows.clear();
    RememberedObjectBoxes.clear();
    PublishBoxes({Box(0), Box(2), Box(5)});
  }
  // GoogleTest calls this after a skipped or failed SetUp too, so it can run without a window
  // having been opened.
  void TearDown() override {
    PublishBoxes({});
    AdjustFigureFolder.clear();
    // Switches left set would arm the self-test in the next test, and the last test depends on
    // AdjustOpen being unset.
    for (DebugSwitch id : {DebugSwitch::AdjustOpen, DebugSwitch::AdjustMouse, DebugSwitch::AdjustPick,
                           DebugSwitch::AdjustTilt, DebugSwitch::AdjustFile})
      SetDebugSwitchForTests(id, std::nullopt);
    Close();
    UserFolderTest::TearDown();
  }
  // Opens the window with the variables set, wears a face, a hat and a body, and lets the
  // window's timers run the test's first seconds.
  void RunSeconds(int seconds) {
    Open();
    UiState.welcomeShowing = false;  // the first start's page would take every press
    UiChoices.faceKind = Murrel;
    UiChoices.mirrorPreview = false;
    UiChoices.torso = "body_builder";
    UiChoices.wearItems[1] = "tophat";
    window_->Resize(1200, 800);
    window_->PaintNow();
    // Each turn fires the timers once before testClock moves and once after, so the toolkit's
    // clock gains 2000 ms for every 1000 ms of test time. With 0 seconds the window is only opened
    // and painted.
    for (int i = 0; i < seconds; ++i) {
      toolkit_->AdvanceClock(1000);
      toolkit_->RunPending();
      testClock += 1000;
      toolkit_->AdvanceClock(1000);
      toolkit_->RunPending();
    }
  }
};

}  // namespace

TEST_F(UiSelfTest, TheMouseTestPassesEveryCheckOnTheBuiltInFigure) {
  qvtest::CapturedLog log("ui-self-test");
  SetDebugSwitchForTests(DebugSwitch::AdjustOpen, "1");
  SetDebugSwitchForTests(DebugSwitch::AdjustMouse, "0");  // below 1: the first second
  RunSeconds(1);
  const std::string text = log.Text();
  // An empty log holds no FAIL either, so the run must first be shown to have reached its end.
  ASSERT_NE(text.find("adjust mouse: done\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("FAIL"), std::string::npos) << text;
  for (const char* check : {"Head drag PASS", "Head corner PASS", "Head knob PASS", "Body drag PASS", "Body corner PASS",
                            "Body knob PASS", "Hat drag PASS", "Hat corner PASS", "Hat knob PASS", "empty click PASS",
                            "Reset (head picked) PASS", "Reset (nothing picked) PASS", "target remade PASS"})
    EXPECT_NE(text.find(std::string("adjust mouse: ") + check), std::string::npos) << check;
  UiChoices.selectedPreviewObject = 5;
  SaveWindowSnapshot(*window_, "adjust_builtin_figure_body.png");
  // The bars are escaped because a plain one separates alternatives in a regex, and the first
  // alternative alone would then match. Only the card's position may vary.
  EXPECT_TRUE(std::regex_search(text, std::regex("adjust mouse: start \\| card 276 x 285 pt at [0-9]+,[0-9]+ \\| mirror 0")))
      << text;
}

TEST_F(UiSelfTest, AFigureWithoutTheHatsPictureFailsTheChecksThatNeedIt) {
  const fs::path folder = home_ / "figure";
  fs::create_directories(folder);
  // The hat's picture is the one left out of this list; the body, neck and head stay, so the
  // head's checks can still pass.
  for (const char* name : {"adjust_figure.json", "adjust_body.png", "adjust_neck.png", "adjust_head.png",
                           "adjust_hair.png", "adjust_beard.png", "adjust_glasses.png"})
    fs::copy_file(fs::path(QV_BIN_DIR) / name, folder / name);
  // Replaces the folder from SetUp, and must come before RunSeconds opens the window.
  AdjustFigureFolder = folder;
  qvtest::CapturedLog log("ui-self-test-broken");
  SetDebugSwitchForTests(DebugSwitch::AdjustOpen, "1");
  SetDebugSwitchForTests(DebugSwitch::AdjustMouse, "1");
  RunSeconds(1);
  const std::string text = log.Text();
  ASSERT_NE(text.find("adjust mouse: done\n"), std::string::npos) << text;
  EXPECT_NE(text.find("adjust mouse: Hat: FAIL, no place on the card to press it"), std::string::npos) << text;
  EXPECT_NE(text.find("adjust mouse: target remade FAIL"), std::string::npos) << text;
  EXPECT_NE(text.find("adjust mouse: Head drag PASS"), std::string::npos) << text;
}

TEST_F(UiSelfTest, ThePickedPartIsTiltedFromSecondTenToSixteenWithoutReachingTheSettings) {
  SetDebugSwitchForTests(DebugSwitch::AdjustOpen, "1");
  SetDebugSwitchForTests(DebugSwitch::AdjustPick, "hat");
  SetDebugSwitchForTests(DebugSwitch::AdjustTilt, "10");
  RunSeconds(9);
  EXPECT_EQ(UiChoices.selectedPreviewObject, 2);
  EXPECT_EQ(UiChoices.wearFits[1].turn, 0.0f);
  // The tenth second, stepped by hand so the turn can be checked on both sides of the start.
  testClock += 1000;
  toolkit_->AdvanceClock(1000);
  toolkit_->RunPending();
  // The turn is in radians with the opposite sign: 10 degrees is stored as about -0.1745. Wear
  // slot 1 belongs to preview object 2, the hat.
  EXPECT_NEAR(-UiChoices.wearFits[1].turn * 57.29578f, 10, 0.01f);
  EXPECT_TRUE(SaveSuppressed);
  // Six more seconds bring the time to 16, where the turn is back at zero and saving is allowed
  // again.
  for (int i = 0; i < 6; ++i) {
    testClock += 1000;
    toolkit_->AdvanceClock(1000);
    toolkit_->RunPending();
  }
  EXPECT_NEAR(UiChoices.wearFits[1].turn, 0.0f, 1e-6f);
  EXPECT_FALSE(SaveSuppressed);
  // The end of the tilt cleared this flag; setting it again keeps saving suppressed for what
  // follows.
  SaveSuppressed = true;
}

namespace {

// True only for exactly one entry, so a path listed twice gives false just as a missing one does.
// The iterators come from separate calls, which must refer to the same container.
bool Recent(const std::string& path) {
  return std::count(RecentSourceFiles().begin(), RecentSourceFiles().end(), path) == 1;
}

std::string EngineFile() {
  return EngineReadChoices().filePath;
}

}  // namespace

TEST_F(UiSelfTest, TheFileVariablePlaysThatFileAsTheSourceAtOnce) {
  const std::string clip = (home_ / "clip for the test.mp4").string();
  SetDebugSwitchForTests(DebugSwitch::AdjustOpen, "1");
  SetDebugSwitchForTests(DebugSwitch::AdjustFile, clip);
  qvtest::CapturedLog log("ui-self-test-file");
  // Turned off before the window opens, so the later check shows that playing the file switches
  // the source back on.
  EngineSetSourceOff(true);
  // No timer turn is run: opening and painting alone must start the file. The clip is never
  // created, so only its path is tested.
  RunSeconds(0);
  EXPECT_TRUE(UiVideoFilePlaying());
  EXPECT_EQ(PlayingSourceFile(), clip);
  EXPECT_TRUE(Recent(clip)) << "listed once among the Video panel's sources";
  EXPECT_EQ(EngineFile(), clip);
  EXPECT_FALSE(EngineReadChoices().sourceOff) << "a turned-off source comes back on the file";
  EXPECT_TRUE(qvtest::TakeCameraReopenRequest()) << "the engine reopens its source";
  EXPECT_EQ(log.Text().find("QV_ADJUST_FILE"), std::string::npos) << log.Text();
}

TEST_F(UiSelfTest, WithoutTheOpenVariableNothingRuns) {
  qvtest::CapturedLog log("ui-self-test-unarmed");
  const std::string clip = (home_ / "never played.mp4").string();
  SetDebugSwitchForTests(DebugSwitch::AdjustMouse, "1");
  SetDebugSwitchForTests(DebugSwitch::AdjustFile, clip);
  // Long enough for the mouse test, which with the same value finishes within one second when
  // armed.
  RunSeconds(2);
  EXPECT_FALSE(SelfTestArmed());
  EXPECT_EQ(log.Text().find("adjust mouse:"), std::string::npos);
  EXPECT_FALSE(Recent(clip));
  EXPECT_NE(EngineFile(), clip);
}
