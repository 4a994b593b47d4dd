// The phone remote driven as a phone would: a phone emulator speaks through the loopback
// relay to the remote, which runs on the test's thread as it runs on the window's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "base/base.h"
#include "base/debug_switches.h"
#include "engine/engine.h"
#include "library/library.h"
#include "platform/ini/ini.h"
#include "platform/net/net.h"
#include "platform/picture/picture.h"
#include "platform/secrets/secrets.h"
#include "remote/remote.h"
#include "tests/engine/captured_log.h"
#include "tests/remote/test_relay.h"
#include "tests/secrets/private_keyring.h"
#include "tests/support/private_home.h"
#include "tests/support/wait_scale.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/ui.h"

namespace remotetest {
namespace {

// The upper bound in seconds for one wait, stretched by WaitScale. The waits end as soon as their
// condition holds, so a large value costs time only when a test fails.
constexpr double Patience = 15 * qvtest::WaitScale;

// Checks the condition every 5 ms, and first before looking at the clock, so one that already
// holds succeeds at once. Callers pump the window's queue inside the condition: the remote runs on
// this thread and would make no progress while the test merely slept.
template <typename Condition>
bool WaitFor(Condition condition, double seconds = Patience) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Text that does not parse fails the test but does not stop it; the caller goes on with whatever
// the value holds.
JsonValue Parse(const std::string& text) {
  JsonValue value;
  const char* cursor = text.c_str();
  EXPECT_TRUE(ParseJson(cursor, value)) << text;
  return value;
}

// A plain grey picture of 32 by 32 pixels. With three bytes a pixel, a row is 32 * 3 = 96 bytes,
// which is the stride given to the encoder.
std::vector<uint8_t> SmallJpeg() {
  std::vector<uint8_t> pixels(32 * 32 * 3, 128), jpeg;
  EXPECT_TRUE(Succeeded(picture::EncodeJpeg(pixels.data(), 32, 32, 96, picture::Layout::Bgr, 0.8f, jpeg)));
  return jpeg;
}

// A message from the emulated phone goes through relay_ to link_, which posts it to window_. Pump
// hands it to the remote on the test's thread, and the answer travels back to relay_, where
// NextToPhone reads it. The keyring is shared by the whole suite, while the relay, link, window
// and log are new for each test.
class PhoneRemoteTest : public PrivateHomeTest {
 protected:
  static void SetUpTestSuite() { keyring_ = new secretstest::PrivateKeyring(); }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }

  // Leaves early when the keyring or the relay has a problem, so link_ may stay null; each test
  // must therefore call Skip before anything else. The two deletes are needed because the shared
  // keyring would otherwise carry the secret and phones of one test into the next.
  void SetUp() override {
    PrivateHomeTest::SetUp();
    if (!keyring_->Problem().empty() || !relay_.Problem().empty()) return;
    net::UseTestCaFileForTests(relay_.CaFile().string());
    net::HonourTestCaFile(true);
    // With this switch on, StartRemote accepts a test key; without it the key is ignored.
    SetDebugSwitchForTests(DebugSwitch::TestRun, "1");
    (void)secrets::Delete("quillvane-remote-secret");
    (void)secrets::Delete("quillvane-remote-phones");
    RelayTiming timing;
    timing.pauseScale = 0.01;
    link_ = std::make_unique<RelayLink>(timing);
    UseRemoteRelay(link_.get());
    // The remote's time comes from clock_, so a test can age a pairing offer by ten minutes
    // without waiting.
    RemoteClock = [this] { return clock_.load(); };
    // The remote's state and the choices are globals that outlive a test, so both start afresh
    // here.
    PhoneRemote = PhoneRemoteRecord{};
    UiChoices = UiChoicesRecord{};
    UiChoices.faceKind = MyFace;
    RefreshOwnFaceList();
    RefreshSceneList();
    // The address must be in the settings before a test calls StartRemote, or the remote would not
    // find the loopback relay.
    EXPECT_EQ(ini::WriteString(SettingsFilePath(), "remote", "relay", "127.0.0.1:" + std::to_string(relay_.Port())), S_OK);
  }
  // The link is shut down first, then taken from the remote, and only then destroyed, so the
  // remote is not left with a pointer to a dead link. The null check covers a SetUp that left
  // early.
  void TearDown() override {
    if (link_) link_->Shutdown();
    UseRemoteRelay(nullptr);
    link_.reset();
    net::UseTestCaFileForTests("");
    net::HonourTestCaFile(false);
    SetDebugSwitchForTests(DebugSwitch::TestRun, std::nullopt);
    PrivateHomeTest::TearDown();
  }

