/*
 * Opens one connection to the X server, finds the screen it was pointed at, and asks about atoms,
 * window properties and whether a window exists. A query sends a request, gets a cookie, and then
 * blocks until the reply for that cookie arrives; Owned frees the reply. Errors from the server
 * are dropped, so a failed query shows up only as XCB_NONE, an empty vector or false.
 */
#include "platform/desktop/xcb_connection.h"

#include <cstring>

namespace desktop {

XConnection::XConnection() {
  int screenNumber = 0;
  connection_ = xcb_connect(nullptr, &screenNumber);
  if (!connection_ || xcb_connection_has_error(connection_)) return;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  // The setup data lists screens only through an iterator, so i counts along to match the index
  // from xcb_connect. With no match screen_ stays null and Root() gives XCB_NONE.
  for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it))
    if (i == screenNumber) screen_ = it.data;
}

XConnection::~XConnection() {
  // xcb_connect gives a connection object even when it failed; it is freed the same way.
  if (connection_) xcb_disconnect(connection_);
}

std::vector<xcb_atom_t> XConnection::Atoms(const std::vector<const char*>& names) const {
  std::vector<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(names.size());
  // All requests go out before the first reply is awaited, so many names cost about one round trip
  // instead of one each. The 0 lets the server create an atom that does not exist yet.
  for (const char* name : names)
    cookies.push_back(xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name));
  std::vector<xcb_atom_t> atoms;
  atoms.reserve(names.size());
  for (const xcb_intern_atom_cookie_t& cookie : cookies) {
    Reply<xcb_intern_atom_reply_t> reply = Owned(xcb_intern_atom_reply(connection_, cookie, nullptr));
    atoms.push_back(reply ? reply->atom : XCB_NONE);
  }
  return atoms;
}

std::vector<uint8_t> XConnection::Property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                           uint32_t* format) const {
  if (property == XCB_NONE) return {};
  // At most 1 MB: a title or a client list is far smaller, and a hostile client cannot make
  // the listing read more.
  const xcb_get_property_cookie_t cookie = xcb_get_property(connection_, 0, window, property, type, 0, 262144);
  Reply<xcb_get_property_reply_t> reply = Owned(xcb_get_property_reply(connection_, cookie, nullptr));
  // A missing property still gets a reply, with type XCB_NONE. A property of another type than
  // asked for comes back with its real type but no bytes, so the result is empty there too.
  if (!reply || reply->type == XCB_NONE) return {};
  const uint8_t* value = static_cast<const uint8_t*>(xcb_get_property_value(reply.get()));
  const int length = xcb_get_property_value_length(reply.get());
  if (format) *format = reply->format;
  return std::vector<uint8_t>(value, value + (length > 0 ? length : 0));
}

bool XConnection::HasProperty(xcb_window_t window, xcb_atom_t property) const {
  if (property == XCB_NONE) return false;
  // Asking for zero length brings back the type without any of the value.
  Reply<xcb_get_property_reply_t> reply = Owned(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
  return reply && reply->type != XCB_NONE;
}

std::vector<uint32_t> XConnection::Property32(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const {
  uint32_t format = 0;
  const std::vector<uint8_t> bytes = Property(window, property, type, &format);
  // An empty property has no bytes to copy, and memcpy may not be given a null pointer.
  if (format != 32 || bytes.size() < 4) return {};
  // The server sends 32-bit items in the client's byte order, so the bytes need no swapping.
  std::vector<uint32_t> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

bool XConnection::WindowExists(xcb_window_t window) const {
  Reply<xcb_get_window_attributes_reply_t> reply =
      Owned(xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
  return reply != nullptr;
}

}  // namespace desktop
