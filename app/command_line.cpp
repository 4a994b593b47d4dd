// The command line: the option table, read in its order, and the help that lists it.
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <locale.h>
#include <optional>
#include <stdexcept>

#include "app/startup.h"
#include "engine/engine.h"
#include "figures/figures.h"
#include "heads3d/heads3d.h"
#include "library/library.h"
#include "media/media.h"

namespace {

// Turns the program's arguments into settings by one left-to-right walk: ParseCommandLine finds an
// argument's row in OptionTable by its exact name and runs that row's action, which pulls its
// values through ArgumentWalk. An action stores into EngineOptions or StartTestValues, or calls an
// engine setter at once, so some options take effect while the line is still being read. A value
// that does not read throws CommandLineError, which ParseCommandLine catches and returns as text;
// whatever earlier options did stays done. The help and CommandLineOptions are built from the same
// table, so a new row shows up in both. MissingNamedItem is a separate check on options already
// filled in.
constexpr float DegreesToRadians = 3.14159265f / 180.0f;

// The locale is made at the first call, kept for the rest of the process and shared by later
// calls, so no caller may free it.
locale_t CLocale() {
  // Numbers on the command line always use a dot, whatever the user's locale says.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return locale;
}

// A command line that cannot be run; its text names the option and the value.
struct CommandLineError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Walks the arguments; Next() gives the argument after the current one and moves onto it,
// or an empty string at the last argument without moving. The number readers take the whole
// value or fail the command line with the option's name.
class ArgumentWalk {
 public:
  // Both arguments are held by reference, so the list and the result must outlive the walk.
  ArgumentWalk(const std::vector<std::string>& arguments, CommandLineResult& result)
      : arguments_(arguments), result_(result) {}
  bool Done() const { return index_ >= arguments_.size(); }
  // There is no range check here, so ask Done() first.
  const std::string& Current() const { return arguments_[index_]; }
  void Advance() { ++index_; }
  // Keeps the pointer and not a copy, which works because the table's names are string literals.
  // It has to run before the option's action, since the error texts below quote this name.
  void StartOption(const char* name) { option_ = name; }

  // An option without its value cannot run, like a number that does not read.
  std::string Next() {
    // At the last argument this throws before index_ moves. Otherwise the next argument is taken
    // whatever it looks like, which is what lets a value such as "-5" through even though it
    // starts with a dash.
    if (index_ + 1 >= arguments_.size()) throw CommandLineError(std::string(option_) + " wants a value after it");
    return arguments_[++index_];
  }
  // The value named nothing the option knows; the first one is kept for a headless run.
  void NamesNothing(const std::string& value, const char* known) {
    // Unlike a number that does not read, an unknown name does not stop the walk: the caller goes
    // on with its fallback, and later unknown names leave this first text alone.
    if (result_.namesNothing.empty())
      result_.namesNothing = std::string(option_) + " \"" + value + "\" names nothing: it takes " + known;
  }
  // The value may be dereferenced without a further check because Fail does not return.
  float NextNumber() {
    const std::string text = NextValue("a number");
    const std::optional<float> value = ReadWholeNumber(text);
    if (!value) Fail("a number", text);
    return *value;
  }
  // Both the reading and the lower limit fail with the same text. For "--frames -1", least is 0
  // and -1 reads well but is below it, so the error is: --frames wants a whole number of 0 or
  // more, not "-1". The wording knows just the limit 0; another limit would need a text of its
  // own.
  int32_t NextInteger(int32_t least = INT32_MIN) {
    const char* wanted = least == 0 ? "a whole number of 0 or more" : "a whole number";
    const std::string text = NextValue(wanted);
    const std::optional<int32_t> value = ReadWholeInteger(text);
    if (!value || *value < least) Fail(wanted, text);
    return *value;
  }
  // Up to `count` numbers separated by ","; the values not given stay as they were.
  void NextNumberList(float* out, int count) { ReadList(Next(), out, count); }
  // On failure `out` is untouched and the error quotes the whole list, not the item that did not
  // read. It takes the text as an argument so that options which split their value first, such as
  // --props and --model-fit, can pass a part of it.
  void ReadList(const std::string& text, float* out, int count) {
    if (!ReadNumberList(text, out, count))
      Fail(("up to " + std::to_string(count) + " numbers separated by \",\"").c_str(), text);
  }

