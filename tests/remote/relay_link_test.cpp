// The relay link against a TLS WebSocket relay on loopback (tests/remote/test_relay.h).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/net/net.h"
#include "remote/remote.h"
#include "tests/engine/captured_log.h"
#include "tests/remote/test_relay.h"
#include "tests/support/wait_scale.h"

namespace remotetest {
namespace {

constexpr uint32_t RelayMessage = 0x8000 + 20;
constexpr double Patience = 15 * qvtest::WaitScale;  // seconds for anything that should come soon

#define REQUIRE_RELAY(relay)                            \
  do {                                                  \
    if (!(relay).Problem().empty()) {                   \
      if (InCi()) FAIL() << (relay).Problem();          \
      GTEST_SKIP() << (relay).Problem();                \
    }                                                   \
  } while (0)

class TrustTestCa {
 public:
  explicit TrustTestCa(const std::filesystem::path& file) {
    net::UseTestCaFileForTests(file.string());
    net::HonourTestCaFile(true);
  }
  ~TrustTestCa() {
    net::UseTestCaFileForTests("");
    net::HonourTestCaFile(false);
  }
};

template <typename Condition>
bool WaitFor(Condition condition, double seconds = Patience) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// What the link posted to the "window", in order.
struct Events {
  ui::WindowHandle port = std::make_shared<ui::MessagePort>();
  std::vector<std::string> texts;
  int stateChanges = 0;

  void Drain() {
    ui::AppMessage message;
    while (port->Take(message)) {
      EXPECT_EQ(message.id, RelayMessage);
      if (message.wParam == 1) {
        ++stateChanges;
      } else if (auto* text = dynamic_cast<RelayText*>(message.block.get())) {
        texts.push_back(text->text);
      }
    }
  }
  bool WaitForTexts(size_t count) {
    return WaitFor([&] {
      Drain();
      return texts.size() >= count;
    });
  }
};

RelayAddress AddressOf(const TestRelay& relay) {
  return {"127.0.0.1", relay.Port(), "/relay/host?room=0123456789abcdef0123456789abcdef",
          "fedcba9876543210fedcba9876543210"};
}

class RelayLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!relay_.Problem().empty()) return;
    trust_ = std::make_unique<TrustTestCa>(relay_.CaFile());
  }

  RelayTiming Timing() {
    RelayTiming timing;
    timing.now = [this] { return clock_.load(); };
    timing.pauseScale = 0.01;
    timing.onPause = [this](int pause) {
      std::lock_guard<std::mutex> hold(pauseLock_);
      pauses_.push_back(pause);
    };
    return timing;
  }
  std::vector<int> Pauses() {
    std::lock_guard<std::mutex> hold(pauseLock_);
    return pauses_;
  }

  TestRelay relay_;
  std::unique_ptr<TrustTestCa> trust_;
  std::atomic<uint64_t> clock_{1'000'000};
  std::mutex pauseLock_;
  std::vector<int> pauses_;
  Events events_;
};

TEST_F(RelayLinkTest, ConnectsAsTheRoomsHostAndPassesWholeTextMessagesBothWays) {
  REQUIRE_RELAY(relay_);
  qvtest::CapturedLog log("relay-texts");
  RelayLink link(Timing());
  link.Start(events_.port, RelayMessage, AddressOf(relay_));
  ASSERT_TRUE(WaitFor([&] { return link.State() == RelayLink::Connected; })) << log.Text();
  ASSERT_TRUE(relay_.WaitForOpen(true, Patience));  // the relay takes the connection as open a moment later
  EXPECT_EQ(relay_.LastTarget(), "/relay/host?room=0123456789abcdef0123456789abcdef");
  EXPECT_EQ(relay_.LastHeader("Authorization"), "Bearer fedcba9876543210fedcba9876543210");
  EXPECT_EQ(relay_.LastHeader("User-Agent"), "Quillvane");
  EXPECT_EQ(log.Count("remote: relay connected"), 1);
  EXPECT_EQ(log.Text().find("fedcba9876543210fedcba9876543210"), std::string::npos) << "the secret is never logged";

  relay_.SendText("first");
  relay_.SendFragments({R"({"t":"msg",)", R"("from":"c1",)", R"("data":{}})"});
  relay_.SendBinary("never posted");
  relay_.SendText("pong");
  relay_.SendText("pong ");
  relay_.SendText("Pong");
  relay_.SendText("");
  // In order, so once the last has come everything before it has been handled.
  ASSERT_TRUE(events_.WaitForTexts(5));
  EXPECT_EQ(events_.texts,
            (std::vector<std::string>{"first", R"({"t":"msg","from":"c1","data":{}})", "pong ", "Pong", ""}));
  // 0 → 1 → 2, each change once.
  EXPECT_EQ(events_.stateChanges, 2);

  EXPECT_TRUE(link.Send("hello relay"));
  SendToPhone(link, "*", R"({"t":"state"})");
  SendToPhone(link, "c\"1", R"({"t":"denied"})");
  std::string text;
  ASSERT_TRUE(relay_.WaitForText(text, Patience));
  EXPECT_EQ(text, "hello relay");
  ASSERT_TRUE(relay_.WaitForText(text, Patience));
  EXPECT_EQ(text, R"({"t":"msg","to":"*","data":{"t":"state"}})");
  ASSERT_TRUE(relay_.WaitForText(text, Patience));
  EXPECT_EQ(text, R"({"t":"msg","to":"c\"1","data":{"t":"denied"}})");
}

