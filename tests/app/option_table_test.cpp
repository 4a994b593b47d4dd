// Walks the whole option table: every option reaches the code that uses it (its probe below
// sees the value there). A new option needs its probe here.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "app/startup.h"
#include "engine/engine.h"
#include "engine/engine_state.h"
#include "engine/point_script.h"
#include "media/media.h"
#include "ui/choices.h"
#include "tests/support/scoped_variables.h"

namespace {

// Checks the command-line option table against a hand-written map of probes, one per option name.
// For each option the test parses that probe's sample arguments into a fresh Parsed and then asks
// the probe whether the value arrived, either in the parsed structures or in process-wide state
// such as the engine's atomics. Probes that read process-wide state put it back as they look,
// because all options run one after another in the same process. A second pass goes the other way
// and catches probes whose option is no longer in the table.
struct Parsed {
  EngineOptions options;
  StartTestValues tests;
  CommandLineResult result;
};

// ParseCommandLine fills the options and tests through references and returns the result, so the
// three parts belong to one parse. Each call starts from a new Parsed, so fields set for one
// option cannot show up in the next. That does not hold for what parsing writes to process-wide
// state: it outlives the returned value until a probe resets it.
Parsed Parse(const std::vector<std::string>& arguments) {
  Parsed parsed;
  parsed.result = ParseCommandLine(arguments, parsed.options, parsed.tests);
  return parsed;
}

// Loads the window's settings from an empty user folder of its own with the raw command line
// given, and tells whether the sound mixer is open after it.
bool MixerOpenAfterLoadingWith(std::string_view rawCommandLine) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("qv-option-table-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  // HOME alone is not enough: by the XDG convention these three variables take precedence over the
  // folders below HOME, so a value from the developer's session could lead the load to real
  // settings.
  qvtest::ScopedVariables variables{{"HOME", home.c_str()},
                                    {"XDG_DATA_HOME", nullptr},
                                    {"XDG_STATE_HOME", nullptr},
                                    {"XDG_CONFIG_HOME", nullptr}};
  // Cleared first, so that a true after the load can only come from the load itself and not from
  // something that ran earlier.
  UiChoices.mixerOpen = false;
  EngineOptions options;
  LoadSettingsWith(options, rawCommandLine);
  // Copied out before the next line replaces the whole record; read after that, it would show the
  // record's default instead of what the load did.
  const bool open = UiChoices.mixerOpen;
  // The whole record is reset, not just mixerOpen, since loading settings may change other choices
  // too.
  UiChoices = UiChoicesRecord{};
  // Called by hand rather than left to the end of the scope, so that it comes before the folder
  // HOME was pointed at is deleted.
  variables.Restore();
  std::filesystem::remove_all(home);
  return open;
}

// One option's sample command line together with the check that its value arrived. The two are
// written as a pair: the check compares with the very values given in the arguments.
struct Probe {
  // A default value here would let the check pass even if the option did nothing. Where an option
  // only restores a default, another one moves the value away first: --small-faces is given after
  // --no-small-faces, so finding true shows that the second option worked.
  std::vector<std::string> arguments;  // the option with values that differ from its default
  // Runs once, straight after the parse. A check that reads process-wide state also resets it, so
  // a second call would find the reset value and return false.
  std::function<bool(const Parsed&)> reached;
};

// Where each built option's value is read: a field of the options the engine copies, a
// test value that start-up hands to its test, or the process-wide state the engine reads.
const std::map<std::string, Probe>& Probes() {
  EngineAtomics& a = Atomics();
  // Built on the first call and shared afterwards. The lambdas that capture `a` by reference keep
  // using the object that Atomics() gave on that first call, which therefore has to live as long
  // as the map.
  static const std::map<std::string, Probe> probes = {
      {"--camera", {{"--camera", "Desk"}, [](const Parsed& p) { return p.options.cameraName == "Desk"; }}},
      {"--file", {{"--file", "a.mp4"}, [](const Parsed& p) { return p.options.filePath == "a.mp4"; }}},
      {"--remote-test-key", {{"--remote-test-key", "K"}, [](const Parsed& p) { return p.tests.remoteTestKey == "K"; }}},
      {"--remote-deaf", {{"--remote-deaf"}, [](const Parsed& p) { return p.tests.remoteDeaf; }}},
      {"--remote-panel", {{"--remote-panel"}, [](const Parsed& p) { return p.tests.remotePanel; }}},
      {"--live-panel", {{"--live-panel"}, [](const Parsed& p) { return p.tests.window.livePanel; }}},
      {"--voice-panel", {{"--voice-panel"}, [](const Parsed& p) { return p.tests.window.voicePanel; }}},
      {"--assign-on", {{"--assign-on"}, [](const Parsed& p) { return p.tests.window.assignOn; }}},
      {"--source-off", {{"--source-off"}, [](const Parsed& p) { return p.tests.window.sourceOff; }}},
      {"--add-prop", {{"--add-prop", "cup.png"}, [](const Parsed& p) { return p.tests.window.ownProp == "cup.png"; }}},
      {"--assign-click", {{"--assign-click", "0.25,0.75"}, [](const Parsed& p) {
         const WindowStartTests& w = p.tests.window;
         // The flag has to be set as well as the numbers. 0.25 and 0.75 have exact binary forms,
         // so comparing the parsed floats with == is sound.
         return w.assignClick && w.assignClickX == 0.25f && w.assignClickY == 0.75f;
       }}},
      {"--cpu", {{"--cpu"}, [](const Parsed& p) { return p.options.cpuOnly; }}},
      {"--matte", {{"--matte", "off"}, [](const Parsed& p) { return p.options.matte == -1; }}},
      {"--plain", {{"--plain"}, [](const Parsed& p) { return p.options.plain; }}},
      {"--face", {{"--face", "banana"}, [](const Parsed& p) { return p.options.face == Banana; }}},
      {"--shape-face", {{"--shape-face", "2"}, [](const Parsed&) {
         // The answer is stored before the next line changes the choice; the value 2 is expected
         // to arrive as ShapeWhole.
         const bool set = EngineReadChoices().shapeFaces == ShapeWhole;
         EngineSetShapeFace(ShapeFeatures);
         return set;
       }}},
      {"--animal", {{"--animal", "fox"}, [](const Parsed& p) {
         const bool set = EngineReadChoices().animalFaceName == "fox";
         EngineSetAnimalFace("");
         // This option has to land in two places: the face kind in the parsed options and the
         // animal's name in the engine's choices. The name was read into `set` above because it
         // has been emptied by now.
         return p.options.face == Animal && set;
       }}},
      {"--loud", {{"--loud", "0.75"}, [](const Parsed& p) { return p.options.loud == 0.75f; }}},
      {"--flex", {{"--flex", "0.5"}, [](const Parsed& p) { return p.options.flex == 0.5f; }}},
      {"--hair", {{"--hair", "afro"}, [](const Parsed& p) { return p.options.wearNames[0] == "afro"; }}},
      {"--hat", {{"--hat", "cap"}, [](const Parsed& p) { return p.options.wearNames[1] == "cap"; }}},
      {"--glasses", {{"--glasses", "round"}, [](const Parsed& p) { return p.options.wearNames[2] == "round"; }}},
      {"--beard", {{"--beard", "full"}, [](const Parsed& p) { return p.options.wearNames[3] == "full"; }}},
      {"--open", {{"--open", "0.5"}, [](const Parsed& p) { return p.options.mouthOpen == 0.5f; }}},
      {"--brow", {{"--brow", "0.2"}, [](const Parsed& p) { return p.options.brow == 0.2f; }}},
      {"--blink", {{"--blink"}, [](const Parsed& p) { return p.options.blink; }}},
      {"--eye-log", {{"--eye-log"}, [](const Parsed& p) { return p.options.eyeLog == 1; }}},
      {"--bodyless", {{"--bodyless"}, [](const Parsed& p) { return p.options.bodyless == 1; }}},
      {"--model", {{"--model", "human"}, [](const Parsed& p) { return p.options.modelName == "human"; }}},
      {"--model-mouth", {{"--model-mouth", "2"}, [](const Parsed& p) { return p.options.modelFit.mouthStyle == 2; }}},
      {"--model-fit", {{"--model-fit", "1.5,0.25"}, [](const Parsed& p) {
         // Only a scale and one offset are given, so 1.5,0.25 must yield scale 1.5 and x 0.25
         // while y stays 0.
         return p.options.modelFit.scale == 1.5f && p.options.modelFit.move.x == 0.25f && p.options.modelFit.move.y == 0;
       }}},
      {"--shape-hold", {{"--shape-hold", "0.5"}, [](const Parsed&) {
         // std::exchange returns the old value for the comparison and leaves -1 behind, so the
         // held value does not stay set for the options tested later. The next three probes work
         // the same way.
         return std::exchange(GetHeadTestValues().shapeHold, -1.0f) == 0.5f;
       }}},
      {"--lid-hold", {{"--lid-hold", "0.25"}, [](const Parsed&) {
         return std::exchange(GetHeadTestValues().lidHold, -1.0f) == 0.25f;
       }}},
      {"--stretch-open", {{"--stretch-open", "0.1"}, [](const Parsed&) {
         // The f suffix matters: 0.1 has no exact binary form, and the float nearest to it does
         // not equal the double 0.1.
         return std::exchange(GetHeadTestValues().stretchOpen, -1.0f) == 0.1f;
       }}},
      {"--jaw-hold", {{"--jaw-hold", "20"}, [](const Parsed&) {
         return std::exchange(GetHeadTestValues().jawHold, -1.0f) == 20.0f;
       }}},
      {"--no-face-find", {{"--no-face-find"}, [](const Parsed&) {
         // Returns the flag as the parse left it, true if the option worked, and clears it in the
         // same step.
         return std::exchange(GetHeadTestValues().noFaceFind, false);
       }}},
      {"--presenter", {{"--presenter"}, [&a](const Parsed&) { return a.presenter.exchange(false); }}},
      {"--slide", {{"--slide", "2", "0.25", "0.75"}, [&a](const Parsed&) {
         // The three values must arrive in the order given: 2 as the page, 0.25 as A and 0.75 as
         // B. Each exchange writes back a resting value: 1, 0.5 and 0.5.
         return a.slidePage.exchange(1.0f) == 2.0f && a.slideA.exchange(0.5f) == 0.25f && a.slideB.exchange(0.5f) == 0.75f;
       }}},
      {"--point", {{"--point", "0:restart"}, [&a](const Parsed&) {
         // The scripted action has to be run before its effect can be seen. The 0 passed here
         // matches the 0 in front of the colon in 0:restart.
         RunScriptedActions(0);
         return a.background.restartRequest.exchange(false);
       }}},
      // Read by the window's settings load from the raw command line.
      {"--mixer", {{"--mixer"}, [](const Parsed&) { return MixerOpenAfterLoadingWith("quillvane --no-camera --mixer"); }}},
      {"--look", {{"--look", "old"}, [](const Parsed& p) { return p.options.look == OldAge; }}},
      {"--masculine", {{"--masculine"}, [](const Parsed& p) { return p.options.masculine; }}},
      {"--paint", {{"--paint", "tiger"}, [](const Parsed& p) { return p.options.paintName == "tiger"; }}},
      {"--custom", {{"--custom", "me.jpg"}, [](const Parsed& p) { return p.options.customFacePath == "me.jpg"; }}},
      {"--my-eyes", {{"--my-eyes"}, [](const Parsed& p) { return !p.options.photoEyes; }}},
      {"--my-mouth", {{"--my-mouth"}, [](const Parsed& p) { return !p.options.photoMouth; }}},
      {"--neck", {{"--neck", "0.5"}, [](const Parsed& p) { return p.options.neck == 0.5f; }}},
      {"--long-hair", {{"--long-hair", "0.25"}, [](const Parsed& p) { return p.options.longHair == 0.25f; }}},
      {"--tilt", {{"--tilt", "90"}, [](const Parsed& p) { return std::fabs(p.options.tilt - 1.5707963f) < 1e-6f; }}},
      {"--exposure", {{"--exposure", "1"}, [](const Parsed& p) { return p.options.exposure == 1.0f; }}},
      {"--warmth", {{"--warmth", "-0.5"}, [](const Parsed& p) { return p.options.warmth == -0.5f; }}},
      {"--blur", {{"--blur"}, [](const Parsed& p) { return p.options.blur == 1; }}},
      {"--background", {{"--background", "room.png"}, [](const Parsed& p) { return p.options.backgroundName == "room.png"; }}},
      {"--torso", {{"--torso", "body_builder"}, [](const Parsed& p) { return p.options.torsoName == "body_builder"; }}},
      {"--no-arms", {{"--no-arms"}, [&a](const Parsed&) { return !a.pointingArms.exchange(true); }}},
      {"--visitor", {{"--visitor", "bird"}, [](const Parsed& p) { return p.options.visitorName == "bird"; }}},
      {"--props", {{"--props", "robot:0.25,0.1,2,1,3;plant"}, [](const Parsed& p) {
         const auto& props = p.options.props;
         // The sample covers both forms of an entry. robot:0.25,0.1,2,1,3 gives x, y, scale, walk
         // and start in that order; plant, after the semicolon, has a name only and must come out
         // with scale 1 rather than 0.
         return props.size() == 2 && props[0].name == "robot" && props[0].x == 0.25f && props[0].y == 0.1f &&
                props[0].scale == 2 && props[0].walk == 1 && props[0].start == 3 && props[1].name == "plant" &&
                props[1].scale == 1;
       }}},
      {"--threads", {{"--threads", "3"}, [](const Parsed& p) { return p.options.threads == 3; }}},
      {"--software", {{"--software"}, [](const Parsed& p) { return p.options.software; }}},
      {"--frames", {{"--frames", "7"}, [](const Parsed& p) { return p.options.frameLimit == 7; }}},
      {"--dump", {{"--dump", "out.bmp"}, [](const Parsed& p) { return p.options.dumpPath == "out.bmp"; }}},
      {"--dump-at", {{"--dump-at", "9"}, [](const Parsed& p) { return p.options.dumpFrame == 9; }}},
      {"--green-screen", {{"--green-screen", "blue"}, [&a](const Parsed&) {
         // The option sets two values: the screen is switched on, and blue is stored as colour 2.
         // Both are put back, to off and 0.
         return a.greenScreen.exchange(false) && a.screenColour.exchange(0) == 2;
       }}},
      {"--edge-blend", {{"--edge-blend", "0.25"}, [&a](const Parsed&) { return a.edgeBlend.exchange(0.5f) == 0.25f; }}},
      {"--edge", {{"--edge", "0.75"}, [&a](const Parsed&) { return a.edge.exchange(0.35f) == 0.75f; }}},
      {"--turn-other-way", {{"--turn-other-way"}, [&a](const Parsed&) { return a.turnOtherWay.exchange(false); }}},
      {"--file-seek", {{"--file-seek", "4.5"}, [](const Parsed& p) { return p.tests.fileSeekSeconds == 4.5; }}},
      {"--file-pause", {{"--file-pause"}, [](const Parsed& p) { return p.tests.filePause && p.tests.fileTest; }}},
      {"--fade-test", {{"--fade-test"}, [](const Parsed& p) { return p.tests.fadeTest; }}},
      {"--subject", {{"--subject", "0.5", "0.25", "-0.5", "0.125"}, [](const Parsed& p) {
         // Four different numbers, one of them negative, so that swapped fields or a lost sign
         // would show. The negative one also checks that a value starting with a dash is not taken
         // for another option.
         return p.tests.subjectGiven && p.tests.subjectScale == 0.5f && p.tests.subjectX == 0.25f &&
                p.tests.subjectY == -0.5f && p.tests.subjectTurn == 0.125f;
       }}},
      {"--cut-test", {{"--cut-test", "mine.glb", "out"}, [](const Parsed& p) {
         // Two values of the same type: checking each against its own field would reveal them
         // being stored the wrong way round.
         return p.tests.cutTestFile == "mine.glb" && p.tests.cutTestValue == "out";
       }}},
      {"--model-switch-test", {{"--model-switch-test", "human"}, [](const Parsed& p) { return p.tests.modelSwitchValue == "human"; }}},
      {"--model-thumb", {{"--model-thumb", "human", "t.bmp"}, [](const Parsed& p) {
         return p.tests.thumbnailModel == "human" && p.tests.thumbnailFile == "t.bmp";
       }}},
      {"--tag", {{"--tag", "0.25", "0.5"}, [](const Parsed& p) { return p.tests.tagX == 0.25f && p.tests.tagY == 0.5f; }}},
      {"--tag2", {{"--tag2", "0.75", "0.5"}, [](const Parsed& p) { return p.tests.tag2X == 0.75f && p.tests.tag2Y == 0.5f; }}},
      {"--assign", {{"--assign"}, [](const Parsed& p) { return p.tests.assign; }}},
      {"--no-small-faces", {{"--no-small-faces"}, [&a](const Parsed&) { return !a.smallFaces.exchange(true); }}},
      {"--small-faces", {{"--no-small-faces", "--small-faces"}, [&a](const Parsed&) { return a.smallFaces.exchange(true); }}},
      {"--no-camera", {{"--no-camera"}, [](const Parsed& p) { return p.tests.noCamera; }}},
      {"--prop-test", {{"--prop-test", "cup.png", "props"}, [](const Parsed& p) {
         return p.tests.propFile == "cup.png" && p.tests.propFolder == "props";
       }}},
      {"--voice-test", {{"--voice-test", "in.f32", "alien"}, [](const Parsed& p) {
         return p.tests.voiceTestFile == "in.f32" && p.tests.voiceTestVoice == "alien";
       }}},
      {"--update-feed", {{"--update-feed", "https://127.0.0.1:9/f.txt"},
                         [](const Parsed& p) { return p.tests.updateFeed == "https://127.0.0.1:9/f.txt"; }}},
      {"--update-test", {{"--update-test"}, [](const Parsed& p) { return p.tests.updateTest; }}},
      {"--packs-test", {{"--packs-test", "got"}, [](const Parsed& p) { return p.tests.packsFolder == "got"; }}},
      {"--script-test", {{"--script-test", "talk.docx"}, [](const Parsed& p) { return p.tests.scriptFile == "talk.docx"; }}},
      {"--no-engine", {{"--no-engine"}, [](const Parsed& p) { return p.tests.noEngine; }}},
      {"--record-test", {{"--record-test", "2.5"}, [](const Parsed& p) { return p.tests.recordSeconds == 2.5f; }}},
      {"--loop-test", {{"--loop-test", "6"}, [](const Parsed& p) { return p.tests.loopSeconds == 6.0f; }}},
      {"--live-test", {{"--live-test", "rtmp://127.0.0.1/live"}, [](const Parsed& p) {
         return p.tests.liveAddress == "rtmp://127.0.0.1/live";
       }}},
      {"--clip", {{"--clip", "c.mp4"}, [](const Parsed& p) { return p.tests.clipFile == "c.mp4"; }}},
      {"--clip-open", {{"--clip-open", "c.wav"}, [](const Parsed& p) { return p.tests.clipOpen == "c.wav"; }}},
      {"--clip-nosend", {{"--clip-nosend"}, [](const Parsed&) { return !soundmix::GetMixState().send[1].exchange(true); }}},
      {"--file-sound", {{"--file-sound"}, [](const Parsed& p) { return p.options.fileSound; }}},
      {"--hear-first", {{"--hear-first"}, [](const Parsed& p) { return p.tests.hearFirst; }}},
      {"--live-secs", {{"--live-secs", "7.5"}, [](const Parsed& p) { return p.tests.liveSeconds == 7.5f; }}},
      {"--vertical", {{"--vertical"}, [](const Parsed& p) { return p.tests.vertical; }}},
      {"--web-test", {{"--web-test", "youtu.be/abc"}, [](const Parsed& p) { return p.tests.webLink == "youtu.be/abc"; }}},
      {"--window-test", {{"--window-test", "notes|Draft"}, [](const Parsed& p) {
         // The text must arrive whole, with its bar still in it, and the option must also choose
         // the background, which the sample arguments never name themselves.
         return p.tests.windowText == "notes|Draft" && p.options.backgroundName == "window-test.window";
       }}},
      {"--vertical-place", {{"--vertical-place", "0.25"}, [](const Parsed& p) { return p.tests.verticalPlace == 0.25f; }}},
      {"--vertical-follow", {{"--vertical-follow"}, [&a](const Parsed&) { return a.verticalFollow.exchange(false); }}},
      {"--voice", {{"--voice", "chipmunk"}, [](const Parsed&) {
         // The second condition keeps the first one meaningful: if preset 2 had a pitch of 0,
         // untouched parameters with a pitch of 0 would match it without the option having done
         // anything.
         const bool reached = GetVoiceParams().pitch == VoicePreset(2).pitch && VoicePreset(2).pitch != 0;
         // Puts default parameters back before returning, which is why the comparison is stored
         // first.
         SetVoiceParams({});
         return reached;
       }}},
  };
  return probes;
}

}  // namespace

