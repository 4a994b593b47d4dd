// The camera that other programs pick, as the window shows it: its state read from the
// virtual-camera layer at start-up and whenever the window becomes active, the texts that
// say what is missing and the commands that fix it (each with a Copy button), the "Set up
// the camera" button that loads the module through pkexec on a worker, and the status row
// of the Settings card. UI thread, except the worker, which only posts its result.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "base/base.h"
#include "platform/video/video.h"
#include "ui/ui.h"
#include "ui/window_state.h"

namespace {

constexpr gfx::Colour OrangeColour = HexColour(0xFF9F0A);
// Posted by the set-up worker and taken in HandleCameraMessage, which also joins the worker, so it
// must not share its number with another application message.
constexpr uint32_t MsgCameraSetUpDone = 0x8000 + 44;
constexpr double CopiedShownMilliseconds = 1500;

VirtualCameraHooks cameraHooks;

// The worker that waits for pkexec, and what it found; joined when its result arrives or
// when the window closes.
std::thread setUpWorker;

struct SetUpResultBlock : ui::PostedBlock {
  vcam::ModuleLoadResult result;
};

// The name goes into the usermod command that the user copies. When the password database has no
// entry for this user id, "$USER" stands in, and the shell that runs the pasted command expands
// it.
std::string UserName() {
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_name) return entry->pw_name;
  return "$USER";
}

// Joins the arguments from ModuleLoadArguments with single spaces after "sudo modprobe".
// AddLastingCommands cuts exactly that prefix off again, so the two must change together.
std::string LoadCommand() {
  std::string command = "sudo modprobe";
  for (const std::string& argument : vcam::ModuleLoadArguments()) command += " " + argument;
  return command;
}

// The two files that load the module with its label at every start of the system.
void AddLastingCommands(CameraStateText& text) {
  // The first file names the module to load at boot, the second gives its options. The options
  // line reuses the arguments of LoadCommand without "sudo modprobe ", so the module gets the same
  // settings after a restart as from the command run now.
  text.lastingCommands = {
      "echo v4l2loopback | sudo tee /etc/modules-load.d/quillvane.conf",
      "echo options " + LoadCommand().substr(std::strlen("sudo modprobe ")) + " | sudo tee /etc/modprobe.d/quillvane.conf"};
}

const std::string& StateName(vcam::CameraState state) {
  // Indexed by the number of the enumerator, so the order here must match vcam::CameraState, and a
  // new state needs a name at its own place.
  static const std::string names[] = {"ready", "module not loaded", "no device named Quillvane",
                                      "device cannot be opened", "shared section only"};
  return names[static_cast<int>(state)];
}

// The commands a row shows, in order: the ones that fix it now, then the lasting ones.
std::vector<std::string> AllCommands(const CameraStateText& text) {
  // A row's position in this list is the index its Copy button carries. DrawCameraStepExtras and
  // RunCameraClick both build the list here, so a click copies the row that was drawn.
  std::vector<std::string> all = text.commands;
  all.insert(all.end(), text.lastingCommands.begin(), text.lastingCommands.end());
  return all;
}

void ShowCameraStartFailure() {
  if (cameraHooks.startFailure.empty() || !MainWindow) return;
  // Emptied before the dialog opens, so the failure is told once and a second message finds
  // nothing to show. Without a window the function returns earlier and the text is kept.
  const std::string reason = std::exchange(cameraHooks.startFailure, std::string());
  MainWindow->ShowMessage("Quillvane", "The Quillvane camera could not be started.\n\n" + reason,
                          ui::MessageKind::Error);
}

}  // namespace

CameraSetupRecord CameraSetup;

void SetVirtualCameraHooks(VirtualCameraHooks hooks) { cameraHooks = std::move(hooks); }

