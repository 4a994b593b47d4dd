// The fetcher and the digests against the loopback HTTPS server, and a process that ends
// while workers' transfers run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/core/jobs.h"
#include "tests/library/download_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr char EmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char AbcDigest[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::vector<double> fractions;
void KeepFraction(void*, double fraction) { fractions.push_back(fraction); }

}  // namespace

TEST_F(DownloadTest, ContentPathsLieUnderPacksUnlessTheyBeginWithASlash) {
  Server().Answer("/packs/catalog.json", "{}");
  Server().Answer("/models/head.glb", "glb");
  std::string text;
  EXPECT_TRUE(FetchContent("catalog.json", &text, {}, {}));
  EXPECT_EQ(text, "{}");
  EXPECT_TRUE(FetchContent("/models/head.glb", &text, {}, {}));
  EXPECT_EQ(text, "{}glb") << "each block is appended to the text";
  EXPECT_EQ(Server().RequestedPaths(), (std::vector<std::string>{"/packs/catalog.json", "/models/head.glb"}));
  const std::string request = Server().Requests().at(0);
  EXPECT_NE(request.find("Host: quillvane.app"), std::string::npos) << request;
  EXPECT_NE(request.find("User-Agent: Quillvane\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("Cache-Control: no-cache\r\n"), std::string::npos) << request;
}

TEST_F(DownloadTest, ANotFoundAnswerFailsAndMakesNoFile) {
  const fs::path file = home_ / "got.bin";
  std::string text;
  EXPECT_FALSE(FetchContent("/nothing", &text, file, {}));
  EXPECT_FALSE(HttpGet(Server().Url("/nothing"), &text, &file, 4096, nullptr, nullptr));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(text, "") << "a failed answer's body is no content";
}

TEST_F(DownloadTest, LengthsDeclaredOrNotAndShortBodies) {
  const std::string body(900, 'b');
  Server().Answer("/short", qvtest::CannedAnswer{200, body, true, 1000});
  Server().Answer("/unsized", qvtest::CannedAnswer{200, body, false});
  Server().Answer("/sized", body);
  std::vector<std::pair<int64_t, int64_t>> seen;
  const ContentProgress keep = [&](int64_t received, int64_t declared) { seen.emplace_back(received, declared); };

  // The content fetcher wants every declared byte; the full-address one leaves that to the digest.
  EXPECT_FALSE(FetchContent("/short", nullptr, {}, keep));
  std::string text;
  EXPECT_TRUE(HttpGet(Server().Url("/short"), &text, nullptr, 1 << 20, nullptr, nullptr));
  EXPECT_EQ(text.size(), 900u);

  seen.clear();
  EXPECT_TRUE(FetchContent("/unsized", nullptr, {}, keep)) << "neither text nor file still reads the body";
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), std::make_pair(int64_t{900}, int64_t{0}));

  fractions.clear();
  EXPECT_TRUE(HttpGet(Server().Url("/unsized"), nullptr, nullptr, 1 << 20, KeepFraction, nullptr));
  EXPECT_TRUE(fractions.empty()) << "no declared length, no progress";
  EXPECT_TRUE(HttpGet(Server().Url("/sized"), nullptr, nullptr, 1 << 20, KeepFraction, nullptr));
  ASSERT_FALSE(fractions.empty());
  EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
}

TEST_F(DownloadTest, TheCapAllowsExactlyItsSize) {
  Server().Answer("/4096", std::string(4096, 'x'));
  Server().Answer("/4097", std::string(4097, 'x'));
  const fs::path file = home_ / "capped.bin";
  std::string text;
  EXPECT_TRUE(HttpGet(Server().Url("/4096"), &text, &file, 4096, nullptr, nullptr));
  EXPECT_EQ(ReadFile(file).size(), 4096u);
  EXPECT_FALSE(HttpGet(Server().Url("/4097"), nullptr, nullptr, 4096, nullptr, nullptr));
}

