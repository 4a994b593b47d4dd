// The live form's remembered values: per service, the server address (settings.ini) and the
// stream key (the desktop's secret service; never a file of ours, never the log).
#include <map>
#include <mutex>

#include "base/base.h"
#include "media/live.h"
#include "platform/ini/ini.h"
#include "platform/secrets/secrets.h"
#include "ui/ui.h"

namespace {

const char* const ServiceNames[] = {"TikTok", "YouTube", "Twitch", "Custom"};
// The services' secure ingest servers; TikTok and Custom have none to offer.
const char* const DefaultServers[] = {"", "rtmps://a.rtmps.youtube.com/live2", "rtmps://live.twitch.tv/app", ""};

int ClampService(int index) { return index < 0 ? 0 : index > 3 ? 3 : index; }

std::string KeyName(int service) { return "Quillvane live key " + LiveServiceName(service); }
std::string ServerKey(int service) { return "server_" + LiveServiceName(service); }

constexpr size_t ServerBufferChars = 1024;

// Keys kept for this run only, when no secret service runs. Guarded by its mutex.
std::mutex runKeysMutex;
std::map<std::string, std::string> runKeys;

const char* const RunOnlyNotice =
    "No keyring is running on this desktop, so your stream key is kept only until Quillvane closes.";

}  // namespace

std::string LiveServiceName(int index) { return ServiceNames[ClampService(index)]; }

std::string LiveDefaultServer(int index) { return DefaultServers[ClampService(index)]; }

std::string LoadLiveKey(int service) {
  std::string key;
  const secrets::Result result = secrets::Load(KeyName(service), key);
  if (result.status == secrets::Status::Ok) return key;
  if (result.status == secrets::Status::NoService) {
    std::lock_guard lock(runKeysMutex);
    const auto found = runKeys.find(KeyName(service));
    return found == runKeys.end() ? std::string() : found->second;
  }
  if (result.status == secrets::Status::Failed) Log("live: the stream key could not be read: %s", result.text.c_str());
  return {};
}

std::string SaveLiveKey(int service, const std::string& key) {
  const std::string name = KeyName(service);
  const secrets::Result result = key.empty() ? secrets::Delete(name) : secrets::Store(name, "Quillvane stream key (" + LiveServiceName(service) + ")", key);
  std::lock_guard lock(runKeysMutex);
  if (result.status == secrets::Status::NoService) {
    if (key.empty()) runKeys.erase(name);
    else runKeys[name] = key;
    return key.empty() ? std::string() : RunOnlyNotice;
  }
  runKeys.erase(name);
  if (result.status != secrets::Status::Ok) {
    Log("live: the stream key could not be saved: %s", result.text.c_str());
    return "Couldn't save your stream key in the keyring.";
  }
  return {};
}

void SplitKeyFromServer(std::string& server, std::string& key) {
  TrimSpaces(server);
  TrimSpaces(key);
  if (!key.empty()) return;
  LiveAddress address;
  std::string error;
  if (!ParseLiveAddress(server, key, address, error)) return;
  // The key came from the address's last part: keep the address without it.
  const std::string tail = "/" + address.streamKey;
  if (server.size() > tail.size() && server.compare(server.size() - tail.size(), tail.size(), tail) == 0) {
    server.resize(server.size() - tail.size());
    key = address.streamKey;
  }
}

LiveFormTexts LoadLiveForm(int service) {
  LiveFormTexts texts;
  const std::filesystem::path settings = SettingsFilePath();
  if (!settings.empty())
    texts.server = ini::ReadString(settings, "live", ServerKey(service), LiveDefaultServer(service), ServerBufferChars);
  if (texts.server.empty()) texts.server = LiveDefaultServer(service);
  texts.key = LoadLiveKey(service);
  return texts;
}

std::string SaveLiveForm(int service, LiveFormTexts& texts) {
  SplitKeyFromServer(texts.server, texts.key);
  const std::filesystem::path settings = SettingsFilePath();
  std::string failure;
  if (!settings.empty() && Failed(ini::WriteString(settings, "live", ServerKey(service), texts.server))) {
    Log("live: the server address could not be saved in %s", settings.string().c_str());
    failure = "Couldn't save the server address.";
  }
  const std::string notice = SaveLiveKey(service, texts.key);
  if (failure.empty()) return notice;
  return notice.empty() ? failure : failure + " " + notice;
}

uint64_t UiLiveSince = 0;
bool UiLiveConnecting = false;
int UiLiveService = 0;

void GoLive(LiveFormTexts& form, bool cameraRunning) {
  const std::string notice = SaveLiveForm(UiLiveService, form);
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
  UiStatusText = "Connecting to the stream server…";
  // A key that could not be kept for the next run is worth a word while it connects.
  if (!notice.empty()) UiStatusText += " " + notice;
}

void EndLiveStream() {
  EngineStopLive();
  UiLiveSince = 0;
  UiLiveConnecting = false;
  UiStatusText = "Stream ended.";
}
