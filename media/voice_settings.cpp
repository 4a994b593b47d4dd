// The user's choice of voice: kept, remembered in settings.ini and named for the window.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

#include "base/base.h"
#include "media/media.h"
#include "platform/ini/ini.h"

namespace {

// Holds the chosen voice mode and five custom numbers in process-wide statics, turns them into
// VoiceParams and publishes those through SetVoiceParams for the audio side. LoadVoiceSettings
// fills the statics from the settings file; a later change made through the references from
// VoiceMode or CustomVoice reaches the audio only once ApplyVoice runs. The label functions read
// the same statics.
constexpr char Section[] = "quillvane";
constexpr int LastMode = 4;
// "voiceCustom" is read through a buffer of 96 characters.
constexpr size_t CustomBufferChars = 96;

locale_t CLocale() {
  // Settings numbers always use a dot, whatever the user's locale says.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return locale;
}

// Five numbers separated by blanks, as "%f %f %f %f %f" reads them; false unless all five read.
bool ReadFiveNumbers(const std::string& text, float (&out)[5]) {
  const char* at = text.c_str();
  for (float& value : out) {
    char* end = nullptr;
    const double number = strtod_l(at, &end, CLocale());
    // No progress means no number was found, as at the fourth value of "-4 0 0"; strtod also
    // accepts "inf" and "nan", hence the finiteness test.
    if (end == at || !std::isfinite(number)) return false;
    value = static_cast<float>(number);
    at = end;
  }
  return true;
}

}  // namespace

int& VoiceMode() {
  static int mode = 0;
  return mode;
}

// In VoiceParams order: the pitch in semitones, then four effect amounts from 0 to 100.
std::array<float, 5>& CustomVoice() {
  static std::array<float, 5> custom = {-4, 0, 0, 20, 0};
  return custom;
}

VoiceParams CurrentVoiceParams() {
  const int mode = VoiceMode();
  if (mode >= 1 && mode <= 3) return VoicePreset(mode);
  if (mode != LastMode) return {};
  const std::array<float, 5>& c = CustomVoice();
  return {c[0], c[1], c[2], c[3], c[4]};
}

void ApplyVoice(bool save) {
  // Published before any file work, so the voice changes even when saving fails.
  SetVoiceParams(CurrentVoiceParams());
  if (!save) return;
  const std::filesystem::path settings = SettingsFilePath();
  if (settings.empty()) return;
  const std::array<float, 5>& c = CustomVoice();
  char custom[160];
  // Whole numbers carry no decimal separator, so the text reads back under any locale; 2.6 returns
  // as 3.
  snprintf(custom, sizeof custom, "%.0f %.0f %.0f %.0f %.0f", c[0], c[1], c[2], c[3], c[4]);
  HRESULT hr = ini::WriteString(settings, Section, "voiceMode", std::to_string(VoiceMode()));
  if (Succeeded(hr)) hr = ini::WriteString(settings, Section, "voiceCustom", custom);
  if (Failed(hr)) Log("settings: the voice could not be saved: %s", HresultText(hr).c_str());
}

void LoadVoiceSettings(const std::filesystem::path& settingsPath) {
  // A stored 7 becomes 4 (custom) and -1 becomes 0 (off).
  VoiceMode() = std::clamp(ini::ReadInt(settingsPath, Section, "voiceMode", 0), 0, LastMode);
  float values[5];
  // Unless all five numbers read, the custom voice keeps its present values.
  if (ReadFiveNumbers(ini::ReadString(settingsPath, Section, "voiceCustom", "", CustomBufferChars), values)) {
    std::array<float, 5>& c = CustomVoice();
    c[0] = std::clamp(values[0], -24.0f, 24.0f);
    for (int i = 1; i < 5; ++i) c[i] = std::clamp(values[i], 0.0f, 100.0f);
  }
  SetVoiceParams(CurrentVoiceParams());
}

// A custom voice that changes nothing still counts as on.
bool VoiceOn() { return VoiceMode() != 0; }

std::string VoiceLabel() {
  switch (VoiceMode()) {
    case 1: return "Monster";
    case 2: return "Chipmunk";
    case 3: return "Alien";
    case LastMode: break;
    default: return "Off";
  }
  // Only the custom mode gets here; its initial values give "Custom: Pitch -4 · Reverb 20".
  const VoiceParams v = CurrentVoiceParams();
  if (IsNeutralVoice(v)) return "Custom (no change)";
  std::string label = "Custom: ";
  bool first = true;
  const auto add = [&](const char* text) {
    if (!first) label += " \u00B7 ";
    label += text;
    first = false;
  };
  char part[64];
  if (v.pitch != 0) {
    snprintf(part, sizeof part, "Pitch %+.0f", v.pitch);
    add(part);
  }
  const struct {
    const char* name;
    double value;
  } effects[] = {{"Growl", v.growl}, {"Warble", v.warble}, {"Reverb", v.reverb}, {"Echo", v.echo}};
  for (const auto& effect : effects) {
    if (effect.value <= 0) continue;
    snprintf(part, sizeof part, "%s %.0f", effect.name, effect.value);
    add(part);
  }
  return label;
}

std::string VoiceStatusText() { return VoiceOn() ? "Voice changer: " + VoiceLabel() : "Voice changer"; }
