// The window's side of the downloads on the offscreen main window against the loopback HTTPS
// server: a pack tile's download puts the new face on, a failed one says so, the update check
// answers the user, an offer declined stays quiet for automatic checks, an accepted one comes
// down and waits for its install, a bad signature is refused; an own prop made from a
// picture lands in the props and the room; and the built-in Evil Murrel scene fetches its
// packs before it comes on.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/base.h"
#include "library/downloads.h"
#include "library/library.h"
#include "tests/library/download_fixture.h"
#include "tests/panels/main_window_fixture.h"
#include "tests/support/update_signing.h"
#include "ui/panels/downloads_window.h"
#include "ui/panels/own_props.h"
#include "ui/toolkit.h"

namespace fs = std::filesystem;

namespace {

class DownloadsWindow : public DownloadTest, public MainWindowFixture {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Open(true);
    // The check the window started by itself comes back first.
    ASSERT_TRUE(RunUntil([] { return !UpdateBusy(); }));
    ForgetUpdateState();
    UpdateFeedUrl() = Server().Url("/feed.txt");
  }
  void TearDown() override {
    if (toolkit_) RunUntil([] { return !UpdateBusy(); });
    Close();
    DownloadTest::TearDown();
  }

  // A face pack of two files served by the loopback server, in the catalog on disk.
  void ServeFacePack(bool secondFileThere) {
    const std::string json = "{\"title\":\"Red fox\"}", png = "png bytes";
    Server().Answer("/packs/faces/face_fox.json", json);
    if (secondFileThere) Server().Answer("/packs/faces/face_fox.png", png);
    const auto file = [](const std::string& path, const std::string& body) {
      return "{\"path\":\"" + path + "\",\"size\":" + std::to_string(body.size()) + ",\"sha256\":\"" +
             qvtest::Sha256Text(body) + "\"}";
    };
    Write(PacksFolder() / "catalog.json",
          "{\"packs\":[{\"id\":\"face_fox\",\"kind\":\"face\",\"title\":\"Fox\",\"files\":[" +
              file("faces/face_fox.json", json) + "," + file("faces/face_fox.png", png) + "]}]}");
    LoadPackCatalog();
    ASSERT_EQ(PackCatalog().size(), 1u);
  }

  // The built-in Evil Murrel scene's face and cave packs in the catalog on disk; the face's
  // picture is served only when faceComes.
  void ServeEvilMurrelPacks(bool faceComes) {
    const std::string json = "{\"title\":\"Evil murrel\"}", png = "png bytes", cave = "cave video bytes";
    Server().Answer("/packs/faces/face_evilmurrel.json", json);
    if (faceComes) Server().Answer("/packs/faces/face_evilmurrel.png", png);
    Server().Answer("/packs/backgrounds/murrel_cave.mp4", cave);
    const auto file = [](const std::string& path, const std::string& body) {
      return "{\"path\":\"" + path + "\",\"size\":" + std::to_string(body.size()) + ",\"sha256\":\"" +
             qvtest::Sha256Text(body) + "\"}";
    };
    Write(PacksFolder() / "catalog.json",
          "{\"packs\":[{\"id\":\"bg_murrel_cave\",\"kind\":\"background\",\"title\":\"Murrel cave\",\"files\":[" +
              file("backgrounds/murrel_cave.mp4", cave) + "]},{\"id\":\"face_evilmurrel\",\"kind\":\"face\"," +
              "\"title\":\"Evil murrel face\",\"files\":[" + file("faces/face_evilmurrel.json", json) + "," +
              file("faces/face_evilmurrel.png", png) + "]}]}");
    LoadPackCatalog();
    ASSERT_EQ(PackCatalog().size(), 2u);
  }

  // The position of the built-in scene in the scenes list.
  static int32_t EvilMurrelScene() {
    RefreshSceneList();
    const auto& scenes = ContentLists.scenes;
    const auto found = std::find_if(scenes.begin(), scenes.end(), [](const SceneEntry& e) { return e.id == "builtin.evilmurrel"; });
    return found == scenes.end() ? -1 : static_cast<int32_t>(found - scenes.begin());
  }

  size_t Fetches(const std::string& path) const {
    size_t count = 0;
    for (const std::string& requested : Server().RequestedPaths()) count += requested == path;
    return count;
  }

  std::string Feed(const std::string& version, bool signedRight = true) {
    archive_ = qvtest::MakeProgramArchive(home_ / "release", "the new Quillvane");
    Server().Answer("/dl/update.tar.gz", archive_);
    UpdateInfo info{version, Server().Url("/dl/update.tar.gz"), qvtest::Sha256Text(archive_)};
    info.signature = Key().SignHex(UpdateSignedText(info) + (signedRight ? "" : "x"));
    return info.version + "\n" + info.installerUrl + "\n" + info.sha256 + "\n" + info.signature + "\n";
  }