// Works only from its arguments and the load arguments, without reading the device. Of the states
// handled here, Ready alone sets ready, and ModuleNotLoaded alone sets canLoadModule, on which the
// pkexec lookup and the set-up button depend.
CameraStateText CameraStateTextFor(const vcam::CameraStatus& status, const std::vector<std::string>& holders,
                                   const std::string& user) {
  CameraStateText text;
  const std::string device = status.device.string();
  switch (status.state) {
    case vcam::CameraState::Ready:
      text.sentence = "Done. The Quillvane camera is installed.";
      text.cardLabel = "Enabled";
      text.ready = true;
      return text;
    case vcam::CameraState::ModuleNotLoaded:
      text.sentence = status.moduleInstalled
                          ? "The camera needs the v4l2loopback module, which is installed but not loaded."
                          : "The camera needs the v4l2loopback module, which is not installed.";
      // The package has to be there before modprobe can find the module, so the install command
      // comes first. The rows are then install, load and the two lasting ones, indices 0 to 3;
      // with the module installed they are 0 to 2.
      if (!status.moduleInstalled) text.commands.push_back("sudo apt install v4l2loopback-dkms");
      text.commands.push_back(LoadCommand());
      AddLastingCommands(text);
      text.cardLabel = "Not ready: v4l2loopback is not loaded";
      text.canLoadModule = true;
      return text;
    case vcam::CameraState::NoNamedDevice:
      text.sentence = "v4l2loopback is loaded, but none of its cameras is named \u201CQuillvane\u201D: load it again.";
      // The label is a parameter read when the module loads, and modprobe does nothing for a
      // module already loaded, so it has to be removed first.
      text.commands = {"sudo modprobe -r v4l2loopback", LoadCommand()};
      AddLastingCommands(text);
      text.cardLabel = "Not ready: no camera named Quillvane";
      return text;
    case vcam::CameraState::DeviceNotOpenable:
      text.cardLabel = "Not ready: the camera can't be opened";
      // Without a known holder, a busy device falls through to the last branch, which gives the
      // system's own error text instead of a program to close.
      if (status.openError == EBUSY && !holders.empty()) {
        text.sentence = "The camera \u201CQuillvane\u201D (" + device + ") is held by " + JoinTexts(holders) +
                        ". Close it, then come back to this window.";
      } else if (status.openError == EACCES || status.openError == EPERM) {
        text.sentence = "The camera \u201CQuillvane\u201D (" + device + ") can't be opened: " +
                        std::strerror(status.openError) +
                        ". Join the video group with this command, then log out and back in.";
        // The -a matters: usermod -G alone would replace the user's other supplementary groups. A
        // session gets its groups at login, hence the logging out.
        text.commands = {"sudo usermod -aG video " + user};
      } else {
        text.sentence = "The camera \u201CQuillvane\u201D (" + device + ") can't be opened: " +
                        std::strerror(status.openError) + ".";
      }
      return text;
    case vcam::CameraState::SectionOnly:
      text.sentence = "The camera \u201CQuillvane\u201D (" + device +
                      ") is there, but this run does not send to it. Close Quillvane and start it again.";
      text.cardLabel = "Not ready: not sending to the camera";
      return text;
  }
  // Reached only for a value outside the listed states; the text is then empty and not ready.
  return text;
}

void RefreshCameraState() {
  CameraSetupRecord& c = CameraSetup;
  const vcam::CameraState before = c.status.state;
  // The record holds a state even before anything was read. Without this flag, a first reading
  // equal to that initial value would be neither logged nor repainted.
  const bool first = !c.read;
  c.status = cameraHooks.check ? cameraHooks.check() : vcam::ReadCameraState({});
  c.read = true;
  // Cleared on every reading, so programs found earlier don't stay in the text. The search for
  // holders runs only when the open failed with EBUSY, the one case whose sentence names them.
  c.holders.clear();
  if (c.status.state == vcam::CameraState::DeviceNotOpenable && c.status.openError == EBUSY)
    c.holders = video::ProgramsHoldingDevice(c.status.device);
  c.text = CameraStateTextFor(c.status, c.holders, UserName());
  // The path is searched at most once per run, and only when the module could be loaded. An empty
  // result is remembered too, which keeps the button hidden.
  if (c.text.canLoadModule && !c.pkexecLooked) {
    c.pkexec = vcam::FindOnPath("pkexec");
    c.pkexecLooked = true;
  }
  // This runs at each activation of the window, so the log gets a line only for the first reading
  // and for a change of state.
  if (first || before != c.status.state) {
    Log("virtual camera: %s%s%s", StateName(c.status.state).c_str(), c.text.ready ? "" : ": ",
        c.text.ready ? "" : c.text.sentence.c_str());
    if (MainWindow) MainWindow->Invalidate();
  }
}

void WindowOpenedWithCamera() {
  RefreshCameraState();
  // After the window shows, so the dialog stands over it; the window works on meanwhile.
  if (!cameraHooks.startFailure.empty() && MainWindow) ui::PostAppMessage(MainWindow->Handle(), MsgCameraFailureShown);
}

