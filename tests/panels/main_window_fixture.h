// The offscreen main window with the panels plugged in, over the test's user folder, and a
// loop that runs its messages until a condition holds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "library/downloads.h"
#include "library/library.h"
#include "platform/core/jobs.h"
#include "platform/ui/ui.h"
#include "ui/choices.h"
#include "ui/panels/panels.h"
#include "ui/ui.h"
#include "ui/window_state.h"

// Runs an offscreen toolkit's messages and timers until the condition holds, for a minute at
// the most (generous: the machine running the tests is shared).
template <typename Condition>
bool RunToolkitUntil(ui::OffscreenToolkit& toolkit, const Condition& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    toolkit.RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The offscreen main window with the panels plugged in, over the test's user folder. The
// window's own checks at its start (the update feed, the packs catalog) go to a closed port
// on loopback, unless the test's server answers the content (withServer).
class MainWindowFixture {
 public:
  void Open(bool withServer = false) {
    savedFeed_ = UpdateFeedUrl();
    UpdateFeedUrl() = "https://127.0.0.1:1/feed.txt";
    if (!withServer) UseDownloadTestHooks("", "127.0.0.1:1");
    UiChoices = UiChoicesRecord{};
    UiChoices.faceKind = MyFace;
    UiStatusText.clear();
    SaveSuppressed = true;
    ClearUndoHistory();
    // The lists are the process's: they start from this test's folders.
    RefreshOwnModelList();
    RefreshOwnFaceList();
    InstallPanels();
    toolkit_ = ui::Toolkit::CreateOffscreen(1);
    ASSERT_TRUE(OpenMainWindow(*toolkit_));
    window_ = toolkit_->Windows().at(0);
  }
  void Close() {
    if (toolkit_) CloseMainWindow();
    toolkit_.reset();
    // The window's jobs (its start's update and catalog checks, a model's read) read the
    // globals set below; they end first, or the next window's start would rewrite a string
    // a job is copying.
    for (int i = 0; i < 2000 && RunningJobs() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SaveSuppressed = false;
    if (!savedFeed_.empty()) UpdateFeedUrl() = savedFeed_;
  }
  template <typename Condition>
  bool RunUntil(const Condition& done) {
    return RunToolkitUntil(*toolkit_, done);
  }

  std::string savedFeed_;
  std::unique_ptr<ui::OffscreenToolkit> toolkit_;
  ui::OffscreenWindow* window_ = nullptr;
};