// Compares the table and the probes in both directions, so that neither can gain or lose a name
// unnoticed. Options are tried in the table's order within one process, which is why a new probe
// on shared state has to leave that state as it found it.
TEST(OptionTable, EveryOptionReachesItsConsumer) {
  const std::vector<CommandLineOption> options = CommandLineOptions();
  // Guards the loop below, which would pass without checking anything if the table came back
  // empty. At least 91 entries are needed, so removing many options means lowering this number.
  ASSERT_GT(options.size(), 90u);
  for (const CommandLineOption& option : options) {
    // Adds the option's name to any failure inside this round of the loop; the messages below do
    // not name it.
    SCOPED_TRACE(option.name);
    const auto probe = Probes().find(option.name);
    // An assertion rather than an expectation, because the next line dereferences the iterator.
    // The first option without a probe therefore ends the test.
    ASSERT_NE(probe, Probes().end()) << "an option needs a probe that sees its value where it is used";
    const Parsed parsed = Parse(probe->second.arguments);
    EXPECT_EQ(parsed.result.error, "");
    // Must follow this option's own parse directly, with no other parse between them, since some
    // checks read state that the parse changed outside `parsed`.
    EXPECT_TRUE(probe->second.reached(parsed)) << "the value did not reach its consumer";
  }
  // The opposite direction: an option that was renamed or removed would leave its probe behind,
  // and the loop above would never visit it. Expectations are used here, so one run lists all such
  // leftovers.
  for (const auto& [name, probe] : Probes())
    EXPECT_TRUE(std::any_of(options.begin(), options.end(), [&](const CommandLineOption& o) { return o.name == name; }))
        << name << " has a probe but no entry";
}