TEST_F(RelayLinkTest, AMessageOfThreeMebibytesIsDeliveredAndOneByteMoreDropsTheLink) {
  REQUIRE_RELAY(relay_);
  qvtest::CapturedLog log("relay-cap");
  RelayLink link(Timing());
  link.Start(events_.port, RelayMessage, AddressOf(relay_));
  ASSERT_TRUE(WaitFor([&] { return link.State() == RelayLink::Connected; }));
  ASSERT_TRUE(relay_.WaitForOpen(true, Patience));  // the relay holds it too
  const std::string largest(MaxRelayMessageBytes, 'x');
  relay_.SendText(largest);
  ASSERT_TRUE(events_.WaitForTexts(1));
  EXPECT_EQ(events_.texts[0].size(), MaxRelayMessageBytes);

  relay_.SendText(largest + "y");
  ASSERT_TRUE(relay_.WaitForOpen(false, Patience));
  // Back after the first pause, and nothing of the long message came through.
  ASSERT_TRUE(WaitFor([&] { return relay_.Upgrades() == 2 && link.State() == RelayLink::Connected; }));
  events_.Drain();
  EXPECT_EQ(events_.texts.size(), 1u);
  EXPECT_EQ(Pauses(), std::vector<int>{1000});
  EXPECT_EQ(log.Count("remote: relay dropped"), 0) << "an oversized message closes without a line";
}

TEST_F(RelayLinkTest, PausesGrowWhileTheRelayRefusesAndStartAgainAfterAConnection) {
  REQUIRE_RELAY(relay_);
  relay_.RefuseUpgrades(true);
  RelayLink link(Timing());
  link.Start(events_.port, RelayMessage, AddressOf(relay_));
  ASSERT_TRUE(WaitFor([&] { return Pauses().size() >= 7; }, 30 * qvtest::WaitScale))
      << Pauses().size() << " pauses, " << relay_.Refusals() << " refusals, state " << link.State();
  const std::vector<int> seen = Pauses();
  EXPECT_EQ(std::vector<int>(seen.begin(), seen.begin() + 7),
            (std::vector<int>{1000, 2000, 5000, 10000, 20000, 30000, 30000}));
  relay_.RefuseUpgrades(false);
  ASSERT_TRUE(WaitFor([&] { return link.State() == RelayLink::Connected; }, 30 * qvtest::WaitScale));
  ASSERT_TRUE(relay_.WaitForOpen(true, Patience));  // the relay holds it too
  const size_t before = Pauses().size();
  relay_.Close();  // a close from the relay
  ASSERT_TRUE(WaitFor([&] { return Pauses().size() > before; }));
  EXPECT_EQ(Pauses()[before], 1000);
  ASSERT_TRUE(WaitFor([&] { return link.State() == RelayLink::Connected; }));
  ASSERT_TRUE(relay_.WaitForOpen(true, Patience));  // the relay holds it too
}

TEST_F(RelayLinkTest, StopIdlesWithoutADropLineAndAStartConnectsAgainAtOnce) {
  REQUIRE_RELAY(relay_);
  qvtest::CapturedLog log("relay-stop");
  RelayLink link(Timing());
  link.Start(events_.port, RelayMessage, AddressOf(relay_));
  ASSERT_TRUE(WaitFor([&] { return link.State() == RelayLink::Connected; }));
  ASSERT_TRUE(relay_.WaitForOpen(true, Patience));  // the relay holds it too
  link.Stop();
  ASSERT_TRUE(WaitFor([&] { return link.State() == RelayLink::Idle; }));
  EXPECT_TRUE(relay_.WaitForOpen(false, Patience));
  EXPECT_FALSE(link.Send("nobody hears"));
  EXPECT_EQ(log.Count("remote: relay dropped"), 0);
  link.Start(events_.port, RelayMessage, AddressOf(relay_));
  ASSERT_TRUE(WaitFor([&] { return link.State() == RelayLink::Connected; }));
  ASSERT_TRUE(relay_.WaitForOpen(true, Patience));  // the relay holds it too
  EXPECT_EQ(relay_.Upgrades(), 2);
  EXPECT_TRUE(Pauses().empty());
}

