// Pack downloads against the loopback server: files checked by their digests, a failure in
// the middle, files already in place, one download a pack at a time.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "library/downloads_internal.h"
#include "tests/library/download_fixture.h"

namespace fs = std::filesystem;

namespace {

std::string Upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Waits for what a download thread tells, with a generous deadline.
struct Told {
  // Guards the fields that the download thread and the test's thread share.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<PackDownloadResult> ended;
  int progressFromWorker = 0;
  // While set, the worker is kept inside its progress call, which holds the download at a known
  // point.
  bool holdWorker = false;
  // Taken when the object is made, so a Told has to be created on the thread that runs the test.
  std::thread::id testThread = std::this_thread::get_id();

  // Both callbacks keep a pointer to this object, so it must outlive every download that was given
  // them.
  PackDownloadEvents Events() {
    return {[this] {
              std::unique_lock hold(lock);
              // A progress call on the test's own thread returns at once. If it waited here, the
              // thread that clears holdWorker would be blocked until the deadline.
              if (std::this_thread::get_id() == testThread) return;
              ++progressFromWorker;
              changed.notify_all();
              // The lock is released during the wait, so the test can look at the fields. After 60
              // seconds the worker goes on even if it was not let go.
              changed.wait_for(hold, std::chrono::seconds(60), [this] { return !holdWorker; });
            },
            [this](const PackDownloadResult& result) {
              std::lock_guard hold(lock);
              ended.push_back(result);
              changed.notify_all();
            }};
  }
  bool WaitFor(const std::function<bool()>& condition) {
    std::unique_lock hold(lock);
    // The condition runs with the lock held, so it may read the fields but must not take the lock
    // itself. The result is false when the deadline passes first.
    return changed.wait_for(hold, std::chrono::seconds(60), condition);
  }
};

// The download's work on the test's thread, keeping each fraction it reports.
bool DownloadAndKeepFractions(const PackEntry& entry, const std::vector<fs::path>& places, std::vector<float>& fractions) {
  // Cleared first so that one vector can serve several downloads in a test.
  fractions.clear();
  return library::DownloadPackFiles(entry, places, [&](float fraction) { fractions.push_back(fraction); });
}

}  // namespace

class PackDownloadTest : public DownloadTest {
 protected:
  // A pack of the given kind whose files the server holds, named in the catalog on disk.
  PackEntry Serve(const std::string& id, const std::string& kind, const std::vector<std::string>& names) {
    PackEntry entry;
    entry.id = id;
    entry.kind = kind;
    for (const std::string& name : names) {
      const std::string body = "bytes of " + name;
      Server().Answer("/packs/" + id + "/" + name, body);
      // Size and digest come from the very bytes served, so the pack is correct until a test
      // alters it. The catalog path leaves out the "/packs/" that the request has.
      entry.files.push_back({id + "/" + name, static_cast<int64_t>(body.size()), qvtest::Sha256Text(body)});
    }
    return entry;
  }
  // One place for each file, in the same order, because the download pairs the two lists by index.
  std::vector<fs::path> Places(const PackEntry& entry) {
    std::vector<fs::path> places;
    for (const PackFile& file : entry.files) places.push_back(PackFilePath(entry, file));
    return places;
  }
  static std::string FileJson(const PackFile& file) {
    return "{\"path\":\"" + file.path + "\",\"size\":" + std::to_string(file.size) + ",\"sha256\":\"" + file.sha256 + "\"}";
  }
  void StoreCatalog(const std::vector<PackEntry>& packs) {
    std::string text = "{\"packs\":[";
    for (size_t i = 0; i < packs.size(); ++i) {
      const PackEntry& p = packs[i];
      // The bracketed part is built as a string first, so the comma in front can be joined to it.
      text += (i ? "," : "") + ("{\"id\":\"" + p.id + "\",\"kind\":\"" + p.kind + "\",\"title\":\"" + p.id + "\"");
      // Both lists are written even when empty, with the same loop for each.
      for (const auto& [name, list] : {std::pair{"files", &p.files}, std::pair{"video", &p.video}}) {
        text += std::string(",\"") + name + "\":[";
        for (size_t j = 0; j < list->size(); ++j) text += (j ? "," : "") + FileJson((*list)[j]);
        text += "]";
      }
      text += "}";
    }
    Write(User() / "Packs" / "catalog.json", text + "]}");
    LoadPackCatalog();
    // A pack the reader dropped would shift the indexes used to start downloads, so the count is
    // checked here.
    ASSERT_EQ(PackCatalog().size(), packs.size());
  }
};

