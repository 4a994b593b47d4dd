// The teleprompter in the offscreen main window: its actions, its editor with the delayed
// save, dropped and imported scripts, the row menu, its timers, the overlay as the window
// paints it, and voice following fed by the recogniser through the window's message.
#include <cairo-pdf.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/ini/ini.h"
#include "platform/picture/picture.h"
#include "prompter/prompter.h"
#include "prompter/prompter_window.h"
#include "tests/prompter/document_fixtures.h"
#include "tests/support/fake_audio.h"
#include "ui/choices.h"
#include "ui/toolkit.h"
#include "ui/ui.h"
#include "ui/window_state.h"

using namespace prompter;
namespace fs = std::filesystem;

namespace {


// Runs an action without a click. The rectangle is empty because just the kind and index matter
// here; tests that care about the place of a button use Click.
void Act(ActionId kind, int32_t index) { RunAction(HitRegion{0, 0, 0, 0, kind, index}); }

// Reads in binary so that "\r\n" is compared as it was written. A file that cannot be opened gives
// an empty string.
std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The "?" comes back when the key is missing, so a setting that was never saved cannot be mistaken
// for "0" or an empty value.
std::string Setting(const char* key) { return ini::ReadString(SettingsFilePath(), "prompter", key, "?", 64); }

// Opens the real main window on the offscreen toolkit, with a user folder of its own for settings
// and scripts. Tests act through RunAction or through clicks, then look at the globals, the saved
// settings and the regions of the last paint. Time for the window's timers moves only when a test
// advances the toolkit's clock.
class PrompterWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // These globals outlast a test, so they are reset before the window opens and can start from
    // them.
    UiChoices = UiChoicesRecord{};
    UiState = UiStateRecord{};
    PrompterShowing = false;
    PrompterFollowing = false;
    PrompterScriptId.clear();
    UiStatusText.clear();
    Prompter() = PrompterState{};
    PrompterStatus().clear();
    InstallPrompter();
    toolkit_ = ui::Toolkit::CreateOffscreen(1);
    ASSERT_TRUE(OpenMainWindow(*toolkit_));
    window_ = toolkit_->Windows().at(0);
    UiState.welcomeShowing = false;
  }
  void TearDown() override {
    // SetUp may have stopped before there was a toolkit. The window is closed first and the sound
    // system is taken away after it, because streams can be open until the window has closed.
    if (toolkit_) CloseMainWindow();
    audio::UseSystem(nullptr);
  }
  // Runs the window's messages and timers until the condition holds (generous: the machine
  // is shared).
  template <typename Condition>
  bool RunUntil(const Condition& done, int seconds = 60) {
    // The limit is in real time, while the window's clock gains 15 ms in each round that sleeps 5
    // ms. The window's timers can thus run up to about three times as fast as real time, and the
    // sleep gives worker threads room to finish. The condition is tested before the limit, so one
    // that has come true is not reported as a timeout.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      toolkit_->AdvanceClock(15);
      toolkit_->RunPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Returns a copy, so a region found once can still be used after another paint has rebuilt
  // HitRegions. If several match, the first is taken.
  std::optional<HitRegion> Region(ActionId kind, int32_t index) const {
    for (const HitRegion& r : HitRegions)
      if (r.kind == kind && r.index == index) return r;
    return std::nullopt;
  }
  // The window's picture as a PNG beside the test's run, to be looked at.
  void KeepPicture(const gfx::Bitmap& picture, const std::string& name) {
    std::vector<uint8_t> png;
    ASSERT_TRUE(Succeeded(picture::EncodePng(picture.Data(), picture.Width(), picture.Height(), picture.Stride(),
                                             picture::Layout::PremultipliedBgra, png)));
    std::ofstream(fs::path(testing::TempDir()) / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }

  prompter_test::TestFolder userFolder_{"prompter-window"};
  std::unique_ptr<ui::OffscreenToolkit> toolkit_;
  // Borrowed from the toolkit and valid while the window is open.
  ui::OffscreenWindow* window_ = nullptr;
  // A sound system a test puts in place: it lives until the window has closed, because the
  // window's microphone meter and the voice following open their streams on threads of
  // their own until then.
  audiotest::FakeAudioSystem sound_;
};

}  // namespace

