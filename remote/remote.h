// The phone remote: the QR code of the pairing link, the text helpers of the JSON messages,
// the reader of what the relay sends, and the one link to the relay.
//
// Threads: the QR encoder and the text helpers may be called from any thread. RelayLink says
// per function which thread calls it; everything else of the remote lives on the UI thread.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ui/ui.h"
#include "platform/websocket/websocket.h"

// ---------------------------------------------------------------------------------------
// QR code. Byte mode, error correction level M, versions 1 to 10 (21 to 57 modules a side).

struct QrCode {
  int size = 0;                  // modules per side; 0 when there is no code
  std::vector<uint8_t> modules;  // size × size, row by row, 1 dark and 0 light; no quiet zone
};

// The smallest symbol that holds the text's bytes; size 0 for a text over 213 bytes.
QrCode QrEncoder(std::string_view text);

// ---------------------------------------------------------------------------------------
// JSON text. Every JSON message the remote writes is put together from these and base's
// JsonQuote.

// "%.3f" without trailing zeros or point, "-0" as "0". A number that is not finite gives "0",
// so nothing outside JSON's grammar is ever written.
std::string FormatJsonNumber(double number);
// Standard base64 without line breaks.
std::string Base64Encode(const uint8_t* bytes, size_t count);
// Standard base64 (line breaks and blanks allowed) into bytes; false for any other character,
// a wrong length or padding, or more than maxBytes of result.
bool Base64Decode(std::string_view text, size_t maxBytes, std::vector<uint8_t>& bytes);
// A text from outside made fit for one log line: control bytes and '\\' written as escapes
// ("\n", "\x1b"), cut after maxBytes of the original with "…" added.
std::string LogSafeText(std::string_view text, size_t maxBytes = 80);

// ---------------------------------------------------------------------------------------
// What the relay sends: a phone's message, or the news that a phone's connection closed.
// Everything in it comes from outside: texts are cut to their limits, numbers are finite.

// A relay message longer than this is never read (nor kept by the link).
inline constexpr size_t MaxRelayMessageBytes = 3'145'728;
// The longest connection id, key, item id or phone name that is taken; a longer one reads
// as empty, so it names nothing.
inline constexpr size_t MaxPhoneFieldBytes = 512;
// The longest base64 text of an "addFace" photo (1,499,999 bytes of JPEG).
inline constexpr size_t MaxPhonePhotoBase64 = 2'000'000;

enum class PhoneCommandType { Hello, Scene, Face, Filter, Toggle, Clear, Set, AddFace, RemoveFace, Other };

struct PhoneCommand {
  PhoneCommandType type = PhoneCommandType::Other;
  std::string typeName;  // the "t" as sent (at most MaxPhoneFieldBytes)
  std::string key, name, device;  // "hello"
  std::string id;                 // "scene", "face", "filter", "set", "removeFace"
  std::optional<bool> on;         // "toggle"
  std::optional<double> number;   // "set": a finite number value
  std::optional<std::string> text;  // "set": a text value
  std::string jpeg;               // "addFace": base64, at most MaxPhonePhotoBase64
};

struct RelayMessage {
  enum Kind { Ignored, PhoneClosed, FromPhone };
  Kind kind = Ignored;
  std::string connection;  // the relay's id of the phone's connection; never empty otherwise
  PhoneCommand command;    // FromPhone
};

// Reads one text message from the relay. Anything that is not one of its messages, or that
// is longer than MaxRelayMessageBytes, is Ignored.
RelayMessage ReadRelayMessage(std::string_view text);

// ---------------------------------------------------------------------------------------
// The relay link: the one WebSocket to the relay, held in the role of the host of this
// computer's room. Its thread connects, reconnects after failures with a growing pause, and
// posts every whole text message to the window; the UI thread sends through it, keeps it
// alive once a second and stops it when the window closes.

// A whole text message from the relay, posted to the window with wParam 0; the window owns it.
struct RelayText : ui::PostedBlock {
  std::string text;
};

// Where the link connects. The room's secret travels in a request header, never in the
// address, so it cannot turn up in a log of addresses.
struct RelayAddress {
  std::string host;
  int port = 443;
  std::string target;  // "/relay/host?room=" + room
  std::string secret;  // sent as "Authorization: Bearer " + secret
};

// What the link's waits are measured with; tests put a clock and a shorter pause of their own.
struct RelayTiming {
  std::function<uint64_t()> now;  // milliseconds; empty: the monotonic clock
  double pauseScale = 1;          // the retry pauses are multiplied by this
  std::function<void(int)> onPause;  // told each retry pause (unscaled) before it is waited
  websocket::Timeouts timeouts;
};

class RelayLink {
 public:
  enum StateValue : int { Idle = 0, Connecting = 1, Connected = 2, WaitingToRetry = 3 };
  // The retry pauses in milliseconds, the n-th after the n-th failure in a row (then the last).
  static constexpr std::array<int, 6> RetryPauses{1000, 2000, 5000, 10000, 20000, 30000};
  static constexpr uint64_t SilenceLimitMilliseconds = 60000;
  static constexpr uint64_t PingEveryMilliseconds = 25000;

