// The packs catalog: its reader, where pack files go, and its refresh from the loopback server.
#include "library/library.h"
#include "tests/library/download_fixture.h"

namespace fs = std::filesystem;

namespace {

// Well-formed as a digest, which is all the reader can check, since it sees no file bytes.
const std::string Digest(64, 'a');

// The size goes into the text as it stands, so a test can pass a quoted number or an exponent.
// Nothing is escaped, so paths must not contain quotes or backslashes.
std::string FileJson(const std::string& path, const std::string& sha = Digest, const std::string& size = "10") {
  return "{\"path\":\"" + path + "\",\"size\":" + size + ",\"sha256\":\"" + sha + "\"}";
}

// extra is placed straight after the files array, so it has to begin with its own comma.
std::string PackJson(const std::string& id, const std::string& kind, const std::string& files,
                     const std::string& extra = "") {
  return "{\"id\":\"" + id + "\",\"kind\":\"" + kind + "\",\"title\":\"T " + id + "\",\"files\":[" + files + "]" + extra +
         "}";
}

std::string Catalog(const std::vector<std::string>& packs) {
  std::string text = "{\"version\":2,\"packs\":[";
  // The comma goes before each pack except the first, so an empty list still gives valid JSON.
  for (size_t i = 0; i < packs.size(); ++i) text += (i ? "," : "") + packs[i];
  return text + "]}";
}

// Keeps the order of the list, so comparing ids also checks that packs stay in catalog order.
std::vector<std::string> Ids(const std::vector<PackEntry>& list) {
  std::vector<std::string> ids;
  for (const PackEntry& entry : list) ids.push_back(entry.id);
  return ids;
}

}  // namespace

TEST(PackCatalog, TextsThatAreNoCatalogLeaveTheListAlone) {
  std::vector<PackEntry> list(1);
  // An entry already in the list reveals a reader that clears or partly fills it before it finds
  // the text unusable.
  list[0].id = "kept";
  // The last text lacks only its closing brace, as a catalog cut off at the end would.
  for (const char* text : {"", "not json", "[1,2]", "{\"packs\":{}}", "{\"other\":[]}", "{\"packs\":[]"})
    EXPECT_FALSE(ParsePackCatalog(text, list)) << text;
  EXPECT_EQ(Ids(list), std::vector<std::string>{"kept"});
  // An empty packs array is a valid catalog, so it succeeds and empties the list. That keeps "no
  // packs" apart from "no catalog".
  EXPECT_TRUE(ParsePackCatalog("{\"packs\":[]}", list));
  EXPECT_TRUE(list.empty());
}

TEST(PackCatalog, PacksThatBreakARuleAreDroppedAndTheRestStand) {
  const std::string good = FileJson("props/cup.png");
  // Each pack meant to be dropped breaks one rule. "dots2" has a good file but a bad video path,
  // and that drops the whole pack. An id of 64 characters stands and one of 65 does not. A digest
  // needs 64 hex digits, so 63 digits or the letter g fail. A path that ends in a slash names no
  // file.
  const std::vector<std::string> packs = {
      PackJson("ok", "prop", good),
      PackJson("dots", "prop", FileJson("props/../../etc/passwd")),
      PackJson("dots2", "prop", good, ",\"video\":[" + FileJson("a..b.mp4") + "]"),
      PackJson("short", "prop", FileJson("p.png", std::string(63, 'a'))),
      PackJson("nothex", "prop", FileJson("p.png", std::string(64, 'g'))),
      PackJson("hat", "hat", good),
      PackJson("", "prop", good),
      PackJson("../up", "prop", good),
      PackJson("sp ace", "prop", good),
      PackJson(std::string(65, 'i'), "prop", good),
      PackJson(std::string(64, 'j'), "prop", good),
      PackJson("folder", "prop", FileJson("props/")),
      PackJson("nofiles", "prop", ""),
      PackJson("states", "face_states", FileJson("faces/face_fox.json")),
      PackJson("Upper_Case-9", "background", FileJson("bg/beach.jpg", std::string(64, 'F'))),
  };
  std::vector<PackEntry> list;
  ASSERT_TRUE(ParsePackCatalog(Catalog(packs), list));
  EXPECT_EQ(Ids(list), (std::vector<std::string>{"ok", std::string(64, 'j'), "states", "Upper_Case-9"}));
  EXPECT_EQ(list[2].kind, "face") << "face_states packs are face packs";
  // Since the reader does not change the case of a digest, whatever compares it with computed
  // bytes has to ignore case.
  EXPECT_EQ(list[3].files[0].sha256, std::string(64, 'F')) << "kept as written";
}

