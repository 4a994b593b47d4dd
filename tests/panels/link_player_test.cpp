// The web player kept in step with the chosen ".link" background, with a real headless
// Chromium against a stand-in for the video service's player script on the loopback
// interface: it starts on the choice, keeps playing through unrelated changes, stops with
// Filters off and with the main window's close, writes the thumbnail once, and its state and
// errors reach the status line.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/debug_switches.h"
#include "library/library.h"
#include "platform/browser/browser.h"
#include "sources/sources.h"
#include "tests/support/private_home.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/panels/link_backgrounds.h"
#include "ui/panels/panels.h"
#include "ui/toolkit.h"
#include "ui/ui.h"
#include "ui/window_state.h"

namespace fs = std::filesystem;

namespace {

// The video id says what the stand-in does: "play..." plays a blue page, "err<code>..."
// reports that error code.
const char* FakePlayerScript = R"JS(
window.YT = { Player: function(element, options) {
  var self = this, id = options.videoId;
  var canvas = document.createElement('canvas');
  canvas.width = 1280; canvas.height = 720;
  canvas.style = 'position:fixed;left:0;top:0;width:100%;height:100%';
  document.getElementById(element).appendChild(canvas);
  var g = canvas.getContext('2d');
  function paint() { g.fillStyle = '#3366cc'; g.fillRect(0, 0, 1280, 720); requestAnimationFrame(paint); }
  paint();
  this.mute = function() {};
  this.seekTo = function() {};
  this.playVideo = function() {
    if (id.indexOf('err') === 0) { options.events.onError({data: parseInt(id.substr(3))}); return; }
    setTimeout(function() { options.events.onStateChange({data: 1}); }, 300);
  };
  setTimeout(function() { options.events.onReady({target: self}); }, 50);
}};
(function ready() {
  if (window.onYouTubeIframeAPIReady) onYouTubeIframeAPIReady(); else setTimeout(ready, 10);
})();
)JS";

class LinkPlayerTest : public PrivateHomeTest {
 protected:
  void SetUp() override {
    PrivateHomeTest::SetUp();
    if (browser::FindChromium().empty()) {
      if (std::getenv("CI")) FAIL() << "Chromium is missing: the web player tests need it (./qv installs it)";
      GTEST_SKIP() << "Chromium is missing";
    }
    std::string error;
    server_ = browser::PageServer::Start(error);
    ASSERT_TRUE(server_) << error;
    SetDebugSwitchForTests(DebugSwitch::WebApiScript, server_->Publish("iframe_api", "text/javascript", FakePlayerScript));
    fs::create_directories(User() / "backgrounds");
    UiChoices = UiChoicesRecord{};
    UiStatusText.clear();
    InstallPanels();
  }
  void TearDown() override {
    UiChoices.backgroundId = "none";
    if (server_) CommitChoices(false);
    SetDebugSwitchForTests(DebugSwitch::WebApiScript, std::nullopt);
    PrivateHomeTest::TearDown();
  }
  fs::path User() const { return home_ / ".local/share/Quillvane"; }
  std::string AddLink(const std::string& text, uint64_t seconds) {
    const std::string name = SaveLinkFile(User() / "backgrounds", text, seconds);
    RefreshBackgroundList();
    return name;
  }
  void Choose(const std::string& name, bool filters) {
    UiChoices.backgroundId = name;
    UiChoices.filtersOn = filters;
    CommitChoices(false);
  }
  // Runs the once-a-second upkeep until the condition holds.
  template <typename Condition>
  bool TickUntil(const Condition& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      UpdateWebBackgroundStatus();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }

  std::unique_ptr<browser::PageServer> server_;
};

}  // namespace

TEST_F(LinkPlayerTest, FollowsTheChoiceAndTheFiltersSwitch) {
  const std::string link = AddLink("https://youtu.be/playAAAAAAA", 1700000000);
  const fs::path thumbnail = User() / "backgrounds" / "thumbs" / (link + ".bmp");
  webbg::Player& player = webbg::WebBackground();

  // Filters off: the choice is written, no player starts.
  Choose(link, false);
  EXPECT_EQ(ServedLinkBackground(), "");
  Choose(link, true);
  EXPECT_EQ(ServedLinkBackground(), link);
  EXPECT_EQ(UiStatusText, "Loading the video\u2026");
  ASSERT_TRUE(TickUntil([&] { return UiStatusText == "Playing the video as your background (muted)."; }))
      << UiStatusText << " / " << player.Error();
  ASSERT_TRUE(TickUntil([&] { return fs::exists(thumbnail) && fs::file_size(thumbnail) == 230454u; }))
      << "a 320 × 180 top-down 32-bit BMP of the first picture";

  // An unrelated change does not restart it: the pictures keep counting up.
  const int32_t before = player.PictureCount();
  UiChoices.cutEdge = 0.6f;
  CommitChoices(false);
  ASSERT_TRUE(TickUntil([&] { return player.PictureCount() > before; }));
  EXPECT_EQ(player.State(), 1);

  // Filters off stops it; the pictures stop.
  Choose(link, false);
  EXPECT_EQ(ServedLinkBackground(), "");
  const int32_t stopped = player.PictureCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(player.PictureCount(), stopped);

  // Started again: the thumbnail is there already and is not written again.
  const auto written = fs::last_write_time(thumbnail);
  Choose(link, true);
  ASSERT_TRUE(TickUntil([&] { return player.State() == 1 && player.PictureCount() > 2; }));
  EXPECT_EQ(fs::last_write_time(thumbnail), written);

  // The main window's close stops it with the window.
  std::unique_ptr<ui::OffscreenToolkit> toolkit = ui::Toolkit::CreateOffscreen(1);
  ASSERT_TRUE(OpenMainWindow(*toolkit));
  const int32_t playing = player.PictureCount();
  ASSERT_TRUE(TickUntil([&] { return player.PictureCount() > playing; })) << "the window's start leaves it playing";
  toolkit->Windows().at(0)->Destroy();
  const int32_t closed = player.PictureCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(player.PictureCount(), closed);
  CloseMainWindow();
}

TEST_F(LinkPlayerTest, APlayerFailureBecomesTheStatus) {
  const std::string link = AddLink("https://www.youtube.com/watch?v=err150AAAAA", 1700000001);
  Choose(link, true);
  ASSERT_TRUE(TickUntil([&] { return webbg::WebBackground().State() == 2; }));
  UpdateWebBackgroundStatus();
  EXPECT_FALSE(UiStatusText.empty());
  EXPECT_EQ(UiStatusText, webbg::WebBackground().Error());
  EXPECT_FALSE(fs::exists(User() / "backgrounds" / "thumbs" / (link + ".bmp")));
}
