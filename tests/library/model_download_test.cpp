// Catalogue head models and their pictures downloaded from the loopback HTTPS server: the
// file appears under its name only when it came whole (and matched its digest).
#include <algorithm>

#include "library/internal.h"
#include "library/library.h"
#include "library/own_items.h"
#include "tests/library/download_fixture.h"

namespace fs = std::filesystem;

using ModelDownload = DownloadTest;

TEST_F(ModelDownload, AModelLandsUnderItsNameOnlyWhenComplete) {
  // The body is 70000 bytes long, so the byte counts checked below can be compared with an exact
  // figure.
  const std::string body(70000, 'g');
  Server().Answer("/models/Sunlit_Seaside.glb", body);
  const fs::path destination = CatalogueModelDownloadPath(0);
  ASSERT_EQ(destination, ModelsFolder() / "Sunlit_Seaside.glb");
  // Both start at 0, so a download that never calls back fails the two count checks below.
  int64_t lastReceived = 0, declared = 0;
  ASSERT_TRUE(DownloadCatalogueModel(0, destination, [&](int64_t received, int64_t total) {
    // The largest count is kept, so the check needs only that some call reported all 70000 bytes,
    // whichever call that was.
    lastReceived = std::max(lastReceived, received);
    declared = total;
  }));
  EXPECT_EQ(ReadFile(destination), body);
  EXPECT_FALSE(fs::exists(destination.string() + ".part"));
  EXPECT_EQ(lastReceived, 70000);
  EXPECT_EQ(declared, 70000);
  EXPECT_EQ(CatalogueModelTitle(0), "Sunlit Seaside");
  EXPECT_EQ(CatalogueModelTitle(1), "Elderly Man Bust");

  // A missing model and a body cut short leave nothing, under either name.
  fs::remove(destination);
  // The server has no answer for the second model, so its download has to fail at the request.
  const fs::path second = CatalogueModelDownloadPath(1);
  EXPECT_FALSE(DownloadCatalogueModel(1, second, nullptr));
  // Only the 5 bytes of "short" come while 9000 are announced. The status is still 200, so the
  // length alone tells that the body is incomplete.
  Server().Answer("/models/Sunlit_Seaside.glb", qvtest::CannedAnswer{200, "short", true, 9000});
  EXPECT_FALSE(DownloadCatalogueModel(0, destination, nullptr));
  for (const fs::path& path : {destination, second})
    for (const std::string& name : {path.string(), path.string() + ".part"}) EXPECT_FALSE(fs::exists(name)) << name;
  // An index with no catalogue model behind it must return false, even with a usable destination.
  EXPECT_FALSE(DownloadCatalogueModel(5, destination, nullptr));
}

TEST_F(ModelDownload, ADigestThatDoesNotMatchKeepsTheFileOut) {
  Server().Answer("/models/x.glb", "abc");
  const fs::path destination = ModelsFolder() / "x.glb";
  // SHA-256 of "abc", once in capitals (digests compare without regard to case).
  const std::string digest = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  std::string wrong = digest;
  // Changing B to C leaves 64 valid hex digits, so the refusal comes from comparing digests and
  // not from a malformed one.
  wrong[0] = 'C';
  EXPECT_FALSE(library::DownloadCheckedFile("/models/x.glb", wrong, destination, nullptr));
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_FALSE(fs::exists(destination.string() + ".part"));
  // The server's answer is unchanged since the refused try. Only the digest differs, which also
  // shows that a refusal does not block a later download to the same place.
  EXPECT_TRUE(library::DownloadCheckedFile("/models/x.glb", digest, destination, nullptr));
  EXPECT_EQ(ReadFile(destination), "abc");
}

TEST_F(ModelDownload, PicturesArriveWholeOrNotAtAll) {
  Server().Answer("/models/Sunlit_Seaside.png", "png bytes");
  const fs::path picture = CatalogueModelPictureFile(0);
  EXPECT_EQ(picture.filename(), "dl_Sunlit_Seaside.png");
  EXPECT_TRUE(DownloadPicture(CatalogueModelPicturePath(0), picture));
  EXPECT_EQ(ReadFile(picture), "png bytes");
  // No picture is served for the second model, so the call fails and no empty or partial picture
  // may remain to be taken for a real one.
  EXPECT_FALSE(DownloadPicture(CatalogueModelPicturePath(1), CatalogueModelPictureFile(1)));
  EXPECT_FALSE(fs::exists(CatalogueModelPictureFile(1)));
}