TEST(PackCatalog, MembersReadAsEmptyWhenMissingOrOfAnotherType) {
  // Written out by hand because PackJson always makes the title a string, and here it has to be a
  // number.
  const std::string pack =
      "{\"id\":\"v\",\"kind\":\"prop\",\"title\":5,\"group\":\"Fun\",\"thumb\":\"t/v.jpg\",\"files\":[],"
      "\"video\":[" +
      FileJson("props/v.mp4", Digest, "\"123\"") + "," + FileJson("props/v.png", Digest, "1e3") + "]}";
  std::vector<PackEntry> list;
  ASSERT_TRUE(ParsePackCatalog(Catalog({pack}), list));
  ASSERT_EQ(list.size(), 1u);
  const PackEntry& entry = list[0];
  EXPECT_EQ(entry.title, "");
  EXPECT_EQ(entry.group, "Fun");
  EXPECT_EQ(entry.thumb, "t/v.jpg");
  // The two video entries move into files and video is left empty, so the pack's download is not
  // counted twice.
  ASSERT_EQ(entry.files.size(), 2u) << "an empty files list takes the video list";
  EXPECT_TRUE(entry.video.empty());
  EXPECT_EQ(entry.files[0].size, 0) << "a size written as a string counts as 0";
  EXPECT_EQ(entry.files[1].size, 1000);
  // The sum is 0 for the quoted size and 1000 for 1e3.
  EXPECT_EQ(PackDownloadSize(entry), 1000);
}

// These tests need the temporary user folder but no server, so they do not build on DownloadTest.
class PackFolders : public UserFolderTest {};

TEST_F(PackFolders, FilesGoToTheFolderOfTheirKindAndCountWhenAllArePresent) {
  const fs::path packs = User() / "Packs";
  // Backgrounds go beside the Packs folder, while the other four kinds have a folder inside it.
  const std::vector<std::pair<std::string, fs::path>> kinds = {
      {"background", User() / "backgrounds"}, {"visitor", packs / "visitors"}, {"torso", packs / "torsos"},
      {"face", packs / "faces"},              {"prop", packs / "props"},
  };
  // The path mixes both kinds of slash. Only the part after the last one is used, so a catalog
  // path cannot choose the folder.
  const PackFile file{"any/where\\item.json", 1, Digest};
  for (const auto& [kind, folder] : kinds) {
    PackEntry entry;
    entry.kind = kind;
    EXPECT_EQ(PackFilePath(entry, file), folder / "item.json") << kind;
  }
  PackEntry entry;
  entry.kind = "prop";
  entry.files = {{"a/one.json", 1, Digest}, {"a/two.png", 1, Digest}};
  entry.video = {{"a/one.mp4", 1, Digest}};
  // Without this rule an empty list would count as present, because no file in it is missing.
  EXPECT_FALSE(PackFilesPresent(entry, {})) << "a pack with no files is never installed";
  // One of the two files is there and the video is not, so neither list is complete.
  Write(packs / "props" / "one.json");
  EXPECT_FALSE(IsPackInstalled(entry));
  // This completes the video list. "two.png" is still missing, so the pack counts as installed
  // while its files list does not.
  Write(packs / "props" / "one.mp4");
  EXPECT_TRUE(IsPackInstalled(entry)) << "the video list alone counts";
  EXPECT_FALSE(PackFilesPresent(entry, entry.files));
  Write(packs / "props" / "two.png");
  EXPECT_TRUE(PackFilesPresent(entry, entry.files));
}

