// The packs and update test run modes of the real program against the loopback HTTPS server,
// which stands in for the product's web host.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/net/net.h"
#include "tests/support/https_server.h"
#include "tests/support/program_runner.h"
#include "tests/support/update_signing.h"

namespace fs = std::filesystem;
using qvtest::ProgramRun;

namespace {

// The test framework builds a new fixture for each test, so each has its own server, answers and
// release key, and nothing carries over.
class DownloadRuns : public ::testing::Test {
 protected:
  // A failure or skip raised here keeps the test body from running, so the tests can rely on a
  // working server.
  void SetUp() override {
    if (!server_.Problem().empty()) {
      if (qvtest::InContinuousIntegration()) FAIL() << server_.Problem();
      GTEST_SKIP() << server_.Problem();
    }
  }
  // A run that trusts the server's CA, sends the product host's connections to it and checks
  // updates against the test key.
  void Prepare(ProgramRun& run) {
    // These are environment variables of the program to be started, so this has to be called
    // before run.Start.
    run.SetEnvironment(net::TestCaFileVariable, server_.CaFile().string());
    run.SetEnvironment("QV_TEST_CONTENT_SERVER", server_.Place());
    run.SetEnvironment("QV_TEST_UPDATE_KEY", key_.PublicKeyHex());
  }
  // Runs headless without camera or engine until the log shows the text, then stops it.
  std::string RunUntil(ProgramRun& run, const std::vector<std::string>& options, const std::string& last) {
    // The checks are not fatal: a function that returns a value cannot use the fatal kind, and the
    // program still has to be stopped after a timeout. The log is returned after the exit, so it
    // also holds lines written during shutdown.
    std::vector<std::string> arguments = {"--headless", "--no-camera", "--no-engine"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const pid_t pid = run.Start(arguments);
    EXPECT_TRUE(run.WaitForLog(last, 60)) << run.LogText();
    EXPECT_TRUE(run.Stop());
    EXPECT_EQ(ProgramRun::WaitFor(pid, 30), 0) << run.LogText();
    return run.LogText();
  }
  std::string SignedFeed(const std::string& archive, const std::string& address) {
    // The feed has four lines: version, address, digest and signature. The signed text is a fixed
    // heading, the version and the digest. The address is not part of it, so the signature holds
    // whichever address is passed, and the plain http case below is refused for its address alone.
    const std::string digest = qvtest::Sha256Text(archive);
    return "0.3.72\n" + address + "\n" + digest + "\n" + key_.SignHex("Quillvane update\n0.3.72\n" + digest + "\n") + "\n";
  }

  qvtest::HttpsServer server_;
  qvtest::TestReleaseKey key_;
};

}  // namespace

TEST_F(DownloadRuns, ThePacksTestFetchesTheCatalogAndChecksEveryFile) {
  const std::string good = "a cup's picture";
  // The two entries differ in path and digest. "cups/cup.png" is relative and is fetched from
  // /packs/cups/cup.png, while "/other/mug.png" starts at the root of the host. Both sizes are
  // right, 15 and 3 bytes, but the second digest is 64 times "e", so only the digest check can
  // reject that file.
  server_.Answer("/packs/catalog.json",
                 "{\"packs\":[{\"id\":\"cups\",\"kind\":\"prop\",\"title\":\"Cups\",\"files\":["
                 "{\"path\":\"cups/cup.png\",\"size\":15,\"sha256\":\"" + qvtest::Sha256Text(good) + "\"},"
                 "{\"path\":\"/other/mug.png\",\"size\":3,\"sha256\":\"" + std::string(64, 'e') + "\"}]}]}");
  server_.Answer("/packs/cups/cup.png", good);
  server_.Answer("/other/mug.png", "mug");
  ProgramRun run("packs-test");
  Prepare(run);
  const fs::path folder = run.Folder() / "got";
  // The mug is the second file in the catalog, so its result line shows that both have been
  // handled.
  const std::string log = RunUntil(run, {"--packs-test", folder.string()}, "(mug.png)");
  EXPECT_NE(log.find("packs test: catalog read, 1 packs\n"), std::string::npos) << log;
  EXPECT_NE(log.find("packs test: prop Cups (cup.png): downloaded, 15 bytes, sha256 OK\n"), std::string::npos) << log;
  EXPECT_NE(log.find("packs test: prop Cups (mug.png): downloaded, 3 bytes, sha256 MISMATCH\n"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(folder / "cup.png"));
}

TEST_F(DownloadRuns, TheUpdateTestDownloadsASignedUpdateAndRefusesOthers) {
  const std::string archive = qvtest::MakeProgramArchive(fs::temp_directory_path() / ("qv-upd-" + std::to_string(getpid())), "new");
  ASSERT_FALSE(archive.empty());
  server_.Answer("/dl/u.tar.gz", archive);
  // The feed offers 0.3.72 to a program that calls itself 0.3.71, so there is something to update.
  server_.Answer("/feed.txt", SignedFeed(archive, server_.Url("/dl/u.tar.gz")));
  ProgramRun run("update-test");
  Prepare(run);
  std::string log = RunUntil(run, {"--update-test", "--update-feed", server_.Url("/feed.txt")}, "SHA-256 check");
  EXPECT_NE(log.find("update test: this is 0.3.71, feed says 0.3.72 -> update available\n"), std::string::npos) << log;
  const std::string passed = "update test: download and SHA-256 check passed (";
  const size_t at = log.find(passed);
  // Fatal, because the download path is cut out of the log from this position, between the opening
  // bracket and the closing one at the end of the line.
  ASSERT_NE(at, std::string::npos) << log;
  // The download lies in a private folder of its own, which the test removes.
  const fs::path download = log.substr(at + passed.size(), log.find(")\n", at) - at - passed.size());
  EXPECT_EQ(download.filename(), "Quillvane-Setup-0.3.72.tar.gz");
  // Exactly the owner's three permissions: group and others have none.
  EXPECT_EQ(fs::status(download.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  // Fatal, as the next line deletes this folder with all it holds. A path cut wrongly from the log
  // must not get that far.
  ASSERT_TRUE(download.parent_path().filename().string().starts_with("QuillvaneUpdate-")) << download;
  fs::remove_all(download.parent_path());

  // Signed by a key that is not the one the program trusts.
  qvtest::TestReleaseKey other;
  const std::string digest = qvtest::Sha256Text(archive);
  // Version, address and digest are the same as before and only the signing key differs, so the
  // refusal can have no other cause.
  server_.Answer("/feed.txt", "0.3.72\n" + server_.Url("/dl/u.tar.gz") + "\n" + digest + "\n" +
                                  other.SignHex("Quillvane update\n0.3.72\n" + digest + "\n") + "\n");
  ProgramRun wrongKey("update-wrong-key");
  Prepare(wrongKey);
  log = RunUntil(wrongKey, {"--update-test", "--update-feed", server_.Url("/feed.txt")}, "update test: refused");
  EXPECT_NE(log.find("feed says 0.3.72 -> check failed\n"), std::string::npos) << log;
  EXPECT_NE(log.find("update test: refused: the update's signature is not the release key's\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("SHA-256 check"), std::string::npos) << "nothing is downloaded";

  // Over plain http, feed or update.
  server_.Answer("/feed.txt", SignedFeed(archive, "http://127.0.0.1:9/u.tar.gz"));
  // A new run for each case brings a log of its own, so a refusal from an earlier case cannot
  // satisfy the wait.
  ProgramRun http("update-http");
  Prepare(http);
  log = RunUntil(http, {"--update-test", "--update-feed", server_.Url("/feed.txt")}, "update test: refused");
  EXPECT_NE(log.find("update test: refused: the update's address is not https\n"), std::string::npos) << log;
  ProgramRun httpFeed("update-http-feed");
  Prepare(httpFeed);
  // Here the feed itself is asked for over http, from the same server, so the refusal has to name
  // the feed's address and not the update's.
  log = RunUntil(httpFeed, {"--update-test", "--update-feed", "http://" + server_.Place() + "/feed.txt"},
                 "update test: refused");
  EXPECT_NE(log.find("update test: refused: the update feed's address is not https\n"), std::string::npos) << log;
  fs::remove_all(fs::temp_directory_path() / ("qv-upd-" + std::to_string(getpid())));
}

// Gives the feed address and the test variables without --update-test. Both must be reported as
// unused, and the program otherwise runs and exits normally.
TEST_F(DownloadRuns, TheFeedAddressAndTestKeysAreIgnoredOutsideTheUpdateTest) {
  ProgramRun run("update-feed-ignored");
  Prepare(run);
  const pid_t pid = run.Start({"--headless", "--no-camera", "--no-engine", "--update-feed", server_.Url("/feed.txt")});
  ASSERT_TRUE(run.WaitForLog("update: the download test variables are used only by a headless packs or update test\n", 30))
      << run.LogText();
  EXPECT_NE(run.LogText().find("update: --update-feed is used only by a headless --update-test run\n"), std::string::npos);
  EXPECT_TRUE(run.Stop());
  EXPECT_EQ(ProgramRun::WaitFor(pid, 30), 0);
  // The server has seen no request at all, which shows that the address was left alone and not
  // merely reported.
  EXPECT_TRUE(server_.RequestedPaths().empty());
}
