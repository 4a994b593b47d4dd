#include "tests/support/x_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/program_runner.h"

namespace fs = std::filesystem;

namespace qvtest {

bool HaveProgram(const char* name) {
  for (const char* folder : {"/usr/bin/", "/bin/"})
    if (access((std::string(folder) + name).c_str(), X_OK) == 0) return true;
  return false;
}

bool WaitFor(const std::function<bool()>& condition, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

bool XDesktop::Start() {
  // Windows of other processes come and go while the test looks at them: a request about
  // one that has gone fails quietly instead of ending the test.
  XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  // Tests run side by side: each starts its search at a place of its own, and a number that
  // another test's server took first (ours then exits at once) is passed over.
  constexpr int FirstNumber = 140, Numbers = 100;
  const int start = static_cast<int>(getpid() % Numbers);
  for (int step = 0; step < Numbers; ++step) {
    const int number = FirstNumber + (start + step) % Numbers;
    if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock") ||
        fs::exists("/tmp/.X11-unix/X" + std::to_string(number)))
      continue;
    display_ = ":" + std::to_string(number);
    if (!server_.Start({"Xvfb", display_, "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"})) return false;
    // Two tests may pick one free number at once: the socket then appears for both, so the
    // server is ours only once the lock file names its process (the loser exits at once).
    const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(number);
    const fs::path lock = "/tmp/.X" + std::to_string(number) + "-lock";
    const auto ours = [&] {
      std::ifstream in(lock);
      long pid = 0;
      return in >> pid && pid == server_.Pid() && fs::exists(socket);
    };
    if (!server_.WaitUntil([&] { return ours() || !server_.Running(); }, 20) || !server_.Running()) {
      server_.Stop();
      continue;  // another server took the number first
    }
    connection_ = XOpenDisplay(display_.c_str());
    if (!connection_) return false;
    // The window manager's files go to the test process's own home (tests/support/test_main.cpp).
    std::vector<std::string> environment = {"DISPLAY=" + display_, "HOME=" + std::string(getenv("HOME")),
                                            "PATH=/usr/bin:/bin"};
    if (!windowManager_.Start({"openbox", "--sm-disable"}, {}, &environment)) return false;
    // The window manager is up once it owns the screen's selection.
    const Atom selection = XInternAtom(connection_, "WM_S0", False);
    if (!windowManager_.WaitUntil([&] { return XGetSelectionOwner(connection_, selection) != None; }, 20)) return false;
    // A window mapped while it is still starting is never managed, so it is ready only once
    // a probe window of ours shows in its list.
    for (int attempt = 0; attempt < 20; ++attempt) {
      const Window probe = XCreateSimpleWindow(connection_, DefaultRootWindow(connection_), 0, 0, 10, 10, 0, 0, 0);
      XStoreName(connection_, probe, "qv-probe");
      XMapWindow(connection_, probe);
      XFlush(connection_);
      const bool managed = WaitFor([&] { return !WindowsNamed("qv-probe").empty(); }, 1);
      XDestroyWindow(connection_, probe);
      XFlush(connection_);
      if (managed) return WaitFor([&] { return WindowsNamed("qv-probe").empty(); }, 10);
    }
    return false;
  }
  return false;
}

XDesktop::~XDesktop() {
  if (connection_) XCloseDisplay(connection_);
  windowManager_.Stop();
  server_.Stop();
}

std::vector<Window> XDesktop::WindowsNamed(const std::string& name) {
  std::vector<Window> found;
  const Atom clientList = XInternAtom(connection_, "_NET_CLIENT_LIST", False);
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(connection_, DefaultRootWindow(connection_), clientList, 0, 1024, False, XA_WINDOW, &type,
                         &format, &count, &after, &data) != Success || !data)
    return found;
  const Window* windows = reinterpret_cast<Window*>(data);
  for (unsigned long i = 0; i < count; ++i) {
    char* title = nullptr;
    if (XFetchName(connection_, windows[i], &title) && title) {
      if (name == title) found.push_back(windows[i]);
      XFree(title);
    }
  }
  XFree(data);
  return found;
}

Window XDesktop::WaitForWindow(const std::string& name, double seconds) {
  Window found = None;
  WaitFor([&] {
    const std::vector<Window> windows = WindowsNamed(name);
    if (!windows.empty()) found = windows.front();
    return found != None;
  }, seconds);
  return found;
}

bool XDesktop::Viewable(Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(connection_, window, &attributes) && attributes.map_state == IsViewable;
}

uint32_t XDesktop::PixelAt(Window window, int x, int y) {
  XImage* image = XGetImage(connection_, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0xFFFFFFFF;
  const uint32_t pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}

void XDesktop::AskToClose(Window window) {
  XEvent event {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(connection_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(connection_, window, False, NoEventMask, &event);
  XFlush(connection_);
}

bool XdoTool(const XDesktop& desktop, const std::string& arguments) {
  return RunQuiet("DISPLAY=" + desktop.Display() + " xdotool " + arguments);
}

}  // namespace qvtest
