// A private X server (Xvfb) with a window manager (openbox) for one test, both started and
// ended by their process ids, and the small X helpers the window tests share.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/helper_process.h"

namespace qvtest {

// True when the program is installed in /usr/bin or /bin.
bool HaveProgram(const char* name);
// Polls the condition every 100 ms until it holds or the seconds have passed.
bool WaitFor(const std::function<bool()>& condition, double seconds);

class XDesktop {
 public:
  // Starts the server on a free display number and the window manager on it; true once the
  // window manager owns the screen.
  bool Start();
  ~XDesktop();
  const std::string& Display() const { return display_; }
  ::Display* Connection() const { return connection_; }

  // The client windows whose name is exactly `name`, found through the window manager's list.
  std::vector<Window> WindowsNamed(const std::string& name);
  Window WaitForWindow(const std::string& name, double seconds);
  bool Viewable(Window window);
  // The window's pixel at a point of its client area, as 0xRRGGBB.
  uint32_t PixelAt(Window window, int x, int y);
  // Asks the window to close as its title bar's close button does.
  void AskToClose(Window window);

 private:
  std::string display_;
  HelperProcess server_, windowManager_;
  ::Display* connection_ = nullptr;
};

// Runs xdotool on the desktop; true when it exits 0.
bool XdoTool(const XDesktop& desktop, const std::string& arguments);

}  // namespace qvtest