  explicit RelayLink(RelayTiming timing = {});
  // Stops the link and joins its thread.
  ~RelayLink();
  RelayLink(const RelayLink&) = delete;
  RelayLink& operator=(const RelayLink&) = delete;

  // The process's link, made on first use.
  static RelayLink& Instance();

  // Any thread: the state (atomic).
  int State() const { return state_.load(); }
  // UI thread. Makes the link wanted: events go to the window as `message` (wParam 1 a
  // changed state, wParam 0 a RelayText). The address is taken the first time only. When
  // the link is already wanted, nothing.
  void Start(const ui::WindowHandle& window, uint32_t message, const RelayAddress& address);
  bool Running() const { return running_.load(); }
  // UI thread. Queues one text message; false when not connected. Never waits for the network.
  bool Send(std::string text);
  // Any thread. Drops the open connection (or the attempt under way); the thread then
  // goes through its retry pause while the link is wanted.
  void CloseHandles();
  // UI thread. The link is no longer wanted: the connection is dropped and the thread idles.
  void Stop();
  // UI thread, once a second: drops a link that heard nothing for 60 s and pings every 25 s.
  void KeepAlive();
  // Receiving no longer counts as hearing from the relay (the "--remote-deaf" test option).
  void SetDeaf(bool deaf) { deaf_ = deaf; }
  // Stops the link and joins its thread; the window's end calls it.
  void Shutdown();

 private:
  void Run();
  void SetState(int value);
  void PostEvent(uintptr_t what, std::unique_ptr<ui::PostedBlock> block);
  bool WaitForWake(int64_t milliseconds);  // true when woken, false when the time ran out
  void Wake();
  uint64_t Now() const;
  bool ReceivePiece(const websocket::Piece& piece, std::string& message);

  RelayTiming timing_;
  std::atomic<bool> running_{false};
  std::atomic<bool> quit_{false};
  std::atomic<int> state_{Idle};
  std::atomic<bool> deaf_{false};
  std::atomic<uint64_t> lastPing_{0};
  std::atomic<uint64_t> lastReceive_{0};

  // Guards the connection and where the events go; never held while the network is waited on.
  std::mutex lock_;
  std::shared_ptr<websocket::Client> client_;
  ui::WindowHandle window_;
  uint32_t message_ = 0;
  RelayAddress address_;
  bool addressSet_ = false;

  std::mutex wakeLock_;
  std::condition_variable wakeSignal_;
  bool woken_ = false;  // an auto-reset event: one wait takes it

  std::thread thread_;  // started by the first Start, joined by Shutdown
};

// Sends {"t":"msg","to":<to>,"data":<payload>}: to one phone's connection, or "*" for all.
// The payload is a JSON text. Whether it went out is not reported.
void SendToPhone(RelayLink& link, std::string_view to, std::string_view payload);

// ---------------------------------------------------------------------------------------
// Pairing and the phones. UI thread only, like everything below.
//
// A key is 32 lower-case hexadecimal digits of 16 random bytes; a text counts as a key when
// it has exactly 32 hexadecimal digits in either case. The room key names this computer's
// room at the relay and is kept in settings.ini [remote]; the room's secret and the paired
// phones (whose ids are the keys they paired with) are credentials, kept in the desktop's
// secret service and never in a file of ours or the log.

std::string RandomHexKey();
bool IsHexKey(std::string_view text);

struct PairedPhone {
  std::string id;      // the key it paired with; it greets with it
  std::string device;  // its own device key, or empty until it sends a valid one
  std::string name;    // at most 40 UTF-16 units; "Phone" when it gave none
  int64_t paired = 0;     // seconds since 1970
  int64_t lastHello = 0;  // seconds since 1970, 0 for none
};

// Where the room's secret and the paired phones stand. They are read from the secret service
// by the keyring worker, and only once the remote is used, so that nothing waits on the
// desktop's keyring. When the keyring cannot be used (none runs, its unlock was cancelled or
// failed) that is remembered for the run: a room and secret of this run only, phones paired
// for this run only, and no further asking (so no prompt comes back).
enum class RemoteKeys { NotRead, Reading, Read, RunOnly };

