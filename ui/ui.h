// The UI shell. What the start-up calls; both run on the process's first thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/secrets/secrets.h"
#include "platform/ui/ui.h"
#include "platform/vcam/vcam.h"
#include "ui/action_id.h"

// With a window: reads settings.ini into the UI's choices and into the start options; a
// field it sets takes the settings value over the command line's.
void LoadSettings(EngineOptions& options);

// Opens the desktop's main window and runs its loop until the window is closed (or the
// stop event is set, or a stop signal comes). 0 when the loop ended, 1 when the window
// could not be made. Without a desktop to open it logs why and waits for the stop event, as
// a headless run does.
int RunMainWindow();

// Test options of a window run, from the command line; applied once the window and its
// timers exist. Set before the window opens, on the thread that runs it.
struct WindowStartTests {
  std::string videoFile;    // "--file": listed among the video sources as the one that plays
  bool livePanel = false;   // "--live-panel": the Live card opens with its form filled
  bool voicePanel = false;  // "--voice-panel": the voice changer's sliders show, any voice chosen
  bool assignOn = false;    // "--assign-on": Assign mode on
  bool sourceOff = false;   // "--source-off": the video source turned off
  std::string ownProp;      // "--add-prop": a prop made of this file
  // "--assign-click x,y": 4 s after the start, a click at (x, y) of the picture (0..1), as a
  // click on the preview hands it over in Assign mode.
  bool assignClick = false;
  float assignClickX = 0, assignClickY = 0;
};
void SetWindowStartTests(WindowStartTests tests);

// Brings the main window to the front; called when a second start asks for it (from the
// single-instance listener's thread).
void RaiseMainWindow();

// The one-line text prompt over the main window: a title, a box pre-filled with `text` and
// selected, OK with the caller's caption and "Cancel". True on OK, with `text` replaced by
// what the box holds (at most 199 UTF-16 units); false leaves it unchanged. UI thread; it
// returns when the prompt closes.
bool AskForText(const std::string& title, const std::string& okCaption, std::string& text);

// ---------------------------------------------------------------------------------------
// The keyring worker. The desktop's secret service may take any time to answer (a locked
// keyring waits for its password prompt, a stuck service for D-Bus's time limit), so the
// window never calls it on the UI thread: `work` runs on the worker's thread, one job at a
// time in the order given, with the Cancellation that the window's end uses; then `answer`
// is posted to `window` and runs on the UI thread when the window takes the message. The
// work may touch only what it captured; the answer hands the results on. An answer for a
// window that is gone is dropped with its message.
inline constexpr uint32_t KeyringAnswerMessage = 0x8000 + 51;  // the window's MsgKeyringAnswer
struct KeyringAnswer : ui::PostedBlock {
  std::function<void()> run;
};
void RunOnKeyring(const ui::WindowHandle& window, std::function<void(const secrets::Cancellation&)> work,
                  std::function<void()> answer);
// UI thread, at the window's end: queued jobs get two seconds to finish, then the call under
// way is cancelled (its prompt dismissed) and the worker joined.
void StopKeyringWorker();
// Runs a KeyringAnswerMessage's answer; false for any other message.
bool RunKeyringAnswer(ui::AppMessage& message);

// ---------------------------------------------------------------------------------------
// The live form's remembered values. The key calls wait for the desktop's secret service, so
// they run on the keyring worker (or a test's thread), never the UI or engine thread.

// The live services 0 "TikTok", 1 "YouTube", 2 "Twitch", 3 "Custom" (index clamped to 0..3),
// and each one's default server address (empty for TikTok and Custom).
std::string LiveServiceName(int index);
std::string LiveDefaultServer(int index);
// The stream key stored for the service; empty when none or when it cannot be read.
std::string LoadLiveKey(int service, const secrets::Cancellation* cancel = nullptr);
// Stores the key (an empty key removes it). With no secret service running, or a keyring
// that could not be used (its unlock cancelled or failed), the key is kept for this run only
// and the result is the notice for the user, else empty. A keyring that could not be used is
// not asked again (no prompt comes back) until AskKeyringAgainForLive.
std::string SaveLiveKey(int service, const std::string& key, const secrets::Cancellation* cancel = nullptr);
// A stream key typed as the last part of the server address (with the key field left empty)
// moves from the address into the key.
void SplitKeyFromServer(std::string& server, std::string& key);

// The two texts of the live form.
struct LiveFormTexts {
  std::string server;
  std::string key;
};
// The service's server address from settings.ini (section "live", "server_" + the service's
// name; its default when missing or empty) and its stored key.
LiveFormTexts LoadLiveForm(int service);
std::string LoadLiveServer(int service);
// SaveLiveForm's first half: trims and splits the texts and keeps the address; the text of a
// failure, else empty.
std::string SaveLiveServer(int service, LiveFormTexts& texts);
// Trims both texts and moves a key typed into the address into the key (the form shows the
// texts as changed), then keeps the address in settings.ini and the key in the keyring; the
// key never goes into the file. The result is SaveLiveKey's notice, or the text of a failure.
std::string SaveLiveForm(int service, LiveFormTexts& texts);

// The live stream as the window shows it; UI thread only. NowMilliseconds (at least 1) when
// the stream was first seen live, else 0; whether a stream was started and is not live yet;
// the chosen service (settings key "service" of section "live").
extern uint64_t UiLiveSince;
extern bool UiLiveConnecting;
extern int UiLiveService;
// The Go Live action: saves the form (the texts come back trimmed and split) and, when the
// camera runs, starts the stream with ChosenMicrophone, saying so in UiStatusText.
void GoLive(LiveFormTexts& form, bool cameraRunning);
// Ends the stream (on a thread of its own) and says so in UiStatusText.
void EndLiveStream();