  const char* Option() const { return option_; }

 private:
  // Makes the same end check as Next() but ahead of it, so that the error can say what kind of
  // value is missing: "--neck" as the last argument gives "--neck wants a number after it".
  std::string NextValue(const char* wanted) {
    if (index_ + 1 >= arguments_.size())
      throw CommandLineError(std::string(option_) + " wants " + wanted + " after it");
    return Next();
  }
  // The noreturn mark is what allows the readers above to use their optional right after calling
  // this.
  [[noreturn]] void Fail(const char* wanted, const std::string& text) const {
    throw CommandLineError(std::string(option_) + " wants " + wanted + ", not \"" + text + "\"");
  }

  const std::vector<std::string>& arguments_;
  CommandLineResult& result_;
  // The position of the argument being handled. After an action it rests on the last value that
  // action took, and the loop's Advance() then steps onto the next option.
  size_t index_ = 0;
  const char* option_ = "";
};

// One row of the table. How many arguments an option uses up is decided by the reads inside `act`
// alone; `values` is text for the help and for CommandLineOptions, so the two must be kept in step
// by hand.
struct Option {
  const char* name;
  const char* values;  // as the help shows them: x text, n whole number, v number
  const char* help;
  // Gets the walk for its values and both stores to write into. An option without values ignores
  // the walk and so leaves it on the option itself.
  std::function<void(ArgumentWalk&, EngineOptions&, StartTestValues&)> act;
};

struct NamedValue {
  const char* name;
  int value;
};

// The value of a name in the list; a name it lacks gives the fallback and is noted.
int ByName(ArgumentWalk& walk, const std::string& name, std::initializer_list<NamedValue> names, int fallback,
           const char* known) {
  // The comparison is whole and case-sensitive, so "Orange" does not match "orange" and ends in
  // the fallback.
  for (const NamedValue& entry : names)
    if (name == entry.name) return entry.value;
  walk.NamesNothing(name, known);
  return fallback;
}

// An unknown name gives Murrel, so a face is still chosen and the mistake shows in the result's
// namesNothing. The list of names in the last argument is separate text and needs the same change
// when an entry is added.
int FaceByName(ArgumentWalk& walk, const std::string& name) {
  return ByName(walk, name,
                {{"murrel", Murrel}, {"orange", Orange}, {"banana", Banana}, {"broccoli", Broccoli}, {"kitten", Kitten},
                 {"googly", GooglyMurrel}, {"custom", Photo}, {"none", MyFace}},
                Murrel, "murrel, orange, banana, broccoli, googly, kitten, custom or none");
}

// NoLook is not among the names, so it comes back just for a text that matches none of them, and
// that text is noted.
int LookByName(ArgumentWalk& walk, const std::string& name) {
  return ByName(walk, name,
                {{"natural", Natural}, {"glam", Glam}, {"bold", Bold}, {"boldglamour", BoldGlamour}, {"old", OldAge}},
                NoLook, "natural, glam, bold, boldglamour or old");
}

// The numbers go straight to VoicePreset in the --voice row, so they must keep matching its
// numbering; 0 is what an unknown name gives.
int VoiceByName(ArgumentWalk& walk, const std::string& name) {
  return ByName(walk, name, {{"monster", 1}, {"chipmunk", 2}, {"alien", 3}}, 0, "monster, chipmunk or alien");
}

// "name[:x,y,scale,walk,start]" entries separated by ";"; nameless entries are dropped.
void AddProps(ArgumentWalk& walk, const std::string& text, std::vector<PropPlacement>& props) {
  // With "hat:0.5,0.2;;cat" the first ";" is at 11, giving the entry "hat:0.5,0.2" and start 12.
  // The next ";" is at 12, so the entry is empty and is dropped. From 13 no ";" is left, end
  // becomes 16, the text's size, and "cat" is the last entry.
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    start = end + 1;
    PropPlacement prop;
    const size_t colon = entry.find(':');
    // Without a colon the position is npos, and substr then takes the whole entry as the name.
    prop.name = entry.substr(0, colon);
    if (colon != std::string::npos) {
      // Starts from the new placement's own values, so numbers left out at the end keep them:
      // "hat:0.5" changes x and leaves y, scale, walk and start alone. The order here is the order
      // on the command line.
      float values[5] = {prop.x, prop.y, prop.scale, prop.walk, prop.start};
      // A colon promises at least one number: "hat:" passes an empty text, which does not read and
      // fails the command line. This comes before the check for a name, so a nameless entry with
      // bad numbers fails too.
      walk.ReadList(entry.substr(colon + 1), values, 5);
      prop.x = values[0], prop.y = values[1], prop.scale = values[2], prop.walk = values[3], prop.start = values[4];
    }
    // Props are appended, so a second --props adds to the first instead of replacing it.
    if (!prop.name.empty()) props.push_back(std::move(prop));
    if (end == text.size()) break;
  }
}

