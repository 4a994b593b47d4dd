// The actions of sound and the voice, and the teleprompter's.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>

#include "media/media.h"
#include "platform/desktop/desktop.h"
#include "ui/action_table.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/source_menus.h"
#include "ui/ui.h"
#include "ui/unattended_switch.h"
#include "ui/window_bands.h"
#include "ui/window_state.h"

namespace {

// The hear or send flag of a mix row: 0 the video file, 1 the clip, 2 the
// background video. The sound threads read the flags as they mix.
Ending ToggleMixFlag(bool hear, int32_t row) {
  static constexpr const char* HearKeys[] = {"videoHear", "clipHear", "bgHear"};
  static constexpr const char* SendKeys[] = {"videoSend", "clipSend", "bgSend"};
  // A row outside 0 to 2 falls to the nearest one, so the flags and the key tables are indexed
  // within bounds; row 5 acts as row 2.
  const size_t r = static_cast<size_t>(std::clamp(row, 0, 2));
  soundmix::MixState& mix = soundmix::GetMixState();
  std::atomic<bool>& flag = hear ? mix.hear[r] : mix.send[r];
  const bool on = !flag.load(std::memory_order_acquire);
  flag.store(on, std::memory_order_release);
  RememberSetting("quillvane", hear ? HearKeys[r] : SendKeys[r], Flag(on));
  if (MainWindow) MainWindow->Invalidate();
  return Ending::Commit;
}

// The teleprompter's regions: the window switches to the Script tab itself where a command
// needs a script and there is none, and saves and repaints after.
Ending RunPrompterRegion(ActionId kind, int32_t a) {
  constexpr int32_t CommandNew = 6, CommandShowOrScriptTab = 9, CommandFollowOrScriptTab = 10;
  const bool noScript = PrompterScriptId.empty();
  // Following needs a script, so with none this only opens the Script tab and returns before the
  // hook runs or anything is saved.
  if (kind == ActionId::PrompterCommand && a == CommandFollowOrScriptTab && noScript) {
    UiState.currentTab = ScriptTab;
    return Ending::Repaint;
  }
  // Unlike the follow command, this one still goes on to the hook after switching tabs. While the
  // prompter is showing, the tab stays as it is.
  if (kind == ActionId::PrompterCommand && a == CommandShowOrScriptTab && noScript && !PrompterShowing)
    UiState.currentTab = ScriptTab;
  // Commands outside 0 to 10 skip the hook and the timer, yet the settings are still saved.
  if (kind == ActionId::PrompterCommand && (a < 0 || a > 10)) {
    SaveSettings();
    return Ending::Repaint;
  }
  if (kind == ActionId::ChooseScript && a < 0) return Ending::Repaint;
  CallPanel(PrompterHook.runAction, "the teleprompter", kind, a);
  // Comes after the hook, so the timer is matched to the state the action left behind.
  SyncPrompterTimer();
  if (kind == ActionId::PrompterCommand && a == CommandNew && PrompterEdit) PrompterEdit->Focus();
  SaveSettings();
  return Ending::Repaint;
}

}  // namespace

// The handlers capture nothing: they read the current globals when they run, and where a region
// offers a choice or a row, its index carries it.
void AddSoundActions(ActionTable& table) {
  table.Add(ActionId::VoiceMode, [](const HitRegion& r) {
    // The mode must be set before ApplyVoice, which is not passed one. Index 4 is the custom
    // voice, the same mode that dragging one of its sliders selects.
    VoiceMode() = std::clamp(r.index, 0, 4);
    ApplyVoice(true);
    return Ending::Repaint;
  });
  table.Add(ActionId::VoiceTest, [](const HitRegion&) {
    if (VoiceTestRunning()) StopVoiceTest();
    else StartVoiceTest(ChosenMicrophone);
    return Ending::Repaint;
  });
  table.Add(ActionId::ClipPlayPause, [](const HitRegion&) {
    videosound::Player& player = videosound::GetPlayer();
    player.Play(!player.playing.load());
    return Ending::Commit;
  });
  table.Add(ActionId::MuteMicForClip, [](const HitRegion&) {
    UiChoicesRecord& c = UiChoices;
    c.muteMicForClip = !c.muteMicForClip;
    // Volume and mute are pushed as a pair, so the unchanged volume goes along with the new flag.
    soundmix::PushMixOptions(c.micVolume, c.muteMicForClip);
    RememberSetting("quillvane", "muteMicForClip", Flag(c.muteMicForClip));
    return Ending::Commit;
  });
  table.Add(ActionId::ToggleMixer, [](const HitRegion&) {
    UiChoicesRecord& c = UiChoices;
    c.mixerOpen = !c.mixerOpen;
    // The output list is fetched anew at each opening, and closing the mixer also ends a voice
    // test.
    if (c.mixerOpen) c.audioOutputs = ListAudioOutputs();
    else StopVoiceTest();
    RememberSetting("quillvane", "mixerOpen", Flag(c.mixerOpen));
    if (MainWindow) MainWindow->Invalidate();
    return Ending::Commit;
  });
  table.Add(ActionId::HearTrack, [](const HitRegion& r) { return ToggleMixFlag(true, r.index); });
  table.Add(ActionId::SendTrack, [](const HitRegion& r) { return ToggleMixFlag(false, r.index); });

  // The teleprompter.
  table.Add(ActionId::PrompterCommand, [](const HitRegion& r) { return RunPrompterRegion(r.kind, r.index); });
  table.Add(ActionId::ChooseScript, [](const HitRegion& r) { return RunPrompterRegion(r.kind, r.index); });
  table.Add(ActionId::PrompterFont, [](const HitRegion& r) {
    // An index outside 0 to 3 is stored as the nearest end, so 7 saves font 3.
    UiChoices.prompterFont = std::clamp(r.index, 0, 3);
    SaveSettings();
    return Ending::Repaint;
  });
}
