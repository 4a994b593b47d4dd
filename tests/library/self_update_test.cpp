// The update feed, versions, and an update from the loopback server to its new folder.
#include <sys/stat.h>

#include "library/downloads_internal.h"
#include "tests/library/download_fixture.h"

namespace fs = std::filesystem;

TEST(UpdateVersions, ComparedNumberByNumber) {
  struct Case {
    const char* feed;
    int expected;
  };
  for (const Case& c : {Case{"0.3.72", 1}, Case{"0.3.71.0", 0}, Case{"0.3.71", 0}, Case{"0.3.70", -1}, Case{"0.4", 1},
                        Case{"1.0.0.0", 1}, Case{"0.3.71b", 0}, Case{"0.3.71.1", 1}, Case{"0.3.7", -1}, Case{"x", -1}})
    EXPECT_EQ(CompareVersions(c.feed, ProgramVersion), c.expected) << c.feed;
}

TEST(UpdateFeed, LinesAreReadWithSpacesAndLineEndsDropped) {
  // Given in capitals, as is the signature, because both must come out in small letters. The fifth
  // line of the feed is ignored.
  const std::string digest(64, 'A');
  UpdateInfo info;
  ASSERT_TRUE(ParseUpdateFeed(" 0.3.72 \r\n https://quillvane.app/u.tar.gz\t\r\n" + digest + "\r\n" +
                                  std::string(128, 'C') + "\r\nmore\n",
                              info));
  EXPECT_EQ(info.version, "0.3.72");
  EXPECT_EQ(info.installerUrl, "https://quillvane.app/u.tar.gz");
  EXPECT_EQ(info.sha256, std::string(64, 'a'));
  EXPECT_EQ(info.signature, std::string(128, 'c'));
  UpdateInfo bad;
  // Refused in turn: no digest line, a digest of 63 digits, and an empty version.
  EXPECT_FALSE(ParseUpdateFeed("0.3.72\nhttps://quillvane.app/u.tar.gz\n", bad));
  EXPECT_FALSE(ParseUpdateFeed("0.3.72\nhttps://quillvane.app/u\n" + std::string(63, 'a'), bad));
  EXPECT_FALSE(ParseUpdateFeed("\nhttps://quillvane.app/u\n" + digest, bad));
}

// Puts an archive of a new program on the loopback server and points the feed address there. SetUp
// gives /feed.txt no answer, so each test sets one before it calls CheckForUpdate.
class UpdateTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    // A skip or failure in the base only returns to here, so it has to be asked about before the
    // server is used.
    if (IsSkipped() || HasFailure()) return;
    // The address is shared by the whole process and must be put back, or later tests would ask a
    // server that is gone.
    savedFeed_ = UpdateFeedUrl();
    archive_ = qvtest::MakeProgramArchive(home_ / "release", "the new Quillvane");
    ASSERT_FALSE(archive_.empty());
    Server().Answer("/dl/Quillvane-0.3.72.tar.gz", archive_);
    UpdateFeedUrl() = Server().Url("/feed.txt");
  }
  void TearDown() override {
    // TearDown also runs after a SetUp that stopped early. The saved address is then empty and
    // nothing was changed.
    if (!savedFeed_.empty()) UpdateFeedUrl() = savedFeed_;
    DownloadTest::TearDown();
  }
  // A feed for the archive on the server, signed by the test key unless told otherwise.
  std::string Feed(const std::string& version = "0.3.72", const std::string& address = "") {
    UpdateInfo info{version, address.empty() ? Server().Url("/dl/Quillvane-0.3.72.tar.gz") : address,
                    qvtest::Sha256Text(archive_)};
    // Comes last, because the signed text is made from the fields set above. A test that alters
    // one of them afterwards has a feed whose signature no longer fits.
    info.signature = Key().SignHex(UpdateSignedText(info));
    return info.version + "\n" + info.installerUrl + "\n" + info.sha256 + "\n" + info.signature + "\n";
  }
  std::string archive_;
  std::string savedFeed_;
};

