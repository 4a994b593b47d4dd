// The phone page on the offscreen main window with the real remote plugged in: the pairing
// code it paints is read back by a standard QR reader (zbarimg), the paired phones get a
// Forget button each, the phone button toggles the page and a click outside closes it and
// withdraws the offer.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/base.h"
#include "platform/ini/ini.h"
#include "platform/ui/ui.h"
#include "remote/remote.h"
#include "tests/secrets/private_keyring.h"
#include "tests/support/helper_process.h"
#include "tests/support/private_home.h"
#include "ui/choices.h"
#include "ui/toolkit.h"
#include "ui/ui.h"
#include "ui/window_state.h"

namespace {

namespace fs = std::filesystem;

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// What zbarimg reads in the picture; empty when it reads no code.
std::string ReadQrCodes(const fs::path& file) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  const pid_t pid = qvtest::SpawnProgram({"zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", file.string()},
                                         {.output = pipeFds[1]});
  close(pipeFds[1]);
  std::string output;
  char block[4096];
  ssize_t got;
  while ((got = read(pipeFds[0], block, sizeof block)) > 0) output.append(block, static_cast<size_t>(got));
  close(pipeFds[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

std::vector<HitRegion> RegionsOf(ActionId kind) {
  std::vector<HitRegion> found;
  for (const HitRegion& region : HitRegions)
    if (region.kind == kind) found.push_back(region);
  return found;
}

gfx::Point Middle(const HitRegion& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

class PhonePageTest : public PrivateHomeTest {
 protected:
  static void SetUpTestSuite() { keyring_ = new secretstest::PrivateKeyring(); }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }
  void SetUp() override {
    PrivateHomeTest::SetUp();
    if (!keyring_->Problem().empty()) return;
    RelayTiming timing;
    timing.pauseScale = 0.01;
    link_ = std::make_unique<RelayLink>(timing);
    UseRemoteRelay(link_.get());
    RemoteClock = [] { return int64_t{1'800'000'000}; };
    PhoneRemote = PhoneRemoteRecord{};
    UiChoices = UiChoicesRecord{};
    UiState = UiStateRecord{};
    // Nothing listens there: the page shows the relay out of reach, and nothing leaves the machine.
    EXPECT_EQ(ini::WriteString(SettingsFilePath(), "remote", "relay", "127.0.0.1:9"), S_OK);
  }
  void TearDown() override {
    if (MainWindow) CloseMainWindow();
    if (link_) link_->Shutdown();
    UseRemoteRelay(nullptr);
    link_.reset();
    SetPhoneRemoteHooks({});
    PrivateHomeTest::TearDown();
  }
  bool Skip() {
    if (keyring_->Problem().empty()) return false;
    if (InCi()) ADD_FAILURE() << keyring_->Problem();
    return true;
  }
  // The window as the program opens it with "--remote-panel".
  void OpenWithPage() {
    InstallPhoneRemote({"", false, true});
    toolkit_ = ui::Toolkit::CreateOffscreen(1);
    ASSERT_TRUE(OpenMainWindow(*toolkit_));
    window_ = toolkit_->Windows().at(0);
    UiState.welcomeShowing = false;
    // The offer opens once the keyring worker has read the keys.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (PhoneRemote.pairingLink.empty() && std::chrono::steady_clock::now() < end) {
      toolkit_->RunPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  fs::path PaintToFile(const std::string& name) {
    const gfx::Bitmap& picture = window_->PaintNow();
    std::vector<uint8_t> pixels(static_cast<size_t>(picture.Width()) * picture.Height() * 4);
    EXPECT_TRUE(Succeeded(picture.CopyToMemory(pixels.data(), picture.Width() * 4)));
    const fs::path file = (getenv("QV_KEEP_PICTURES") ? fs::temp_directory_path() : home_) / (name + ".png");
    EXPECT_TRUE(WritePngFile(file, pixels.data(), picture.Width(), picture.Height()));
    return file;
  }

  static secretstest::PrivateKeyring* keyring_;
  std::unique_ptr<RelayLink> link_;
  std::unique_ptr<ui::OffscreenToolkit> toolkit_;
  ui::OffscreenWindow* window_ = nullptr;
};
secretstest::PrivateKeyring* PhonePageTest::keyring_ = nullptr;

}  // namespace

TEST_F(PhonePageTest, TheOpenPageShowsTheCodeOfThePairingLink) {
  if (Skip()) GTEST_SKIP();
  OpenWithPage();
  EXPECT_TRUE(UiState.phonePageOpen);
  ASSERT_FALSE(PhoneRemote.pairingLink.empty());
  ASSERT_GT(PhoneRemote.pairingCode.size, 0);
  if (!fs::exists("/usr/bin/zbarimg")) {
    if (InCi()) FAIL() << "zbarimg (zbar-tools) is not installed";
    GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
  }
  EXPECT_EQ(ReadQrCodes(PaintToFile("page")), PhoneRemote.pairingLink);
  // Scaled windows paint the same code.
  window_->ChangeScale(1.5f);
  EXPECT_EQ(ReadQrCodes(PaintToFile("page-scaled")), PhoneRemote.pairingLink);

  // The phone button closes the page: the offer is withdrawn and no code is painted.
  const std::vector<HitRegion> buttons = RegionsOf(ActionId::TogglePhonePage);
  ASSERT_FALSE(buttons.empty());
  window_->Click(Middle(buttons.front()));
  EXPECT_FALSE(UiState.phonePageOpen);
  EXPECT_TRUE(PhoneRemote.pairingLink.empty());
  EXPECT_TRUE(PhoneRemote.pairingKey.empty());
  EXPECT_EQ(ReadQrCodes(PaintToFile("closed")), "");
}

TEST_F(PhonePageTest, PairedPhonesHaveForgetButtonsAndAClickOutsideClosesThePage) {
  if (Skip()) GTEST_SKIP();
  OpenWithPage();
  PhoneRemote.phones = {
      {"0123456789abcdef0123456789abcdef", "", "A phone with a very long name indeed", 1'800'000'000 - 7200, 0},
      {"fedcba9876543210fedcba9876543210", "", "Tablet", 1'700'000'000, 1'800'000'000 - 300},
  };
  PhoneRemote.connections["c1"] = "fedcba9876543210fedcba9876543210";
  PaintToFile("phones");
  std::vector<HitRegion> forget = RegionsOf(ActionId::ForgetPhone);
  ASSERT_EQ(forget.size(), 2u);
  EXPECT_EQ(forget[0].index, 0);
  EXPECT_EQ(forget[1].index, 1);
  EXPECT_LT(forget[0].bottom, forget[1].top) << "one row each, in list order";
  // The card holds every row: its absorbing region reaches below the last button.
  const auto card = std::find_if(HitRegions.begin(), HitRegions.end(), [&](const HitRegion& r) {
    return r.kind == ActionId::AbsorbClick && r.left <= forget[1].left && r.right >= forget[1].right &&
           r.top <= forget[0].top;
  });
  ASSERT_NE(card, HitRegions.end());
  EXPECT_GT(card->bottom, forget[1].bottom);

  // Forget the second: it goes from the list and the file, and the page stays open.
  window_->Click(Middle(forget[1]));
  EXPECT_TRUE(UiState.phonePageOpen);
  ASSERT_EQ(PhoneRemote.phones.size(), 1u);
  EXPECT_EQ(PhoneRemote.phones[0].name, "A phone with a very long name indeed");
  EXPECT_TRUE(PhoneRemote.connections.empty());
  window_->PaintNow();
  EXPECT_EQ(RegionsOf(ActionId::ForgetPhone).size(), 1u);

  // A click on the card itself keeps the page; one outside closes it and withdraws the code.
  window_->Click({card->left + 4, card->top + 4});
  EXPECT_TRUE(UiState.phonePageOpen);
  window_->Click({card->left - 40 > 0 ? card->left - 40 : 2, card->bottom + 40});
  EXPECT_FALSE(UiState.phonePageOpen);
  EXPECT_EQ(PhoneRemote.pairingCode.size, 0);
  EXPECT_TRUE(PhoneRemote.pairingLink.empty());
}

TEST(PhonePageTexts, AgesOfTheLastUse) {
  struct Case {
    int64_t seconds;
    const char* text;
  };
  for (const Case& c : {Case{-30, "just now"}, Case{89, "just now"}, Case{90, "1 minutes ago"}, Case{3599, "59 minutes ago"},
                        Case{3600, "1 hour ago"}, Case{7200, "2 hours ago"}, Case{86399, "23 hours ago"},
                        Case{86400, "yesterday"}, Case{172800, "2 days ago"}})
    EXPECT_EQ(PhoneAgeText(c.seconds), c.text) << c.seconds;
  EXPECT_EQ(ShortenText("A phone with a very long name indeed", 22), "A phone with a very l\u2026");
  EXPECT_EQ(ShortenText("Exactly twenty-two ch.", 22), "Exactly twenty-two ch.");
}