using W = ArgumentWalk;
using O = EngineOptions;
using T = StartTestValues;

// Compared in this order, whole and case-sensitive; the first match acts. Each option has a
// probe in tests/app/option_table_test.cpp that sees its value reach the code that uses it.
const std::vector<Option>& OptionTable() {
  // Built at the first call and kept until the process ends, so references to the table and
  // pointers to its texts stay valid between calls.
  static const std::vector<Option> table = {
      {"--camera", "x", "the camera whose name holds x", [](W& w, O& o, T&) { o.cameraName = w.Next(); }},
      {"--file", "x", "the video file x as the source", [](W& w, O& o, T&) { o.filePath = w.Next(); }},
      {"--cpu", "", "the models run on the processor", [](W&, O& o, T&) { o.cpuOnly = true; }},
      {"--matte", "x", "the fine cut-out model off (x = off) or on",
       [](W& w, O& o, T&) { o.matte = w.Next() == "off" ? -1 : 1; }},
      {"--plain", "", "no face, cut-out or background: the camera picture", [](W&, O& o, T&) { o.plain = true; }},
      {"--face", "x", "the face: murrel, orange, banana, broccoli, googly, kitten, custom or none",
       [](W& w, O& o, T&) { o.face = FaceByName(w, w.Next()); }},
      {"--shape-face", "n", "the face's shape: 0 features, 1 googly, 2 whole, 3 mouth",
       [](W& w, O&, T&) { EngineSetShapeFace(static_cast<ShapeMode>(w.NextInteger())); }},
      {"--animal", "x", "the animal face x", [](W& w, O& o, T&) { o.face = Animal; EngineSetAnimalFace(w.Next()); }},
      {"--custom", "x", "the photo x as the face", [](W& w, O& o, T&) { o.customFacePath = w.Next(); }},
      {"--my-eyes", "", "the photo face keeps the wearer's eyes", [](W&, O& o, T&) { o.photoEyes = false; }},
      {"--my-mouth", "", "the photo face keeps the wearer's mouth", [](W&, O& o, T&) { o.photoMouth = false; }},
      {"--neck", "v", "the photo face's neck", [](W& w, O& o, T&) { o.neck = w.NextNumber(); }},
      {"--long-hair", "v", "the photo face's long hair", [](W& w, O& o, T&) { o.longHair = w.NextNumber(); }},
      {"--tilt", "v", "the photo face's tilt in degrees",
       [](W& w, O& o, T&) { o.tilt = w.NextNumber() * DegreesToRadians; }},
      {"--exposure", "v", "the photo face's exposure", [](W& w, O& o, T&) { o.exposure = w.NextNumber(); }},
      {"--warmth", "v", "the photo face's warmth", [](W& w, O& o, T&) { o.warmth = w.NextNumber(); }},
      {"--open", "v", "the mouth's opening from frame 46 on (test)", [](W& w, O& o, T&) { o.mouthOpen = w.NextNumber(); }},
      {"--brow", "v", "the drawn face's brow lift (test)", [](W& w, O& o, T&) { o.brow = w.NextNumber(); }},
      {"--blink", "", "the eyes closed from frame 46 on (test)", [](W&, O& o, T&) { o.blink = true; }},
      {"--loud", "v", "the microphone level in place of the meter (test)",
       [](W& w, O& o, T&) { o.loud = w.NextNumber(); }},
      {"--flex", "v", "the sprite face's flex (test)", [](W& w, O& o, T&) { o.flex = w.NextNumber(); }},
      {"--eye-log", "", "log the wink tracking", [](W&, O& o, T&) { o.eyeLog = 1; }},
      {"--hair", "x", "the worn hair x", [](W& w, O& o, T&) { o.wearNames[0] = w.Next(); }},
      {"--hat", "x", "the worn hat x", [](W& w, O& o, T&) { o.wearNames[1] = w.Next(); }},
      {"--glasses", "x", "the worn glasses x", [](W& w, O& o, T&) { o.wearNames[2] = w.Next(); }},
      {"--beard", "x", "the worn beard x", [](W& w, O& o, T&) { o.wearNames[3] = w.Next(); }},
      {"--torso", "x", "the torso x", [](W& w, O& o, T&) { o.torsoName = w.Next(); }},
      {"--bodyless", "", "a floating head: the body is cut away", [](W&, O& o, T&) { o.bodyless = 1; }},
      {"--model", "x", "the 3D head x (a built-in name or a .glb file)", [](W& w, O& o, T&) { o.modelName = w.Next(); }},
      {"--model-mouth", "n", "the 3D head's mouth value",
       [](W& w, O& o, T&) { o.modelFit.mouthStyle = static_cast<float>(w.NextInteger()); }},
      {"--shape-hold", "v", "the 3D head's shape hold",
       [](W& w, O&, T&) { GetHeadTestValues().shapeHold = w.NextNumber(); }},
      {"--lid-hold", "v", "the 3D head's lid hold", [](W& w, O&, T&) { GetHeadTestValues().lidHold = w.NextNumber(); }},
      {"--presenter", "", "presenter mode: the slide view zooms", [](W&, O&, T&) { EngineSetPresenter(true); }},
      {"--no-arms", "", "the presenter points without arms", [](W&, O&, T&) { EngineSetPointingArms(false); }},
      {"--slide", "v v v", "the slide view's zoom and centre x, y", [](W& w, O&, T&) {
         // Three separate statements fix the reading order. As arguments of one call the three
         // reads could run in any order, because C++ leaves that order open, and the zoom could
         // end up as a coordinate.
         const float zoom = w.NextNumber();
         const float x = w.NextNumber();
         const float y = w.NextNumber();
         EngineSetSlideTest(zoom, x, y);
       }},
      {"--point", "x", "the scripted actions x, \"frame:action\" each (test)",
       [](W& w, O&, T&) { EngineSetPointScript(w.Next()); }},
      {"--stretch-open", "v", "the 3D head's stretch open",
       [](W& w, O&, T&) { GetHeadTestValues().stretchOpen = w.NextNumber(); }},
      {"--no-face-find", "", "the 3D head looks for no face",
       [](W&, O&, T&) { GetHeadTestValues().noFaceFind = true; }},
      {"--jaw-hold", "v", "the 3D head's jaw hold", [](W& w, O&, T&) { GetHeadTestValues().jawHold = w.NextNumber(); }},
      {"--model-fit", "x", "the 3D head's fit: auto, or up to 7 numbers \"s,a,b,...\"", [](W& w, O& o, T&) {
         // The value is read as text first because it has two forms; just the second one goes
         // through the number reader.
         const std::string value = w.Next();
         // "auto" raises a flag in the head's test values and leaves o.modelFit as it is, so both
         // forms can be given on one command line.
         if (value == "auto") GetHeadTestValues().autoFit = true;
         else {
           // Numbers not given keep their values.
           std::array<float, ModelFit::Count> values = o.modelFit.Values();
           // The array starts with the present fit and at most its first seven numbers are
           // replaced. With "2,0.1" the first two change and the rest go back into modelFit
           // unchanged. An eighth number fails the command line.
           w.ReadList(value, values.data(), 7);
           o.modelFit = ModelFit::FromValues(values);
         }
       }},
      {"--paint", "x", "the painted face x", [](W& w, O& o, T&) { o.paintName = w.Next(); }},
      {"--look", "x", "the look: natural, glam, bold, boldglamour or old",
       [](W& w, O& o, T&) { o.look = LookByName(w, w.Next()); }},
      {"--masculine", "", "the looks for a masculine face", [](W&, O& o, T&) { o.masculine = true; }},
      {"--blur", "", "the room behind the person blurred", [](W&, O& o, T&) { o.blur = 1; }},
      {"--background", "x", "the background picture or video x",
       [](W& w, O& o, T&) { o.backgroundName = w.Next(); }},
      {"--visitor", "x", "the room visitor x", [](W& w, O& o, T&) { o.visitorName = w.Next(); }},
      {"--props", "x", "props \"name[:x,y,scale,walk,start]\" separated by \";\"",
       [](W& w, O& o, T&) { AddProps(w, w.Next(), o.props); }},
      {"--threads", "n", "the models' thread count (0: their own choice)",
       [](W& w, O& o, T&) { o.threads = w.NextInteger(0); }},
      {"--software", "", "draw with the processor (it always does)", [](W&, O& o, T&) { o.software = true; }},
      {"--frames", "n", "stop after n frames (0: no limit)", [](W& w, O& o, T&) { o.frameLimit = w.NextInteger(0); }},
      {"--dump", "x", "save a frame as the BMP file x", [](W& w, O& o, T&) { o.dumpPath = w.Next(); }},
      {"--dump-at", "n", "the frame that --dump saves (60)", [](W& w, O& o, T&) { o.dumpFrame = w.NextInteger(0); }},
      {"--update-feed", "x", "test: the update feed's address (with --headless --update-test only)",
       [](W& w, O&, T& t) { t.updateFeed = w.Next(); }},
      {"--update-test", "", "test: check the feed for an update and download it",
       [](W&, O&, T& t) { t.updateTest = true; }},
      {"--packs-test", "x", "test: fetch the pack catalog and every pack's files into folder x",
       [](W& w, O&, T& t) { t.packsFolder = w.Next(); }},
      {"--prop-test", "x x", "test: make a prop of file x in folder x",
       [](W& w, O&, T& t) { t.propFile = w.Next(); t.propFolder = w.Next(); }},
      {"--script-test", "x", "test: convert the script file x to text",
       [](W& w, O&, T& t) { t.scriptFile = w.Next(); }},
      {"--cut-test", "x x", "test: the cut editor on model x, pictures into folder x",
       [](W& w, O&, T& t) { t.cutTestFile = w.Next(); t.cutTestValue = w.Next(); }},
      {"--model-thumb", "x x", "test: the thumbnail of model x into file x",
       [](W& w, O&, T& t) { t.thumbnailModel = w.Next(); t.thumbnailFile = w.Next(); }},
      {"--voice-test", "x x", "test: the voice x on the raw sound file x",
       [](W& w, O&, T& t) { t.voiceTestFile = w.Next(); t.voiceTestVoice = w.Next(); }},
      {"--green-screen", "x", "key out a green or blue screen (x: green, blue, or either)", [](W& w, O&, T&) {
         // This value does not go through ByName: "green" gives 1, "blue" gives 2, and any other
         // text, "either" included, gives 0 without being noted in namesNothing.
         const std::string colour = w.Next();
         EngineSetGreenScreen(true, colour == "green" ? 1 : colour == "blue" ? 2 : 0, 0.5f);
       }},
      {"--edge-blend", "v", "the cut-out's edge blend, 0..1", [](W& w, O&, T&) { EngineSetEdgeBlend(w.NextNumber()); }},
      {"--edge", "v", "the cut-out's edge, 0..1", [](W& w, O&, T&) { EngineSetEdge(w.NextNumber()); }},
      {"--subject", "v v v v", "test: the person's scale, x, y and turn, then its boxes", [](W& w, O&, T& t) {
         // Read one by one to keep the order on the command line. The flag comes last, so a number
         // that does not read throws before the subject test is asked for; StartHeadlessTests
         // starts that test on the flag and not on the values.
         t.subjectScale = w.NextNumber();
         t.subjectX = w.NextNumber();
         t.subjectY = w.NextNumber();
         t.subjectTurn = w.NextNumber();
         t.subjectGiven = true;
       }},
      {"--tag", "v v", "test: tag the person at x, y",
       [](W& w, O&, T& t) { t.tagX = w.NextNumber(); t.tagY = w.NextNumber(); }},
      {"--tag2", "v v", "test: tag a second person at x, y",
       [](W& w, O&, T& t) { t.tag2X = w.NextNumber(); t.tag2Y = w.NextNumber(); }},
      {"--assign", "", "test: the tag test in Assign mode", [](W&, O&, T& t) { t.assign = true; }},
      {"--small-faces", "", "look for small faces", [](W&, O&, T&) { EngineSetSmallFaces(true); }},
      {"--no-small-faces", "", "do not look for small faces", [](W&, O&, T&) { EngineSetSmallFaces(false); }},
      {"--turn-other-way", "", "a video file's quarter turn the other way", [](W&, O&, T&) { EngineSetTurnOtherWay(); }},
      {"--record-test", "v", "test: record v seconds", [](W& w, O&, T& t) { t.recordSeconds = w.NextNumber(); }},
      {"--file-seek", "v", "test: the video file moves to v seconds",
       [](W& w, O&, T& t) { t.fileSeekSeconds = w.NextNumber(); }},
      {"--web-test", "x", "test: play the web video of link x", [](W& w, O&, T& t) { t.webLink = w.Next(); }},
      {"--window-test", "x", "test: the window \"app|title\" x as the background",
       [](W& w, O& o, T& t) { t.windowText = w.Next(); o.backgroundName = "window-test.window"; }},
      {"--remote-test-key", "x", "test: a phone greeting with key x is let in unpaired (test runs only)",
       [](W& w, O&, T& t) { t.remoteTestKey = w.Next(); }},
      {"--remote-deaf", "", "test: the phone relay link never hears the relay",
       [](W&, O&, T& t) { t.remoteDeaf = true; }},
      {"--remote-panel", "", "test: the phone page opens at start", [](W&, O&, T& t) { t.remotePanel = true; }},
      {"--live-panel", "", "test: the Live card opens at start", [](W&, O&, T& t) { t.window.livePanel = true; }},
      {"--voice-panel", "", "test: the voice changer's sliders show at start",
       [](W&, O&, T& t) { t.window.voicePanel = true; }},
      {"--assign-on", "", "test: Assign mode is on at start", [](W&, O&, T& t) { t.window.assignOn = true; }},
      {"--source-off", "", "test: the video source is off at start", [](W&, O&, T& t) { t.window.sourceOff = true; }},
      {"--add-prop", "x", "test: a prop is made of the file x at start",
       [](W& w, O&, T& t) { t.window.ownProp = w.Next(); }},
      {"--assign-click", "x", "test: 4 s after start a click at \"x,y\" (0..1) of the picture", [](W& w, O&, T& t) {
         // A coordinate left out stays 0, so "0.4" clicks at x 0.4, y 0. The click is switched on
         // after the list has been read, which means a bad list leaves it off.
         float at[2] = {0, 0};
         w.ReadList(w.Next(), at, 2);
         t.window.assignClick = true;
         t.window.assignClickX = at[0];
         t.window.assignClickY = at[1];
       }},
      {"--file-sound", "", "play the video file's sound", [](W&, O& o, T&) { o.fileSound = true; }},
      {"--file-pause", "", "test: the video file pauses", [](W&, O&, T& t) { t.fileTest = true; t.filePause = true; }},
      {"--live-test", "x", "test: stream live to the server x", [](W& w, O&, T& t) { t.liveAddress = w.Next(); }},
      {"--clip-open", "x", "the clip player opens x",
       [](W& w, O&, T& t) { t.clipOpen = w.Next(); }},
      {"--clip-nosend", "", "the clip player's sound is not sent",
       [](W&, O&, T&) { soundmix::GetMixState().send[1] = false; }},
      {"--hear-first", "", "the live test hears on the first output", [](W&, O&, T& t) { t.hearFirst = true; }},
      {"--clip", "x", "the live test plays the clip x", [](W& w, O&, T& t) { t.clipFile = w.Next(); }},
      {"--live-secs", "v", "the live test streams v seconds (20)",
       [](W& w, O&, T& t) { t.liveSeconds = w.NextNumber(); }},
      {"--voice", "x", "the voice: monster, chipmunk or alien",
       [](W& w, O&, T&) { SetVoiceParams(VoicePreset(VoiceByName(w, w.Next()))); }},
      {"--vertical", "", "the tall (portrait) output", [](W&, O&, T& t) { t.vertical = true; }},
      {"--vertical-follow", "", "the tall cut follows the person", [](W&, O&, T&) { EngineSetVerticalFollow(); }},
      {"--vertical-place", "v", "the record test drags the tall cut to v",
       [](W& w, O&, T& t) { t.verticalPlace = w.NextNumber(); }},
      {"--fade-test", "", "test: a cross-fade to Orange after 4 s", [](W&, O&, T& t) { t.fadeTest = true; }},
      {"--model-switch-test", "x", "test: switch to the 3D head x after 4 s",
       [](W& w, O&, T& t) { t.modelSwitchValue = w.Next(); }},
      {"--loop-test", "v", "test: record a loop of v seconds, then play it",
       [](W& w, O&, T& t) { t.loopSeconds = w.NextNumber(); }},
      // Read from the raw command line by the settings, which open the window's sound mixer.
      {"--mixer", "", "open the sound mixer panel with the window", [](W&, O&, T&) {}},
      {"--no-camera", "", "offer no camera to other programs", [](W&, O&, T& t) { t.noCamera = true; }},
      {"--no-engine", "", "start no engine", [](W&, O&, T& t) { t.noEngine = true; }},
  };
  return table;
}

}  // namespace

