// Pairing: the room and its secret, the paired phones and where they are kept, the pairing
// offer with its QR code, and the start-up of the remote.
#include <openssl/rand.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <utility>

#include "base/base.h"
#include "base/debug_switches.h"
#include "platform/ini/ini.h"
#include "platform/secrets/secrets.h"
#include "remote/remote.h"
#include "ui/ui.h"

PhoneRemoteRecord PhoneRemote;
std::function<int64_t()> RemoteClock = [] { return static_cast<int64_t>(std::time(nullptr)); };

namespace {

constexpr const char* Section = "remote";
constexpr const char* SecretName = "quillvane-remote-secret";
constexpr const char* PhonesName = "quillvane-remote-phones";
constexpr int64_t PairingSeconds = 600;
constexpr size_t MaxPhones = 50;

RelayLink* relayOverride = nullptr;

// Set by the keyring worker once a save of the keys has failed (a keyring whose unlock or
// creation was refused): the saves queued behind it ask nothing, so no prompt comes back.
// The keys are this run's from then on (RemoteKeys::RunOnly), which only a new run undoes.
std::atomic<bool> keyringRefused{false};

bool Usable(const secrets::Result& result) {
  return result.status == secrets::Status::Ok || result.status == secrets::Status::NotFound;
}

// The keyring cannot be used for the rest of the run: the room and secret in use become ones
// of this run only (a secret the keyring holds but could not give cannot be known), and the
// file keeps the room whose secret the keyring holds.
void KeepKeysForThisRunOnly(const std::string& why) {
  if (PhoneRemote.keys == RemoteKeys::RunOnly) return;
  const bool hadKeys = PhoneRemote.keys == RemoteKeys::Read;
  PhoneRemote.keys = RemoteKeys::RunOnly;
  Log("remote: the phones' keys cannot be kept (%s); pairings last for this run only", why.c_str());
  if (!hadKeys) {
    PhoneRemote.room = RandomHexKey();
    PhoneRemote.secret = RandomHexKey();
  }
}

// In a name, "|" and control characters would break the stored line: blanks in their place.
std::string StoredName(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '|' || static_cast<unsigned char>(c) < 0x20) c = ' ';
  return out;
}

std::string PhonesText() {
  std::string text;
  for (const PairedPhone& phone : PhoneRemote.phones) {
    text += phone.id + "|" + phone.device + "|" + std::to_string(phone.paired) + "|" +
            std::to_string(phone.lastHello) + "|" + StoredName(phone.name) + "\n";
  }
  return text;
}

int64_t ReadInteger(std::string_view text) {
  const std::string copy(text);
  char* end = nullptr;
  const long long value = std::strtoll(copy.c_str(), &end, 10);
  return end == copy.c_str() ? 0 : static_cast<int64_t>(value);
}

// One stored line: id|device|paired|last hello|name (the name may hold further "|").
bool ReadPhone(std::string_view line, PairedPhone& phone) {
  std::string_view parts[4];
  for (std::string_view& part : parts) {
    const size_t bar = line.find('|');
    if (bar == std::string_view::npos) return false;
    part = line.substr(0, bar);
    line.remove_prefix(bar + 1);
  }
  if (!IsHexKey(parts[0])) return false;
  phone.id = std::string(parts[0]);
  phone.device = std::string(parts[1]);
  phone.paired = ReadInteger(parts[2]);
  phone.lastHello = ReadInteger(parts[3]);
  phone.name = std::string(line);
  return true;
}

void LoadPhones(std::string_view text) {
  PhoneRemote.phones.clear();
  while (!text.empty() && PhoneRemote.phones.size() < MaxPhones) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    PairedPhone phone;
    if (ReadPhone(line, phone)) PhoneRemote.phones.push_back(std::move(phone));
  }
}

// "host" or "host:port" (an IPv6 literal in brackets); anything else keeps the default.
void ReadRelaySetting(const std::filesystem::path& file) {
  const std::string text = ini::ReadString(file, Section, "relay", "");
  if (text.empty()) return;
  std::string host = text;
  int port = 443;
  const size_t colon = text.rfind(':');
  if (colon != std::string::npos && text.find(']', colon) == std::string::npos) {
    const int64_t value = ReadInteger(text.substr(colon + 1));
    if (value < 1 || value > 65535) {
      Log("remote: the relay setting \"%s\" has no usable port; the default relay is used",
          LogSafeText(text).c_str());
      return;
    }
    host = text.substr(0, colon);
    port = static_cast<int>(value);
  }
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return;
  PhoneRemote.relayHost = host;
  PhoneRemote.relayPort = port;
}