  // Returns true when the test cannot run here. In CI that also counts as a failure, so a missing
  // keyring or relay does not pass unseen. The GTEST_SKIP stays with the caller because the macro
  // returns from the function it stands in.
  bool Skip() {
    if (keyring_->Problem().empty() && relay_.Problem().empty()) return false;
    const std::string problem = keyring_->Problem() + relay_.Problem();
    if (InCi()) ADD_FAILURE() << problem;
    return true;
  }

  // The window's part: hands each posted event to the remote, as the main window does.
  void Pump() {
    ui::AppMessage message;
    while (window_->Take(message)) {
      // Keyring answers are tried first, and one that is taken goes no further. Of the rest,
      // wParam 1 means a change of the link's state; other events count only if their block is a
      // RelayText.
      if (RunKeyringAnswer(message)) continue;
      if (message.wParam == 1) HandleRelayStateChange();
      else if (auto* text = dynamic_cast<RelayText*>(message.block.get())) HandleRelayMessage(text->text);
    }
  }
  // Pumps until the relay has a message for the phones that satisfies `wanted`; the
  // envelope's "to" and its "data" come back.
  bool NextToPhone(std::string& to, JsonValue& data, const std::function<bool(const JsonValue&)>& wanted = {}) {
    // A message that does not fit is used up, not put back. Tests must therefore ask for messages
    // in the order in which the remote sends them.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(Patience);
    while (std::chrono::steady_clock::now() < end) {
      Pump();
      std::string text;
      // The wait is kept short so that the loop soon pumps again; the awaited answer may depend on
      // an event still in the window's queue.
      if (!relay_.WaitForText(text, 0.02)) continue;
      JsonValue envelope = Parse(text);
      if (JsonString(envelope, "t") != "msg") continue;
      const JsonValue* payload = JsonFindMember(envelope, "data");
      if (!payload || (wanted && !wanted(*payload))) continue;
      to = JsonString(envelope, "to");
      // The payload points into the local envelope, so it is copied out before the envelope goes.
      data = *payload;
      return true;
    }
    return false;
  }
  bool NextOfType(const std::string& type, std::string& to, JsonValue& data) {
    return NextToPhone(to, data, [&](const JsonValue& d) { return JsonString(d, "t") == type; });
  }
  // Until the remote's link is connected and the relay holds the connection too, which it
  // takes as open a moment later: a phone's message sent before then would go nowhere.
  void WaitUntilConnected() {
    ASSERT_TRUE(WaitFor([&] {
      Pump();
      return link_->State() == RelayLink::Connected;
    }));
    ASSERT_TRUE(relay_.WaitForOpen(true, Patience));
  }
  // Until the keyring worker's answer about the keys has been taken.
  void WaitForKeys() {
    ASSERT_TRUE(WaitFor([&] {
      Pump();
      return PhoneRemote.keys == RemoteKeys::Read;
    })) << log_.Text();
  }
  // Until the keyring holds `value` under the name (its saves are the worker's).
  bool KeyringHolds(const char* name, const std::function<bool(const std::string&)>& wanted) {
    // A load that fails counts as "not there yet", and the wait goes on until the worker has saved
    // or Patience runs out.
    return WaitFor([&] {
      Pump();
      std::string stored;
      return secrets::Load(name, stored).status == secrets::Status::Ok && wanted(stored);
    });
  }
  void Connect() {
    ConnectRemote();
    WaitUntilConnected();
  }
  // A phone greets on connection `from` and gets its state.
  void Greet(const std::string& from, const std::string& key, const std::string& extra = "") {
    // The extra fields are put in just before the closing brace, so they must begin with a comma,
    // as in ,"name":"Bo|b".
    relay_.FromPhone(from, R"({"t":"hello","key":")" + key + "\"" + extra + "}");
    std::string to;
    JsonValue state;
    ASSERT_TRUE(NextOfType("state", to, state));
    EXPECT_EQ(to, from);
  }
  // Sends a command from an accepted phone and waits for the state pushed after it.
  void Command(const std::string& from, const std::string& data) {
    // The unknown type "marker" does nothing but leave a log line. It follows the command on the
    // same connection, so once its count exceeds markers_ the command is done, even one that
    // changed nothing. States pushed meanwhile stay in the relay for NextToPhone.
    relay_.FromPhone(from, data);
    relay_.FromPhone(from, R"({"t":"marker"})");
    // The marker's log line comes after the command has been handled.
    ASSERT_TRUE(WaitFor([&] {
      Pump();
      return log_.Count("remote: phone: marker") > markers_;
    }));
    ++markers_;
  }