TEST_F(DownloadTest, ARefreshKeepsTheCatalogAndItsThumbnails) {
  const fs::path packs = User() / "Packs";
  // Five thumbnails for the clean-up to judge. "gone" and "prop_old" match neither a catalog pack
  // nor an own prop and are deleted. "prop_mine" is held by the prop file of that name, "kept" by
  // the catalog, and the one without an id is left alone.
  Write(packs / "thumb_gone.jpg", "stale");
  Write(packs / "thumb_.jpg", "no id");
  Write(packs / "thumb_prop_mine.jpg", "own prop");
  Write(packs / "props" / "prop_mine.json", "{}");
  Write(packs / "thumb_prop_old.jpg", "a pack's, gone");
  Write(packs / "thumb_kept.jpg", "already here");
  // A relative thumb path is looked up under "/packs/", while one with a leading slash starts at
  // the server's root. The third pack's thumbnail has no answer, so that fetch fails.
  const std::string catalog =
      Catalog({PackJson("kept", "prop", FileJson("p/k.png"), ",\"thumb\":\"t/kept.jpg\""),
               PackJson("fresh", "visitor", FileJson("v/f.json"), ",\"thumb\":\"/thumbs/fresh.jpg\""),
               PackJson("broken", "prop", FileJson("p/b.png"), ",\"thumb\":\"t/missing.jpg\"")});
  Server().Answer("/packs/catalog.json", catalog);
  // Served with other bytes than those on disk, so a needless fetch would show in the file's
  // content.
  Server().Answer("/packs/t/kept.jpg", "new kept");
  Server().Answer("/thumbs/fresh.jpg", "fresh picture");
  int changes = 0;
  RefreshCatalog(packs, [&] { ++changes; });
  // The callback runs twice here. The later refresh brings no new thumbnail and adds one call.
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(ReadFile(packs / "catalog.json"), catalog) << "stored as it arrived";
  EXPECT_EQ(ReadFile(packs / "thumb_fresh.jpg"), "fresh picture");
  EXPECT_EQ(ReadFile(packs / "thumb_kept.jpg"), "already here") << "a thumbnail on disk is never fetched again";
  EXPECT_FALSE(fs::exists(packs / "thumb_broken.jpg"));
  EXPECT_FALSE(fs::exists(packs / "thumb_broken.jpg.part"));
  EXPECT_FALSE(fs::exists(packs / "thumb_gone.jpg"));
  EXPECT_FALSE(fs::exists(packs / "thumb_prop_old.jpg"));
  EXPECT_TRUE(fs::exists(packs / "thumb_.jpg"));
  EXPECT_TRUE(fs::exists(packs / "thumb_prop_mine.jpg")) << "the user's own prop keeps its thumbnail";

  // The refresh leaves the catalog on disk, and this call loads it from there. A pack whose
  // thumbnail failed to arrive is still listed.
  LoadPackCatalog();
  EXPECT_EQ(Ids(PackCatalog()), (std::vector<std::string>{"kept", "fresh", "broken"}));

  // An empty catalog replaces the list but deletes no thumbnail.
  Server().Answer("/packs/catalog.json", Catalog({}));
  // No pack accounts for "thumb_fresh.jpg" any more, yet it stays. An empty catalog is not taken
  // as a reason to clear every picture.
  RefreshCatalog(packs, [&] { ++changes; });
  EXPECT_EQ(changes, 3);
  EXPECT_TRUE(fs::exists(packs / "thumb_fresh.jpg"));
  LoadPackCatalog();
  EXPECT_TRUE(PackCatalog().empty());
}

TEST_F(DownloadTest, AFailedRefreshChangesNothing) {
  const fs::path packs = User() / "Packs";
  // The stored catalog is valid, so the comparison at the end shows whether any of the three
  // failures wrote over it.
  Write(packs / "catalog.json", Catalog({}));
  Write(packs / "thumb_old.jpg", "old");
  int changes = 0;
  RefreshCatalog(packs, [&] { ++changes; });  // 404
  // This answer arrives whole with status 200, but packs is a number. The text therefore has to be
  // checked before it replaces the stored file.
  Server().Answer("/packs/catalog.json", "{\"packs\": 3}");
  RefreshCatalog(packs, [&] { ++changes; });
  // The text itself is a valid catalog of 24 bytes, but 500 are announced. Only the length gives
  // the failure away, so parsing alone would not be enough.
  Server().Answer("/packs/catalog.json", qvtest::CannedAnswer{200, Catalog({}), true, 500});
  RefreshCatalog(packs, [&] { ++changes; });
  // None of the three refreshes may call back, since the callback is what tells that something
  // changed.
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(ReadFile(packs / "catalog.json"), Catalog({}));
  EXPECT_TRUE(fs::exists(packs / "thumb_old.jpg"));
}