TEST_F(UpdateTest, AnUpdateGoesFromTheFeedToItsFolderAndTheNextStartUsesIt) {
  Server().Answer("/feed.txt", Feed());
  UpdateInfo info;
  // 1 means a newer version is on offer, 0 that there is none, and 2 that the feed was refused,
  // with the reason in failure.
  ASSERT_EQ(CheckForUpdate(info), 1) << info.failure;
  EXPECT_EQ(info.version, "0.3.72");
  fs::path path;
  ASSERT_TRUE(DownloadUpdate(info, path, nullptr, nullptr));
  // The local name carries the version and differs from the last part of the address.
  EXPECT_EQ(path.filename(), "Quillvane-Setup-0.3.72.tar.gz");
  struct stat folder {};
  ASSERT_EQ(stat(path.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u) << "downloaded into a private folder";

  const fs::path program = home_ / "apps" / "quillvane-0.3.71";
  Write(program / "quillvane", "the old program");
  const InstallResult installed = library::InstallUpdateBeside(info, path, program);
  ASSERT_TRUE(installed.installed) << installed.failure;
  EXPECT_EQ(installed.program, home_ / "apps" / "quillvane-0.3.72" / "quillvane");
  EXPECT_EQ(ReadFile(home_ / "apps" / "quillvane-0.3.72" / "models.txt"), "the program's content\n");
  // The old folder's update.txt names the new folder, which is how a start of the old program
  // finds the new one.
  EXPECT_EQ(library::InstalledUpdateProgram(program), installed.program);
  EXPECT_EQ(ReadFile(program / "quillvane"), "the old program") << "the running program is left alone";
  fs::remove_all(path.parent_path());

  // A pointer at an older or missing folder, or at a path, is no update to start.
  for (const char* pointer : {"quillvane-0.3.70\n", "quillvane-0.3.99\n", "../quillvane-0.3.72\n", "other\n"}) {
    // Version 0.3.72 is still installed beside this folder, so "../quillvane-0.3.72" leads to a
    // real program and is refused for being a path.
    Write(program / "update.txt", pointer);
    EXPECT_EQ(library::InstalledUpdateProgram(program), fs::path()) << pointer;
  }
}

TEST_F(UpdateTest, FeedsThatCannotBeTrustedAreRefusedWithAReason) {
  // An empty feedAddress means the server's usual feed.
  struct Case {
    const char* what;
    std::string feed;
    std::string feedAddress;
    const char* reason;
  };
  std::string wrongSignature = Feed();
  // The feed ends with a line end, so size - 2 is the last digit of the signature. A 0 becomes 1
  // and anything else 0, so the digit surely changes and stays a hex digit.
  wrongSignature[wrongSignature.size() - 2] = wrongSignature[wrongSignature.size() - 2] == '0' ? '1' : '0';
  // Each feed is wrong in one way only. The one with an http installer is properly signed for that
  // address, and the long one is a good feed filled up to 4097 bytes.
  const std::vector<Case> cases = {
      {"a signature by another key", wrongSignature, "", "signature"},
      {"no signature", Feed().substr(0, Feed().rfind('\n', Feed().size() - 2) + 1), "", "signature"},
      {"an installer over http", Feed("0.3.72", "http://127.0.0.1:9/u.tar.gz"), "", "not https"},
      {"a feed over http", Feed(), "http://" + Server().Place() + "/feed.txt", "not https"},
      {"a feed of 4097 bytes", Feed() + std::string(4097 - Feed().size(), '#'), "", "could not be read"},
      {"two lines", "0.3.72\nhttps://x/u\n", "", "not one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Server().Answer("/feed.txt", c.feed);
    UpdateFeedUrl() = c.feedAddress.empty() ? Server().Url("/feed.txt") : c.feedAddress;
    UpdateInfo info;
    EXPECT_EQ(CheckForUpdate(info), 2);
    EXPECT_NE(info.failure.find(c.reason), std::string::npos) << info.failure;
  }
  // Clears the requests of the checks above, so the empty list below speaks for the download
  // alone.
  Server().ForgetRequests();
  // The signature is left out and so stays empty.
  UpdateInfo unsigned_{"0.3.72", Server().Url("/dl/Quillvane-0.3.72.tar.gz"), qvtest::Sha256Text(archive_)};
  fs::path path;
  EXPECT_FALSE(DownloadUpdate(unsigned_, path, nullptr, nullptr));
  EXPECT_TRUE(Server().RequestedPaths().empty()) << "an unsigned update is not even fetched";

  // Versions that are not newer are no offer, signed or not.
  Server().Answer("/feed.txt", Feed("0.3.71.0"));
  UpdateFeedUrl() = Server().Url("/feed.txt");
  UpdateInfo same;
  EXPECT_EQ(CheckForUpdate(same), 0);
}

TEST_F(UpdateTest, AnArchiveThatIsNotTheSignedOneIsDeletedOrNotUnpacked) {
  // Served bytes other than those the feed names: the download is deleted.
  Server().Answer("/feed.txt", Feed());
  UpdateInfo info;
  ASSERT_EQ(CheckForUpdate(info), 1) << info.failure;
  // Changed after the check, so info still holds the digest of the real archive.
  Server().Answer("/dl/Quillvane-0.3.72.tar.gz", archive_ + "tampered");
  fs::path path;
  EXPECT_FALSE(DownloadUpdate(info, path, nullptr, nullptr));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path.parent_path()));

  // Changed after its download, right before it would be unpacked: nothing is unpacked.
  Server().Answer("/dl/Quillvane-0.3.72.tar.gz", archive_);
  ASSERT_TRUE(DownloadUpdate(info, path, nullptr, nullptr));
  // The unnamed stream closes at the end of this statement, so the extra byte is on disk before
  // the install reads the file.
  std::ofstream(path, std::ios::app) << "x";
  const fs::path program = home_ / "apps" / "quillvane";
  fs::create_directories(program);
  const InstallResult result = library::InstallUpdateBeside(info, path, program);
  EXPECT_FALSE(result.installed);
  EXPECT_NE(result.failure.find("not the file"), std::string::npos) << result.failure;
  EXPECT_FALSE(fs::exists(home_ / "apps" / "quillvane-0.3.72"));
  // With neither a new folder nor a pointer, the next start stays with the old program.
  EXPECT_FALSE(fs::exists(program / "update.txt"));
  fs::remove_all(path.parent_path());
}
