// The live form's remembered values: per service, the server address (settings.ini) and the
// stream key (the desktop's secret service; never a file of ours, never the log).
#include <map>
#include <memory>
#include <mutex>

#include "base/base.h"
#include "media/live.h"
#include "platform/ini/ini.h"
#include "platform/secrets/secrets.h"
#include "ui/panel_services.h"
#include "ui/ui.h"
#include "ui/window_state.h"

namespace {

const char* const ServiceNames[] = {"TikTok", "YouTube", "Twitch", "Custom"};
// The services' secure ingest servers; TikTok and Custom have none to offer.
const char* const DefaultServers[] = {"", "rtmps://a.rtmps.youtube.com/live2", "rtmps://live.twitch.tv/app", ""};

int ClampService(int index) { return index < 0 ? 0 : index > 3 ? 3 : index; }

std::string KeyName(int service) { return "Quillvane live key " + LiveServiceName(service); }
std::string ServerKey(int service) { return "server_" + LiveServiceName(service); }

constexpr size_t ServerBufferChars = 1024;

// Keys kept for this run only: when no secret service runs, or when the keyring could not be
// used (its unlock cancelled or failed), after which it is not asked again until the user
// opens the Live card again. Guarded by the mutex: the keyring worker and the UI thread.
std::mutex runKeysMutex;
std::map<std::string, std::string> runKeys;
bool keyringRefused = false;

const char* const RunOnlyNotice =
    "No keyring is running on this desktop, so your stream key is kept only until Quillvane closes.";
const char* const RefusedNotice = "Your keyring couldn't be used, so your stream key is kept only until Quillvane closes.";

std::string RunKey(const std::string& name) {
  const auto found = runKeys.find(name);
  return found == runKeys.end() ? std::string() : found->second;
}

void KeepRunKey(const std::string& name, const std::string& key) {
  if (key.empty()) runKeys.erase(name);
  else runKeys[name] = key;
}

}  // namespace

std::string LiveServiceName(int index) { return ServiceNames[ClampService(index)]; }

std::string LiveDefaultServer(int index) { return DefaultServers[ClampService(index)]; }

std::string LoadLiveKey(int service, const secrets::Cancellation* cancel) {
  const std::string name = KeyName(service);
  {
    std::lock_guard lock(runKeysMutex);
    if (keyringRefused) return RunKey(name);
  }
  std::string key;
  const secrets::Result result = secrets::Load(name, key, cancel);
  if (result.status == secrets::Status::Ok) return key;
  std::lock_guard lock(runKeysMutex);
  if (result.status == secrets::Status::NoService) return RunKey(name);
  if (result.status == secrets::Status::Failed) {
    Log("live: the stream key could not be read: %s", result.text.c_str());
    keyringRefused = true;
    return RunKey(name);
  }
  return {};
}

std::string SaveLiveKey(int service, const std::string& key, const secrets::Cancellation* cancel) {
  const std::string name = KeyName(service);
  {
    std::lock_guard lock(runKeysMutex);
    if (keyringRefused) {
      KeepRunKey(name, key);
      return key.empty() ? std::string() : RefusedNotice;
    }
  }
  const secrets::Result result = key.empty() ? secrets::Delete(name, cancel) : secrets::Store(name, "Quillvane stream key (" + LiveServiceName(service) + ")", key, cancel);
  std::lock_guard lock(runKeysMutex);
  switch (result.status) {
    case secrets::Status::Ok: runKeys.erase(name); return {};
    case secrets::Status::Cancelled: return {};  // the window is closing
    case secrets::Status::NoService: KeepRunKey(name, key); return key.empty() ? std::string() : RunOnlyNotice;
    case secrets::Status::Failed:
    case secrets::Status::NotFound: break;
  }
  Log("live: the stream key could not be saved: %s", result.text.c_str());
  keyringRefused = true;
  KeepRunKey(name, key);
  return key.empty() ? std::string() : RefusedNotice;
}

bool UiLiveKeyWaiting = false;
namespace {
int liveKeyReads = 0;  // reads queued on the keyring worker; UI thread
}  // namespace

