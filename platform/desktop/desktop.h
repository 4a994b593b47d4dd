// Other programs' windows on the desktop: the list of top-level windows with what the
// window manager says of them, and their pictures. X11 through XCB (EWMH properties for the
// list; Composite, Damage and MIT-SHM for pictures), which also covers X11 programs on a
// Wayland desktop with Xwayland. A Wayland session without X11 offers no other windows.
// Beside them: the names the installed desktop entries give programs, and the desktop's
// thumbnails of files.
//
// Every function may be called from any thread: each call, and each WindowPictures, talks
// to the X server over a connection of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/core.h"

namespace desktop {

// Whether other windows can be listed and captured here.
enum class Support {
  Ready,              // an X server answers
  WaylandWithoutX11,  // a Wayland session with no X server to ask
  NoDisplay,          // no desktop at all, or the X server does not answer
};
Support WindowSupport();

using WindowId = uint64_t;  // an X window id; 0 is none

// One top-level client window, as listed by the window manager.
struct ClientWindow {
  WindowId id = 0;
  std::string title;      // _NET_WM_NAME (UTF-8), else WM_NAME
  std::string className;  // the class part of WM_CLASS
  int32_t pid = 0;        // the owning process, 0 when unknown
  bool viewable = false;  // mapped and on the screen (not minimised, not on another desktop)
  bool minimised = false;
  bool tool = false;           // a utility, menu, toolbar or splash window, or one kept off the taskbar
  bool desktopOrDock = false;  // the desktop itself or a panel
  bool otherDesktop = false;   // on another virtual desktop than the current one
  int32_t width = 0;           // the window's picture size in pixels (its client area)
  int32_t height = 0;
};

struct WindowList {
  std::vector<ClientWindow> windows;  // in the window manager's stacking order, bottom first
  int32_t dpi = 96;                   // the screen's dots per inch (Xft.dpi), 96 when unset
};

// Lists the client windows. A failure when no X server answers or no window manager keeps a
// client list.
Outcome ListClientWindows(WindowList& out);

// The path of a process's executable (/proc/<pid>/exe); empty when it cannot be read.
std::string ExecutablePath(int32_t pid);

// The name that the application's desktop entry gives it: the entry whose StartupWMClass
// is the window's class, else the one whose command is this executable. Empty when none.
// Reads the installed desktop entries on every call (callers cache).
std::string DesktopEntryName(const std::string& executablePath, const std::string& windowClass);

// The desktop's settings page for cameras (GNOME Settings' "Camera" page, known by its
// desktop entry): whether this desktop has one, and opening it (through GIO, never a shell);
// false when there is none or it did not start. UI thread (GIO's launch context).
bool HasCameraSettingsPage();
bool OpenCameraSettingsPage();

// The desktop's own thumbnail of a file, as file managers keep them in the shared thumbnail
// cache ($XDG_CACHE_HOME/thumbnails): the path of a PNG made from this very version of the
// file (its URI, modification time and, when the entry records it, its size match), the
// largest kept first. Empty when the cache holds none.
std::filesystem::path CachedThumbnail(const std::filesystem::path& file);

// A picture in memory: rows of width × 4 bytes, blue, green, red, fourth byte (alpha 255).
struct Picture {
  std::vector<uint8_t> pixels;
  int32_t width = 0;
  int32_t height = 0;
};

// One still picture of a window's client area, also when other windows cover it. False
// when the window is gone or cannot be read.
bool ReadWindowPicture(WindowId window, Picture& out);

// A live capture of one window: the server keeps the window's picture off the screen, and
// damage reports say when it changed. Owned and used by one thread at a time.
class WindowPictures {
 public:
  // Starts watching the window; null with a reason when it cannot be.
  static std::unique_ptr<WindowPictures> Open(WindowId window, std::string& error);
  virtual ~WindowPictures() = default;

  // A descriptor that becomes readable when the server has news; poll it, then call Take.
  virtual int EventDescriptor() const = 0;
  struct News {
    bool changed = false;  // the picture changed (or its size)
    bool closed = false;   // the window was destroyed, or the connection broke
  };
  // Reads every event that arrived, without waiting.
  virtual News Take() = 0;
  // True when news came in with a reply (so polling the descriptor would not show it):
  // call Take without waiting.
  virtual bool NewsWaiting() = 0;
  // True while the window exists.
  virtual bool Exists() = 0;
  // Reads the current picture; false when it cannot be read now (the window is gone, or
  // unmapped before it ever showed).
  virtual bool Read(Picture& out) = 0;
  // The pointer's picture where it lies over the window, drawn into a picture read just
  // before at the window's size. Nothing when the pointer is elsewhere.
  virtual void DrawPointer(Picture& picture) = 0;
};

}  // namespace desktop