TEST_F(PackDownloadTest, WhenTheThirdOfFiveFailsTheFirstTwoStayAndTheRestAreNotTried) {
  PackEntry entry = Serve("five", "prop", {"1.png", "2.png", "3.png", "4.png", "5.png"});
  entry.files[2].sha256 = std::string(64, '0');  // the third arrives but is not what the catalog names
  const std::vector<fs::path> places = Places(entry);
  std::vector<float> fractions;
  EXPECT_FALSE(DownloadAndKeepFractions(entry, places, fractions));
  EXPECT_TRUE(fs::exists(places[0]) && fs::exists(places[1]));
  for (size_t i = 2; i < 5; ++i) EXPECT_FALSE(fs::exists(places[i])) << i;
  fs::path part = places[2];
  // The += appends to the path without adding a separator and changes part itself, so the name
  // checked is that of the third file with ".part" added.
  EXPECT_FALSE(fs::exists(part += ".part"));
  // The third file is asked for once and not tried again, and the fourth and fifth are never
  // requested.
  EXPECT_EQ(Server().RequestedPaths(),
            (std::vector<std::string>{"/packs/five/1.png", "/packs/five/2.png", "/packs/five/3.png"}));
  for (const float fraction : fractions) EXPECT_TRUE(fraction >= 0 && fraction <= 1) << fraction;

  // The next try fetches only what is missing; a digest in capitals names the same bytes.
  entry.files[2].sha256 = Upper(qvtest::Sha256Text("bytes of 3.png"));
  // Only the record of requests is cleared. The answers stay, so the second try can be served.
  Server().ForgetRequests();
  EXPECT_TRUE(DownloadAndKeepFractions(entry, places, fractions));
  EXPECT_EQ(Server().RequestedPaths(),
            (std::vector<std::string>{"/packs/five/3.png", "/packs/five/4.png", "/packs/five/5.png"}));
  EXPECT_EQ(ReadFile(places[4]), "bytes of 5.png");
}

TEST_F(PackDownloadTest, AFileInPlaceCountsOnlyWhenItsDigestMatches) {
  const PackEntry entry = Serve("room", "background", {"beach.jpg", "hall.jpg"});
  const std::vector<fs::path> places = Places(entry);
  // These are exactly the bytes that the catalog's digest names, so this file is not requested.
  // The other has the right name but other bytes, so it is fetched again and replaced.
  Write(places[0], "bytes of beach.jpg");
  Write(places[1], "a damaged picture");
  std::vector<float> fractions;
  EXPECT_TRUE(DownloadAndKeepFractions(entry, places, fractions));
  EXPECT_EQ(Server().RequestedPaths(), std::vector<std::string>{"/packs/room/hall.jpg"});
  EXPECT_EQ(ReadFile(places[1]), "bytes of hall.jpg");
  EXPECT_EQ(places[0], User() / "backgrounds" / "beach.jpg");

  Server().ForgetRequests();
  EXPECT_TRUE(DownloadAndKeepFractions(entry, places, fractions));
  EXPECT_TRUE(Server().RequestedPaths().empty()) << "a pack that is all there ends at once";
}

TEST_F(PackDownloadTest, SizesOfZeroOrTooSmallStillKeepTheFractionWithinOne) {
  PackEntry entry = Serve("tiny", "visitor", {"visitor_cat.json"});
  // The 25 bytes of the body arrive against a declared size of 0. The fraction must neither divide
  // by zero nor pass 1, and it still has to end at exactly 1.
  entry.files[0].size = 0;
  std::vector<float> fractions;
  EXPECT_TRUE(DownloadAndKeepFractions(entry, Places(entry), fractions));
  ASSERT_FALSE(fractions.empty());
  EXPECT_EQ(fractions.back(), 1.0f);
}