void StartCameraSetUp() {
  CameraSetupRecord& c = CameraSetup;
  // One set-up at a time, and none without pkexec or a window to receive the result.
  if (c.setUpRunning || c.pkexec.empty() || !MainWindow) return;
  // Assigning to a std::thread that is still joinable ends the program, so an earlier worker is
  // joined first.
  if (setUpWorker.joinable()) setUpWorker.join();
  c.setUpRunning = true;
  c.setUpError.clear();
  Log("virtual camera: loading v4l2loopback through pkexec");
  // The path and the window handle are copied into the worker, so it touches neither CameraSetup
  // nor MainWindow, which belong to the UI thread.
  setUpWorker = std::thread([pkexec = c.pkexec, window = MainWindow->Handle()] {
    auto block = std::make_unique<SetUpResultBlock>();
    block->result = vcam::LoadModuleWithPkexec(pkexec);
    std::unique_ptr<ui::PostedBlock> posted = std::move(block);
    ui::PostAppMessage(window, MsgCameraSetUpDone, 0, 0, posted);
  });
  MainWindow->Invalidate();
}

// Returns true when the message was one of the two camera messages, false to leave it to other
// handlers.
bool HandleCameraMessage(ui::AppMessage& message) {
  if (message.id == MsgCameraFailureShown) {
    ShowCameraStartFailure();
    return true;
  }
  if (message.id != MsgCameraSetUpDone) return false;
  CameraSetupRecord& c = CameraSetup;
  c.setUpRunning = false;
  // Posting the result is the worker's last step, so this join has next to nothing to wait for.
  if (setUpWorker.joinable()) setUpWorker.join();
  // Null when the message carries no block or one of another type. No error is set then, and the
  // state is simply read again.
  const auto* block = dynamic_cast<const SetUpResultBlock*>(message.block.get());
  if (block && !block->result.loaded) {
    const vcam::ModuleLoadResult& result = block->result;
    c.setUpError = result.secureBootRefused
                       ? "Secure Boot refused the module: this computer loads only signed kernel modules. Enroll "
                         "the key that v4l2loopback-dkms signs it with (it asks when it installs), or turn Secure "
                         "Boot off."
                       : "The camera could not be set up: " + result.errorText;
    Log("virtual camera: loading v4l2loopback failed: %s", result.errorText.c_str());
  }
  // What the window shows comes from a new reading of the camera, not from the worker's word that
  // the module loaded.
  RefreshCameraState();
  // RefreshCameraState repaints only when the state changed. After a failed load it is usually the
  // same, and the error text and the button's label would not be redrawn without this.
  if (MainWindow) MainWindow->Invalidate();
  return true;
}

void EndCameraSetUp() {
  // The worker waits for pkexec, which ends with the desktop's password dialog.
  if (setUpWorker.joinable()) setUpWorker.join();
  // The worker's message may never be handled once the window closes, so the flag is reset here as
  // well.
  CameraSetup.setUpRunning = false;
}

bool RunCameraClick(const HitRegion& region) {
  CameraSetupRecord& c = CameraSetup;
  switch (region.kind) {
    case ActionId::CopyCommand: {
      const std::vector<std::string> commands = AllCommands(c.text);
      // An index past the list, from rows drawn before the state changed, copies nothing but still
      // counts as handled.
      if (region.index < 0 || static_cast<size_t>(region.index) >= commands.size() || !UiToolkit) return true;
      UiToolkit->SetClipboardText(commands[static_cast<size_t>(region.index)]);
      // The row and the time make DrawCameraStepExtras show "Copied" on this button for 1500 ms.
      c.copiedRow = region.index;
      c.copiedAt = NowMilliseconds();
      if (MainWindow) MainWindow->Invalidate();
      return true;
    }
    case ActionId::SetUpCamera: StartCameraSetUp(); return true;
    case ActionId::OpenCameraPage:
      UiState.settingsPageOpen = false;
      UiState.welcomeShowing = true;
      RefreshCameraState();
      if (MainWindow) MainWindow->Invalidate();
      return true;
    default: return false;
  }
}

