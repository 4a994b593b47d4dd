// The live control without a running engine: the address checks, the test tone, going live
// twice, stopping, and a stream the server ends by itself.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/engine.h"
#include "tests/media/fake_rtmp_server.h"

namespace {

using livetest::Command;
using livetest::CommandBytes;
using livetest::FakeRtmpServer;

// Polls every 20 ms and returns the last state read, so a timeout shows as a state other than the
// wanted one, or as -1 if no read took place. Each read hands `error` to the engine again, so
// afterwards it belongs to the last read.
int WaitForLiveState(int wanted, double seconds, std::string& error) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int state = -1;
  while (std::chrono::steady_clock::now() < until) {
    state = EngineGetLiveState(error);
    // Leaves at once, because a stream that ended by itself is reported a single time: one more
    // read would give LiveNone.
    if (state == wanted) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return state;
}

// The key is the last part of the path, which is why the tests using this address can pass an
// empty key to EngineStartLive.
std::string Address(const FakeRtmpServer& server, const std::string& key) {
  return "rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/live/" + key;
}

// The first address has a key but a wrong scheme, the second a right scheme but no key, neither in
// the path nor by itself. Both are refused by the call's own result, and the state stays LiveNone.
TEST(LiveControl, BadAddressesFailBeforeAnythingConnects) {
  std::string error;
  EXPECT_FALSE(EngineStartLive("ftp://example/live", "k", "", error));
  EXPECT_EQ(error, "That server address doesn't look right. It starts with rtmp:// or rtmps://.");
  EXPECT_FALSE(EngineStartLive("rtmp://example/live", "", TestToneMicrophone, error));
  EXPECT_EQ(error, "Paste your stream key first.");
  std::string ignored;
  EXPECT_EQ(EngineGetLiveState(ignored), LiveNone);
}

TEST(LiveControl, TheTestToneGoesLiveWithoutMovieSoundAndASecondStartEndsTheFirst) {
  // Both servers keep reading after the publish is answered, so the commands and sound sent up to
  // the end of the stream are recorded.
  FakeRtmpServer first([](FakeRtmpServer& s) {
    if (s.Accept() && s.Handshake() && s.AnswerUntilPublishing()) s.ReadUntilClosed(15000);
  });
  FakeRtmpServer second([](FakeRtmpServer& s) {
    if (s.Accept() && s.Handshake() && s.AnswerUntilPublishing()) s.ReadUntilClosed(15000);
  });
  std::string error;
  // The spaces around the address must not stop the start.
  ASSERT_TRUE(EngineStartLive("  " + Address(first, "tone-1") + " ", "", TestToneMicrophone, error)) << error;
  ASSERT_EQ(WaitForLiveState(2, 5, error), 2) << error;
  std::string microphone;
  EXPECT_FALSE(EngineGetLiveSound(microphone)) << "a test tone counts as no sound";
  // Gives the tone time to send the more than 10 sound messages counted below.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));

  ASSERT_TRUE(EngineStartLive(Address(second, "tone-2"), "", TestToneMicrophone, error)) << error;
  // Waiting for the server's script to end comes before reading its lists, so that the closing
  // commands are in them.
  ASSERT_TRUE(first.WaitDone(5)) << "the first stream ends when the second starts";
  const std::vector<std::string> names = first.CommandNames();
  // Without two names the index size() - 2 would wrap around.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[names.size() - 2], "FCUnpublish");
  EXPECT_EQ(names.back(), "deleteStream");
  size_t toneBlocks = 0;
  // Type 8 is RTMP's audio message; each match adds 1.
  for (const auto& message : first.Received()) toneBlocks += message.type == 8;
  EXPECT_GT(toneBlocks, 10u) << "the tone went out as AAC";

  ASSERT_EQ(WaitForLiveState(2, 5, error), 2) << error;
  EngineStopLive();
  // Read once without polling: the state must be LiveNone as soon as the stop returns.
  EXPECT_EQ(EngineGetLiveState(error), LiveNone);
  EXPECT_EQ(EngineGetLivePicturesLeftOut(), 0u);
  EXPECT_TRUE(second.WaitDone(5));
}

TEST(LiveControl, AStreamTheServerEndsIsReportedOnceAsStoppedByItself) {
  FakeRtmpServer server([](FakeRtmpServer& s) {
    Command command;
    if (!s.Accept() || !s.Handshake()) return;
    // Connecting and creating stream 1 succeed, and the refusal comes only as the answer to
    // publish, so the start itself has already returned true and the failure must arrive through
    // the state.
    while (s.NextCommand(command)) {
      if (command.name == "connect") s.Send(3, 20, 0, CommandBytes("_result", 1, {}));
      if (command.name == "createStream") s.Send(3, 20, 0, CommandBytes("_result", 4, {}, {1}));
      if (command.name == "publish")
        s.Send(5, 20, 1, CommandBytes("onStatus", 0, {{"level", "error"}, {"code", "NetStream.Publish.BadName"}}));
    }
  });
  std::string error;
  ASSERT_TRUE(EngineStartLive(Address(server, "taken"), "", TestToneMicrophone, error)) << error;
  ASSERT_EQ(WaitForLiveState(3, 5, error), 3);
  // Compared before the next read, which is given the same string.
  EXPECT_EQ(error, "The server refused the stream (NetStream.Publish.BadName). Check the stream key.");
  EXPECT_EQ(EngineGetLiveState(error), LiveNone);
}

}  // namespace
