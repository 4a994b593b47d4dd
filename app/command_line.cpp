#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <locale.h>

#include "app/startup.h"
#include "engine/engine.h"
#include "heads3d/heads3d.h"
#include "library/library.h"
#include "media/media.h"

namespace {

constexpr float DegreesToRadians = 3.14159265f / 180.0f;

locale_t CLocale() {
  // Numbers on the command line always use a dot, whatever the user's locale says.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return locale;
}

// Walks the arguments; Next() gives the argument after the current one and moves onto it,
// or an empty string at the last argument without moving.
class ArgumentWalk {
 public:
  explicit ArgumentWalk(const std::vector<std::string>& arguments) : arguments_(arguments) {}
  bool Done() const { return index_ >= arguments_.size(); }
  const std::string& Current() const { return arguments_[index_]; }
  void Advance() { ++index_; }
  std::string Next() {
    if (index_ + 1 >= arguments_.size()) return {};
    return arguments_[++index_];
  }
  float NextNumber() { return ReadNumber(Next()); }
  int32_t NextInteger() { return ReadInteger(Next()); }

 private:
  const std::vector<std::string>& arguments_;
  size_t index_ = 0;
};

struct Option {
  const char* name;
  std::function<void(ArgumentWalk&, EngineOptions&, StartTestValues&)> act;
};

int FaceByName(const std::string& name) {
  if (name == "orange") return Orange;
  if (name == "banana") return Banana;
  if (name == "broccoli") return Broccoli;
  if (name == "kitten") return Kitten;
  if (name == "googly") return GooglyMurrel;
  if (name == "custom") return Photo;
  if (name == "none") return MyFace;
  return Murrel;
}

int LookByName(const std::string& name) {
  if (name == "natural") return Natural;
  if (name == "glam") return Glam;
  if (name == "bold") return Bold;
  if (name == "boldglamour") return BoldGlamour;
  if (name == "old") return OldAge;
  return NoLook;
}

int VoiceByName(const std::string& name) {
  if (name == "monster") return 1;
  if (name == "chipmunk") return 2;
  if (name == "alien") return 3;
  return 0;
}

// "name[:x,y,scale,walk,start]" entries separated by ";"; nameless entries are dropped.
void AddProps(const std::string& text, std::vector<PropPlacement>& props) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    start = end + 1;
    PropPlacement prop;
    const size_t colon = entry.find(':');
    prop.name = entry.substr(0, colon);
    if (colon != std::string::npos) {
      float values[5] = {prop.x, prop.y, prop.scale, prop.walk, prop.start};
      ScanNumbers(entry.substr(colon + 1), values, 5);
      prop.x = values[0], prop.y = values[1], prop.scale = values[2], prop.walk = values[3], prop.start = values[4];
    }
    if (!prop.name.empty()) props.push_back(std::move(prop));
    if (end == text.size()) break;
  }
}

using W = ArgumentWalk;
using O = EngineOptions;
using T = StartTestValues;