TEST_F(PrompterWindow, CommandsWithoutAScriptLeadToTheScriptTab) {
  EXPECT_TRUE(ScriptList().empty());
  // Command 10 is Follow voice. With no words to follow it must neither show the text nor start
  // listening.
  Act(ActionId::PrompterCommand, 10);
  EXPECT_EQ(UiState.currentTab, ScriptTab) << "Follow voice without a script only opens the Script tab";
  EXPECT_FALSE(PrompterShowing);
  EXPECT_FALSE(PrompterFollowing);

  // Back to another tab, so that the next check proves that command 9 changed it.
  UiState.currentTab = 0;
  Act(ActionId::PrompterCommand, 9);
  EXPECT_EQ(UiState.currentTab, ScriptTab);
  EXPECT_TRUE(PrompterShowing);
  EXPECT_TRUE(window_->TimerRunning(TimerPrompterScroll)) << "the scroll timer runs while the text shows";
  EXPECT_EQ(Setting("showing"), "1");

  const gfx::Bitmap& picture = window_->PaintNow();
  KeepPicture(picture, "prompter_window_empty.png");
  // Regions are recorded while painting, so these checks speak of the paint just made. A button
  // drawn dimmed records none, which is how it is kept from answering a click.
  EXPECT_FALSE(Region(ActionId::PrompterCommand, 2)) << "the preview's buttons do nothing without a script";
  EXPECT_FALSE(Region(ActionId::PrompterCommand, 1)) << "nor does Follow my voice";
  EXPECT_TRUE(Region(ActionId::PrompterCommand, 6)) << "New is there";

  // Command 4 hides the text. The timer has to stop with it, and the new state is saved at once.
  Act(ActionId::PrompterCommand, 4);
  EXPECT_FALSE(PrompterShowing);
  EXPECT_FALSE(window_->TimerRunning(TimerPrompterScroll));
  EXPECT_EQ(Setting("showing"), "0");

  Act(ActionId::PrompterCommand, 11);  // no such command: only saved
  Act(ActionId::ChooseScript, -1);     // no such row
  // With an empty list both -1 and 3 are outside its range, one on each side, and must leave
  // everything as it was.
  Act(ActionId::ChooseScript, 3);
  EXPECT_TRUE(ScriptList().empty());
  EXPECT_FALSE(PrompterShowing);
}

TEST_F(PrompterWindow, ANewScriptIsTypedSavedShownAndPlayed) {
  UiState.currentTab = ScriptTab;
  Act(ActionId::PrompterCommand, 6);
  ASSERT_EQ(ScriptList().size(), 1u);
  const std::string id = ScriptList()[0].id;
  EXPECT_EQ(PrompterScriptId, id);
  EXPECT_EQ(Setting("script"), id);

  // The paint has to come first: drawing the Script tab works out ScriptEditorRect, and the text
  // box is placed by that frame.
  window_->PaintNow();
  ui::TextBox* editor = PrompterTextBox();
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(editor->Visible()) << "the editor lies over its frame in the Script tab";
  int x = 0, y = 0, width = 0, height = 0;
  editor->Bounds(x, y, width, height);
  const gfx::Rect frame = ScriptEditorRect();
  EXPECT_EQ(x, static_cast<int>(frame.left + 6));
  EXPECT_EQ(y, static_cast<int>(frame.top + 6));
  // Both edges are cut to whole pixels before they are subtracted. With edges at 106.7 and 294.2
  // that gives 294 - 106 = 188, where cutting the difference of 187.5 would give 187.
  EXPECT_EQ(height, static_cast<int>(frame.bottom - 6) - static_cast<int>(frame.top + 6));

  const std::string text =
      "Good evening and welcome to the show.\r\nTonight we talk about rivers and mountains, and the people who live "
      "beside them.";
  editor->SetText(text);  // as the user types it
  // The line break parts "show." from "Tonight", so there are 7 words before it and 14 after. The
  // word list follows the typing at once, although the file does not.
  EXPECT_EQ(ScriptWords().size(), 21u);
  EXPECT_TRUE(window_->TimerRunning(TimerScriptSave));
  EXPECT_NE(FileText(ScriptFilePath(id)), text) << "not written at every keystroke";
  // Moves the toolkit's clock over the save's wait without any real waiting; RunPending then runs
  // the timer that has come due.
  toolkit_->AdvanceClock(600);
  toolkit_->RunPending();
  EXPECT_EQ(FileText(ScriptFilePath(id)), text) << "written once typing pauses";
  EXPECT_FALSE(window_->TimerRunning(TimerScriptSave));

  Act(ActionId::PrompterFont, 7);
  EXPECT_EQ(UiChoices.prompterFont, 3) << "a font past the last is the last";
  EXPECT_EQ(Setting("font"), "3");
  Act(ActionId::PrompterFont, 1);

  // Play also turns the display on, since text that is hidden could not be seen moving. The
  // regions read below need the paint that follows.
  Act(ActionId::PrompterCommand, 2);  // play: shows the text first
  EXPECT_TRUE(PrompterShowing);
  EXPECT_TRUE(Prompter().playing);
  const gfx::Bitmap& picture = window_->PaintNow();
  KeepPicture(picture, "prompter_window_script.png");
  const std::optional<HitRegion> play = Region(ActionId::PrompterCommand, 2),
                                 back = Region(ActionId::PrompterCommand, 3);
  ASSERT_TRUE(play && back) << "the preview's two buttons answer with a script";
  const gfx::Rect preview = UiState.previewRect;
  // The back button sits 10 from the preview's right and top edges, and play is to its left with a
  // gap of 6.
  EXPECT_FLOAT_EQ(back->right, preview.right - 10);
  EXPECT_FLOAT_EQ(back->top, preview.top + 10);
  EXPECT_FLOAT_EQ(play->right, back->left - 6);

  ASSERT_TRUE(RunUntil([] { return Prompter().scrollOffset > 5; }, 20)) << "timer 3 moves the text while playing";
  // A click in the middle of the button goes through the window's own search for a region, which
  // Act leaves out.
  window_->Click({(back->left + back->right) / 2, (back->top + back->bottom) / 2});
  EXPECT_EQ(Prompter().scrollOffset, 0) << "back to the start";

  // The wheel over the preview moves the text by hand.
  window_->TurnWheel({(preview.left + preview.right) / 2, (preview.top + preview.bottom) / 2}, -2);
  // The click left the offset at 0 and the toolkit's clock has not been advanced since, so the
  // rise comes from the wheel and not from playing. A negative turn moves the text on.
  EXPECT_GT(Prompter().scrollOffset, 0);

  // Command 0 switches the display over, and as the text is showing it hides it.
  Act(ActionId::PrompterCommand, 0);
  EXPECT_FALSE(PrompterShowing);
  EXPECT_FALSE(Prompter().playing) << "hiding ends playing";
}

