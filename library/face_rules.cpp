// What goes with the chosen face: worn items, shape choices, an own photo's fit, the torso.
#include <algorithm>
#include <cmath>
#include <map>

#include "base/base.h"
#include "figures/pack_items.h"
#include "library/internal.h"
#include "library/library.h"
#include "platform/ini/ini.h"

namespace fs = std::filesystem;

namespace {

// Each line of this section holds one mode under a key from ShapeFacesKey, such as
// animal-beastmurrel=2.
constexpr const char* ShapeSection = "shapeFaces";

// The [shapeFaces] values read so far; the shape row writes through it, so settings.ini is
// read once per key.
std::map<std::string, int32_t>& ShapeCache() {
  // Entries stay until the program ends, so an edit made to settings.ini elsewhere after a key's
  // first read is not seen.
  static std::map<std::string, int32_t> cache;
  return cache;
}

// The person's own torso while a kitten or animal torso stands in for it; not saved.
std::string& PersonTorso() {
  static std::string torso;
  return torso;
}

bool Listed(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The settings section of an own photo's fit; empty for an id that could not name one
// line of the file.
std::string FitSection(std::string_view photoFaceId) {
  // The id becomes part of a [face.id] header line, which a bracket or a line end would break.
  // LoadFaceFit then answers with the default fit, and SaveFaceFit writes nothing.
  if (!IsPlainFileName(photoFaceId) || photoFaceId.find_first_of("[]\r\n") != std::string_view::npos) return {};
  return "face." + std::string(photoFaceId);
}

float ClampRead(float value, float low, float high) {
  // std::clamp would hand a NaN back unchanged, since each of its comparisons is false. The 0
  // given instead lies within every range LoadFaceFit uses.
  if (std::isnan(value)) return 0;
  return std::clamp(value, low, high);
}

}  // namespace

bool FaceTakesWear(const FaceChoice& choice) {
  if (choice.faceKind == Kitten) return false;
  if (choice.faceKind == Animal) return choice.animalFaceId == "evilmurrel" || choice.animalFaceId == "beastmurrel";
  return true;
}

std::string WornItemName(const FaceChoice& choice, int32_t slot) {
  if (slot < 0 || slot > 3 || !FaceTakesWear(choice)) return {};
  // "bald" in slot 0 counts as nothing worn, except for MyFace, where the name is passed on.
  if (slot == 0 && choice.wornItems[0] == "bald" && choice.faceKind != MyFace) return {};
  return choice.wornItems[slot];
}

bool AnimalFaceHasPlainPicture(const FaceChoice& choice) {
  if (choice.faceKind != Animal || choice.animalFaceId.empty()) return false;
  return !figures::ItemFileIn(figures::FacesPackFolder(), "face_", choice.animalFaceId, "_plain.png").empty();
}

bool ShapeFacesLimited(const FaceChoice& choice) {
  if (choice.faceKind == Murrel) return true;
  // A Kitten is limited in every case, because the plain picture test holds for Animal only.
  if (choice.faceKind == Kitten || choice.faceKind == Animal) return !AnimalFaceHasPlainPicture(choice);
  return false;
}

std::string ShapeFacesKey(const FaceChoice& choice) {
  // Each animal keeps a choice of its own, while any other kind has one choice under its number.
  // Renumbering the kinds would hand saved choices to the wrong faces.
  if (choice.faceKind == Animal) return "animal-" + choice.animalFaceId;
  return std::to_string(choice.faceKind);
}

int32_t ShapeFacesMode(const FaceChoice& choice) {
  switch (choice.faceKind) {
    case Murrel: case Orange: case Banana: case Kitten: case Animal: case Broccoli: break;
    // Any other kind has no shape choice and answers 0 without touching the cache or the settings.
    default: return 0;
  }
  const std::string key = ShapeFacesKey(choice);
  auto& cache = ShapeCache();
  auto it = cache.find(key);
  // The default 0 is cached too, so a key that is absent from the file is not looked up again.
  if (it == cache.end()) it = cache.emplace(key, ini::ReadInt(SettingsFilePath(), ShapeSection, key, 0)).first;
  const int32_t mode = it->second;
  // The cache keeps the saved mode and only the answer is adjusted to what the face offers now. A
  // saved 3 reads as 0 while the animal's plain picture is gone and counts again once it is back.
  if (AnimalFaceHasPlainPicture(choice)) return mode == 2 || mode == 3 ? mode : 0;
  if (mode == 3 || (mode == 1 && ShapeFacesLimited(choice))) return 0;
  return mode;
}

void ChooseShapeFace(const FaceChoice& choice, int32_t index) {
  int32_t mode = 0;
  // The index is the button's place in the row, not the mode: here button 1 stores mode 3 and
  // button 2 stores mode 2. ShapeFacesMode must accept the same modes for the same kind of face,
  // or a choice would read back as 0.
  if (AnimalFaceHasPlainPicture(choice)) mode = index == 1 ? 3 : index == 2 ? 2 : 0;  // "Its mouth", "My mouth", "Whole face"
  else if (ShapeFacesLimited(choice)) mode = index == 1 ? 2 : 0;                       // as drawn, "Whole face"
  else mode = std::clamp(index, 0, 2);                                                 // as drawn, "Googly eyes", "Whole face"
  const std::string key = ShapeFacesKey(choice);
  // The cache is written before the file, so the choice holds for this run even without a settings
  // file or when saving fails.
  ShapeCache()[key] = mode;
  const fs::path settings = SettingsFilePath();
  if (settings.empty()) return;
  if (const HRESULT hr = ini::WriteString(settings, ShapeSection, key, std::to_string(mode)); Failed(hr))
    Log("settings: the face shape could not be saved: %s", HresultText(hr).c_str());
}

PhotoFaceFit LoadFaceFit(std::string_view photoFaceId) {
  const PhotoFaceFit fallback;
  const std::string section = FitSection(photoFaceId);
  if (section.empty()) return fallback;
  const std::string text = ini::ReadString(SettingsFilePath(), section, "fit", "", 128);
  // "%f %f %f %f %f %f %d %d %f %f": the eight numbers and the two flags, read while they read.
  float floats[8] = {};
  int32_t flags[2] = {1, 1};
  library::NumberScanner scan(text);
  int32_t fields = 0;
  for (int i = 0; i < 10; ++i, ++fields) {
    // Fields 6 and 7 are the flags; the numbers after them close the gap, so field 8 lands in
    // floats[6] and field 9 in floats[7].
    const bool read = i == 6 || i == 7 ? scan.Int(flags[i - 6]) : scan.Float(floats[i < 6 ? i : i - 2]);
    if (!read) break;
  }
  // The last two numbers may be absent and then stay 0. With fewer than eight fields the whole
  // text is dropped for the default fit, not mixed with it.
  if (fields < 8) return fallback;
  PhotoFaceFit fit;
  fit.x = ClampRead(floats[0], -0.25f, 0.25f);
  fit.y = ClampRead(floats[1], -0.25f, 0.25f);
  fit.tilt = ClampRead(floats[2], -25, 25);
  fit.brightness = ClampRead(floats[3], -1, 1);
  fit.warmth = ClampRead(floats[4], -1, 1);
  fit.neck = ClampRead(floats[5], 0, 1);
  fit.photoEyes = flags[0] != 0;
  fit.photoMouth = flags[1] != 0;
  fit.longHair = ClampRead(floats[6], 0, 1);
  fit.tan = ClampRead(floats[7], 0, 1);
  return fit;
}

void SaveFaceFit(std::string_view photoFaceId, const PhotoFaceFit& fit) {
  const std::string section = FitSection(photoFaceId);
  const fs::path settings = SettingsFilePath();
  if (section.empty() || settings.empty()) return;
  std::string text;
  const auto number = [&](float value, int decimals) {
    if (!text.empty()) text += ' ';
    library::AppendFixed(text, value, decimals);
  };
  // The order must stay the one LoadFaceFit reads. A fit of zeros with both flags set is written
  // as "0.000 0.000 0.00 0.000 0.000 0.000 1 1 0.000 0.000".
  number(fit.x, 3), number(fit.y, 3), number(fit.tilt, 2), number(fit.brightness, 3), number(fit.warmth, 3);
  number(fit.neck, 3);
  text += fit.photoEyes ? " 1" : " 0";
  text += fit.photoMouth ? " 1" : " 0";
  number(fit.longHair, 3), number(fit.tan, 3);
  if (const HRESULT hr = ini::WriteString(settings, section, "fit", text); Failed(hr))
    Log("settings: the photo face's fit could not be saved: %s", HresultText(hr).c_str());
}

std::string FormatFit(const ItemFit& fit) {
  std::string text;
  for (const float value : fit.Values()) {
    if (!text.empty()) text += ' ';
    library::AppendFixed(text, value, 3);
  }
  return text;
}

// Both the torso and the animal face lists must have been refreshed before this call; with an
// empty torso list it changes nothing.
void MatchTorsoToFace(int32_t faceKind, std::string_view animalFaceId, std::string& torso, ItemFit& bodyFit) {
  const std::string wanted = faceKind == Kitten ? "kitten" : faceKind == Animal ? std::string(animalFaceId) : "";
  const bool faceTorso = torso == "kitten" || Listed(AnimalFaceList(), torso);
  const auto putOn = [&](const std::string& name) {
    torso = name;
    // The fit was set for the torso that goes, so the new one starts from the default.
    bodyFit = ItemFit();
  };
  if (!wanted.empty() && !torso.empty() && torso != wanted && Listed(TorsoList(), wanted)) {
    // Only a torso that is not a face's own is remembered. Going from "hoodie" to a kitten and on
    // to an animal therefore still keeps "hoodie" for the way back.
    if (!faceTorso) PersonTorso() = torso;
    putOn(wanted);
    return;
  }
  // This is also reached for an animal that has no torso in the list: the torso left by the
  // previous face comes off.
  if (torso != wanted && faceTorso) {
    const std::string back = Listed(TorsoList(), PersonTorso()) ? PersonTorso() : "hoodie";
    // When neither the remembered torso nor "hoodie" is listed, the current one stays on.
    if (Listed(TorsoList(), back)) putOn(back);
  }
}
