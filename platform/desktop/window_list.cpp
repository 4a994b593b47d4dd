// The client windows as the window manager lists them (EWMH), with their titles, classes,
// owners, states and sizes.
#include <limits.h>
#include <unistd.h>
#include <xcb/res.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/desktop/desktop.h"
#include "platform/desktop/xcb_connection.h"

namespace desktop {

namespace {

enum AtomIndex {
  ClientListStacking,
  ClientList,
  WmName,
  Utf8String,
  WmState,
  NetWmState,
  StateHidden,
  StateSkipTaskbar,
  WindowType,
  TypeNormal,
  TypeDialog,
  TypeDesktop,
  TypeDock,
  WmDesktop,
  CurrentDesktop,
  WmPid,
  ResourceManager,
  AtomCount
};

const std::vector<const char*>& AtomNames() {
  static const std::vector<const char*> names = {
      "_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST",       "_NET_WM_NAME",           "UTF8_STRING",
      "WM_STATE",                  "_NET_WM_STATE",          "_NET_WM_STATE_HIDDEN",   "_NET_WM_STATE_SKIP_TASKBAR",
      "_NET_WM_WINDOW_TYPE",       "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG",
      "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_DESKTOP", "_NET_CURRENT_DESKTOP",
      "_NET_WM_PID",               "RESOURCE_MANAGER"};
  return names;
}

constexpr uint32_t AllDesktops = 0xFFFFFFFF;
constexpr uint32_t IconicState = 3;

std::string AsText(const std::vector<uint8_t>& bytes) {
  std::string text(bytes.begin(), bytes.end());
  // Some clients end their strings with NUL bytes.
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// "Xft.dpi:\t144" in the resource database that desktops keep on the root window.
int32_t ScreenDpi(const XConnection& x, const std::vector<xcb_atom_t>& atoms) {
  const std::string resources = AsText(x.Property(x.Root(), atoms[ResourceManager], XCB_ATOM_STRING));
  const size_t at = resources.find("Xft.dpi:");
  if (at == std::string::npos) return 96;
  const long dpi = std::strtol(resources.c_str() + at + 8, nullptr, 10);
  return dpi >= 24 && dpi <= 1000 ? static_cast<int32_t>(dpi) : 96;
}

// The process of a local client as the X server knows it (XRes), which the client cannot
// misstate; the client's own _NET_WM_PID when the server does not say.
int32_t OwnerProcess(const XConnection& x, xcb_window_t window, const std::vector<xcb_atom_t>& atoms, bool haveRes) {
  if (haveRes) {
    // An answer entry starts with the question it answers, so the question is built in one.
    xcb_res_client_id_value_t entry{};
    auto& [question, unusedLength] = entry;
    question = {window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    Reply<xcb_res_query_client_ids_reply_t> reply =
        Owned(xcb_res_query_client_ids_reply(x.Get(), xcb_res_query_client_ids(x.Get(), 1, &question), nullptr));
    if (reply) {
      for (xcb_res_client_id_value_iterator_t it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0;
           xcb_res_client_id_value_next(&it)) {
        const auto& [answered, byteLength] = *it.data;
        if ((answered.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            xcb_res_client_id_value_value_length(it.data) >= 1)
          return static_cast<int32_t>(*xcb_res_client_id_value_value(it.data));
      }
    }
  }
  const std::vector<uint32_t> pid = x.Property32(window, atoms[WmPid], XCB_ATOM_CARDINAL);
  return pid.empty() ? 0 : static_cast<int32_t>(pid[0]);
}

bool Holds(const std::vector<uint32_t>& values, xcb_atom_t atom) {
  return atom != XCB_NONE && std::find(values.begin(), values.end(), atom) != values.end();
}

}  // namespace

Support WindowSupport() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return wayland && *wayland ? Support::WaylandWithoutX11 : Support::NoDisplay;
  }
  XConnection x;
  return x.Usable() && x.Screen() ? Support::Ready : Support::NoDisplay;
}

Outcome ListClientWindows(WindowList& out) {
  out = WindowList();
  XConnection x;
  if (!x.Usable() || !x.Screen()) {
    return Outcome::Failure("no X server answers");
  }
  const std::vector<xcb_atom_t> atoms = x.Atoms(AtomNames());
  std::vector<uint32_t> clients = x.Property32(x.Root(), atoms[ClientListStacking], XCB_ATOM_WINDOW);
  if (clients.empty()) clients = x.Property32(x.Root(), atoms[ClientList], XCB_ATOM_WINDOW);
  if (clients.empty() && !x.HasProperty(x.Root(), atoms[ClientList]) &&
      !x.HasProperty(x.Root(), atoms[ClientListStacking])) {
    // Either no window manager runs or it keeps no list: say so rather than list nothing.
    return Outcome::Failure("the window manager keeps no list of windows");
  }
  out.dpi = ScreenDpi(x, atoms);
  const std::vector<uint32_t> current = x.Property32(x.Root(), atoms[CurrentDesktop], XCB_ATOM_CARDINAL);
  const xcb_query_extension_reply_t* res = xcb_get_extension_data(x.Get(), &xcb_res_id);
  const bool haveRes = res && res->present;

  for (const uint32_t id : clients) {
    Reply<xcb_get_window_attributes_reply_t> attributes =
        Owned(xcb_get_window_attributes_reply(x.Get(), xcb_get_window_attributes(x.Get(), id), nullptr));
    Reply<xcb_get_geometry_reply_t> geometry = Owned(xcb_get_geometry_reply(x.Get(), xcb_get_geometry(x.Get(), id), nullptr));
    if (!attributes || !geometry) continue;  // gone while we listed
    ClientWindow window;
    window.id = id;
    window.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    window.width = geometry->width;
    window.height = geometry->height;
    window.title = AsText(x.Property(id, atoms[WmName], atoms[Utf8String]));
    if (window.title.empty()) window.title = AsText(x.Property(id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING));
    // WM_CLASS is "instance\0class\0".
    const std::string wmClass = AsText(x.Property(id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING));
    if (const size_t nul = wmClass.find('\0'); nul != std::string::npos) window.className = wmClass.substr(nul + 1);
    window.pid = OwnerProcess(x, id, atoms, haveRes);
    const std::vector<uint32_t> state = x.Property32(id, atoms[NetWmState], XCB_ATOM_ATOM);
    const std::vector<uint32_t> iccState = x.Property32(id, atoms[WmState], atoms[WmState]);
    window.minimised = Holds(state, atoms[StateHidden]) || (!iccState.empty() && iccState[0] == IconicState);
    const std::vector<uint32_t> types = x.Property32(id, atoms[WindowType], XCB_ATOM_ATOM);
    window.desktopOrDock = Holds(types, atoms[TypeDesktop]) || Holds(types, atoms[TypeDock]);
    // A window that names no type is a normal one; any other type is a helper window.
    const bool ordinary = types.empty() || Holds(types, atoms[TypeNormal]) || Holds(types, atoms[TypeDialog]);
    window.tool = !ordinary || Holds(state, atoms[StateSkipTaskbar]);
    const std::vector<uint32_t> desktopOf = x.Property32(id, atoms[WmDesktop], XCB_ATOM_CARDINAL);
    window.otherDesktop =
        !desktopOf.empty() && !current.empty() && desktopOf[0] != AllDesktops && desktopOf[0] != current[0];
    out.windows.push_back(std::move(window));
  }
  return {};
}

std::string ExecutablePath(int32_t pid) {
  if (pid <= 0) return {};
  char path[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t length = readlink(link.c_str(), path, sizeof path - 1);
  if (length <= 0) return {};
  std::string text(path, static_cast<size_t>(length));
  // A program whose file was replaced while it runs (an update) still names its old path.
  constexpr const char* deleted = " (deleted)";
  if (text.size() > std::strlen(deleted) && text.ends_with(deleted)) text.resize(text.size() - std::strlen(deleted));
  return text;
}

}  // namespace desktop
