// The actions of the source and camera, recording and live, and unattended mode.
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

// The Live card's two boxes, as typed, and put back as the form holds them.
LiveFormTexts TypedLiveForm() {
  return {ServerEdit ? ServerEdit->Text() : std::string(), StreamKeyEdit ? StreamKeyEdit->Text() : std::string()};
}

void ShowLiveForm(const LiveFormTexts& form) {
  if (ServerEdit) ServerEdit->SetText(form.server);
  if (StreamKeyEdit) StreamKeyEdit->SetText(form.key);
}

// Keeps what was typed for the chosen service; a notice (the keyring) goes to the status line.
void KeepLiveForm() {
  LiveFormTexts form = TypedLiveForm();
  if (std::string failure = KeepLiveFormLater(UiLiveService, form); !failure.empty()) UiStatusText = failure;
  ShowLiveForm(form);
}

// The service's address at once; its key when the keyring worker has read it. The key box
// takes the focus then, unless the service needs its server typed first.
void OpenLiveForm(int service) {
  ShowLiveForm({LoadLiveServer(service), std::string()});
  const bool serverFirst = service == 0 || service == 3;
  if (serverFirst && ServerEdit) ServerEdit->Focus();
  LoadLiveKeyLater(service, [service, serverFirst](const std::string& key) {
    if (!UiState.livePanelOpen || UiLiveService != service || !StreamKeyEdit) return;
    StreamKeyEdit->SetText(key);
    if (!serverFirst) StreamKeyEdit->Focus();
  });
}

Ending ToggleLivePanel() {
  UiStateRecord& s = UiState;
  if (UiLiveSince != 0 || UiLiveConnecting) {
    EndLiveStream();
    return Ending::Commit;
  }
  // Closing the card by its own button keeps what was typed, as a click beside it does.
  if (s.livePanelOpen) KeepLiveForm();
  s.livePanelOpen = !s.livePanelOpen;
  if (!s.livePanelOpen) return Ending::Commit;
  // Opening the card is the user acting on the key again: a keyring that could not be used
  // is asked again.
  AskKeyringAgainForLive();
  // TikTok and Custom need the server typed; the others come with theirs.
  OpenLiveForm(UiLiveService);
  return Ending::Commit;
}

Ending ChooseLiveService(int32_t service) {
  KeepLiveForm();
  UiLiveService = std::clamp(service, 0, 3);
  UiState.liveService = UiLiveService;
  RememberSetting("live", "service", std::to_string(UiLiveService));
  OpenLiveForm(UiLiveService);
  return Ending::Commit;
}

Ending GoLiveFromCard(int32_t pictureToStream) {
  LiveFormTexts form = TypedLiveForm();
  UiState.livePanelOpen = false;
  GoLive(form, pictureToStream == 1);
  ShowLiveForm(form);
  if (UiLiveConnecting) {
    UiLiveSince = 0;
    Bands.picturesLeftOutSeen = 0;
    Bands.slowWarningSince = 0;
  }
  return Ending::Commit;
}

Ending RecordLoopSoon() {
  constexpr int LoopCountdownSeconds = 3;
  UiState.unattendedPageOpen = false;
  if (EngineSourceState() != SourceRunning) {
    UiStatusText = "Turn your camera on first: the loop is recorded from it.";
    return Ending::Commit;
  }
  UiState.loopCountdown = LoopCountdownSeconds;
  UiStatusText = "Get ready: sit the way you sit when you're listening.";
  return Ending::Commit;
}

Ending CancelLoopRecording() {
  if (UiState.loopCountdown != 0) UiState.loopCountdown = 0;
  else EngineCancelLoopRecording();
  UiStatusText = "Loop recording cancelled.";
  return Ending::Commit;
}

// A menu opens under the button that was clicked; an action from elsewhere (the phone, a
// script) opens it where the last paint drew that button.
void AnchorMenu(const HitRegion& region, gfx::Point& kept) {
  if (region.right > region.left && region.bottom > region.top) kept = {region.left, region.bottom};
}

}  // namespace