bool InTestRun() {
  return DebugSwitchText(DebugSwitch::TestRun) == "1";
}

}  // namespace

RelayLink& RemoteRelay() { return relayOverride ? *relayOverride : RelayLink::Instance(); }
void UseRemoteRelay(RelayLink* link) { relayOverride = link; }

std::string RandomHexKey() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // Without random bytes there is no key that could not be guessed: the program stops
    // here rather than pair phones with a weak one.
    Log("remote: the system gave no random bytes");
    std::abort();
  }
  static constexpr char Digits[] = "0123456789abcdef";
  std::string key;
  for (const unsigned char byte : bytes) {
    key += Digits[byte >> 4];
    key += Digits[byte & 15];
  }
  return key;
}

bool IsHexKey(std::string_view text) {
  if (text.size() != 32) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

void SaveRemoteSettings() {
  const bool keysKept = PhoneRemote.keys == RemoteKeys::Read;
  const std::filesystem::path file = SettingsFilePath();
  if (!file.empty()) {
    (void)ini::DeleteSection(file, Section);
    const std::string& room = keysKept ? PhoneRemote.room : PhoneRemote.roomOnFile;
    if (!room.empty()) (void)ini::WriteString(file, Section, "room", room);
    (void)ini::WriteString(file, Section, "used", PhoneRemote.used ? "1" : "0");
    const bool defaultRelay = PhoneRemote.relayHost == "quillvane.app" && PhoneRemote.relayPort == 443;
    if (!defaultRelay) {
      const bool literal6 = PhoneRemote.relayHost.find(':') != std::string::npos;
      const std::string host = literal6 ? "[" + PhoneRemote.relayHost + "]" : PhoneRemote.relayHost;
      (void)ini::WriteString(file, Section, "relay", host + ":" + std::to_string(PhoneRemote.relayPort));
    }
  }
  // Unread keys are never written over, and keys of this run only never reach the keyring.
  if (!keysKept) return;
  struct Saved {
    std::string room, secret, phones;
    secrets::Result result;
  };
  auto saved = std::make_shared<Saved>(Saved{PhoneRemote.room, PhoneRemote.secret, PhonesText(), {}});
  RunOnKeyring(
      PhoneRemote.window,
      [saved](const secrets::Cancellation& cancel) {
        if (keyringRefused) {
          saved->result = {secrets::Status::Failed, "the keyring could not be used before"};
          return;
        }
        const auto keep = [&](const char* name, const char* label, const std::string& value) {
          return value.empty() ? secrets::Delete(name, &cancel) : secrets::Store(name, label, value, &cancel);
        };
        saved->result = keep(SecretName, "Quillvane phone remote: the room's secret", saved->secret);
        if (saved->result.status == secrets::Status::Ok)
          saved->result = keep(PhonesName, "Quillvane phone remote: paired phones", saved->phones);
        if (saved->result.status != secrets::Status::Ok && saved->result.status != secrets::Status::Cancelled)
          keyringRefused = true;
      },
      [saved] {
        if (saved->result.status == secrets::Status::Ok) {
          PhoneRemote.roomOnFile = saved->room;
          return;
        }
        if (saved->result.status == secrets::Status::Cancelled || PhoneRemote.keys != RemoteKeys::Read) return;
        KeepKeysForThisRunOnly(saved->result.text);
        SaveRemoteSettings();  // the file gets back the room whose secret the keyring holds
      });
}

namespace {

void LogRemoteStart() {
  Log("remote: start: %d paired, used %d", static_cast<int>(PhoneRemote.phones.size()), PhoneRemote.used ? 1 : 0);
}

// The keyring's answer, on the UI thread: the secret and the phones, or the news that the
// keyring cannot be used; a missing or broken room or secret makes both new (phones paired
// to the old room must pair again). Then what waited for the keys goes ahead.
struct FoundKeys {
  secrets::Result result;
  std::string secret, phones;
};

void TakeRemoteKeys(const FoundKeys& found) {
  if (PhoneRemote.keys != RemoteKeys::Reading) return;
  if (found.result.status == secrets::Status::Cancelled) {
    PhoneRemote.keys = RemoteKeys::NotRead;  // the window is closing
    return;
  }
  if (Usable(found.result)) {
    PhoneRemote.keys = RemoteKeys::Read;
    PhoneRemote.secret = found.secret;
    LoadPhones(found.phones);
  } else {
    KeepKeysForThisRunOnly(found.result.text);
  }
  if (!IsHexKey(PhoneRemote.room) || !IsHexKey(PhoneRemote.secret)) {
    PhoneRemote.room = RandomHexKey();
    PhoneRemote.secret = RandomHexKey();
    SaveRemoteSettings();
  }
  if (!PhoneRemote.testKey.empty()) Log("remote: test key set; room %s", PhoneRemote.room.c_str());
  if (!PhoneRemote.used && !PhoneRemote.phones.empty()) {
    PhoneRemote.used = true;
    SaveRemoteSettings();
  }
  if (std::exchange(PhoneRemote.startLogWhenKeys, false)) LogRemoteStart();
  if (std::exchange(PhoneRemote.connectWhenKeys, false)) ConnectRemote();
  if (std::exchange(PhoneRemote.pairingWhenKeys, false)) OpenPhonePairing();
}

// Asks the keyring worker for the secret and the phones, once; true when they are in.
bool RemoteKeysReady() {
  if (PhoneRemote.keys == RemoteKeys::Read || PhoneRemote.keys == RemoteKeys::RunOnly) return true;
  if (PhoneRemote.keys == RemoteKeys::Reading) return false;
  PhoneRemote.keys = RemoteKeys::Reading;
  Log("remote: waiting for the keyring");
  auto found = std::make_shared<FoundKeys>();
  RunOnKeyring(
      PhoneRemote.window,
      [found](const secrets::Cancellation& cancel) {
        found->result = secrets::Load(SecretName, found->secret, &cancel);
        if (Usable(found->result)) {
          const secrets::Result phones = secrets::Load(PhonesName, found->phones, &cancel);
          if (!Usable(phones)) found->result = phones;
        }
      },
      [found] { TakeRemoteKeys(*found); });
  return false;
}

}  // namespace

void StartRemote(const RemoteTestOptions& options, const ui::WindowHandle& window) {
  PhoneRemote.window = window;
  const std::filesystem::path file = SettingsFilePath();
  if (!file.empty()) {
    PhoneRemote.room = ini::ReadString(file, Section, "room", "", 512);
    ReadRelaySetting(file);
    PhoneRemote.used = ini::ReadInt(file, Section, "used", 0) != 0;
  }
  PhoneRemote.roomOnFile = IsHexKey(PhoneRemote.room) ? PhoneRemote.room : std::string();
  if (!options.testKey.empty()) {
    // A key that lets a phone in without pairing is a door for tests, never for a user's run.
    if (!InTestRun()) Log("remote: --remote-test-key is for test runs only; ignored");
    else if (IsHexKey(options.testKey)) PhoneRemote.testKey = options.testKey;
  }
  if (options.deaf) RemoteRelay().SetDeaf(true);
  // The paired phones are counted once the keyring has given them.
  if (PhoneRemote.used || !PhoneRemote.testKey.empty()) {
    PhoneRemote.startLogWhenKeys = true;
    (void)RemoteKeysReady();
    ConnectRemote();
  } else {
    LogRemoteStart();
  }
  if (options.openPage) OpenPhonePage();
}

void ConnectRemote() {
  RelayLink& link = RemoteRelay();
  if (link.Running()) return;
  if (!RemoteKeysReady()) {
    PhoneRemote.connectWhenKeys = true;
    return;
  }
  RelayAddress address;
  address.host = PhoneRemote.relayHost;
  address.port = PhoneRemote.relayPort;
  address.target = "/relay/host?room=" + PhoneRemote.room;
  address.secret = PhoneRemote.secret;
  link.Start(PhoneRemote.window, RelayEventMessage, address);
}

void OpenPhonePairing() {
  if (!RemoteKeysReady()) {
    PhoneRemote.pairingWhenKeys = true;
    return;
  }
  PhoneRemote.pairingKey = RandomHexKey();
  PhoneRemote.pairingExpiry = RemoteClock() + PairingSeconds;
  const std::string host = PhoneRemote.relayPort == 443
                               ? PhoneRemote.relayHost
                               : PhoneRemote.relayHost + ":" + std::to_string(PhoneRemote.relayPort);
  PhoneRemote.pairingLink =
      "https://" + host + "/remote/#r=" + PhoneRemote.room + "&k=" + PhoneRemote.pairingKey;
  PhoneRemote.pairingCode = QrEncoder(PhoneRemote.pairingLink);
  if (!PhoneRemote.used) {
    PhoneRemote.used = true;
    SaveRemoteSettings();
  }
  ConnectRemote();
}

void ClosePhonePairing() {
  PhoneRemote.pairingWhenKeys = false;
  PhoneRemote.pairingLink.clear();
  PhoneRemote.pairingCode = {};
  // A closed offer is withdrawn at once: the key shown must not pair a phone later.
  PhoneRemote.pairingKey.clear();
  PhoneRemote.pairingExpiry = 0;
}

std::vector<PairedPhone>::iterator FindPairedPhone(std::string_view id) {
  auto& phones = PhoneRemote.phones;
  for (auto it = phones.begin(); it != phones.end(); ++it)
    if (it->id == id) return it;
  return phones.end();
}

bool IsPhoneConnected(const PairedPhone& phone) {
  for (const auto& [connection, id] : PhoneRemote.connections)
    if (id == phone.id) return true;
  return false;
}

void ForgetPhone(int index) {
  auto& phones = PhoneRemote.phones;
  if (index < 0 || static_cast<size_t>(index) >= phones.size()) return;
  const std::string id = phones[static_cast<size_t>(index)].id;
  Log("remote: forgot %s; %d paired", LogSafeText(phones[static_cast<size_t>(index)].name).c_str(),
      static_cast<int>(phones.size()) - 1);
  phones.erase(phones.begin() + index);
  SaveRemoteSettings();
  for (auto it = PhoneRemote.connections.begin(); it != PhoneRemote.connections.end();) {
    if (it->second == id) {
      SendToPhone(RemoteRelay(), it->first, R"({"t":"denied"})");
      it = PhoneRemote.connections.erase(it);
    } else {
      ++it;
    }
  }
}

void RemoveDuplicatePhones(std::string_view id, std::string_view device) {
  auto& phones = PhoneRemote.phones;
  std::vector<std::string> removed;
  for (auto it = phones.begin(); it != phones.end();) {
    bool duplicate = false;
    if (it->id == id) duplicate = false;
    else if (it->device == device) duplicate = true;
    else if (!it->device.empty()) duplicate = false;
    else duplicate = !IsPhoneConnected(*it);
    if (duplicate) {
      removed.push_back(it->id);
      it = phones.erase(it);
    } else {
      ++it;
    }
  }
  for (const std::string& gone : removed)
    for (auto it = PhoneRemote.connections.begin(); it != PhoneRemote.connections.end();)
      it = it->second == gone ? PhoneRemote.connections.erase(it) : std::next(it);
}

std::string PhoneStatusText(int relayState) {
  if (PhoneRemote.keys == RemoteKeys::Reading) return "Waiting for the keyring\u2026";
  switch (relayState) {
    case RelayLink::Idle: return "Off";
    case RelayLink::Connecting: return "Connecting\u2026";
    case RelayLink::WaitingToRetry: return "Can't reach the remote service. Check your internet connection.";
    default: break;
  }
  const size_t n = PhoneRemote.connections.size();
  if (n == 0) return "Ready for your phone";
  if (n == 1) return "1 phone connected";
  return std::to_string(n) + " phones connected";
}

std::string PhoneKeysNotice() {
  if (PhoneRemote.keys != RemoteKeys::RunOnly) return {};
  return "Your keyring couldn't be used, so phones paired now are remembered only until Quillvane closes.";
}

std::string PhoneAgeText(int64_t seconds) {
  if (seconds < 90) return "just now";
  if (seconds < 3600) return std::to_string(seconds / 60) + " minutes ago";
  if (seconds < 7200) return "1 hour ago";
  if (seconds < 86400) return std::to_string(seconds / 3600) + " hours ago";
  if (seconds < 172800) return "yesterday";
  return std::to_string(seconds / 86400) + " days ago";
}