// The value must be the whole text, in base 10: "12" reads, while "12a", "1.5" and "0x10" stop
// early and give nothing. Leading spaces pass, because strtoll skips them; trailing ones do not.
std::optional<int32_t> ReadWholeInteger(const std::string& text) {
  // Needed because strtoll gives 0 for an empty text and leaves `end` on its closing zero, which
  // would pass the checks below as a valid 0.
  if (text.empty()) return std::nullopt;
  // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would make
  // a good number fail.
  errno = 0;
  char* end = nullptr;
  const long long value = strtoll(text.c_str(), &end, 10);
  // The value is read in a wider type so that the 32-bit limits can be compared: 2147483648 fits a
  // long long, is one above INT32_MAX and is refused instead of wrapping to a negative number.
  // ERANGE covers texts too long even for long long.
  if (*end != '\0' || errno == ERANGE || value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(value);
}

// Takes what strtod takes, exponents included, so "1e3" reads as 1000. A decimal comma stops the
// reading, which makes "1,5" fail here and leaves the comma free as the separator of number lists.
std::optional<float> ReadWholeNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = strtod_l(text.c_str(), &end, CLocale());
  // strtod also reads "inf" and "nan", hence the finite check. The limit lies just under the
  // largest float, about 3.4028e38, so the cast below cannot go out of range.
  if (*end != '\0' || !std::isfinite(value) || std::fabs(value) > 3.4e38) return std::nullopt;
  return static_cast<float>(value);
}