  size_t MessagesShown() const { return window_->ShownMessages().size(); }

  std::string archive_;
};

}  // namespace

TEST_F(DownloadsWindow, APackTileDownloadsThePackAndPutsTheFaceOn) {
  ServeFacePack(true);
  RunAction(HitRegion{0, 0, 0, 0, ActionId::DownloadPack, 0});
  EXPECT_GE(PackDownloadProgress(PackCatalog()[0]), 0.0f);
  RunAction(HitRegion{0, 0, 0, 0, ActionId::DownloadPack, 0});  // a second click while it runs does nothing
  ASSERT_TRUE(RunUntil([] { return UiChoices.faceKind == Animal; }));
  EXPECT_EQ(UiChoices.animalFace, "fox");
  EXPECT_TRUE(IsPackInstalled(PackCatalog()[0]));
  EXPECT_EQ(PackDownloadProgress(PackCatalog()[0]), -1.0f);
  size_t fetches = 0;
  for (const std::string& path : Server().RequestedPaths()) fetches += path == "/packs/faces/face_fox.json";
  EXPECT_EQ(fetches, 1u);
}

TEST_F(DownloadsWindow, AFailedPackDownloadSaysSoAndChangesNothing) {
  ServeFacePack(false);
  RunAction(HitRegion{0, 0, 0, 0, ActionId::DownloadPack, 0});
  ASSERT_TRUE(RunUntil([] { return !UiStatusText.empty(); }));
  EXPECT_EQ(UiStatusText, "Couldn't download Fox. Check your internet connection and try again.");
  EXPECT_EQ(UiChoices.faceKind, MyFace);
  EXPECT_TRUE(fs::exists(PacksFolder() / "faces" / "face_fox.json")) << "a file that came stays for the next try";
  EXPECT_FALSE(fs::exists(PacksFolder() / "faces" / "face_fox.png.part"));
}

TEST_F(DownloadsWindow, TheEvilMurrelSceneFetchesItsFaceThenItsCaveAndThenComesOn) {
  ServeEvilMurrelPacks(true);
  const int32_t scene = EvilMurrelScene();
  ASSERT_GE(scene, 0);
  const std::string sceneBefore = UiChoices.currentSceneId;
  RunAction(HitRegion{0, 0, 0, 0, ActionId::ApplyScene, scene});
  // The face comes first, though the catalog lists the cave before it.
  const PackEntry& face = PackCatalog()[1];
  EXPECT_EQ(UiStatusText, "Getting Evil murrel face (" + FormatByteSize(PackDownloadSize(face)) + ")\u2026");
  EXPECT_GE(PackDownloadProgress(face), 0.0f);
  EXPECT_EQ(UiChoices.currentSceneId, sceneBefore) << "nothing changes while it waits";
  EXPECT_FALSE(UiChoices.floatingHead);
  RunAction(HitRegion{0, 0, 0, 0, ActionId::ApplyScene, scene});  // a second click while it waits starts nothing more

  ASSERT_TRUE(RunUntil([] { return UiChoices.currentSceneId == "builtin.evilmurrel"; })) << UiStatusText;
  EXPECT_EQ(UiStatusText, "Scene \u201CEvil Murrel\u201D.");
  EXPECT_EQ(UiChoices.faceKind, Animal);
  EXPECT_EQ(UiChoices.animalFace, "evilmurrel");
  EXPECT_EQ(UiChoices.backgroundId, "murrel_cave.mp4");
  EXPECT_TRUE(UiChoices.floatingHead);
  EXPECT_TRUE(IsPackInstalled(PackCatalog()[0]) && IsPackInstalled(PackCatalog()[1]));
  EXPECT_EQ(Fetches("/packs/faces/face_evilmurrel.json"), 1u);
  EXPECT_EQ(Fetches("/packs/backgrounds/murrel_cave.mp4"), 1u);
  const std::vector<std::string> paths = Server().RequestedPaths();
  const auto at = [&](const std::string& path) { return std::find(paths.begin(), paths.end(), path) - paths.begin(); };
  EXPECT_LT(at("/packs/faces/face_evilmurrel.png"), at("/packs/backgrounds/murrel_cave.mp4"));

  // With both packs on disk the scene comes on at once.
  RunAction(HitRegion{0, 0, 0, 0, ActionId::RemoveAllFilters, 0});
  EXPECT_EQ(UiChoices.currentSceneId, "builtin.none");
  RunAction(HitRegion{0, 0, 0, 0, ActionId::ApplyScene, scene});
  EXPECT_EQ(UiChoices.currentSceneId, "builtin.evilmurrel");
  EXPECT_EQ(UiChoices.backgroundId, "murrel_cave.mp4");
}

