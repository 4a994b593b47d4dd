/*
 * Checks how the chosen voice, held in VoiceMode and CustomVoice, is saved, loaded, limited and
 * described. ApplyVoice carries the choice into the shared parameters and, when asked, into the
 * settings file; LoadVoiceSettings goes the other way and sets the shared parameters as well. This
 * state is global and outlives a test, so the fixture resets the choice and points XDG_DATA_HOME
 * at a folder of the test's own.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/base.h"
#include "media/media.h"
#include "platform/ini/ini.h"
#include "tests/support/scoped_variables.h"

namespace fs = std::filesystem;

namespace {

class VoiceSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time out of each other's
    // folders.
    home_ = fs::temp_directory_path() /
            ("qv-voice-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    variables_.Set("XDG_DATA_HOME", home_.c_str());
    VoiceMode() = 0;
    CustomVoice() = {-4, 0, 0, 20, 0};
  }
  void TearDown() override {
    variables_.Restore();
    fs::remove_all(home_);
  }
  // Each call replaces the previous file. The temporary stream closes at the end of its statement,
  // so the text is on disk before the path is returned.
  fs::path Settings(const std::string& text) {
    const fs::path path = home_ / "given.ini";
    std::ofstream(path) << "[quillvane]\n" << text;
    return path;
  }
  fs::path home_;
  qvtest::ScopedVariables variables_;
};

}  // namespace

TEST_F(VoiceSettings, TheChoiceIsSavedAndLoadedBack) {
  VoiceMode() = 4;
  CustomVoice() = {2.6f, 0, 37, 0, 12};
  ApplyVoice(true);
  const fs::path settings = SettingsFilePath();
  ASSERT_FALSE(settings.empty());
  EXPECT_EQ(ini::ReadString(settings, "quillvane", "voiceMode", ""), "4");
  EXPECT_EQ(ini::ReadString(settings, "quillvane", "voiceCustom", ""), "3 0 37 0 12") << "%.0f rounds";
  EXPECT_EQ(GetVoiceParams().warble, 37.0);

  // Clears the choice and the shared voice, so the values checked below can only come from the
  // file.
  VoiceMode() = 0;
  CustomVoice() = {0, 0, 0, 0, 0};
  SetVoiceParams({});
  LoadVoiceSettings(settings);
  EXPECT_EQ(VoiceMode(), 4);
  EXPECT_EQ(CustomVoice(), (std::array<float, 5>{3, 0, 37, 0, 12}));
  EXPECT_EQ(GetVoiceParams().pitch, 3.0) << "loading sets the shared voice";
  EXPECT_EQ(VoiceStatusText(), "Voice changer: Custom: Pitch +3 \u00B7 Warble 37 \u00B7 Echo 12");
}

TEST_F(VoiceSettings, StoredValuesAreHeldToTheirRanges) {
  // Numbers out of range move to the nearest limit: mode 7 becomes 4, pitch 30 becomes 24. A list
  // that is too short or holds a nan is dropped as a whole.
  struct Case {
    const char* text;
    int mode;
    std::array<float, 5> custom;
  } cases[] = {
      {"voiceMode=7\n", 4, {-4, 0, 0, 20, 0}},
      {"voiceMode=-2\n", 0, {-4, 0, 0, 20, 0}},
      {"voiceMode=2\nvoiceCustom=30 150 -5 20 0\n", 2, {24, 100, 0, 20, 0}},
      {"voiceCustom=1 2 3\n", 0, {-4, 0, 0, 20, 0}},
      {"voiceCustom=nan 1 1 1 1\n", 0, {-4, 0, 0, 20, 0}},
      {"", 0, {-4, 0, 0, 20, 0}},
  };
  for (const Case& c : cases) {
    // No case expects mode 1, so a load that left the mode untouched would fail.
    VoiceMode() = 1;
    CustomVoice() = {-4, 0, 0, 20, 0};
    LoadVoiceSettings(Settings(c.text));
    EXPECT_EQ(VoiceMode(), c.mode) << c.text;
    EXPECT_EQ(CustomVoice(), c.custom) << c.text;
  }
  LoadVoiceSettings(home_ / "missing.ini");
  EXPECT_EQ(VoiceMode(), 0);
}

TEST_F(VoiceSettings, LabelsAndStatusTexts) {
  // An unknown mode reads as Off. A custom label names only the values that are not zero, and a
  // raised pitch gets a plus sign.
  struct Case {
    int mode;
    std::array<float, 5> custom;
    const char* label;
  } cases[] = {
      {0, {}, "Off"},
      {1, {}, "Monster"},
      {2, {}, "Chipmunk"},
      {3, {}, "Alien"},
      {9, {}, "Off"},
      {4, {0, 0, 0, 0, 0}, "Custom (no change)"},
      {4, {5, 0, 0, 0, 0}, "Custom: Pitch +5"},
      {4, {0, 37, 0, 33, 0}, "Custom: Growl 37 \u00B7 Reverb 33"},
      {4, {-4, 0, 0, 20, 0}, "Custom: Pitch -4 \u00B7 Reverb 20"},
  };
  for (const Case& c : cases) {
    VoiceMode() = c.mode;
    CustomVoice() = c.custom;
    EXPECT_EQ(VoiceLabel(), c.label) << c.mode;
  }
  VoiceMode() = 0;
  EXPECT_FALSE(VoiceOn());
  EXPECT_EQ(VoiceStatusText(), "Voice changer");
  VoiceMode() = 1;
  EXPECT_EQ(VoiceStatusText(), "Voice changer: Monster");
  EXPECT_EQ(CurrentVoiceParams().reverb, 33.0);
}

TEST_F(VoiceSettings, ApplyingWithoutSavingSetsTheVoiceOnly) {
  VoiceMode() = 2;
  ApplyVoice(false);
  EXPECT_EQ(GetVoiceParams().pitch, 7.0);
  // The folder starts empty, so a settings file here could only come from ApplyVoice.
  EXPECT_FALSE(fs::exists(SettingsFilePath()));
}