TEST_F(PackDownloadTest, ASecondStartOfAPackThatIsDownloadingDoesNothing) {
  const PackEntry entry = Serve("slow", "torso", {"torso_bob.json"});
  StoreCatalog({entry});
  Told told;
  // Set before the download starts, so its thread cannot slip past the first progress call.
  told.holdWorker = true;
  const PackDownloadEvents events = told.Events();
  DownloadPack(0, false, events);
  // From here the worker is stopped in the middle of the download, so the second start below
  // surely meets a running one.
  ASSERT_TRUE(told.WaitFor([&] { return told.progressFromWorker > 0; }));
  EXPECT_GE(PackDownloadProgress(PackCatalog()[0]), 0.0f);
  DownloadPack(0, false, events);
  // The catalog holds a single pack, so index 7 has to be ignored.
  DownloadPack(7, false, events);  // out of range
  {
    // The flag is changed under the lock, so the worker cannot miss the wake-up between testing
    // the flag and going to sleep.
    std::lock_guard hold(told.lock);
    told.holdWorker = false;
    told.changed.notify_all();
  }
  ASSERT_TRUE(told.WaitFor([&] { return !told.ended.empty(); }));
  EXPECT_EQ(told.ended[0].id, "slow");
  EXPECT_TRUE(told.ended[0].success);
  EXPECT_FALSE(told.ended[0].automatic);
  // -1 means that no download is running. It is read straight after the result arrives, so the
  // progress has to be cleared before the result is told.
  EXPECT_EQ(PackDownloadProgress(PackCatalog()[0]), -1.0f);
  EXPECT_TRUE(fs::exists(User() / "Packs" / "torsos" / "torso_bob.json"));
  EXPECT_EQ(Server().RequestedPaths().size(), 1u) << "one download, one fetch";
}

TEST_F(PackDownloadTest, APropPackWithOnlyItsVideoListIsCompletedByItself) {
  PackEntry done = Serve("done", "prop", {"prop_a.json"});
  PackEntry partial = Serve("partial", "prop", {"prop_cup.json", "prop_cup_sheet.png"});
  // The video digests do not belong to the bytes written below, and "clip" has 4 bytes where 3 are
  // declared. The pack is still to be completed, so having these files in place is what counts.
  partial.video = {{"partial/prop_cup_old.png", 3, std::string(64, 'b')}, {"partial/prop_cup.mp4", 3, std::string(64, 'c')}};
  // The first pack is complete, so only the second may be started.
  Write(User() / "Packs" / "props" / "prop_a.json", "bytes of prop_a.json");
  Write(User() / "Packs" / "props" / "prop_cup_old.png", "old");
  Write(User() / "Packs" / "props" / "prop_cup.mp4", "clip");
  StoreCatalog({done, partial});
  Told told;
  const PackDownloadEvents events = told.Events();
  CompletePartialPacks(events);
  ASSERT_TRUE(told.WaitFor([&] { return !told.ended.empty(); }));
  EXPECT_EQ(told.ended[0].id, "partial");
  // automatic is true here because CompletePartialPacks started the download. DownloadPack passed
  // false in the test above.
  EXPECT_TRUE(told.ended[0].success && told.ended[0].automatic);
  // The ended callback only records the result, so the test hands it on itself before it looks at
  // what was cleaned up. The old sheet is named in the video list but not in files, while the clip
  // from that same list stays.
  FinishPackDownload(told.ended[0], events);
  EXPECT_FALSE(fs::exists(User() / "Packs" / "props" / "prop_cup_old.png")) << "the old picture sheet goes";
  EXPECT_TRUE(fs::exists(User() / "Packs" / "props" / "prop_cup.mp4"));
  EXPECT_TRUE(PackFilesPresent(PackCatalog()[1], PackCatalog()[1].files));
  // Nothing is left to complete: no further download starts.
  Server().ForgetRequests();
  // The files list is now complete, so the pack no longer qualifies and the record of requests
  // stays empty.
  CompletePartialPacks(events);
  EXPECT_TRUE(Server().RequestedPaths().empty());
}
