// The XCB pieces shared by the window list and the window pictures: an owned connection,
// owned replies and the atoms both ask for.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace desktop {

// A reply or an error from XCB, freed with free().
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T>
Reply<T> Owned(T* reply) {
  return Reply<T>(reply, &std::free);
}

// A connection of its own to the X server named by DISPLAY; closed by the destructor.
class XConnection {
 public:
  XConnection();
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  bool Usable() const { return connection_ && !xcb_connection_has_error(connection_); }
  xcb_connection_t* Get() const { return connection_; }
  xcb_screen_t* Screen() const { return screen_; }
  xcb_window_t Root() const { return screen_ ? screen_->root : XCB_NONE; }

  // The atoms of these names, in the same order (XCB_NONE for one the server refused).
  std::vector<xcb_atom_t> Atoms(const std::vector<const char*>& names) const;
  // A property's value as bytes of its format; empty when missing or the window is gone.
  std::vector<uint8_t> Property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint32_t* format = nullptr) const;
  // True when the window has the property, even an empty one.
  bool HasProperty(xcb_window_t window, xcb_atom_t property) const;
  std::vector<uint32_t> Property32(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const;
  // True while the window exists.
  bool WindowExists(xcb_window_t window) const;

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

}  // namespace desktop