TEST_F(PrompterWindow, DroppedAndImportedFilesBecomeScriptsAndTheRowMenuRenamesThem) {
  const fs::path notes = userFolder_.Path() / "notes.txt";
  std::ofstream(notes) << "Line one of my notes.\nLine two.";
  const fs::path pdf = userFolder_.Path() / "talk.pdf";
  {
    // A real one-page PDF of 612 by 792 points, made here so that the test needs no file from
    // elsewhere.
    cairo_surface_t* surface = cairo_pdf_surface_create(pdf.c_str(), 612, 792);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 14);
    cairo_move_to(cr, 72, 100);
    cairo_show_text(cr, "Welcome to the talk about rivers.");
    // The context holds a reference to the surface. Both must be released before the import,
    // because cairo finishes the file when the surface's last reference goes.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }

  UiState.currentTab = ScriptTab;
  // Every import converts on a worker whose result comes to the window as its message.
  window_->DropFiles({notes});
  ASSERT_TRUE(RunUntil([] { return ScriptList().size() == 1; })) << PrompterStatus();
  EXPECT_EQ(ScriptList()[0].name, "notes");
  EXPECT_EQ(PrompterScriptId, ScriptList()[0].id);
  // The file has a bare "\n"; the import turns line breaks into "\r\n", the form the text box
  // holds.
  EXPECT_EQ(PrompterTextBox()->Text(), "Line one of my notes.\r\nLine two.") << "the editor shows the new script";

  // A PDF is read on a worker whose result comes to the window as its message.
  window_->QueueFileChoice({pdf});
  // Command 5 is Import. It asks for files and gets the choice queued just above.
  Act(ActionId::PrompterCommand, 5);
  ASSERT_TRUE(RunUntil([] { return ScriptList().size() == 2; })) << PrompterStatus();
  EXPECT_EQ(ScriptList()[1].name, "talk");
  EXPECT_EQ(PrompterScriptId, ScriptList()[1].id);
  EXPECT_EQ(Setting("script"), ScriptList()[1].id);
  // Looks for one word and not the whole text, since a PDF reader may place blanks and line breaks
  // in its own way.
  EXPECT_NE(CurrentScriptText().find("rivers"), std::string::npos);

  window_->PaintNow();
  const std::optional<HitRegion> firstRow = Region(ActionId::ChooseScript, 0);
  ASSERT_TRUE(firstRow);
  // The menu and the name prompt are both answered during the right click, so their answers must
  // be waiting before it.
  window_->QueueMenuChoice(1);
  window_->QueuePromptAnswer({true, "Opening words"});
  window_->Click({firstRow->left + 40, (firstRow->top + firstRow->bottom) / 2}, ui::MouseButton::Right);
  EXPECT_EQ(ScriptList()[0].name, "Opening words");

  // The region from before the renaming still fits, because a new name does not move the row.
  window_->Click({firstRow->left + 40, (firstRow->top + firstRow->bottom) / 2});
  EXPECT_EQ(PrompterScriptId, ScriptList()[0].id) << "a left click selects the row";

  // The click made the first script current, and Delete works on the current one, so "talk" is
  // what stays.
  window_->QueueYesNo(true);
  Act(ActionId::PrompterCommand, 8);
  ASSERT_EQ(ScriptList().size(), 1u);
  EXPECT_EQ(ScriptList()[0].name, "talk");
}