// Compared in this order, whole and case-sensitive; the first match acts.
const std::vector<Option>& OptionTable() {
  static const std::vector<Option> table = {
      {"--camera", [](W& w, O& o, T&) { o.cameraName = w.Next(); }},
      {"--file", [](W& w, O& o, T&) { o.filePath = w.Next(); }},
      {"--cpu", [](W&, O& o, T&) { o.cpuOnly = true; }},
      {"--matte", [](W& w, O& o, T&) { o.matte = w.Next() == "off" ? -1 : 1; }},
      {"--plain", [](W&, O& o, T&) { o.plain = true; }},
      {"--face", [](W& w, O& o, T&) { o.face = FaceByName(w.Next()); }},
      {"--shape-face", [](W& w, O&, T&) { EngineSetShapeFace(w.NextInteger()); }},
      {"--animal", [](W& w, O& o, T&) { o.face = Animal; EngineSetAnimalFace(w.Next()); }},
      {"--custom", [](W& w, O& o, T&) { o.customFacePath = w.Next(); }},
      {"--my-eyes", [](W&, O& o, T&) { o.photoEyes = false; }},
      {"--my-mouth", [](W&, O& o, T&) { o.photoMouth = false; }},
      {"--neck", [](W& w, O& o, T&) { o.neck = w.NextNumber(); }},
      {"--long-hair", [](W& w, O& o, T&) { o.longHair = w.NextNumber(); }},
      {"--tilt", [](W& w, O& o, T&) { o.tilt = w.NextNumber() * DegreesToRadians; }},
      {"--exposure", [](W& w, O& o, T&) { o.exposure = w.NextNumber(); }},
      {"--warmth", [](W& w, O& o, T&) { o.warmth = w.NextNumber(); }},
      {"--open", [](W& w, O& o, T&) { o.mouthOpen = w.NextNumber(); }},
      {"--brow", [](W& w, O& o, T&) { o.brow = w.NextNumber(); }},
      {"--blink", [](W&, O& o, T&) { o.blink = true; }},
      {"--loud", [](W& w, O& o, T&) { o.loud = w.NextNumber(); }},
      {"--flex", [](W& w, O& o, T&) { o.flex = w.NextNumber(); }},
      {"--eye-log", [](W&, O& o, T&) { o.eyeLog = 1; }},
      {"--hair", [](W& w, O& o, T&) { o.wearNames[0] = w.Next(); }},
      {"--hat", [](W& w, O& o, T&) { o.wearNames[1] = w.Next(); }},
      {"--glasses", [](W& w, O& o, T&) { o.wearNames[2] = w.Next(); }},
      {"--beard", [](W& w, O& o, T&) { o.wearNames[3] = w.Next(); }},
      {"--torso", [](W& w, O& o, T&) { o.torsoName = w.Next(); }},
      {"--bodyless", [](W&, O& o, T&) { o.bodyless = 1; }},
      {"--model", [](W& w, O& o, T&) { o.modelName = w.Next(); }},
      {"--model-mouth", [](W& w, O& o, T&) { o.modelFit[10] = static_cast<float>(w.NextInteger()); }},
      {"--shape-hold", [](W& w, O&, T&) { GetHeadTestValues().shapeHold = w.NextNumber(); }},
      {"--lid-hold", [](W& w, O&, T&) { GetHeadTestValues().lidHold = w.NextNumber(); }},
      {"--presenter", [](W&, O&, T&) { EngineSetPresenter(true); }},
      {"--no-arms", [](W&, O&, T&) { EngineSetPointingArms(false); }},
      {"--slide", [](W& w, O&, T&) {
         const float zoom = w.NextNumber();
         const float x = w.NextNumber();
         const float y = w.NextNumber();
         EngineSetSlideTest(zoom, x, y);
       }},
      {"--point", [](W& w, O&, T&) { EngineSetPointScript(w.Next()); }},
      {"--stretch-open", [](W& w, O&, T&) { GetHeadTestValues().stretchOpen = w.NextNumber(); }},
      {"--no-face-find", [](W&, O&, T&) { GetHeadTestValues().noFaceFind = true; }},
      {"--jaw-hold", [](W& w, O&, T&) { GetHeadTestValues().jawHold = w.NextNumber(); }},
      {"--model-fit", [](W& w, O& o, T&) {
         const std::string value = w.Next();
         if (value == "auto") GetHeadTestValues().autoFit = true;
         else ScanNumbers(value, o.modelFit.values.data(), 7);
       }},
      {"--paint", [](W& w, O& o, T&) { o.paintName = w.Next(); }},
      {"--look", [](W& w, O& o, T&) { o.look = LookByName(w.Next()); }},
      {"--masculine", [](W&, O& o, T&) { o.masculine = true; }},
      {"--blur", [](W&, O& o, T&) { o.blur = 1; }},
      {"--background", [](W& w, O& o, T&) { o.backgroundName = w.Next(); }},
      {"--visitor", [](W& w, O& o, T&) { o.visitorName = w.Next(); }},
      {"--props", [](W& w, O& o, T&) { AddProps(w.Next(), o.props); }},
      {"--threads", [](W& w, O& o, T&) { o.threads = w.NextInteger(); }},
      {"--software", [](W&, O& o, T&) { o.software = true; }},
      {"--frames", [](W& w, O& o, T&) { o.frameLimit = w.NextInteger(); }},
      {"--dump", [](W& w, O& o, T&) { o.dumpPath = w.Next(); }},
      {"--dump-at", [](W& w, O& o, T&) { o.dumpFrame = w.NextInteger(); }},
      {"--update-feed", [](W& w, O&, T&) { UpdateFeedUrl() = w.Next(); }},
      {"--update-test", [](W&, O&, T& t) { t.updateTest = true; }},
      {"--packs-test", [](W& w, O&, T& t) { t.packsFolder = w.Next(); }},
      {"--prop-test", [](W& w, O&, T& t) { t.propFile = w.Next(); t.propFolder = w.Next(); }},
      {"--script-test", [](W& w, O&, T& t) { t.scriptFile = w.Next(); }},
      {"--cut-test", [](W& w, O&, T& t) { t.cutTestFile = w.Next(); t.cutTestValue = w.Next(); }},
      {"--model-thumb", [](W& w, O&, T& t) { t.thumbnailModel = w.Next(); t.thumbnailFile = w.Next(); }},
      {"--voice-test", [](W& w, O&, T& t) { t.voiceTestFile = w.Next(); t.voiceTestVoice = w.Next(); }},
      {"--green-screen", [](W& w, O&, T&) {
         const std::string colour = w.Next();
         EngineSetGreenScreen(true, colour == "green" ? 1 : colour == "blue" ? 2 : 0, 0.5f);
       }},
      {"--edge-blend", [](W& w, O&, T&) { EngineSetEdgeBlend(w.NextNumber()); }},
      {"--edge", [](W& w, O&, T&) { EngineSetEdge(w.NextNumber()); }},
      {"--subject", [](W& w, O&, T& t) {
         t.subjectScale = w.NextNumber();
         t.subjectX = w.NextNumber();
         t.subjectY = w.NextNumber();
         t.subjectTurn = w.NextNumber();
         t.subjectGiven = true;
       }},
      {"--tag", [](W& w, O&, T& t) { t.tagX = w.NextNumber(); t.tagY = w.NextNumber(); }},
      {"--tag2", [](W& w, O&, T& t) { t.tag2X = w.NextNumber(); t.tag2Y = w.NextNumber(); }},
      {"--assign", [](W&, O&, T& t) { t.assign = true; }},
      {"--small-faces", [](W&, O&, T&) { EngineSetSmallFaces(true); }},
      {"--no-small-faces", [](W&, O&, T&) { EngineSetSmallFaces(false); }},
      {"--turn-other-way", [](W&, O&, T&) { EngineSetTurnOtherWay(); }},
      {"--record-test", [](W& w, O&, T& t) { t.recordSeconds = w.NextNumber(); }},
      {"--file-seek", [](W& w, O&, T& t) { t.fileSeekSeconds = w.NextNumber(); }},
      {"--web-test", [](W& w, O&, T& t) { t.webLink = w.Next(); }},
      {"--window-test", [](W& w, O& o, T& t) { t.windowText = w.Next(); o.backgroundName = "window-test.window"; }},
      {"--file-sound", [](W&, O& o, T&) { o.fileSound = true; }},
      {"--file-pause", [](W&, O&, T& t) { t.fileTest = true; t.filePause = true; }},
      {"--live-test", [](W& w, O&, T& t) { t.liveAddress = w.Next(); }},
      {"--clip-open", [](W& w, O&, T&) { videosound::GetPlayer().Open(w.Next(), 1.0f); }},
      {"--clip-nosend", [](W&, O&, T&) { soundmix::GetMixState().send[1] = false; }},
      {"--hear-first", [](W&, O&, T& t) { t.hearFirst = true; }},
      {"--clip", [](W& w, O&, T& t) { t.clipFile = w.Next(); }},
      {"--live-secs", [](W& w, O&, T& t) { t.liveSeconds = w.NextNumber(); }},
      {"--voice", [](W& w, O&, T&) { SetVoiceParams(VoicePreset(VoiceByName(w.Next()))); }},
      {"--vertical", [](W&, O&, T& t) { t.vertical = true; }},
      {"--vertical-follow", [](W&, O&, T&) { EngineSetVerticalFollow(); }},
      {"--vertical-place", [](W& w, O&, T& t) { t.verticalPlace = w.NextNumber(); }},
      {"--fade-test", [](W&, O&, T& t) { t.fadeTest = true; }},
      {"--model-switch-test", [](W& w, O&, T& t) { t.modelSwitchValue = w.Next(); }},
      {"--loop-test", [](W& w, O&, T& t) { t.loopSeconds = w.NextNumber(); }},
      {"--no-camera", [](W&, O&, T& t) { t.noCamera = true; }},
      {"--no-engine", [](W&, O&, T& t) { t.noEngine = true; }},
  };
  return table;
}

}  // namespace

int32_t ReadInteger(const std::string& text) {
  // As the C library's atoi reads: leading blanks, a sign, digits; the rest is ignored.
  errno = 0;
  const long long value = strtoll(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

float ReadNumber(const std::string& text) {
  return static_cast<float>(strtod_l(text.c_str(), nullptr, CLocale()));
}

int ScanNumbers(const std::string& text, float* out, int count) {
  const char* p = text.c_str();
  int read = 0;
  while (read < count) {
    char* end = nullptr;
    const double value = strtod_l(p, &end, CLocale());
    if (end == p) break;
    out[read++] = static_cast<float>(value);
    p = end;
    if (read == count || *p != ',') break;
    ++p;
  }
  return read;
}

void ParseCommandLine(const std::vector<std::string>& arguments, EngineOptions& options, StartTestValues& tests) {
  ArgumentWalk walk(arguments);
  for (; !walk.Done(); walk.Advance()) {
    for (const Option& option : OptionTable()) {
      if (walk.Current() == option.name) {
        option.act(walk, options, tests);
        break;
      }
    }
  }
}
