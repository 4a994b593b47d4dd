#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "app/startup.h"
#include "platform/core/jobs.h"
#include "prompter/prompter.h"
#include "prompter/prompter_window.h"
#include "engine/engine.h"
#include "media/media.h"
#include "platform/ipc/ipc.h"
#include "platform/video/video.h"
#include "remote/remote.h"
#include "ui/panels/panels.h"
#include "ui/ui.h"

namespace {

// The raw command line is searched as a plain substring, so "--headless" inside another
// argument (a file path, say) counts too.
bool RawLineAsksHeadless(int argc, char** argv) {
  std::string raw;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) raw += ' ';
    raw += argv[i];
  }
  return raw.find("--headless") != std::string::npos;
}

// How often the headless wait looks at the stop signals and the engine's end.
constexpr int PollMilliseconds = 50;

// The headless wait: until the stop event is set, a stop signal comes or, with a frame
// limit, until the engine has made its frames.
void WaitHeadless(const std::shared_ptr<const ManualEvent>& engineEnded, bool engineEnds) {
  std::unique_ptr<ipc::NamedEvent> stopEvent;
  const HRESULT hr = ipc::NamedEvent::CreateOrOpen(ipc::ScopedObjectName(ipc::StopEventName), stopEvent);
  // Without the event a signal still ends the run, and so does the engine with a frame limit.
  if (Failed(hr)) Log("no stop event (error %u), running until ended", static_cast<unsigned>(hr & 0xFFFF));
  for (;;) {
    if (stopEvent) {
      if (stopEvent->Wait(PollMilliseconds)) return;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(PollMilliseconds));
    }
    if (StopSignal() != 0) return;
    if (engineEnds && engineEnded->IsSet()) return;
  }
}

bool CanAppendTo(const std::filesystem::path& file) {
  if (file.empty()) return false;
  const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// A failure's one line is "file(line) tid(N) 0xXXXXXXXX system text Msg:[message]" (each of
// the last two may be missing): for a person, the message with the system's text in brackets,
// whichever of them there is, or the code alone.
std::string PlainFailureText(std::string_view text) {
  std::string_view rest = text;
  const size_t code = rest.find(" 0x");
  if (code == std::string_view::npos || rest.size() < code + 11) return std::string(text);
  const std::string_view hex = rest.substr(code + 1, 10);
  rest.remove_prefix(code + 11);
  if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  std::string_view system = rest, message;
  if (const size_t at = rest.find("Msg:["); at != std::string_view::npos && rest.back() == ']') {
    system = rest.substr(0, at);
    message = rest.substr(at + 5, rest.size() - at - 6);
  }
  while (!system.empty() && system.back() == ' ') system.remove_suffix(1);
  if (message.empty()) return std::string(system.empty() ? hex : system);
  std::string plain(message);
  if (!system.empty()) plain += " (" + std::string(system) + ")";
  return plain;
}

}  // namespace

void EchoFailuresToStandardError() {
  SetFailureCallback([](const char* text) {
    Log("ERROR %s", text);
    // The log keeps the source place and the thread; a person reads what failed and why.
    std::string line = "quillvane: " + PlainFailureText(text);
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    line += '\n';
    // One write a line, so lines of several threads never mix.
    ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
  });
}

std::string UseLogFile(const std::filesystem::path& exeFolder) {
  const std::filesystem::path chosen = ChooseLogFile(exeFolder);
  SetLogFilePath(chosen);
  if (CanAppendTo(chosen)) return {};
  const std::filesystem::path userFolder = AppDataFolder();
  return "quillvane: no log is written: neither " + (exeFolder / "Quillvane.log").string() + " nor " +
         (userFolder.empty() ? std::string("a user folder (HOME is not set)") : (userFolder / "Quillvane.log").string()) +
         " can be written";
}