namespace {

// 16-bit mono WAV samples as -1..1 and the rate; empty when the file is not such a WAV.
std::vector<float> ReadWav(const fs::path& path, int32_t& rate) {
  const std::string bytes = FileText(path);
  std::vector<float> samples;
  // 44 bytes is the smallest usual header: 12 for RIFF, 24 for the format chunk and 8 for the head
  // of the data chunk.
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) return samples;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    // The rate stands after the chunk's 8-byte head, the 2-byte format tag and the 2-byte channel
    // count, hence 12. If there is no such chunk, the caller's value stays.
    if (bytes.compare(at, 4, "fmt ") == 0) std::memcpy(&rate, bytes.data() + at + 12, 4);
    if (bytes.compare(at, 4, "data") == 0) {
      // Stops at the chunk's stated end or the file's end, whichever comes first, and needs two
      // bytes for a sample, so an odd last byte is dropped.
      for (size_t i = at + 8; i + 1 < at + 8 + size && i + 1 < bytes.size(); i += 2) {
        int16_t value = 0;
        std::memcpy(&value, bytes.data() + i, 2);
        samples.push_back(value / 32768.0f);
      }
      break;
    }
    at += 8 + size;
  }
  return samples;
}

}  // namespace

TEST_F(PrompterWindow, TheVoiceHeardReachesTheTextThroughTheWindowsMessage) {
  const fs::path wav = userFolder_.Path() / "spoken.wav";
  const std::string said = "welcome to the show tonight we talk about rivers and mountains";
  if (std::system(("espeak-ng -s 130 -w " + wav.string() + " '" + said + "' 2>/dev/null").c_str()) != 0) {
    // A build server has to have the program, so there the test fails and cannot drop out
    // unnoticed; on other machines it is skipped.
    if (getenv("CI")) FAIL() << "espeak-ng is missing";
    GTEST_SKIP() << "espeak-ng is missing";
  }
  int32_t rate = 0;
  std::vector<float> samples = ReadWav(wav, rate);
  ASSERT_FALSE(samples.empty());
  // Half a second of silence goes before the speech, as rate / 2 samples of zero.
  samples.insert(samples.begin(), rate / 2, 0.0f);
  samples.insert(samples.end(), rate * 2, 0.0f);  // silence after: the phrase ends
  audiotest::FakeDevice microphone;
  microphone.device = {"spoken", "Spoken words"};
  microphone.format = {audio::SampleType::Integer, 16, 1, rate};
  microphone.samples = samples;
  microphone.realTime = false;
  // The device is added and the fake system put in place before following starts, so that the
  // microphone opened then is the fake one.
  sound_.AddDevice(audio::Direction::Capture, microphone);
  audio::UseSystem(&sound_);

  UiState.currentTab = ScriptTab;
  Act(ActionId::PrompterCommand, 6);
  PrompterTextBox()->SetText(
      "Good evening and welcome to the show. Tonight we talk about rivers and mountains, and the people who live "
      "beside them. Our first guest has walked the length of the river.");
  Act(ActionId::PrompterCommand, 1);
  EXPECT_TRUE(PrompterShowing) << "following shows the text";
  ASSERT_TRUE(PrompterFollowing) << PrompterStatus();
  window_->PaintNow();
  // Nothing but the window's message loop takes the heard phrases.
  EXPECT_TRUE(RunUntil([] { return Prompter().matchedWord >= 10; }, 120)) << "matched " << Prompter().matchedWord;
  EXPECT_LE(Prompter().matchedWord, 13) << "the words up to \"mountains\" (word 13) were spoken";

  // Paints again so that the region clicked next belongs to the state of the window while it is
  // following.
  window_->PaintNow();
  const std::optional<HitRegion> follow = Region(ActionId::PrompterCommand, 1);
  ASSERT_TRUE(follow);
  window_->Click({(follow->left + follow->right) / 2, (follow->top + follow->bottom) / 2});
  EXPECT_FALSE(PrompterFollowing) << "Stop";
  EXPECT_FALSE(SpeechRecognitionRunning());
}