// Gives true for 1 to `count` numbers and writes that many into `out`. An empty item does not
// read, so "", "1,,2" and "1," all fail.
bool ReadNumberList(const std::string& text, float* out, int count) {
  // Numbers are gathered here first and copied at the end, so that a list failing at its last item
  // has not changed half of `out`.
  std::vector<float> values;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // At the last item comma is npos; the length is then far too large, and substr cuts it to the
    // end of the text.
    const std::optional<float> value = ReadWholeNumber(text.substr(start, comma - start));
    // The size is compared before the number is added: for "1,2,3" with a count of 2, the third
    // item finds two values stored and the list fails.
    if (!value || static_cast<int>(values.size()) == count) return false;
    values.push_back(*value);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::copy(values.begin(), values.end(), out);
  return true;
}

// Because options act as they are met, a repeated one generally overrides the earlier one. The
// caller must look at `help` and `error` before using the options, which may be partly filled in
// either case.
CommandLineResult ParseCommandLine(const std::vector<std::string>& arguments, EngineOptions& options,
                                   StartTestValues& tests) {
  CommandLineResult result;
  // The walk writes namesNothing into this same result, which is why the result is made first.
  ArgumentWalk walk(arguments, result);
  try {
    // Advance() moves one step past whatever the action used. For "--slide 2 0.5 0.5 --cpu" the
    // walk starts at 0, stands at 3 after three reads, and the step brings it to "--cpu" at 4.
    for (; !walk.Done(); walk.Advance()) {
      const std::string& argument = walk.Current();
      if (argument == "--help" || argument == "-h") {
        // Leaves at once, so later arguments are not even checked. A mistake before --help still
        // wins, since it has thrown by then.
        result.help = true;
        return result;
      }
      // Found in the raw command line before the walk.
      if (argument == "--headless") continue;
      const auto option = std::find_if(OptionTable().begin(), OptionTable().end(),
                                       [&](const Option& o) { return argument == o.name; });
      // A stray value ends here as well: in "--cpu 4" nothing takes the "4", so it is looked up as
      // an option and reported as unknown.
      if (option == OptionTable().end())
        throw CommandLineError("unknown option \"" + argument + "\" (quillvane --help lists the options)");
      walk.StartOption(option->name);
      option->act(walk, options, tests);
    }
  } catch (const CommandLineError& error) {
    // Copies the text, as what() belongs to the exception, which is gone after this block.
    result.error = error.what();
  }
  return result;
}