TEST_F(DownloadTest, AServerThatTheTestCaDidNotSignIsRefused) {
  Server().Answer("/packs/catalog.json", "{}");
  // The test CA counts only where it is honoured: a variable set in an ordinary run adds
  // no trusted authority.
  struct Case {
    const char* what;
    bool variableSet, honoured;
  };
  for (const Case& c : {Case{"no test CA", false, true}, Case{"the variable outside a test run", true, false}}) {
    SCOPED_TRACE(c.what);
    net::UseTestCaFileForTests(c.variableSet ? Server().CaFile().string() : "");
    net::HonourTestCaFile(c.honoured);
    std::string text;
    EXPECT_FALSE(FetchContent("catalog.json", &text, {}, {}));
    EXPECT_FALSE(HttpGet(Server().Url("/packs/catalog.json"), &text, nullptr, 4096, nullptr, nullptr));
    EXPECT_TRUE(Server().RequestedPaths().empty()) << "no request goes out over an unchecked connection";
  }
}

TEST_F(DownloadTest, DigestsOfFilesAndTheirComparison) {
  Write(home_ / "empty", "");
  Write(home_ / "abc", "abc");
  EXPECT_EQ(Sha256OfFile(home_ / "empty"), EmptyDigest);
  EXPECT_EQ(Sha256OfInstaller(home_ / "abc"), AbcDigest);
  EXPECT_EQ(Sha256OfFile(home_ / "missing"), "");
  EXPECT_EQ(Sha256OfFile(home_), "") << "a folder has no digest";
  // Past one block of each size.
  const std::string big(3 * 1048576 + 5, 'q');
  Write(home_ / "big", big);
  EXPECT_EQ(Sha256OfFile(home_ / "big"), qvtest::Sha256Text(big));
  EXPECT_EQ(Sha256OfInstaller(home_ / "big"), qvtest::Sha256Text(big));

  std::string upper = AbcDigest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(DigestsMatch(AbcDigest, upper));
  EXPECT_FALSE(DigestsMatch(AbcDigest, EmptyDigest));
  EXPECT_FALSE(DigestsMatch(std::string(AbcDigest).substr(0, 63), std::string(AbcDigest).substr(0, 63)));
  EXPECT_FALSE(DigestsMatch("", ""));
}

TEST(FileNameFromPath, TakesWhatFollowsTheLastSeparatorOfEitherKind) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"props/cup.png", "cup.png"}, {"a\\b/c.json", "c.json"}, {"a/b\\c.mp4", "c.mp4"},
      {"plain.jpg", "plain.jpg"},   {"folder/", ""},           {"", ""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(FileNameFromPath(path), name) << path;
}

namespace {

// Starts fetches on workers from a loopback port that takes each connection and never
// answers, so every transfer waits in its TLS handshake, then ends the process. Each worker is
// a job and goes on a moment after its transfer, as the window's download workers do; the
// moments are spread so that some worker ends while the exit is under way, whatever the
// machine's speed.
[[noreturn]] void ExitDuringTransfers() {
  constexpr int Workers = 8;
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, Workers) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    std::exit(3);
  UseDownloadTestHooks("", "127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  for (int i = 0; i < Workers; ++i)
    StartJob("test fetch", [i] {
      FetchContent("catalog.json", nullptr, {}, {});
      std::this_thread::sleep_for(std::chrono::milliseconds(3 * i));
    });
  // Each client's first handshake bytes: its TLS state is made.
  for (int i = 0; i < Workers; ++i) {
    const int client = accept(listener, nullptr, nullptr);
    pollfd hello{client, POLLIN, 0};
    if (client < 0 || poll(&hello, 1, 20000) != 1) std::exit(4);
  }
  std::exit(0);
}

}  // namespace

// In a child process, whose end is the test: it neither crashes nor hangs, and the sanitized
// build's leak check there sees any TLS state a worker was left holding.
TEST(FetchAtExitDeathTest, AProcessThatEndsDuringTransfersEndsCleanly) {
  EXPECT_EXIT(ExitDuringTransfers(), ::testing::ExitedWithCode(0), "");
}