void AskKeyringAgainForLive() {
  std::lock_guard lock(runKeysMutex);
  keyringRefused = false;
}

void LoadLiveKeyLater(int service, std::function<void(const std::string& key)> show) {
  UiLiveKeyWaiting = ++liveKeyReads > 0;
  auto key = std::make_shared<std::string>();
  RunOnKeyring(
      MainWindowHandle(), [key, service](const secrets::Cancellation& cancel) { *key = LoadLiveKey(service, &cancel); },
      [key, show = std::move(show)] {
        UiLiveKeyWaiting = --liveKeyReads > 0;
        show(*key);
      });
}

std::string KeepLiveFormLater(int service, LiveFormTexts& form) {
  const std::string failure = SaveLiveServer(service, form);
  // While the stored key is still being read the form holds none: nothing to keep.
  if (!UiLiveKeyWaiting) SaveLiveKeyLater(service, form.key);
  return failure;
}

void SaveLiveKeyLater(int service, std::string key) {
  auto notice = std::make_shared<std::string>();
  RunOnKeyring(
      MainWindowHandle(),
      [notice, service, key = std::move(key)](const secrets::Cancellation& cancel) {
        *notice = SaveLiveKey(service, key, &cancel);
      },
      [notice] {
        if (notice->empty() || UiStatusText.find(*notice) != std::string::npos) return;
        // While a stream connects its status keeps its first words.
        UiStatusText = UiLiveConnecting ? UiStatusText + " " + *notice : *notice;
      });
}

void SplitKeyFromServer(std::string& server, std::string& key) {
  TrimSpaces(server);
  TrimSpaces(key);
  if (!key.empty()) return;
  LiveAddress address;
  if (!ParseLiveAddress(server, key, address).Ok()) return;
  // The key came from the address's last part: keep the address without it.
  const std::string tail = "/" + address.streamKey;
  if (server.size() > tail.size() && server.compare(server.size() - tail.size(), tail.size(), tail) == 0) {
    server.resize(server.size() - tail.size());
    key = address.streamKey;
  }
}

std::string LoadLiveServer(int service) {
  std::string server;
  const std::filesystem::path settings = SettingsFilePath();
  if (!settings.empty())
    server = ini::ReadString(settings, "live", ServerKey(service), LiveDefaultServer(service), ServerBufferChars);
  return server.empty() ? LiveDefaultServer(service) : server;
}

LiveFormTexts LoadLiveForm(int service) { return {LoadLiveServer(service), LoadLiveKey(service)}; }

std::string SaveLiveServer(int service, LiveFormTexts& texts) {
  SplitKeyFromServer(texts.server, texts.key);
  const std::filesystem::path settings = SettingsFilePath();
  if (!settings.empty() && Failed(ini::WriteString(settings, "live", ServerKey(service), texts.server))) {
    Log("live: the server address could not be saved in %s", settings.string().c_str());
    return "Couldn't save the server address.";
  }
  return {};
}

std::string SaveLiveForm(int service, LiveFormTexts& texts) {
  const std::string failure = SaveLiveServer(service, texts);
  const std::string notice = SaveLiveKey(service, texts.key);
  if (failure.empty()) return notice;
  return notice.empty() ? failure : failure + " " + notice;
}

uint64_t UiLiveSince = 0;
bool UiLiveConnecting = false;
int UiLiveService = 0;

void GoLive(LiveFormTexts& form, bool cameraRunning) {
  // The key in the form is the one streamed with; keeping it waits for nobody.
  const std::string failure = KeepLiveFormLater(UiLiveService, form);
  if (!cameraRunning) {
    UiStatusText = "Turn your camera on first: there is no picture to stream.";
    return;
  }
  std::string error;
  if (!EngineStartLive(form.server, form.key, ChosenMicrophone, error)) {
    UiStatusText = "Couldn't go live: " + error;
    return;
  }
  UiLiveConnecting = true;
  UiStatusText = "Connecting to the stream server\u2026";
  if (!failure.empty()) UiStatusText += " " + failure;
}

void EndLiveStream() {
  EngineStopLive();
  UiLiveSince = 0;
  UiLiveConnecting = false;
  UiStatusText = "Stream ended.";
}