namespace {

// Test options say so in their help: "test: …" or "… (test)".
bool IsTestOption(const Option& option) {
  // The marks must match to the letter. "the live test plays the clip x" has neither, so --clip is
  // listed among the everyday options.
  const std::string_view help = option.help;
  return help.starts_with("test: ") || help.ends_with("(test)");
}

// The test marks are cut off because the heading above those options already says it. The row of
// --open becomes "  --open v  the mouth's opening from frame 46 on".
std::string HelpLine(const Option& option) {
  std::string line = "  " + std::string(option.name);
  if (option.values[0] != '\0') line += " " + std::string(option.values);
  std::string_view help = option.help;
  if (help.starts_with("test: ")) help.remove_prefix(6);
  // Seven characters, one more than the mark IsTestOption looks for, so that the space before it
  // goes too.
  if (help.ends_with(" (test)")) help.remove_suffix(7);
  return line + "  " + std::string(help) + "\n";
}

}  // namespace

// Goes through the table twice with opposite conditions, so a row lands in exactly one of the two
// lists and keeps its table order there. --headless is written out by hand because it has no row.
std::string CommandLineHelp() {
  std::string help =
      "usage: quillvane [--headless] [options]\n"
      "  --headless  run without a window, until quillvane-stop, a stop signal or --frames ends it\n";
  for (const Option& option : OptionTable())
    if (!IsTestOption(option)) help += HelpLine(option);
  help += "\nTest options (for checking the program, not for everyday use):\n";
  for (const Option& option : OptionTable())
    if (IsTestOption(option)) help += HelpLine(option);
  return help;
}