  static secretstest::PrivateKeyring* keyring_;
  TestRelay relay_;
  std::unique_ptr<RelayLink> link_;
  ui::WindowHandle window_ = std::make_shared<ui::MessagePort>();
  std::atomic<int64_t> clock_{1'800'000'000};
  qvtest::CapturedLog log_{"phone-remote"};
  int markers_ = 0;
};

secretstest::PrivateKeyring* PhoneRemoteTest::keyring_ = nullptr;

// Follows the room and secret from the first offer through two restarts. The room lives in the
// settings file and the secret in the keyring.
TEST_F(PhoneRemoteTest, TheFirstOfferMakesARoomAndKeepsTheSecretOutOfTheSettingsFile) {
  if (Skip()) GTEST_SKIP();
  StartRemote({}, window_);
  EXPECT_EQ(log_.Count("remote: start: 0 paired, used 0"), 1);
  EXPECT_EQ(link_->State(), RelayLink::Idle) << "an unused remote does not connect";
  EXPECT_EQ(PhoneRemote.keys, RemoteKeys::NotRead) << "an unused remote does not ask the keyring";
  OpenPhonePairing();
  EXPECT_TRUE(PhoneRemote.pairingLink.empty()) << "the offer waits for the keyring's answer";
  EXPECT_EQ(PhoneStatusText(RelayLink::Idle), "Waiting for the keyring\u2026");
  WaitForKeys();
  EXPECT_FALSE(PhoneRemote.pairingLink.empty());
  EXPECT_TRUE(IsHexKey(PhoneRemote.room));
  EXPECT_TRUE(IsHexKey(PhoneRemote.secret));
  const std::filesystem::path file = SettingsFilePath();
  EXPECT_EQ(ini::ReadString(file, "remote", "room", ""), PhoneRemote.room);
  EXPECT_EQ(ini::ReadString(file, "remote", "used", ""), "1");
  // The file is read as raw text, not through ini, so the secret would be found under any name or
  // section.
  std::ifstream in(file);
  const std::string settings((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(settings.find(PhoneRemote.secret), std::string::npos);
  EXPECT_EQ(log_.Text().find(PhoneRemote.secret), std::string::npos);
  EXPECT_TRUE(KeyringHolds("quillvane-remote-secret", [](const std::string& stored) { return stored == PhoneRemote.secret; }));

  // The next start finds both again; a broken room makes both new.
  const std::string room = PhoneRemote.room, secret = PhoneRemote.secret;
  // A restart is played by a new link and an empty record; what the remote knows afterwards must
  // come from the settings file and the keyring.
  link_->Shutdown();
  link_ = std::make_unique<RelayLink>();
  UseRemoteRelay(link_.get());
  PhoneRemote = PhoneRemoteRecord{};
  StartRemote({}, window_);
  WaitForKeys();
  EXPECT_EQ(PhoneRemote.room, room);
  EXPECT_EQ(PhoneRemote.secret, secret);
  // Dropping the first digit leaves a room that is no longer a full hex key. The secret belongs to
  // its room, so it is replaced too although the keyring still holds a good one.
  EXPECT_EQ(ini::WriteString(file, "remote", "room", room.substr(1)), S_OK);
  PhoneRemote = PhoneRemoteRecord{};
  StartRemote({}, window_);
  WaitForKeys();
  EXPECT_NE(PhoneRemote.room, room);
  EXPECT_NE(PhoneRemote.secret, secret);
}

TEST_F(PhoneRemoteTest, APhonePairsWithTheShownKeyAndDrivesTheChoices) {
  if (Skip()) GTEST_SKIP();
  StartRemote({}, window_);
  OpenPhonePairing();
  WaitForKeys();
  // Room and key stand after the '#'. A browser keeps that part to itself, so opening the link
  // does not send the key to the server.
  EXPECT_EQ(PhoneRemote.pairingLink, "https://127.0.0.1:" + std::to_string(relay_.Port()) + "/remote/#r=" +
                                         PhoneRemote.room + "&k=" + PhoneRemote.pairingKey);
  EXPECT_GT(PhoneRemote.pairingCode.size, 0);
  WaitUntilConnected();
  EXPECT_EQ(relay_.LastTarget(), "/relay/host?room=" + PhoneRemote.room);
  // The room is in the request's target, while the secret travels in a header and so stays out of
  // the address.
  EXPECT_EQ(relay_.LastHeader("Authorization"), "Bearer " + PhoneRemote.secret);

  const std::string key = PhoneRemote.pairingKey;
  const std::string device = "ABCDEF0123456789ABCDEF0123456789";
  // Inside the raw string \t is JSON's escape, so the reader turns it into a real tab. The name is
  // also too long and is cut to 40 UTF-16 units.
  relay_.FromPhone("c1", R"({"t":"hello","key":")" + key + R"(","name":"Ann's phone\twith a long name over forty characters","device":")" + device + "\"}");
  std::string to;
  JsonValue state;
  ASSERT_TRUE(NextOfType("state", to, state));
  EXPECT_EQ(to, "c1");
  EXPECT_EQ(JsonString(state, "effect"), "none");
  ASSERT_EQ(PhoneRemote.phones.size(), 1u);
  EXPECT_EQ(PhoneRemote.phones[0].id, key);
  EXPECT_EQ(PhoneRemote.phones[0].device, device);
  EXPECT_EQ(Utf16Length(PhoneRemote.phones[0].name), 40u);
  EXPECT_EQ(PhoneRemote.pairingKey, "") << "one key pairs one phone";
  EXPECT_EQ(log_.Text().find('\t'), std::string::npos) << "a phone's text reaches the log escaped";
  std::string phones;
  EXPECT_TRUE(KeyringHolds("quillvane-remote-phones", [&](const std::string& stored) {
    phones = stored;
    return !stored.empty();
  }));
  // A stored entry begins with the phone's key, which is why the key is found at position 0.
  EXPECT_EQ(phones.find(key), 0u);
  EXPECT_NE(phones.find("Ann's phone with"), std::string::npos) << "the tab is stored as a blank";

  // A second phone with the spent key is turned away.
  relay_.FromPhone("c2", R"({"t":"hello","key":")" + key + "1\"}");
  // The text sent is the paired key with a 1 added, which matches no phone. The key itself stays
  // good for its own phone, which greets with it again after a restart.
  ASSERT_TRUE(NextOfType("denied", to, state));
  EXPECT_EQ(to, "c2");
  EXPECT_EQ(log_.Count("remote: refused a phone: its code is not one of the 1 paired"), 1);

  // The commands act as the clicks do.
  Command("c1", R"({"t":"filter","id":"banana"})");
  EXPECT_EQ(UiChoices.faceKind, Banana);
  ASSERT_TRUE(NextToPhone(to, state, [](const JsonValue& d) { return JsonString(d, "effect") == "banana"; }));
  // A change made by one phone is sent to "*", so that every connected phone can follow; the state
  // after a hello went to "c1" alone.
  EXPECT_EQ(to, "*");
  Command("c1", R"({"t":"toggle","name":"bodyless","on":true})");
  EXPECT_TRUE(UiChoices.floatingHead);
  Command("c1", R"({"t":"toggle","name":"bodyless","on":true})");
  EXPECT_TRUE(UiChoices.floatingHead) << "already on: nothing changes";
  Command("c1", R"({"t":"set","id":"size","value":5})");
  // A size of 5 is out of range and is held at the upper end, 1.6. The text "1" in the next
  // command is not a number, so the size stays at 1.6 and does not become 1.
  EXPECT_FLOAT_EQ(UiChoices.faceFit.scale, 1.6f);
  Command("c1", R"({"t":"set","id":"size","value":"1"})");
  EXPECT_FLOAT_EQ(UiChoices.faceFit.scale, 1.6f);
  // With the preview mirrored, a turn looks reversed on the screen, so the sign is flipped: 10
  // degrees from the phone are stored as about -0.1745 radians.
  UiChoices.mirrorPreview = true;
  Command("c1", R"({"t":"set","id":"tilt","value":10})");
  EXPECT_NEAR(UiChoices.faceFit.turn, -10 * 3.14159265 / 180, 1e-5);
  Command("c1", R"({"t":"set","id":"look","value":"glam"})");
  EXPECT_EQ(UiChoices.look, Glam);
  Command("c1", R"({"t":"set","id":"look","value":"red"})");
  EXPECT_EQ(UiChoices.look, Glam);
  // "On me" off leaves the face to the others in the picture; "On me" on gives it back.
  Command("c1", R"({"t":"set","id":"onMe","value":"off"})");
  EXPECT_TRUE(EngineWearerFaceOff());
  Command("c1", R"({"t":"set","id":"onMe","value":"maybe"})");
  EXPECT_TRUE(EngineWearerFaceOff()) << "a value that is not offered changes nothing";
  Command("c1", R"({"t":"set","id":"onMe","value":"on"})");
  EXPECT_FALSE(EngineWearerFaceOff());
  // Nothing follows the colon, so the id names no face and the banana stays.
  Command("c1", R"({"t":"filter","id":"animal:"})");
  EXPECT_EQ(UiChoices.faceKind, Banana);
  Command("c1", R"({"t":"clear"})");
  EXPECT_EQ(UiChoices.faceKind, MyFace);
  EXPECT_FALSE(UiChoices.floatingHead);
  // The settings file follows, as after a click.
  EXPECT_EQ(ini::ReadString(SettingsFilePath(), "remote", "used", ""), "1");

  // A connection that never greeted is not heard.
  relay_.FromPhone("c9", R"({"t":"filter","id":"orange"})");
  // The unheard filter was sent before this command. Once the command's marker is in the log, the
  // filter has had its turn, so the check below does not come too early.
  Command("c1", R"({"t":"noop"})");
  EXPECT_EQ(UiChoices.faceKind, MyFace);
}

// Uses the test key, so no pairing is needed, and sends a picture of the wrong kind, a broken one
// and a good one through addFace.
TEST_F(PhoneRemoteTest, PhotosFromThePhoneAreCheckedBeforeTheyBecomeFaces) {
  if (Skip()) GTEST_SKIP();
  StartRemote({"0123456789abcdef0123456789abcdef"}, window_);
  Connect();
  Greet("c1", "0123456789abcdef0123456789abcdef");
  EXPECT_TRUE(PhoneRemote.phones.empty()) << "the test key connects without pairing";

  // This PNG is a sound picture, so the refusal shows that the format is checked and not merely
  // whether the bytes decode.
  std::vector<uint8_t> png;
  std::vector<uint8_t> pixels(8 * 8 * 4, 200);
  ASSERT_TRUE(Succeeded(picture::EncodePng(pixels.data(), 8, 8, 32, picture::Layout::Bgra, png)));
  relay_.FromPhone("c1", R"({"t":"addFace","jpeg":")" + Base64Encode(png.data(), png.size()) + "\"}");
  std::string to;
  JsonValue reply;
  ASSERT_TRUE(NextOfType("error", to, reply));
  EXPECT_EQ(JsonString(reply, "message"), "That picture couldn't be read.");
  EXPECT_TRUE(OwnFaceList().empty());

  // Bytes that start like a JPEG but are none: refused, and no file is left behind.
  const std::vector<uint8_t> fake{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4};
  relay_.FromPhone("c1", R"({"t":"addFace","jpeg":")" + Base64Encode(fake.data(), fake.size()) + "\"}");
  ASSERT_TRUE(NextOfType("error", to, reply));
  EXPECT_EQ(JsonString(reply, "message"), "That picture couldn't be read.");
  // The first photo taken would get this name, so its absence shows that the refused bytes left no
  // file.
  EXPECT_FALSE(std::filesystem::exists(FacesFolder() / "Phone photo.jpg"));

  const std::vector<uint8_t> jpeg = SmallJpeg();
  // With the plain name and number 2 both taken, the next photo must become number 3 and must not
  // overwrite either. The list is refreshed because the files were written behind its back.
  for (const char* taken : {"Phone photo.jpg", "Phone photo 2.jpg"})
    ASSERT_TRUE(Succeeded(WriteWholeFile(FacesFolder() / taken, jpeg.data(), jpeg.size())));
  RefreshOwnFaceList();
  relay_.FromPhone("c1", R"({"t":"addFace","jpeg":")" + Base64Encode(jpeg.data(), jpeg.size()) + "\"}");
  ASSERT_TRUE(NextOfType("added", to, reply));
  EXPECT_EQ(to, "c1");
  EXPECT_EQ(JsonString(reply, "id"), "Phone photo 3.jpg");
  EXPECT_EQ(UiChoices.faceKind, Photo);
  EXPECT_EQ(UiChoices.ownFaceId, "Phone photo 3.jpg");
  // Its state names the face, and its picture goes to the phones.
  JsonValue thumbs;
  // The items are keyed by face id. States and other messages that arrive before the picture are
  // passed over by this condition.
  ASSERT_TRUE(NextToPhone(to, thumbs, [](const JsonValue& d) {
    const JsonValue* items = JsonFindMember(d, "items");
    return JsonString(d, "t") == "thumbs" && JsonString(d, "kind") == "face" && items &&
           JsonFindMember(*items, "Phone photo 3.jpg");
  }));

