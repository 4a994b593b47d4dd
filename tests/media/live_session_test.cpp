// The live session against a scripted server: the conversation, the controls, refusals,
// drops, a server that stops reading, one that sends too much and one that never answers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/base.h"
#include "platform/net/net.h"
#include "tests/media/fake_rtmp_server.h"
#include "tests/media/live_session_fixtures.h"
#include "tests/support/wait_scale.h"

namespace livetest {
namespace {

using Clock = std::chrono::steady_clock;

bool StartsWith(const Bytes& bytes, const Bytes& start) {
  return bytes.size() >= start.size() && std::equal(start.begin(), start.end(), bytes.begin());
}

std::vector<RtmpMessage> OfType(const std::vector<RtmpMessage>& messages, uint8_t type) {
  std::vector<RtmpMessage> out;
  for (const RtmpMessage& message : messages)
    if (message.type == type) out.push_back(message);
  return out;
}

TEST(LiveSession, PublishesAnswersControlsAndSaysGoodbye) {
  FakeRtmpServer server([](FakeRtmpServer& s) {
    if (!s.Accept() || !s.Handshake() || !s.AnswerUntilPublishing(7)) return;
    s.Send(2, 5, 0, {0, 0, 0, 64});                       // acknowledge every 64 bytes
    s.Send(2, 4, 0, {0x00, 0x06, 0x00, 0x00, 0x12, 0x34});  // ping
    s.Send(5, 20, 7, CommandBytes("onStatus", 0, {{"level", "status"}, {"code", "NetStream.Publish.Start"}}));
    s.ReadUntilClosed(15000);
  });
  auto session = MakeSession(server.Port(), true);
  session->Start();
  ASSERT_TRUE(WaitForState(*session, LiveSession::Live, 5)) << session->ErrorText();
  {
    Feeder feeder(*session);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  }
  session->Stop();
  EXPECT_EQ(session->CurrentState(), LiveSession::Ended);
  EXPECT_EQ(session->ErrorText(), "");
  ASSERT_TRUE(server.WaitDone(5));

  const std::vector<std::string> expected = {"connect", "releaseStream", "FCPublish", "createStream",
                                             "publish", "FCUnpublish",   "deleteStream"};
  EXPECT_EQ(server.CommandNames(), expected);
  const std::vector<RtmpMessage> received = server.Received();
  EXPECT_EQ(OfType(received, 18).size(), 1u) << "a second Publish.Start sends no second metadata";
  const std::vector<RtmpMessage> pings = OfType(received, 4);
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(pings[0].payload, (Bytes{0x00, 0x07, 0x00, 0x00, 0x12, 0x34}));
  EXPECT_FALSE(OfType(received, 3).empty()) << "acknowledgements";

  const std::vector<RtmpMessage> video = OfType(received, 9);
  ASSERT_GE(video.size(), 10u);
  EXPECT_TRUE(StartsWith(video[0].payload, {0x17, 0x00, 0, 0, 0, 0x01, 0x64})) << "AVC sequence header, High profile";
  EXPECT_TRUE(StartsWith(video[1].payload, {0x17, 0x01}));
  EXPECT_TRUE(StartsWith(video[2].payload, {0x27, 0x01}));
  const std::vector<RtmpMessage> audio = OfType(received, 8);
  ASSERT_GE(audio.size(), 10u);
  EXPECT_EQ(audio[0].payload, (Bytes{0xAF, 0x00, 0x11, 0x88}));
  EXPECT_TRUE(StartsWith(audio[1].payload, {0xAF, 0x01}));

  // deleteStream names the stream the server gave.
  const std::vector<RtmpMessage> commands = OfType(received, 20);
  Amf0Value values[4];
  size_t position = 0;
  for (Amf0Value& value : values) Amf0ReadValue(commands.back().payload.data(), commands.back().payload.size(), position, value, 0);
  EXPECT_EQ(values[0].text, "deleteStream");
  EXPECT_EQ(values[3].number, 7);
}

TEST(LiveSession, ReassemblesAcrossTheServersChunkSizeChange) {
  FakeRtmpServer server([](FakeRtmpServer& s) {
    if (!s.Accept() || !s.Handshake()) return;
    Command command;
    if (!s.NextCommand(command)) return;
    s.Send(3, 20, 0, CommandBytes("_result", 1, {{"description", std::string(1000, 'a')}}));  // chunks of 128
    s.SetChunkSize(4096);
    while (s.NextCommand(command)) {
      if (command.name == "createStream") s.Send(3, 20, 0, CommandBytes("_result", 4, {}, {1}));
      if (command.name == "publish")
        s.Send(5, 20, 1, CommandBytes("onStatus", 0, {{"code", "NetStream.Publish.Start"}, {"x", std::string(3000, 'b')}}));
    }
  });
  auto session = MakeSession(server.Port());
  session->Start();
  EXPECT_TRUE(WaitForState(*session, LiveSession::Live, 5)) << session->ErrorText();
}

struct RefusalCase {
  const char* name;
  // What the server answers to each command; an empty answer lets the usual one go.
  std::function<Bytes(const Command&)> answer;
  const char* error;  // null: the stream goes live
};

TEST(LiveSession, RefusalsEndTheStreamWithTheServersWordsAndNeverTheKey) {
  const RefusalCase cases[] = {
      {"onStatus error with a description",
       [](const Command& c) {
         return c.name == "publish" ? CommandBytes("onStatus", 0, {{"level", "error"}, {"code", "NetStream.Publish.BadName"},
                                                                   {"description", std::string(TestKey) + " is taken"}})
                                    : Bytes{};
       },
       "The server refused the stream (**** is taken). Check the stream key."},
      {"connect refused",
       [](const Command& c) {
         return c.name == "connect" ? CommandBytes("_error", 1, {{"code", "NetConnection.Connect.Rejected"},
                                                                  {"description", "no such app"}})
                                    : Bytes{};
       },
       "The server refused the stream (no such app). Check the server address and the stream key."},
      {"denied without a description, level warning",
       [](const Command& c) {
         return c.name == "publish" ? CommandBytes("onStatus", 0, {{"level", "warning"}, {"code", "NetStream.Publish.Denied"}})
                                    : Bytes{};
       },
       "The server refused the stream (NetStream.Publish.Denied). Check the stream key."},
      {"createStream refused",
       [](const Command& c) { return c.name == "createStream" ? CommandBytes("_error", 4, {}) : Bytes{}; },
       "The server refused the stream. Check the server address and the stream key."},
      {"a stream number that is no number",
       [](const Command& c) {
         return c.name == "createStream" ? CommandBytes("_result", 4, {}, {std::nan("")}) : Bytes{};
       },
       "The server refused the stream (it gave a stream number that is not valid). Check the server address and the "
       "stream key."},
      {"a stream number out of range",
       [](const Command& c) { return c.name == "createStream" ? CommandBytes("_result", 4, {}, {5e9}) : Bytes{}; },
       "The server refused the stream (it gave a stream number that is not valid). Check the server address and the "
       "stream key."},
      {"releaseStream refused: the stream goes on",
       [](const Command& c) { return c.name == "releaseStream" ? CommandBytes("_error", 2, {{"level", "error"}}) : Bytes{}; },
       nullptr},
      {"an unknown status is ignored",
       [](const Command& c) {
         return c.name == "FCPublish" ? CommandBytes("onStatus", 0, {{"level", "status"}, {"code", "NetStream.Other"}}) : Bytes{};
       },
       nullptr},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRtmpServer server([&c](FakeRtmpServer& s) {
      if (!s.Accept() || !s.Handshake()) return;
      Command command;
      while (s.NextCommand(command, 3000)) {
        const Bytes answer = c.answer(command);
        if (!answer.empty()) s.Send(3, 20, 0, answer);
        if (command.name == "connect" && answer.empty()) s.Send(3, 20, 0, CommandBytes("_result", 1, {}));
        if (command.name == "createStream" && answer.empty()) s.Send(3, 20, 0, CommandBytes("_result", 4, {}, {1}));
        if (command.name == "publish" && answer.empty())
          s.Send(5, 20, 1, CommandBytes("onStatus", 0, {{"code", "NetStream.Publish.Start"}}));
      }
    });
    auto session = MakeSession(server.Port());
    session->Start();
    if (c.error) {
      ASSERT_TRUE(WaitForState(*session, LiveSession::Ended, 5));
      EXPECT_EQ(session->ErrorText(), c.error);
    } else {
      EXPECT_TRUE(WaitForState(*session, LiveSession::Live, 5)) << session->ErrorText();
    }
    session->Stop();
  }
}

TEST(LiveSession, ADroppedConnectionEndsTheStreamWithTheTextForItsState) {
  FakeRtmpServer beforeLive([](FakeRtmpServer& s) {
    Command command;
    if (s.Accept() && s.Handshake() && s.NextCommand(command)) s.Close();
  });
  auto connecting = MakeSession(beforeLive.Port());
  connecting->Start();
  ASSERT_TRUE(WaitForState(*connecting, LiveSession::Ended, 5));
  EXPECT_EQ(connecting->ErrorText(), "The server closed the connection. Check the stream key.");

  FakeRtmpServer whileLive([](FakeRtmpServer& s) {
    if (!s.Accept() || !s.Handshake() || !s.AnswerUntilPublishing()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s.Close();
  });
  auto live = MakeSession(whileLive.Port());
  live->Start();
  ASSERT_TRUE(WaitForState(*live, LiveSession::Live, 5));
  Feeder feeder(*live);
  ASSERT_TRUE(WaitForState(*live, LiveSession::Ended, 5));
  const std::string error = live->ErrorText();
  EXPECT_TRUE(error == "The server ended the stream." || error == "The connection was lost.") << error;
}

TEST(LiveSession, AServerThatStopsReadingThinsThePicturesThenTimesOut) {
  FakeRtmpServer server(
      [](FakeRtmpServer& s) {
        if (!s.Accept() || !s.Handshake() || !s.AnswerUntilPublishing()) return;
        while (!s.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // reads nothing more
      },
      4096);
  auto session = MakeSession(server.Port(), false, 640, 360);
  session->videoBitrate = 40'000'000;
  session->Start();
  ASSERT_TRUE(WaitForState(*session, LiveSession::Live, 5));
  Feeder feeder(*session, true);
  ASSERT_TRUE(WaitForState(*session, LiveSession::Ended, 20));
  EXPECT_EQ(session->ErrorText(), "The connection was lost.");
  EXPECT_GT(session->PicturesLeftOut(), 0u) << "the slow connection shows as pictures left out";
}

TEST(LiveSession, OversizedMessagesAndChunkStreamFloodsAreRefusedUnread) {
  const std::vector<std::pair<const char*, Bytes>> floods = {
      {"a 16 MB message", [] {
         Bytes header = {0x03, 0, 0, 0, 0xFF, 0xFF, 0xFF, 20, 0, 0, 0, 0};
         header.resize(header.size() + 128, 0x41);
         return header;
       }()},
      {"many chunk streams", [] {
         Bytes wire;
         for (int id = 3; id < 63; ++id) {
           Bytes part(1000, 0x42);
           Bytes message;
           AppendMessageChunks(message, id, 20, 0, 0, part.data(), part.size(), 128);
           wire.insert(wire.end(), message.begin(), message.begin() + 12 + 128);
         }
         return wire;
       }()},
  };
  for (const auto& [name, bytes] : floods) {
    SCOPED_TRACE(name);
    FakeRtmpServer server([&bytes](FakeRtmpServer& s) {
      Command command;
      if (!s.Accept() || !s.Handshake() || !s.NextCommand(command)) return;
      s.SendRaw(bytes);
      s.ReadUntilClosed(5000);
    });
    auto session = MakeSession(server.Port());
    session->Start();
    ASSERT_TRUE(WaitForState(*session, LiveSession::Ended, 5));
    EXPECT_EQ(session->ErrorText(), "The server closed the connection. Check the stream key.");
  }
}

TEST(LiveSession, AServerThatNeverAnswersTimesOutAndAStopWhileConnectingSaysNothing) {
  FakeRtmpServer silent([](FakeRtmpServer& s) {
    if (s.Accept()) s.ReadUntilClosed(10000);  // takes C0+C1, never answers
  });
  auto session = MakeSession(silent.Port());
  session->timings.answerMilliseconds = 600;
  const auto start = Clock::now();
  session->Start();
  ASSERT_TRUE(WaitForState(*session, LiveSession::Ended, 5));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(session->ErrorText(), "The server didn't answer. Check the server address and the stream key.");
  EXPECT_GE(seconds, 0.6);
  EXPECT_LT(seconds, 5.0);

  FakeRtmpServer slow([](FakeRtmpServer& s) {
    Command command;
    if (s.Accept() && s.Handshake() && s.NextCommand(command)) s.ReadUntilClosed(10000);
  });
  auto stopped = MakeSession(slow.Port());
  stopped->Start();
  // Stopped once the server has the connect command, which it never answers.
  const auto until = Clock::now() + std::chrono::duration<double>(5 * qvtest::WaitScale);
  while (slow.CommandNames().empty() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(stopped->CurrentState(), LiveSession::Connecting);
  stopped->Stop();
  EXPECT_EQ(stopped->CurrentState(), LiveSession::Ended);
  EXPECT_EQ(stopped->ErrorText(), "");
  ASSERT_TRUE(slow.WaitDone(5));
  EXPECT_EQ(slow.CommandNames(), std::vector<std::string>{"connect"}) << "no FCUnpublish while connecting";
}

TEST(LiveSession, NothingListeningIsReportedAsUnreachable) {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  close(probe);  // a port that was free a moment ago and has no listener
  auto session = MakeSession(port);
  session->Start();
  ASSERT_TRUE(WaitForState(*session, LiveSession::Ended, 5));
  EXPECT_EQ(session->ErrorText(), "Couldn't reach the server. Check the server address.");
  auto secure = MakeSession(port);
  secure->address.secure = true;
  secure->Start();
  ASSERT_TRUE(WaitForState(*secure, LiveSession::Ended, 5));
  EXPECT_EQ(secure->ErrorText(),
            "Couldn't reach the server, or its secure connection was refused. Check the server address.");
}

// A resolver that hangs like one whose name server is gone, until the test lets it go.
std::atomic<bool> ResolverReleased{false};
int HangingResolver(const char*, const char*, const addrinfo*, addrinfo** found) {
  while (!ResolverReleased) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  *found = nullptr;
  return EAI_NONAME;
}

TEST(LiveSession, ANameLookupThatHangsEndsAtItsDeadline) {
  ResolverReleased = false;
  net::UseResolver(&HangingResolver);
  auto session = MakeSession(1935);
  session->address.host = "stream.example";
  session->timings.transport.resolveMilliseconds = 400;
  const auto start = Clock::now();
  session->Start();
  ASSERT_TRUE(WaitForState(*session, LiveSession::Ended, 5));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(session->ErrorText(), "Couldn't reach the server. Check the server address.");
  EXPECT_GE(seconds, 0.4);
  EXPECT_LT(seconds, 3.0);
  session->Stop();
  // The lookup left behind finishes later and frees what it found by itself.
  ResolverReleased = true;
  net::UseResolver(nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

int RefusingResolver(const char*, const char*, const addrinfo*, addrinfo** found) {
  *found = nullptr;
  return EAI_NONAME;
}

TEST(LiveSession, APasswordTypedInTheAddressIsMaskedInTheLogAsTheKeyIs) {
  // The failure names the host as typed, "user:password@host" and all.
  net::UseResolver(&RefusingResolver);
  const std::filesystem::path log =
      std::filesystem::temp_directory_path() / ("qv-live-password-" + std::to_string(getpid()) + ".log");
  std::filesystem::remove(log);
  SetLogFilePath(log);
  auto session = MakeSession(1935);
  const Outcome parsed = ParseLiveAddress("rtmp://anna:Pa55word@stream.example:1935/live", "TheKey", session->address);
  ASSERT_TRUE(parsed.Ok()) << parsed.Why();
  EXPECT_EQ(session->address.userPassword, "Pa55word");
  session->Start();
  ASSERT_TRUE(WaitForState(*session, LiveSession::Ended, 5));
  session->Stop();
  SetLogFilePath({});
  net::UseResolver(nullptr);
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(log);
  EXPECT_NE(text.find("live: connection: cannot resolve anna:****@stream.example"), std::string::npos) << text;
  EXPECT_EQ(text.find("Pa55word"), std::string::npos) << text;
  EXPECT_EQ(MaskAddressSecrets("TheKey at anna:Pa55word@h", session->address), "**** at anna:****@h");
}

}  // namespace
}  // namespace livetest