TEST_F(RelayLinkTest, KeepAlivePingsEveryTwentyFiveSecondsAndDropsASilentRelayAfterSixty) {
  REQUIRE_RELAY(relay_);
  qvtest::CapturedLog log("relay-keepalive");
  RelayLink link(Timing());
  link.Start(events_.port, RelayMessage, AddressOf(relay_));
  ASSERT_TRUE(WaitFor([&] { return link.State() == RelayLink::Connected; }));
  ASSERT_TRUE(relay_.WaitForOpen(true, Patience));  // the relay holds it too
  const uint64_t connected = clock_;
  clock_ = connected + 25000;
  link.KeepAlive();
  EXPECT_EQ(relay_.Pings(), 0) << "not yet: 25 s is not more than 25 s";
  clock_ = connected + 25001;
  link.KeepAlive();
  ASSERT_TRUE(WaitFor([&] { return relay_.Pings() == 1; }));
  // The relay's "pong" counts as hearing from it, and is not posted; the marker after it
  // shows that it has been handled.
  relay_.SendText("marker");
  ASSERT_TRUE(events_.WaitForTexts(1));
  EXPECT_EQ(events_.texts, std::vector<std::string>{"marker"});
  relay_.AnswerPings(false);
  clock_ = connected + 80000;  // 55 s after the pong: still alive, and pinged again
  link.KeepAlive();
  EXPECT_EQ(link.State(), RelayLink::Connected);
  EXPECT_EQ(log.Count("remote: no answer from the relay, reconnecting"), 0);
  ASSERT_TRUE(WaitFor([&] { return relay_.Pings() == 2; }));

  clock_ = connected + 25001 + 60001;
  link.KeepAlive();
  EXPECT_EQ(log.Count("remote: no answer from the relay, reconnecting"), 1);
  ASSERT_TRUE(WaitFor([&] { return relay_.Upgrades() == 2 && link.State() == RelayLink::Connected; }));
  EXPECT_EQ(log.Count("remote: relay dropped"), 1);
}

TEST_F(RelayLinkTest, ADeafLinkIsDroppedSixtySecondsAfterItConnected) {
  REQUIRE_RELAY(relay_);
  RelayLink link(Timing());
  link.SetDeaf(true);
  link.Start(events_.port, RelayMessage, AddressOf(relay_));
  ASSERT_TRUE(WaitFor([&] { return link.State() == RelayLink::Connected; }));
  ASSERT_TRUE(relay_.WaitForOpen(true, Patience));  // the relay holds it too
  const uint64_t connected = clock_;
  for (uint64_t t = connected + 1000; t <= connected + 60000; t += 1000) {
    clock_ = t;
    link.KeepAlive();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time for a wrong drop to show
  ASSERT_TRUE(WaitFor([&] { return relay_.Pings() >= 2; })) << "pinged, and the pongs did not count";
  EXPECT_EQ(relay_.Upgrades(), 1);
  clock_ = connected + 61000;
  link.KeepAlive();
  ASSERT_TRUE(WaitFor([&] { return relay_.Upgrades() == 2 && link.State() == RelayLink::Connected; }));
  EXPECT_EQ(Pauses(), std::vector<int>{1000});
}

TEST_F(RelayLinkTest, ARelayWhoseCertificateIsNotTrustedIsNeverReached) {
  REQUIRE_RELAY(relay_);
  trust_.reset();
  RelayLink link(Timing());
  link.Start(events_.port, RelayMessage, AddressOf(relay_));
  ASSERT_TRUE(WaitFor([&] { return Pauses().size() >= 2; }));
  EXPECT_EQ(relay_.Upgrades(), 0);
  EXPECT_NE(link.State(), RelayLink::Connected);
  EXPECT_FALSE(link.Send("x"));
}

TEST(RelayLinkOfflineTest, SendingWhileNotConnectedSendsNothing) {
  RelayLink link;
  EXPECT_EQ(link.State(), RelayLink::Idle);
  EXPECT_FALSE(link.Send("ping"));
  SendToPhone(link, "*", "{}");  // nothing to send through, nothing happens
  link.KeepAlive();
  link.Stop();
}

}  // namespace
}  // namespace remotetest