  // A face the phone removes goes through the window's own removal, and the log says so;
  // an id that names no face does nothing.
  std::vector<int32_t> removed;
  PanelServices services;
  services.removeOwnFace = [&](int32_t at) { removed.push_back(at); };
  SetPanelServices(std::move(services));
  Command("c1", R"({"t":"removeFace","id":"Phone photo 2.jpg"})");
  Command("c1", R"({"t":"removeFace","id":"Nobody.jpg"})");
  // The service holds a reference to the local vector, so it is withdrawn before an ASSERT can end
  // the test.
  SetPanelServices({});
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(OwnFaceList().at(static_cast<size_t>(removed[0])), "Phone photo 2.jpg");
  EXPECT_EQ(log_.Count("remote: phone removed a face"), 1) << log_.Text();
}

TEST_F(PhoneRemoteTest, APairingKeyIsRefusedAfterSixHundredSecondsAndWhenTheOfferCloses) {
  if (Skip()) GTEST_SKIP();
  StartRemote({}, window_);
  OpenPhonePairing();
  Connect();
  // The last second in which the key is good: an offer aged 599 seconds still pairs, one aged 600
  // is refused.
  clock_ += 599;
  Greet("c1", PhoneRemote.pairingKey, R"(,"device":"short")");
  ASSERT_EQ(PhoneRemote.phones.size(), 1u);
  EXPECT_EQ(PhoneRemote.phones[0].name, "Phone");
  EXPECT_EQ(PhoneRemote.phones[0].device, "") << "a device that is no key is not taken";

  // The first key was spent by the pairing, so a new offer is needed, and its age counts from the
  // moved clock.
  OpenPhonePairing();
  clock_ += 600;
  relay_.FromPhone("c2", R"({"t":"hello","key":")" + PhoneRemote.pairingKey + "\"}");
  std::string to;
  JsonValue reply;
  ASSERT_TRUE(NextOfType("denied", to, reply));
  EXPECT_EQ(to, "c2");

  // Closing the offer withdraws its key at once, phones paired or not.
  OpenPhonePairing();
  // The key is copied before the offer closes, so the phone sends the one that was shown, whatever
  // the record holds afterwards.
  const std::string key = PhoneRemote.pairingKey;
  ClosePhonePairing();
  EXPECT_EQ(PhoneRemote.pairingCode.size, 0);
  relay_.FromPhone("c3", R"({"t":"hello","key":")" + key + "\"}");
  ASSERT_TRUE(NextOfType("denied", to, reply));
  EXPECT_EQ(to, "c3");
  EXPECT_EQ(PhoneRemote.phones.size(), 1u);

  // Forgetting a connected phone tells it and drops its connection.
  ASSERT_EQ(PhoneRemote.connections.count("c1"), 1u);
  // The argument is an index into PhoneRemote.phones, where the phone from the first offer is the
  // one entry.
  ForgetPhone(0);
  ASSERT_TRUE(NextOfType("denied", to, reply));
  EXPECT_EQ(to, "c1");
  EXPECT_TRUE(PhoneRemote.connections.empty());
  EXPECT_TRUE(PhoneRemote.phones.empty());
}