// ---------------------------------------------------------------------------------------
// Recording. UI thread only, like the window state they belong to.

// The status line under the preview.
extern std::string UiStatusText;
// The chosen microphone's device id; empty for the system's default microphone.
extern std::string ChosenMicrophone;
// NowMilliseconds (at least 1) when the window started the current recording; 0 when it is
// not recording.
extern uint64_t UiRecordingSince;
// The status line last showed that the microphone sends only silence.
extern bool UiSilenceWarningShown;
// The Video panel's vertical choice and the presenter mode, as the window shows them.
extern bool UiVerticalChoice;
extern bool UiPresenterMode;

// The Record action: starts a recording, or ends the running one (finished on a thread of
// its own), and says so in UiStatusText.
void ToggleRecording();

// ---------------------------------------------------------------------------------------
// The update the user accepted, as the update page shows it. The state and the version are
// the UI thread's; the fraction is written by the download's progress callback on its thread.
struct UpdateProgressRecord {
  std::atomic<int> state{0};  // 0 none, 1 downloading, 2 downloaded and about to install
  std::string version;
  std::atomic<float> fraction{0};  // 0..1
};
extern UpdateProgressRecord UpdateProgress;

// ---------------------------------------------------------------------------------------
// The phone remote sits above the window shell and plugs in here before the window opens.
// Each is called on the UI thread; an empty one is skipped.
struct PhoneRemoteHooks {
  std::function<void(const ui::WindowHandle& window)> start;  // the window and its timers exist
  std::function<void()> everySecond;                          // timer 1
  std::function<void(ui::AppMessage& message)> relayEvent;    // MsgRelayEvent; the window repaints after
  std::function<void(bool open)> phonePage;                   // the phone page opens or closes
  std::function<void(int32_t index)> forgetPhone;             // a paired phone's Forget button
  std::function<void()> windowClosing;                        // the window is being destroyed
  std::function<int32_t()> connectedPhones;                   // phones connected now, for the top bar
  // The phone card's content inside the card the window draws (320 DIPs wide, its look and
  // the region that absorbs clicks): the height it needs, then its drawing in the card.
  std::function<float()> phonePageHeight;
  std::function<void(const gfx::Rect& card)> drawPhonePage;
};
void SetPhoneRemoteHooks(PhoneRemoteHooks hooks);

// ---------------------------------------------------------------------------------------
// The virtual camera is run by the start-up, which plugs in here before the window opens.
struct VirtualCameraHooks {
  // Reads the camera's state and brings the bridge to the device in step with it (UI
  // thread). Empty: the window reads the state itself, as for a run that feeds no device.
  std::function<vcam::CameraStatus()> check;
  // Why the camera could not be started; the window shows it in a dialog once it is open.
  std::string startFailure;
};
void SetVirtualCameraHooks(VirtualCameraHooks hooks);

// ---------------------------------------------------------------------------------------
// The teleprompter sits above the window shell and plugs in here before the window opens.
// Each is called on the UI thread; an empty one logs that it is not plugged in. The teleprompter
// hands the window its state (ShowPrompterStateInWindow) after every call.
struct PrompterHooks {
  std::function<void()> start;  // the window and its script editor exist: the scripts are read
  std::function<void(gfx::Canvas& canvas, const gfx::Rect& preview)> drawOverlay;  // inside the preview's clip
  std::function<void(const gfx::Rect& preview)> drawControls;                      // after the clip
  std::function<void(float& y)> drawScriptTab;
  std::function<void(bool visible, float clipTop)> placeScriptEdit;
  // Kinds 79, 80 and 81; the window saves the settings and repaints after.
  std::function<void(ActionId kind, int32_t index)> runAction;
  std::function<void(int32_t index, gfx::Point at)> scriptMenu;  // right click on script row n
  std::function<void(float notches)> wheel;                     // over the preview while it shows
  std::function<void()> tick;                                   // timer 3
  std::function<void()> saveDue;                                // timer 4
  std::function<void(const std::string& text)> textChanged;     // the user edited the script
  std::function<void(const std::vector<std::filesystem::path>& files)> importFiles;  // dropped on the Script tab
  std::function<void()> speechEvent;                            // MsgSpeechEvent
  std::function<void(ui::AppMessage& message)> scriptImported;  // MsgScriptImported
  std::function<void()> windowClosing;  // saves the script, stops listening
};
void SetPrompterHooks(PrompterHooks hooks);
// What the window shows and saves of the teleprompter: the top bar's switch, the settings
// file's keys and the font of its look.
struct PrompterWindowState {
  bool showing = false;
  bool following = false;
  std::string scriptId;
  int32_t font = 0;
};
void ShowPrompterStateInWindow(const PrompterWindowState& state);
// The teleprompter's private messages to the main window: phrases heard wait to be taken,
// and an import worker's result (its block, which the window frees).
inline constexpr uint32_t PrompterSpeechMessage = 0x8000 + 9;
inline constexpr uint32_t PrompterImportMessage = 0x8000 + 13;

// The script editor over the Script tab (null while there is no window), and the text the
// program itself puts into it, which is not taken for the user's edit.
ui::TextBox* PrompterTextBox();
void SetPrompterEditText(const std::string& text);
// Shows the phone page (the other pages close) and tells the remote, as the phone button does.
void OpenPhonePage();