// Returns a text for the first name that leads nowhere, looking at the worn items, then the
// background, then the 3D head. An empty result means that none was found; names that were not
// given are skipped.
std::string MissingNamedItem(const EngineOptions& options) {
  // The order must follow the wearNames indexes used in the table (0 hair, 1 hat, 2 glasses, 3
  // beard), or the text would blame the wrong option.
  static const char* const WornOptions[] = {"--hair", "--hat", "--glasses", "--beard"};
  for (int32_t slot = 0; slot < 4; ++slot) {
    const std::string& name = options.wearNames[static_cast<size_t>(slot)];
    if (!name.empty() && figures::Figures::WornItemRow(slot, name) < 0)
      return std::string(WornOptions[slot]) + " \"" + name + "\" names no worn item";
  }
  const std::string& background = options.backgroundName;
  // These two endings do not stand for a file to look up on disk. --window-test sets
  // "window-test.window", which would be refused below without this exception.
  const bool handedOver = background.ends_with(".link") || background.ends_with(".window");
  // Passing an error code keeps is_regular_file from throwing on a path it cannot examine; it
  // returns false, and the name is reported as missing. A folder counts as missing too.
  std::error_code error;
  if (!background.empty() && !handedOver && !std::filesystem::is_regular_file(background, error))
    return "--background \"" + background + "\" names no picture or video file";
  // The choice is first turned into a path, so a built-in name and a .glb file are checked in the
  // same way.
  if (!options.modelName.empty() &&
      !std::filesystem::is_regular_file(ModelPathForChoice(options.modelName, ExeFolder()), error))
    return "--model \"" + options.modelName + "\" names no 3D head (a built-in name or a .glb file)";
  return {};
}

// Has the table's rows in their order and nothing else, so --help, -h and --headless, which
// ParseCommandLine handles itself, are not in it.
std::vector<CommandLineOption> CommandLineOptions() {
  std::vector<CommandLineOption> list;
  for (const Option& option : OptionTable()) list.push_back({option.name, option.values});
  return list;
}
