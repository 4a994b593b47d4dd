// The live session against a real RTMP server on loopback (nginx with its RTMP module), over
// TCP and over TLS through nginx's stream proxy; what nginx records is read back by ffprobe.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/net/net.h"
#include "tests/media/fake_rtmp_server.h"
#include "tests/media/live_session_fixtures.h"
#include "tests/media/nginx_rtmp.h"

namespace livetest {
namespace {

#define REQUIRE_NGINX(server)                                       \
  do {                                                              \
    if (!(server).Problem().empty()) {                              \
      if (InCi()) FAIL() << (server).Problem();                     \
      GTEST_SKIP() << (server).Problem();                           \
    }                                                               \
  } while (0)

// Holds the test CA variable for one test.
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

// Streams for the given seconds, stops, and probes what nginx recorded.
void StreamAndProbe(const NginxRtmp& server, LiveSession& session, double seconds) {
  // nginx answers the stream's end; the stop waits for that answer, not for this time.
  session.timings.goodbyeMilliseconds = 5000;
  session.Start();
  ASSERT_TRUE(WaitForState(session, LiveSession::Live, 8)) << session.ErrorText();
  int fed = 0;
  {
    Feeder feeder(session);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    fed = feeder.Pictures();
  }
  session.Stop();
  EXPECT_EQ(session.ErrorText(), "");
  // The stream was ended as a publisher ends it, not cut off: nginx took the deleteStream
  // before the connection ended, and saw no broken connection.
  std::string connection;  // nginx's "*N" of the publishing connection
  const auto logOf = [&] {
    const std::string log = server.ErrorLog();
    const size_t publish = log.find(" publish: name='");
    const size_t star = publish == std::string::npos ? publish : log.rfind('*', publish);
    connection = star == std::string::npos ? std::string() : log.substr(star, publish - star);
    return log;
  };
  for (int i = 0; i < 50 && (connection.empty() || logOf().find(connection + " disconnect") == std::string::npos); ++i) {
    (void)logOf();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string log = logOf();
  ASSERT_FALSE(connection.empty()) << log;
  const size_t goodbye = log.find(connection + " deleteStream"), end = log.find(connection + " disconnect");
  EXPECT_NE(goodbye, std::string::npos) << log;
  EXPECT_LT(goodbye, end) << log;
  EXPECT_EQ(log.find("Connection reset"), std::string::npos) << log;
  EXPECT_EQ(log.find(") failed ("), std::string::npos) << log;
  const std::filesystem::path recording = server.Recording(TestKey);
  std::vector<ProbedStream> streams;
  double duration = 0;
  for (int i = 0; i < 50 && !ProbeFile(recording, streams, duration); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(streams.size(), 2u) << recording;
  const ProbedStream* video = FindStream(streams, "h264");
  ASSERT_NE(video, nullptr);
  EXPECT_NE(FindStream(streams, "aac"), nullptr);
  EXPECT_EQ(video->width, 1280);
  EXPECT_EQ(video->height, 720);
  // Pictures fed while live all go out but for the few a busy moment left out.
  const int sent = fed - static_cast<int>(session.PicturesLeftOut());
  EXPECT_NEAR(video->frames, sent, 3) << "fed " << fed << ", left out " << session.PicturesLeftOut();
  // The feed's clock runs 1/30 s a picture, whatever the machine's load does to real time;
  // the pictures sent span at least their own count of slots and at most the feed's.
  EXPECT_LE(duration, fed / 30.0 + 0.35);
  EXPECT_GE(duration, sent / 30.0 - 0.35);
}

TEST(LiveNginx, StreamsOverRtmpAndTheRecordingProbesAsH264AndAac) {
  NginxRtmp server;
  REQUIRE_NGINX(server);
  auto session = MakeSession(server.RtmpPort(), true, 1280, 720);
  StreamAndProbe(server, *session, 5.0);
}

TEST(LiveNginx, StreamsOverRtmpsWithTheCertificateChecked) {
  NginxRtmp server;
  REQUIRE_NGINX(server);
  TrustTestCa trust(server.CaFile());
  auto session = MakeSession(server.TlsPort(), true, 1280, 720);
  session->address.secure = true;
  StreamAndProbe(server, *session, 3.0);
}

TEST(LiveNginx, UntrustedCertificatesAndWrongHostNamesAreRefused) {
  NginxRtmp server;
  REQUIRE_NGINX(server);
  net::Timeouts quick;
  quick.handshakeMilliseconds = 3000;
  {
    net::Connection untrusted;
    EXPECT_FALSE(untrusted.Connect("127.0.0.1", server.TlsPort(), true, quick));
    EXPECT_NE(untrusted.FailureText().find("certificate refused"), std::string::npos) << untrusted.FailureText();
  }
  TrustTestCa trust(server.CaFile());
  {
    net::Connection trusted;
    EXPECT_TRUE(trusted.Connect("127.0.0.1", server.TlsPort(), true, quick)) << trusted.FailureText();
  }
  {
    // "localhost" reaches the same server, but the certificate names quillvane.test and 127.0.0.1.
    net::Connection wrongName;
    EXPECT_FALSE(wrongName.Connect("localhost", server.TlsPort(), true, quick));
    EXPECT_NE(wrongName.FailureText().find("certificate refused"), std::string::npos) << wrongName.FailureText();
  }
  auto session = MakeSession(server.TlsPort());
  session->address.host = "localhost";
  session->address.secure = true;
  session->Start();
  ASSERT_TRUE(WaitForState(*session, LiveSession::Ended, 8));
  EXPECT_EQ(session->ErrorText(),
            "Couldn't reach the server, or its secure connection was refused. Check the server address.");
}

TEST(LiveTls, AServerThatNeverAnswersTheClientHelloTimesOut) {
  FakeRtmpServer silent([](FakeRtmpServer& s) {
    if (s.Accept()) s.ReadUntilClosed(10000);
  });
  net::Timeouts quick;
  quick.handshakeMilliseconds = 600;
  quick.handshakeWaitMilliseconds = 200;
  net::Connection connection;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(connection.Connect("127.0.0.1", silent.Port(), true, quick));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 0.6);
  EXPECT_LT(seconds, 5.0);  // far below the 10 s a missed deadline would take
}

}  // namespace
}  // namespace livetest
