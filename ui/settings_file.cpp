// settings.ini: the readers and writers of the user's choices. Every key is read and written
// on its own through the INI layer, which keeps no copy of the file; what a key holds is
// checked as it is read, so a hand-edited or damaged file gives the defaults, clamped
// numbers and dropped ids, never a choice the program cannot show.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>

#include "base/base.h"
#include "figures/pack_items.h"
#include "media/recorder.h"
#include "platform/ini/ini.h"
#include "ui/choices.h"
#include "ui/settings_numbers.h"
#include "ui/ui.h"

// Holds the window's shared choices and moves them between memory and settings.ini. LoadSettings
// collects the command line and hands over to LoadSettingsWith, which reads and checks the keys,
// lets options given at the start win over stored ones, writes the outcome back into those options
// and passes volumes, mirror and camera quality to the engine. SaveSettings writes the choices
// back under the same section and key names, so a name changed on one side must change on the
// other. The lists of faces, models, torsos and backgrounds have to be refreshed before stored ids
// are compared with them.
UiChoicesRecord UiChoices;
// While true, SaveSettings returns at once, so neither the file nor the engine's mirror is touched
// by it.
bool SaveSuppressed = false;
bool PrompterShowing = false;
bool PrompterFollowing = false;
std::string PrompterScriptId;