TEST_F(PhoneRemoteTest, PairedPhonesComeBackAfterARestartAndADropForgetsTheConnections) {
  if (Skip()) GTEST_SKIP();
  StartRemote({}, window_);
  OpenPhonePairing();
  Connect();
  const std::string key = PhoneRemote.pairingKey;
  // The '|' is there to show that it does not survive in a name: after the restart the phone is
  // called "Bo b".
  Greet("c1", key, R"(,"name":"Bo|b")");
  link_->Shutdown();
  // The shutdown reaches the remote through the window's queue, so the test must pump before it
  // looks at the connections.
  Pump();
  EXPECT_TRUE(PhoneRemote.connections.empty());

  // A new run: the phone is known from the keyring and the remote connects at start.
  link_ = std::make_unique<RelayLink>();
  UseRemoteRelay(link_.get());
  PhoneRemote = PhoneRemoteRecord{};
  StartRemote({}, window_);
  EXPECT_TRUE(PhoneRemote.phones.empty()) << "the phones come with the keyring's answer";
  WaitForKeys();
  // The count of phones comes from the keyring and "used" from the settings file, so for a used
  // remote this line is checked after the keys are read.
  EXPECT_EQ(log_.Count("remote: start: 1 paired, used 1"), 1);
  ASSERT_EQ(PhoneRemote.phones.size(), 1u);
  EXPECT_EQ(PhoneRemote.phones[0].id, key);
  EXPECT_EQ(PhoneRemote.phones[0].name, "Bo b");
  WaitUntilConnected();
  // The same key arrives on another connection. A phone is known by its key, while the
  // connection's name lasts only until the relay reports it closed.
  Greet("c7", key);
  EXPECT_TRUE(IsPhoneConnected(PhoneRemote.phones[0]));
  relay_.SendText(R"({"t":"phone","event":"close","id":"c7"})");
  ASSERT_TRUE(WaitFor([&] {
    Pump();
    return PhoneRemote.connections.empty();
  }));
}

TEST_F(PhoneRemoteTest, TheTestKeyIsIgnoredOutsideTestRuns) {
  if (Skip()) GTEST_SKIP();
  // Undoes what SetUp switched on, and must come before StartRemote, where the key is accepted or
  // dropped. Without the key and with no paired phone there is nothing to connect for, so the link
  // stays idle.
  SetDebugSwitchForTests(DebugSwitch::TestRun, std::nullopt);
  StartRemote({"0123456789abcdef0123456789abcdef"}, window_);
  EXPECT_EQ(PhoneRemote.testKey, "");
  EXPECT_EQ(log_.Count("remote: --remote-test-key is for test runs only; ignored"), 1);
  EXPECT_EQ(link_->State(), RelayLink::Idle);
}

}  // namespace
}  // namespace remotetest