TEST_F(DownloadsWindow, AFailedPackOfTheEvilMurrelSceneLeavesTheChoicesAndTheSceneStopsWaiting) {
  ServeEvilMurrelPacks(false);
  const int32_t scene = EvilMurrelScene();
  ASSERT_GE(scene, 0);
  const std::string sceneBefore = UiChoices.currentSceneId;
  RunAction(HitRegion{0, 0, 0, 0, ActionId::ApplyScene, scene});
  ASSERT_TRUE(RunUntil([] { return UiStatusText.rfind("Couldn't download", 0) == 0; })) << UiStatusText;
  EXPECT_EQ(UiStatusText, "Couldn't download Evil murrel face. Check your internet connection and try again.");
  EXPECT_EQ(UiChoices.currentSceneId, sceneBefore);
  EXPECT_EQ(UiChoices.faceKind, MyFace);
  EXPECT_EQ(Fetches("/packs/backgrounds/murrel_cave.mp4"), 0u) << "the cave is not fetched after a failed face";

  // The scene no longer waits: the face fetched later from its tile goes on alone.
  Server().Answer("/packs/faces/face_evilmurrel.png", "png bytes");
  RunAction(HitRegion{0, 0, 0, 0, ActionId::DownloadPack, 1});
  ASSERT_TRUE(RunUntil([] { return UiChoices.faceKind == Animal; })) << UiStatusText;
  EXPECT_EQ(UiChoices.animalFace, "evilmurrel");
  EXPECT_EQ(UiChoices.currentSceneId, sceneBefore);
  EXPECT_FALSE(UiChoices.floatingHead);
  EXPECT_EQ(PackDownloadProgress(PackCatalog()[0]), -1.0f) << "the cave is not fetched";
}

TEST_F(DownloadsWindow, WithoutACatalogTheEvilMurrelSceneSaysItsPacksCouldNotComeAndKeepsTheLook) {
  // Offline: no catalog lists the scene's packs, and nothing of them is on disk.
  Write(PacksFolder() / "catalog.json", "{\"packs\":[]}");
  LoadPackCatalog();
  const int32_t scene = EvilMurrelScene();
  ASSERT_GE(scene, 0);
  UiChoices.backgroundId = "none";
  const std::string sceneBefore = UiChoices.currentSceneId;
  RunAction(HitRegion{0, 0, 0, 0, ActionId::ApplyScene, scene});
  EXPECT_EQ(UiStatusText, "Couldn't download Evil Murrel. Check your internet connection and try again.");
  EXPECT_EQ(UiChoices.currentSceneId, sceneBefore);
  EXPECT_FALSE(UiChoices.floatingHead) << "no floating head without the scene's face";
  EXPECT_EQ(UiChoices.faceKind, MyFace);
  EXPECT_EQ(UiChoices.backgroundId, "none");
}

TEST_F(DownloadsWindow, AnotherSceneChosenWhileTheEvilMurrelSceneWaitsIsNotUndoneByTheDownload) {
  ServeEvilMurrelPacks(true);
  const int32_t scene = EvilMurrelScene();
  ASSERT_GE(scene, 0);
  RunAction(HitRegion{0, 0, 0, 0, ActionId::ApplyScene, scene});
  RunAction(HitRegion{0, 0, 0, 0, ActionId::ApplyScene, 0});  // "None", before the face has come
  EXPECT_EQ(UiChoices.currentSceneId, "builtin.none");
  // The face pack the user asked for still goes on, but the scene no longer follows it.
  ASSERT_TRUE(RunUntil([] { return UiChoices.faceKind == Animal; })) << UiStatusText;
  EXPECT_EQ(UiChoices.currentSceneId, "builtin.none");
  EXPECT_FALSE(UiChoices.floatingHead);
  EXPECT_EQ(PackDownloadProgress(PackCatalog()[0]), -1.0f) << "the cave is not fetched";
}