void AddSourceActions(ActionTable& table) {
  // Source and camera.
  table.Add(ActionId::CameraMenu, [](const HitRegion& r) {
    AnchorMenu(r, MenuAnchors.camera);
    ShowCameraMenu();
    return Ending::Nothing;
  });
  table.Add(ActionId::MicrophoneMenu, [](const HitRegion& r) {
    AnchorMenu(r, MenuAnchors.microphone);
    ShowMicrophoneMenu();
    return Ending::Nothing;
  });
  table.Add(ActionId::ChooseCamera, [](const HitRegion& r) {
    AnchorMenu(r, MenuAnchors.camera);
    return UseOnlyCamera() ? Ending::Commit : Ending::Nothing;
  });
  table.Add(ActionId::PickVideoFile, [](const HitRegion&) {
    PickVideoFile();
    return Ending::Commit;
  });
  table.Add(ActionId::AddVideoFile, [](const HitRegion&) {
    PickVideoFile();
    return Ending::Commit;
  });
  table.Add(ActionId::PlayPauseFile, [](const HitRegion&) {
    EngineSetFilePaused(!EngineFilePaused());
    return Ending::Commit;
  });
  table.Add(ActionId::SourceRow, [](const HitRegion& r) {
    ChooseSourceRow(r.index);
    return Ending::Commit;
  });
  table.Add(ActionId::RemoveSourceRow, [](const HitRegion& r) {
    RemoveRecentVideoFile(r.index);
    return Ending::Commit;
  });
  table.Add(ActionId::ToggleMirror, [](const HitRegion&) {
    UiChoices.mirrorPreview = !UiChoices.mirrorPreview;
    return Ending::Commit;
  });

  // Recording and live.
  table.Add(ActionId::ToggleRecording, [](const HitRegion&) {
    ToggleRecording();
    return Ending::Commit;
  });
  table.Add(ActionId::ToggleVertical, [](const HitRegion&) {
    UiChoicesRecord& c = UiChoices;
    c.verticalVideo = !c.verticalVideo;
    UiVerticalChoice = c.verticalVideo;
    EngineSetVertical(c.verticalVideo);
    UiStatusText = c.verticalVideo ? "Vertical: recordings and streams are a tall video. The frame stays where you "
                                     "put it: drag a dimmed side to move it. Your call still gets the whole picture."
                                   : "Recordings are the wide picture again.";
    return Ending::Commit;
  });
  table.Add(ActionId::ToggleLive, [](const HitRegion&) { return ToggleLivePanel(); });
  table.Add(ActionId::LiveService, [](const HitRegion& r) { return ChooseLiveService(r.index); });
  table.Add(ActionId::CloseLivePanel, [](const HitRegion&) {
    UiState.livePanelOpen = false;
    return Ending::Commit;
  });
  table.Add(ActionId::GoLive, [](const HitRegion& r) { return GoLiveFromCard(r.index); });

  // Unattended.
  table.Add(ActionId::ToggleUnattendedPage, [](const HitRegion&) {
    UiStateRecord& s = UiState;
    s.settingsPageOpen = false;
    s.unattendedPageOpen = !s.unattendedPageOpen;
    if (s.unattendedPageOpen) RefreshLoopInfo();
    return Ending::Commit;
  });
  table.Add(ActionId::LoopLength, [](const HitRegion& r) {
    static constexpr float LoopLengths[] = {10, 20, 30, 60};
    UiChoices.loopSeconds = LoopLengths[std::clamp(r.index, 0, 3)];
    SaveSettings();
    return Ending::Commit;
  });
  table.Add(ActionId::RecordLoop, [](const HitRegion&) { return RecordLoopSoon(); });
  table.Add(ActionId::GoUnattended, [](const HitRegion&) {
    UiState.unattendedPageOpen = false;
    SetUnattended(true);
    return Ending::Commit;
  });
  table.Add(ActionId::ImBack, [](const HitRegion&) {
    SetUnattended(false);
    return Ending::Commit;
  });
  table.Add(ActionId::CancelLoop, [](const HitRegion&) { return CancelLoopRecording(); });
}
