// The window test of a headless run ("--window-test" "exe|title"): lists the windows that
// may be shown, then captures the named one into the engine's background until the run ends.
#include <cstdio>
#include <cstdlib>

#include "app/startup.h"
#include "base/debug_switches.h"
#include "engine/engine.h"
#include "sources/sources.h"

namespace {

// Main thread only: made before the headless wait, ended after it.
std::unique_ptr<winbg::Capture>& WindowTestCapture() {
  static std::unique_ptr<winbg::Capture> capture;
  return capture;
}

}  // namespace

void StartWindowTest(const std::string& text) {
  for (const winbg::WindowInfo& window : winbg::ListWindows())
    Log("window test: offered %s (%s) \"%s\" %dx%d", window.app.c_str(), window.exe.c_str(), window.title.c_str(),
        window.width, window.height);
  winbg::WindowTarget target;
  const size_t bar = text.find('|');
  target.exe = target.app = text.substr(0, bar);
  if (bar != std::string::npos) target.title = text.substr(bar + 1);
  if (const std::optional<std::string> crop = DebugSwitchValue(DebugSwitch::WindowCrop)) {
    float x, y, w, h;
    if (std::sscanf(crop->c_str(), "%f,%f,%f,%f", &x, &y, &w, &h) == 4) {
      target.crop = true;
      target.cropX = x;
      target.cropY = y;
      target.cropW = w;
      target.cropH = h;
    }
  }
  std::unique_ptr<winbg::Capture>& capture = WindowTestCapture();
  capture = winbg::NewCapture();
  capture->EnableLog();
  capture->Start(target, [](const uint8_t* pixels, int32_t width, int32_t height) {
    EngineSetBackgroundFrame(pixels, width, height);
  });
}

void EndWindowTest() {
  std::unique_ptr<winbg::Capture>& capture = WindowTestCapture();
  if (!capture) return;
  Log("window test: %d pictures in all", capture->PictureCount());
  capture->Stop();
  capture.reset();
}