TEST_F(DownloadsWindow, TheUsersCheckSaysWhatItFound) {
  Server().Answer("/feed.txt", Feed("0.3.71.0"));
  RunAction(HitRegion{0, 0, 0, 0, ActionId::CheckForUpdates, 0});
  EXPECT_EQ(UiStatusText, "Checking for updates\u2026");
  ASSERT_TRUE(RunUntil([] { return !UpdateBusy(); }));
  EXPECT_EQ(UiStatusText, "You have the latest version (0.3.71).");
  ASSERT_EQ(MessagesShown(), 1u);

  Server().Answer("/feed.txt", "0.3.72\nnot a feed\n");
  RunAction(HitRegion{0, 0, 0, 0, ActionId::CheckForUpdates, 0});
  ASSERT_TRUE(RunUntil([] { return !UpdateBusy(); }));
  EXPECT_EQ(UiStatusText, "Couldn't check for updates. Check your connection and try again.");
  // An automatic check that fails says nothing.
  StartUpdateCheck(false);
  ASSERT_TRUE(RunUntil([] { return !UpdateBusy(); }));
  EXPECT_EQ(MessagesShown(), 2u);
}

TEST_F(DownloadsWindow, AnAcceptedUpdateComesDownAndWaitsForItsInstall) {
  Server().Answer("/feed.txt", Feed("0.3.72"));
  // Declined: an automatic check of the same version stays quiet, the user's asks again.
  window_->QueueYesNo(false);
  StartUpdateCheck(true);
  ASSERT_TRUE(RunUntil([] { return !UpdateBusy(); }));
  const size_t asked = MessagesShown();
  StartUpdateCheck(false);
  ASSERT_TRUE(RunUntil([] { return !UpdateBusy(); }));
  EXPECT_EQ(MessagesShown(), asked);
  window_->QueueYesNo(true);
  StartUpdateCheck(true);
  ASSERT_TRUE(RunUntil([] { return UpdateProgress.state == 2; }));
  EXPECT_EQ(UpdateProgress.version, "0.3.72");
  EXPECT_FLOAT_EQ(UpdateProgress.fraction, 1.0f);
  EXPECT_FALSE(UpdateBusy());
  EXPECT_TRUE(window_->TimerRunning(7)) << "the install follows 2.5 s later";
  window_->KillTimer(7);
}

TEST_F(DownloadsWindow, AnUpdateNotSignedOrNotOverHttpsIsRefusedAndTheUserToldWhy) {
  std::string overHttp = Feed("0.3.72");
  overHttp.replace(overHttp.find("https://"), 8, "http://");
  struct Case {
    const char* what;
    std::string feed;
    const char* text;
  };
  const Case cases[] = {
      {"a wrong signature", Feed("0.3.72", false),
       "An update was offered, but it isn't signed with Quillvane's release key, so it was refused."},
      {"an archive over http", overHttp,
       "An update was offered, but not over a secure (https) connection, so it was refused."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Server().Answer("/feed.txt", c.feed);
    StartUpdateCheck(true);
    ASSERT_TRUE(RunUntil([] { return !UpdateBusy(); }));
    EXPECT_EQ(UiStatusText, c.text);
    EXPECT_EQ(UpdateProgress.state, 0);
    EXPECT_FALSE(window_->TimerRunning(7));
  }
}

TEST_F(DownloadsWindow, AnOwnPropCutFromAPictureLandsInThePropsAndTheRoom) {
  // A red block on an even green ground, as a photo of an object before a green screen.
  constexpr int W = 320, H = 240;
  std::vector<uint8_t> pixels(static_cast<size_t>(W) * H * 4);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * W + x) * 4];
      const bool block = x > 100 && x < 220 && y > 60 && y < 180;
      p[0] = block ? 40 : 30, p[1] = block ? 40 : 200, p[2] = block ? 210 : 40, p[3] = 255;
    }
  const fs::path picture = home_ / "red block.png";
  ASSERT_TRUE(WritePngFile(picture, pixels.data(), W, H));
  StartOwnProp(picture);
  EXPECT_TRUE(PropImportRunning());
  EXPECT_EQ(UiStatusText.rfind("Cutting out red block.png\u2026", 0), 0u);
  ASSERT_TRUE(RunUntil([] { return !PropImportRunning(); }));
  ASSERT_EQ(UiStatusText.rfind("Added ", 0), 0u) << UiStatusText;
  EXPECT_NE(UiStatusText.find(" to your props and your room."), std::string::npos);
  ASSERT_EQ(UiChoices.placedProps.size(), 1u);
  EXPECT_EQ(UiChoices.selectedPreviewObject, 100);
  const std::string name = UiChoices.placedProps[0].name;
  EXPECT_TRUE(std::find(ContentLists.props.begin(), ContentLists.props.end(), name) != ContentLists.props.end());
  EXPECT_TRUE(fs::exists(PacksFolder() / ("thumb_prop_" + name + ".jpg")));
}