// Returns the height used, and with draw false only measures. Both passes must advance the cursor
// alike, so every step of the cursor stands outside the draw checks. Without lasting, only the
// first part of AllCommands is shown, so the button indices still fit.
float DrawCameraStepExtras(float x, float y, float width, bool lasting, bool draw) {
  CameraSetupRecord& c = CameraSetup;
  const std::vector<std::string> commands = lasting ? AllCommands(c.text) : c.text.commands;
  float cursor = y;
  static constexpr char Lasting[] = "To keep the camera after a restart:";
  const bool copiedShows = NowMilliseconds() - c.copiedAt < CopiedShownMilliseconds;
  for (size_t i = 0; i < commands.size(); ++i) {
    // True at the first lasting row, once the commands for now are done; without lasting the loop
    // ends before it.
    if (i == c.text.commands.size()) {
      if (draw) DrawTextInRect(Lasting, SmallFormat, MakeRect(x, cursor + 2, width, 18), DimTextColour, 0, false);
      cursor += 22;
    }
    const bool copied = copiedShows && c.copiedRow == static_cast<int32_t>(i);
    const char* label = copied ? "Copied" : "Copy";
    // Measured from the longer "Copied" whatever the label, so the button keeps its width and the
    // command does not wrap anew after a click.
    const float copyWidth = MeasureText("Copied", SmallFormat, false, 200).width + 20;
    const float textWidth = width - 16 - copyWidth - 8;
    const float textHeight = MeasureText(commands[i], SmallFormat, true, textWidth).height;
    // Six pixels above and below the text, at least 32 in all: a text 18 high gives 32, one 40
    // high gives 52.
    const float rowHeight = std::max(32.0f, textHeight + 12);
    if (draw) {
      FillRoundedRect(MakeRect(x, cursor, width, rowHeight), {0, 0, 0, 0.28f}, 6);
      DrawTextInRect(commands[i], SmallFormat, MakeRect(x + 8, cursor + (rowHeight - textHeight) / 2, textWidth,
                                                        textHeight + 2),
                     TextColour, 0, true);
      DrawButton("", label, ActionId::CopyCommand, static_cast<int32_t>(i), x + width - copyWidth - 4,
                 cursor + (rowHeight - 24) / 2, 24, copyWidth);
    }
    cursor += rowHeight + 6;
  }
  if (c.text.canLoadModule && !c.pkexec.empty()) {
    const char* label = c.setUpRunning ? "Setting up\u2026" : "Set up the camera";
    const float buttonWidth = MeasureText(label, BodyFormat, false, 300).width + 24;
    if (draw) {
      // While the worker runs, the label stands dimmed on a plain box instead of a button.
      if (c.setUpRunning) {
        FillRoundedRect(MakeRect(x, cursor + 2, buttonWidth, 30), White(0.05f), 7);
        DrawTextInRect(label, BodyFormat, MakeRect(x, cursor + 2, buttonWidth, 30), DimTextColour, 1, false);
      } else {
        DrawButton("", label, ActionId::SetUpCamera, 0, x, cursor + 2, 30, buttonWidth);
      }
    }
    // 2 above the button, its 30 and 6 below.
    cursor += 38;
  }
  if (!c.setUpError.empty()) {
    const float errorHeight = MeasureText(c.setUpError, BodySemiboldFormat, true, width).height;
    if (draw)
      DrawTextInRect(c.setUpError, BodySemiboldFormat, MakeRect(x, cursor + 2, width, errorHeight + 2), OrangeColour,
                     0, true);
    cursor += errorHeight + 8;
  }
  return cursor - y;
}

float CameraCardStatusExtra() {
  const CameraStateText& text = CameraSetup.text;
  if (text.ready) return 0;
  // The height beyond the row's own 22. The label wraps at 262, and 38 holds the button of 30 with
  // the 6 above it and 2 below. A label 40 high gives 18 + 38 = 56; a ready camera needs no extra.
  return std::max(0.0f, MeasureText(text.cardLabel, BodyFormat, true, 262).height - 22) + 38;
}

void DrawCameraCardStatus(float x, float y) {
  const CameraStateText& text = CameraSetup.text;
  const gfx::Colour colour = text.ready ? GreenColour : OrangeColour;
  DrawTextInRect(text.ready ? "\uE73E" : "\uE7BA", IconFormat, MakeRect(x, y, 20, 22), colour, 1, false);
  if (text.ready) {
    DrawTextInRect(text.cardLabel, BodyFormat, MakeRect(x + 26, y, 262, 22), colour, 0, false);
    return;
  }
  // Takes the label's height back out of the extra: 56 - 38 + 22 = 40, and never below 22. The 38
  // here and in CameraCardStatusExtra must stay equal, or label and button drift apart.
  const float labelHeight = CameraCardStatusExtra() - 38 + 22;
  DrawTextInRect(text.cardLabel, BodyFormat, MakeRect(x + 26, y + (labelHeight > 22 ? 1 : 0), 262, labelHeight),
                 colour, 0, labelHeight > 22);
  static constexpr char Show[] = "How to set it up";
  const float width = MeasureText(Show, BodyFormat, false, 300).width + 24;
  DrawButton("", Show, ActionId::OpenCameraPage, 0, x + 26, y + labelHeight + 6, 30, width);
}