namespace {

// The position is the slot number in wearItems, wearFits and wearNames, and the text is the key in
// settings.ini, so reordering would put stored items in the wrong slot.
constexpr const char* WearSlotNames[4] = {"hair", "hat", "glasses", "beard"};

// An exact comparison, so the id must be spelt as in the list. It sees the list as last refreshed,
// not the disk.
bool Listed(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// The readers of one key, with the key's value when it is missing.
struct SettingsReader {
  // A reference, so the path must live as long as the reader.
  const std::filesystem::path& file;

  std::string Text(std::string_view section, std::string_view key, size_t bufferChars,
                   std::string_view missing = "") const {
    return ini::ReadString(file, section, key, missing, bufferChars);
  }
  int32_t Int(std::string_view section, std::string_view key, int32_t missing) const {
    return ini::ReadInt(file, section, key, missing);
  }
  // The fallback is clamped too, so it should lie within the range. A stored 12 for a range of 0
  // to 5 gives 5.
  int32_t Int(std::string_view section, std::string_view key, int32_t missing, int32_t min, int32_t max) const {
    return std::clamp(Int(section, key, missing), min, max);
  }
  // Any number other than 0 counts as on.
  bool Flag(std::string_view section, std::string_view key, bool missing) const {
    return Int(section, key, missing ? 1 : 0) != 0;
  }
  // The fallback is given as text, because it takes the same way through the parser as a stored
  // value. A stored strength of 2 with a range of 0 to 1.5 gives 1.5.
  float Number(std::string_view section, std::string_view key, std::string_view missing, float min, float max,
               size_t bufferChars = 32) const {
    return std::clamp(ParseSettingNumber(Text(section, key, bufferChars, missing)), min, max);
  }
};

void ReadModelFits(const SettingsReader& read) {
  // Goes by the models that are there now, so the list must be refreshed first, and a stored fit
  // of a deleted model is not loaded.
  for (const std::string& id : OwnModelList()) {
    float numbers[13];
    const int count = ScanSettingNumbers(read.Text("modelfit", id, 160), ',', numbers, 13);
    // Fewer than seven numbers is no usable fit, and the model keeps its default. From 7 to 13 are
    // accepted, and only those actually read are passed on, so the unset rest of the array is
    // never looked at.
    if (count < 7) continue;
    UiChoices.modelFits[id] = ModelFit::FromValues(std::span(numbers, size_t(count)));
  }
}

// The three sources of the mix: the video file, the clip player and the background video.
void ReadMixSwitches(const SettingsReader& read) {
  static constexpr const char* HearKeys[soundmix::SlotCount] = {"videoHear", "clipHear", "bgHear"};
  static constexpr const char* SendKeys[soundmix::SlotCount] = {"videoSend", "clipSend", "bgSend"};
  soundmix::MixState& mix = soundmix::GetMixState();
  for (int slot = 0; slot < soundmix::SlotCount; ++slot) {
    // The key arrays are indexed by slot, so their order must follow the slot numbers of the mix.
    // A missing key counts as on.
    mix.hear[slot].store(read.Flag("quillvane", HearKeys[slot], true), std::memory_order_release);
    mix.send[slot].store(read.Flag("quillvane", SendKeys[slot], true), std::memory_order_release);
  }
}

void ReadSubjectFit(const SettingsReader& read) {
  float numbers[4] = {0, 0, 0, 0};
  // Three numbers are enough, the fourth then being 0; with fewer the present fit stays. The
  // stored text "1.4 0.1 0" gives a first number of 1.0, the top of its range, then 0.1, 0 and 0.
  if (ScanSettingNumbers(read.Text("subject", "fit", 64), ' ', numbers, 4) < 3) return;
  UiChoices.subjectFit = ItemFit{std::clamp(numbers[0], 0.2f, 1.0f), std::clamp(numbers[1], -0.7f, 0.7f),
                                  std::clamp(numbers[2], -0.8f, 0.8f), std::clamp(numbers[3], -0.7854f, 0.7854f)};
}

// A model given on the command line by its file rather than its id.
bool IsModelPath(const std::string& model) {
  return model.find('/') != std::string::npos || model.find('\\') != std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Small readers and writers.

std::string FormatSettingsProps(const std::vector<PropPlacement>& props) {
  // Entries are joined by ';' and the parts of one by spaces, so a name must contain neither to
  // come back whole.
  std::string text;
  for (const PropPlacement& p : props) {
    if (!text.empty()) text += ';';
    text += p.name;
    // The order of the numbers is the format: ParseSettingsProps assigns them by position.
    const std::pair<float, int> numbers[] = {{p.x, 4}, {p.y, 4}, {p.scale, 4}, {p.turn, 2}, {p.walk, 3}, {p.start, 2}};
    for (const auto& [value, decimals] : numbers) text += " " + FormatSettingNumber(value, decimals);
  }
  return text;
}

// Reads what FormatSettingsProps writes and skips entries it cannot use without giving up the
// rest. From "lamp 0.1 0.2 1;;chair 0 0.2" comes one prop: the lamp, with its last three numbers
// at their defaults; the empty entry and the chair, which has only two numbers, are dropped.
std::vector<PropPlacement> ParseSettingsProps(std::string_view text) {
  std::vector<PropPlacement> props;
  while (!text.empty()) {
    const size_t end = std::min(text.find(';'), text.size());
    std::string_view entry = text.substr(0, end);
    // The last entry has no ';' behind it, so the step is limited to what is left; removing more
    // than the view holds is undefined.
    text.remove_prefix(std::min(end + 1, text.size()));
    const size_t nameStart = entry.find_first_not_of(" \t");
    if (nameStart == std::string_view::npos) continue;
    entry.remove_prefix(nameStart);
    const size_t nameEnd = std::min(entry.find_first_of(" \t"), entry.size());
    PropPlacement prop;
    prop.name = std::string(entry.substr(0, nameEnd));
    float numbers[6] = {0, 0.2f, 1, 0, 0, 0};
    const int count = ScanSettingNumbers(entry.substr(nameEnd), ' ', numbers, 6);
    if (count < 3) continue;
    prop.x = numbers[0];
    prop.y = numbers[1];
    prop.scale = numbers[2];
    if (count > 3) prop.turn = numbers[3];
    if (count > 4) prop.walk = numbers[4];
    if (count > 5) prop.start = numbers[5];
    props.push_back(std::move(prop));
  }
  return props;
}

// Changes fit only when it returns true, so a caller that ignores the result keeps the value it
// had. All four numbers must be there.
bool ReadFitSetting(std::string_view section, std::string_view key, const std::filesystem::path& file, ItemFit& fit) {
  float numbers[4] = {1, 0, 0, 0};
  if (ScanSettingNumbers(ini::ReadString(file, section, key, "", 96), ' ', numbers, 4) < 4) return false;
  // Written as a negated range so that a NaN, for which both comparisons are false, is refused as
  // well.
  if (!(numbers[0] >= 0.2f && numbers[0] <= 3.0f)) return false;
  fit = ItemFit{numbers[0], numbers[1], numbers[2], numbers[3]};
  return true;
}

float ReadPrompterNumber(const std::filesystem::path& file, std::string_view key, float defaultValue, float min,
                         float max) {
  const std::string text = ini::ReadString(file, "prompter", key, "", 32);
  // A missing or empty key gives the default, while a number outside the range goes to its nearest
  // end: a stored size of 200 with a top of 80 gives 80.
  if (text.empty()) return defaultValue;
  return std::clamp(ParseSettingNumber(text), min, max);
}

void WriteSetting(const std::filesystem::path& file, std::string_view section, std::string_view key,
                  std::string_view value) {
  (void)ini::WriteString(file, section, key, value);
}

// Works on the photo named by ownFaceId, so that id must be set first; otherwise the fit of
// another photo would be loaded.
void LoadFaceFit() { UiChoices.photoFaceFit = LoadFaceFit(UiChoices.ownFaceId); }

void SaveFaceFit() { SaveFaceFit(UiChoices.ownFaceId, UiChoices.photoFaceFit); }

// ---------------------------------------------------------------------------------------
// Loading.

void LoadSettings(EngineOptions& options) {
  // The raw command line is the program's arguments joined by spaces; /proc has them, each
  // ended by a NUL.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  // If the file cannot be opened the text is empty, and loading goes on as if no argument had been
  // given.
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::replace(raw.begin(), raw.end(), '\0', ' ');
  LoadSettingsWith(options, raw);
}

void LoadSettingsWith(EngineOptions& options, std::string_view rawCommandLine) {
  const std::filesystem::path file = SettingsFilePath();
  // Without a settings path nothing is loaded, and both the choices and the options stay as they
  // were.
  if (file.empty()) return;
  const SettingsReader read{file};
  UiChoicesRecord& c = UiChoices;

  c.faceKind = read.Int("quillvane", "face", Murrel, 0, 8);
  RefreshOwnFaceList();
  RefreshAnimalFaceList();
  c.animalFace = read.Text("quillvane", "animal", 260);
  // A face that is no longer on disk loses its id, and the line below then falls back from the
  // animal kind to the user's own face, so no kind is left pointing at nothing.
  if (!Listed(ContentLists.animalFaces, c.animalFace)) c.animalFace.clear();
  if (c.faceKind == Animal && c.animalFace.empty()) c.faceKind = MyFace;
  c.ownFaceId = read.Text("quillvane", "face_id", 260);
  if (!Listed(OwnFaceList(), c.ownFaceId)) c.ownFaceId.clear();
  // Comes after the id has been checked, because the fit is looked up by it.
  LoadFaceFit();
  if (c.faceKind == Photo && c.ownFaceId.empty()) c.faceKind = MyFace;

  c.filtersOn = read.Flag("quillvane", "filters", true);
  c.mirrorPreview = read.Flag("quillvane", "mirror", true);
  // Earlier versions could leave the picture unmirrored; the mirror comes back on once. A
  // damaged file is left as it is until the user changes something.
  if (read.Int("quillvane", "mirror_reset_20261128", 0) == 0) {
    c.mirrorPreview = true;
    // With a damaged file the marker is not written, so the picture is mirrored for this run and
    // the same step happens again at the next start.
    if (!ini::FileIsDamaged(file)) {
      WriteSetting(file, "quillvane", "mirror", "1");
      WriteSetting(file, "quillvane", "mirror_reset_20261128", "1");
    }
  }
  LoadVoiceSettings(file);
  EngineApplyMirror(c.mirrorPreview);

  c.currentTab = read.Int("quillvane", "tab", 0, 0, 5);
  c.cameraName = read.Text("quillvane", "camera", 256);
  // The quality is kept for each camera under its own name; with no camera chosen there is no key
  // to read, and it is 0.
  c.cameraQuality = c.cameraName.empty() ? 0 : ParseSettingInt(read.Text("camera_quality", c.cameraName, 16, "0"));
  EngineApplyCameraQuality(c.cameraQuality);
  ReadFitSetting("quillvane", "face_fit", file, c.faceFit);

  // Every style the window and the command line offer survives a restart.
  c.look = read.Int("look", "look", NoLook, NoLook, OldAge);
  c.masculine = read.Flag("look", "masculine", false);
  c.lookStrength = read.Number("look", "strength", "1", 0.0f, 1.5f);
  // A look from the command line brings its own masculine flag, so the stored flag is not mixed
  // with it; the strength still comes from the file.
  if (options.look != NoLook) {
    c.look = options.look;
    c.masculine = options.masculine;
  }

  c.paint = !options.paintName.empty() ? options.paintName : read.Text("look", "paint", 64);
  // The name is checked as a plain item name before it is built into a path, and the picture must
  // exist beside the program. This holds for a name from the command line too.
  if (c.paint.empty() || !figures::IsPlainItemName(c.paint) ||
      !std::filesystem::is_regular_file(ExeFolder() / ("paint_" + c.paint + ".png")))
    c.paint.clear();
  options.paintName = c.paint;

  const bool modelGiven = !options.modelName.empty();
  c.model = modelGiven ? options.modelName : read.Text("look", "model", 64);
  RefreshOwnModelList();
  // Only a stored id is checked against the list; a model given on the command line may be a path,
  // which the list would not hold.
  if (!modelGiven && !Listed(OwnModelList(), c.model)) c.model.clear();
  c.startModel = modelGiven ? std::string() : c.model;
  ReadModelFits(read);
  // A path stays in the options as given, and c.model is emptied so that SaveSettings does not
  // store it as an id. Otherwise the id is turned into its file here.
  if (!IsModelPath(options.modelName)) {
    options.modelName = ModelFileOfChoice(c.model).string();
  } else {
    c.model.clear();
  }
  options.look = c.look;
  options.masculine = c.masculine;

  RefreshBackgroundList();
  RefreshSceneList();

  PrompterShowing = read.Flag("prompter", "showing", false);
  c.prompterFont = read.Int("prompter", "font", 0, 0, 3);
  c.prompterSize = ReadPrompterNumber(file, "size", 34.0f, 16.0f, 80.0f);
  c.prompterSpacing = ReadPrompterNumber(file, "spacing", 0.35f, 0.0f, 1.5f);
  c.prompterSpeed = ReadPrompterNumber(file, "speed", 40.0f, 10.0f, 150.0f);
  // The id stays as stored until the teleprompter's script list checks it, when the window opens.
  PrompterScriptId = read.Text("prompter", "script", 64);

  c.backgroundId = read.Text("background", "selected", 260, "none");
  // The words "none" and "blur" and the studio backgrounds are not files, so they are let through
  // before the list is asked.
  if (c.backgroundId != "none" && c.backgroundId != "blur" && !IsStudioBackground(c.backgroundId) &&
      !Listed(BackgroundList(), c.backgroundId))
    c.backgroundId = "none";
  // A window background needs its window found again; the user picks it anew.
  if (IsWindowBackground(c.backgroundId)) c.backgroundId = "none";

  RefreshVisitorList();
  c.visitor = read.Text("visitor", "name", 96);
  if (!Listed(VisitorList(), c.visitor)) c.visitor.clear();
  ReadFitSetting("visitor", "fit", file, c.visitorFit);
  c.visitorEvery = read.Number("visitor", "every", "15", 6.0f, 120.0f);
  c.visitorGhost = read.Flag("visitor", "ghost", false);

  ContentLists.props = figures::ListProps();
  ContentLists.propTitles.clear();
  for (const std::string& name : ContentLists.props) ContentLists.propTitles.push_back(figures::PropTitle(name));
  c.placedProps = ParseSettingsProps(read.Text("props", "list", 8192));

  c.micId = read.Text("record", "mic", 512);
  c.micName = read.Text("record", "mic_name", 256);
  c.verticalVideo = read.Flag("record", "vertical", false);
  c.miniStrip = read.Flag("mini", "strip", false);

  // The volumes are read before EngineSetSoundVolumes below, which hands three of them over in one
  // call.
  c.videoVolume = read.Number("quillvane", "videoVolume", "0.5", 0.0f, 1.0f, 16);
  c.clipVolume = read.Number("quillvane", "clipVolume", "1", 0.0f, 1.0f, 16);
  c.micVolume = read.Number("quillvane", "micVolume", "1", 0.0f, 1.0f, 16);
  c.muteMicForClip = read.Flag("quillvane", "muteMicForClip", true);
  c.autoLevel = read.Number("quillvane", "autoLevel", "1", 0.0f, 1.0f, 16);
  AutoLevelStrength.store(c.autoLevel);
  soundmix::PushMixOptions(c.micVolume, c.muteMicForClip);
  ReadMixSwitches(read);
  c.slideVolume = read.Number("quillvane", "slideVolume", "0.8", 0.0f, 1.0f, 16);
  c.plainBgVolume = read.Number("quillvane", "plainBgVolume", "0", 0.0f, 1.0f, 16);
  EngineSetSoundVolumes(c.videoVolume, c.slideVolume, c.plainBgVolume);
  // The switch on the command line can open the mixer but not close it when the file says open.
  c.mixerOpen = read.Flag("quillvane", "mixerOpen", false) || rawCommandLine.find("--mixer") != std::string_view::npos;

  c.audioOutputs = ListAudioOutputs();
  if (const std::string hearOn = read.Text("quillvane", "hearOn", 300); !hearOn.empty()) {
    // The stored device is set only if it is still among the outputs; with one that has been
    // unplugged, nothing is set here.
    for (const AudioOutput& output : ListAudioOutputs())
      if (output.id == hearOn) {
        soundmix::SetOutputDevice(hearOn);
        break;
      }
  }

  ReadSubjectFit(read);
  EngineSetVertical(c.verticalVideo);
  const int32_t length = read.Int("unattended", "length", 10);
  // Only the four offered lengths are accepted and anything else becomes 10: a stored 45 is not
  // rounded to 30 or 60.
  c.loopSeconds = length == 10 || length == 20 || length == 30 || length == 60 ? static_cast<float>(length) : 10.0f;

  c.torso = read.Text("body", "torso", 96);
  ReadFitSetting("body", "torso_fit", file, c.torsoFit);
  c.floatingHead = read.Flag("body", "bodyless", false);
  c.headSize = read.Number("body", "head", "1", 0.6f, 1.6f);

  c.cutEdge = read.Number("background", "edge", "0.35", 0.0f, 1.0f);
  c.cutEdgeBlend = read.Number("background", "edge_blend", "0.5", 0.0f, 1.0f);
  c.greenScreen = read.Flag("background", "green_screen", false);
  c.maskOpen = read.Flag("background", "mask_open", false);
  c.propGroup = read.Flag("background", "prop_group", false) ? 1 : 0;
  c.screenColor = read.Int("background", "screen_color", 0, 0, 2);
  c.keyStrength = read.Number("background", "key_strength", "0.5", 0.0f, 1.0f);

  RefreshTorsoList();
  if (!Listed(TorsoList(), c.torso)) c.torso.clear();
  // Follows the check of the stored torso, so a name from the command line takes its place.
  if (!options.torsoName.empty()) c.torso = options.torsoName;
  // The command line can only switch the floating head on; 0 leaves the stored choice alone.
  if (options.bodyless != 0) c.floatingHead = true;
  options.torsoName = c.torso;
  options.props = c.placedProps;
  options.bodyless = c.floatingHead ? 1 : 0;

  for (int slot = 0; slot < 4; ++slot) {
    c.wearItems[slot] = read.Text("wear", WearSlotNames[slot], 96);
    ReadFitSetting("wear", std::string(WearSlotNames[slot]) + "_fit", file, c.wearFits[slot]);
    // An empty name means nothing was given for the slot, so "none" is needed to say that it
    // should be bare.
    if (const std::string& given = options.wearNames[slot]; !given.empty())
      c.wearItems[slot] = given == "none" ? std::string() : given;
  }
  options.face = c.faceKind;
  for (int slot = 0; slot < 4; ++slot) {
    // A second loop after the choices are settled, so the options carry the stored and given items
    // alike.
    options.wearNames[slot] = WornItemName(slot);
    options.wearFits[slot] = c.wearFits[slot];
  }
  // A camera from the command line is used for this run without entering c.cameraName, so the next
  // save keeps the stored one.
  if (options.cameraName.empty()) options.cameraName = c.cameraName;
}

// ---------------------------------------------------------------------------------------
// Saving.

void SaveSettings() {
  if (SaveSuppressed) return;
  const std::filesystem::path file = SettingsFilePath();
  if (file.empty()) return;
  const UiChoicesRecord& c = UiChoices;
  const auto write = [&](std::string_view section, std::string_view key, std::string_view value) {
    WriteSetting(file, section, key, value);
  };
  const auto flag = [](bool on) { return on ? "1" : "0"; };
  const auto number = [](float value, int decimals) { return FormatSettingNumber(value, decimals); };

  write("quillvane", "face", std::to_string(c.faceKind));
  write("quillvane", "filters", flag(c.filtersOn));
  write("quillvane", "scene", c.currentSceneId);
  write("prompter", "showing", flag(PrompterShowing));
  write("prompter", "script", PrompterScriptId);
  write("prompter", "font", std::to_string(c.prompterFont));
  write("prompter", "size", number(c.prompterSize, 1));
  write("prompter", "spacing", number(c.prompterSpacing, 2));
  write("prompter", "speed", number(c.prompterSpeed, 0));
  write("quillvane", "camera", c.cameraName);
  write("quillvane", "tab", std::to_string(c.currentTab));
  write("quillvane", "mirror", flag(c.mirrorPreview));
  // Saving is also how a changed mirror reaches the engine, so this is needed even if the write
  // fails.
  EngineApplyMirror(c.mirrorPreview);
  write("quillvane", "face_fit", FormatFit(c.faceFit));
  write("quillvane", "face_id", c.ownFaceId);
  write("quillvane", "animal", c.animalFace);
  // The fit of a photo is kept under that photo's id, apart from face_fit above, so each photo
  // keeps its own.
  SaveFaceFit();

  write("background", "selected", c.backgroundId);
  write("unattended", "length", std::to_string(static_cast<int32_t>(c.loopSeconds)));
  write("record", "mic", c.micId);
  write("record", "vertical", flag(c.verticalVideo));
  write("mini", "strip", flag(c.miniStrip));
  write("subject", "fit", FormatFit(c.subjectFit));
  write("record", "mic_name", c.micName);

  write("visitor", "name", c.visitor);
  write("visitor", "fit", FormatFit(c.visitorFit));
  write("visitor", "every", number(c.visitorEvery, 6));
  write("visitor", "ghost", flag(c.visitorGhost));
  write("props", "list", FormatSettingsProps(c.placedProps));

  write("look", "look", std::to_string(c.look));
  write("look", "paint", c.paint);
  write("look", "model", c.model);
  // The tan is a fraction: written whole, a stored 0.4 would come back as 0.
  static constexpr int ModelFitDecimals[ModelFit::Count] = {4, 4, 4, 4, 2, 2, 2, 3, 3, 3, 0, 3, 3};
  for (const auto& [id, fit] : c.modelFits) {
    if (id.empty()) continue;  // the entry that an apply without a model makes is no model's
    std::string text;
    const auto values = fit.Values();
    // Values are joined by commas, the separator ReadModelFits splits at. A further value in
    // ModelFit needs its own entry in ModelFitDecimals, since entries left out of an array are 0
    // and its fraction would be cut, and more room in the reader's array of 13.
    for (size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + number(values[i], ModelFitDecimals[i]);
    write("modelfit", id, text);
  }
  write("look", "masculine", flag(c.masculine));
  write("look", "strength", number(c.lookStrength, 6));

  write("body", "torso", c.torso);
  write("body", "torso_fit", FormatFit(c.torsoFit));
  write("body", "bodyless", flag(c.floatingHead));
  write("body", "head", number(c.headSize, 6));

  write("background", "edge", number(c.cutEdge, 6));
  write("background", "edge_blend", number(c.cutEdgeBlend, 6));
  write("background", "green_screen", flag(c.greenScreen));
  write("background", "mask_open", flag(c.maskOpen));
  write("background", "prop_group", flag(c.propGroup != 0));
  write("background", "screen_color", std::to_string(c.screenColor));
  write("background", "key_strength", number(c.keyStrength, 6));

  for (int slot = 0; slot < 4; ++slot) {
    write("wear", WearSlotNames[slot], c.wearItems[slot]);
    // The item and its fit are written separately, so the fit of a slot survives while nothing is
    // worn in it.
    write("wear", std::string(WearSlotNames[slot]) + "_fit", FormatFit(c.wearFits[slot]));
  }
}