struct PhoneRemoteRecord {
  std::string room, secret;
  RemoteKeys keys = RemoteKeys::NotRead;
  // The room settings.ini holds, whose secret the keyring holds: a room of this run only
  // never replaces it.
  std::string roomOnFile;
  // What waits for the keys: the relay link, the pairing offer, the start's log line.
  bool connectWhenKeys = false, pairingWhenKeys = false, startLogWhenKeys = false;
  bool used = false;  // the remote has been used here: the relay is connected at start-up
  // The relay's host (and port) from settings.ini [remote] relay, "host" or "host:port".
  std::string relayHost = "quillvane.app";
  int relayPort = 443;
  // The pairing offer.
  std::string pairingKey;
  int64_t pairingExpiry = 0;
  std::string pairingLink;
  QrCode pairingCode;
  std::string testKey;  // "--remote-test-key", honoured in test runs only
  std::vector<PairedPhone> phones;
  // PhoneConnections: relay connection id → the id of the phone that greeted on it.
  std::map<std::string, std::string> connections;
  // What the phones were sent last: LastRemoteState and SentThumbnails (kind + "/" + id).
  std::string lastState;
  std::map<std::string, std::string> sentThumbnails;
  ui::WindowHandle window;  // where the relay's events go
};
extern PhoneRemoteRecord PhoneRemote;

// The remote's clock, seconds since 1970; tests put their own.
extern std::function<int64_t()> RemoteClock;
// The link the remote talks through: RelayLink::Instance() unless a test puts its own.
RelayLink& RemoteRelay();
void UseRemoteRelay(RelayLink* link);

// The message the relay link posts to the main window with.
inline constexpr uint32_t RelayEventMessage = 0x8000 + 20;  // the window's MsgRelayEvent

// Writes [remote] (room, used, relay) and the secrets (secret, phones).
void SaveRemoteSettings();
// The remote's test options from the command line.
struct RemoteTestOptions {
  std::string testKey;    // "--remote-test-key": a phone greeting with it is let in unpaired
  bool deaf = false;      // "--remote-deaf": the link never hears the relay
  bool openPage = false;  // "--remote-panel": the pairing offer opens at start
};
// The start-up of the remote once the window exists: when the remote has been used (or a test
// key is set) it reads or makes room and secret, loads the paired phones and connects the
// relay; otherwise room and secret are made with the first pairing offer. Events go to
// `window`.
void StartRemote(const RemoteTestOptions& options, const ui::WindowHandle& window);
// Makes the relay link wanted; with the keys still to come, it connects when they are in.
void ConnectRemote();
// Opens a pairing offer: a new key good for 600 s, its link and QR code; connects the relay.
// With the keys still to come, the offer opens when they are in.
void OpenPhonePairing();
// Withdraws the offer: the link and code go, and so does the key itself, so a phone that
// scanned it can no longer pair.
void ClosePhonePairing();
// Forgets the paired phone at the index (nothing for one out of range); its connections
// are told {"t":"denied"} and dropped.
void ForgetPhone(int index);
// The first paired phone with that id, or phones.end().
std::vector<PairedPhone>::iterator FindPairedPhone(std::string_view id);
bool IsPhoneConnected(const PairedPhone& phone);
// After a greeting with a valid device key: drops older entries of the same device, and
// entries without a device that are not connected.
void RemoveDuplicatePhones(std::string_view id, std::string_view device);
// The phone page's status line for a state of the relay link and the connections ("Waiting
// for the keyring…" while the keys are being read).
std::string PhoneStatusText(int relayState);
// The page's line while the keys are kept for this run only; empty otherwise.
std::string PhoneKeysNotice();
// "just now", "5 minutes ago", "1 hour ago" … "yesterday", "3 days ago".
std::string PhoneAgeText(int64_t seconds);

// ---------------------------------------------------------------------------------------
// The phones' messages and what they are shown.

// One text the relay posted (RelayEventMessage, wParam 0).
void HandleRelayMessage(std::string_view text);
// The relay's state changed (RelayEventMessage, wParam 1): off the connected state every
// connection, the last state and the sent pictures are forgotten.
void HandleRelayStateChange();

struct ControlOption {
  std::string id, title;
};
struct RemoteControl {
  std::string id;
  bool slider = false;  // false: a choice
  std::string title;
  double value = 0, min = 0, max = 0;  // sliders
  std::string low, high;               // sliders
  std::string current;                 // choices
  std::vector<ControlOption> options;  // choices
};
std::vector<RemoteControl> BuildRemoteControls();
std::string BuildRemoteState();
// Once a second (after KeepAlive) and after every command: sends the state when it changed
// and the pictures that are new or changed, to every phone.
void PushRemoteState();
// The pictures the phones can be shown now: kind ("face", "filter", "scene") → id → base64 JPEG.
std::map<std::string, std::map<std::string, std::string>> CollectPhoneThumbnails();
// One picture file as the phones see it (cached by path and write time); empty on failure.
std::string CachedPhoneThumbnail(const std::filesystem::path& path, bool filter, bool googly);
std::string EncodePhoneThumbnail(const std::filesystem::path& path, bool filter, bool googly);
void SendThumbsMessage(std::string_view to, std::string_view kind, const std::map<std::string, std::string>& items);

// Plugs the remote into the main window (its start, timer 1, the relay's messages, the
// phone page's actions and its end). Called once by the program before the window opens.
void InstallPhoneRemote(RemoteTestOptions options);