int QuillvaneMain(int argc, char** argv) {
  // A reader that goes away (the camera's device, a stream's socket) must give a write
  // error, not end the process.
  signal(SIGPIPE, SIG_IGN);
  // Ctrl-C, SIGTERM and a closed terminal stop the run as quillvane-stop does; a second one ends it at once.
  WatchStopSignals();
  const bool headless = RawLineAsksHeadless(argc, argv);

  EngineOptions options;
  StartTestValues tests;
  const CommandLineResult commandLine =
      ParseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), options, tests);
  // Both end before anything starts, with nothing logged.
  if (commandLine.help) {
    std::fputs(CommandLineHelp().c_str(), stdout);
    return 0;
  }
  if (!commandLine.error.empty()) {
    std::fprintf(stderr, "quillvane: %s\n", commandLine.error.c_str());
    return 2;
  }
  // A headless run does what its options say or nothing: a value that names nothing ends it
  // before it starts, as an unknown option does.
  if (headless) {
    const std::string missing =
        !commandLine.namesNothing.empty() ? commandLine.namesNothing : MissingNamedItem(options);
    if (!missing.empty()) {
      std::fprintf(stderr, "quillvane: %s\n", missing.c_str());
      return 2;
    }
  }

  if (!headless) LoadSettings(options);

  if (const std::string noLog = UseLogFile(ExeFolder()); !noLog.empty()) std::fprintf(stderr, "%s\n", noLog.c_str());

  std::unique_ptr<ipc::InstanceLock> instanceLock;
  HRESULT lockResult = S_OK;
  if (!headless) {
    lockResult = ipc::InstanceLock::Acquire(instanceLock);
    if (lockResult == S_FALSE) {
      // Another window runs: bring it to the front and end quietly, before anything starts.
      ipc::SignalFirstInstance();
      return 0;
    }
  }

  Log("starting%s", headless ? " (headless)" : "");
  if (Failed(lockResult)) Log("window: running without the single-instance lock: %s", HresultText(lockResult).c_str());
  InstallFailureLogging();
  // A window run started from a terminal says there why something failed, one line each.
  if (!headless) EchoFailuresToStandardError();
  UseDownloadTestSwitches(headless, tests);
  video::SetFfmpegLogHandler([](const char* line) { Log("ffmpeg: %s", line); });

  // Run modes of their own: each replaces the normal run and ends without the exit line.
  if (!tests.webLink.empty()) return RunWebTestMode(tests.webLink);
  if (!tests.voiceTestFile.empty()) return RunVoiceTestMode(tests.voiceTestFile, tests.voiceTestVoice);
  if (!tests.scriptFile.empty()) return prompter::RunScriptTestMode(tests.scriptFile);
  if (!tests.thumbnailModel.empty()) return RunModelThumbnailMode(tests.thumbnailModel, tests.thumbnailFile);

  int exitCode = 0;
  bool cameraStarted = false;
  std::string cameraFailure;
  if (!tests.noCamera) {
    const HRESULT hr = StartVirtualCamera(cameraFailure);
    if (Failed(hr)) {
      Log("could not start the camera: %s", HresultText(hr).c_str());
      ReleaseVirtualCamera();
      // The picture, recording and live work without the camera, and the window is where it
      // gets set up: the run goes on, saying why once.
      if (cameraFailure.empty()) cameraFailure = HresultText(hr);
      std::fprintf(stderr, "quillvane: the Quillvane camera could not be started: %s\n", cameraFailure.c_str());
    } else {
      cameraStarted = hr == S_OK;
      cameraFailure.clear();
    }
  }

  if (exitCode == 0) {
    std::shared_ptr<const ManualEvent> engineEnded;
    EngineFinishLeftRecordings();
    if (!tests.noEngine) engineEnded = EngineStart(options);
    if (!tests.clipOpen.empty()) videosound::GetPlayer().Open(tests.clipOpen, 1.0f);

    if (!headless) {
      if (instanceLock && Failed(instanceLock->ListenForActivation([] { RaiseMainWindow(); })))
        Log("start: a second start cannot bring this window forward");
      InstallPanels();
      prompter::InstallPrompter();
      InstallPhoneRemote({tests.remoteTestKey, tests.remoteDeaf, tests.remotePanel});
      VirtualCameraHooks cameraHooks;
      if (cameraStarted) cameraHooks.check = CheckVirtualCamera;
      cameraHooks.startFailure = cameraFailure;
      SetVirtualCameraHooks(std::move(cameraHooks));
      WindowStartTests windowTests = tests.window;
      windowTests.videoFile = options.filePath;
      SetWindowStartTests(std::move(windowTests));
      RunMainWindow();
    } else {
      StartHeadlessTests(tests);
      WaitHeadless(engineEnded, engineEnded && options.frameLimit > 0);
      EndHeadlessTests();
    }

    if (const int signal = StopSignal(); signal != 0) Log("stopping on SIG%s", sigabbrev_np(signal));
    EngineStop();
    // A recording nobody ended is finished now, before the process goes away.
    EngineStopRecording(true);
    // Work still running on a job of its own (a download, a file being read) gets a moment to
    // end; one that does not is named, as the process's end cuts it off.
    for (const std::string& job : FinishJobs(std::chrono::seconds(2))) Log("exiting while a job still runs: %s", job.c_str());
    if (cameraStarted) {
      RemoveVirtualCamera();
      ReleaseVirtualCamera();
    }
    // A run that could not do what it was asked (no source to read, a dump not written)
    // says why on standard error too, and ends with a failure code.
    if (const std::string fault = EngineRunFault(); !fault.empty()) {
      std::fprintf(stderr, "quillvane: %s\n", fault.c_str());
      exitCode = 1;
    }
  }

  Log("exiting, code %d", exitCode);
  return exitCode;
}
