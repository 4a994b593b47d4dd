// A window of a known title, size and colour for the window-background tests, opened in a
// process of its own (the program never offers its own windows):
//   qv-test-window TITLE WIDTH HEIGHT RRGGBB [--class NAME] [--utility] [--animate]
// It fills itself with the colour, with a white 16 × 16 square in its top-left corner so a
// picture's orientation shows; --animate swaps the colour with its inverse every 50 ms. It
// ends when the window manager asks it to close or when it is killed.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Each call waits for the server's answer. The 0 asks the server to create an unknown atom, so
// XCB_NONE comes back only when there is no reply, as after a lost connection. XCB allocates the
// reply and leaves freeing it to the caller.
xcb_atom_t Atom(xcb_connection_t* x, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
  std::free(reply);
  return atom;
}

// The square is drawn second so that it lies on top. Every call ends with the shared context's
// foreground set to white, which is why the colour is set again at the start. Without the flush
// the requests could stay in XCB's buffer.
void Fill(xcb_connection_t* x, xcb_window_t window, xcb_gcontext_t gc, uint32_t colour, uint16_t width,
          uint16_t height) {
  xcb_change_gc(x, gc, XCB_GC_FOREGROUND, &colour);
  const xcb_rectangle_t whole {0, 0, width, height};
  xcb_poly_fill_rectangle(x, window, gc, 1, &whole);
  const uint32_t white = 0xFFFFFF;
  xcb_change_gc(x, gc, XCB_GC_FOREGROUND, &white);
  const xcb_rectangle_t corner {0, 0, 16, 16};
  xcb_poly_fill_rectangle(x, window, gc, 1, &corner);
  xcb_flush(x);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: qv-test-window TITLE WIDTH HEIGHT RRGGBB [--class NAME] [--utility] [--animate]\n");
    return 2;
  }
  const std::string title = argv[1];
  // Sizes must lie between 1 and 65535: X refuses a window with a zero side, and the protocol
  // carries sizes in 16 bits.
  uint16_t width = static_cast<uint16_t>(std::atoi(argv[2]));
  uint16_t height = static_cast<uint16_t>(std::atoi(argv[3]));
  const uint32_t colour = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 16));
  std::string className = "QvTestWindow";
  bool utility = false, animate = false;
  for (int i = 5; i < argc; ++i) {
    // The name is taken with ++i so that it isn't read as an option itself. A --class with nothing
    // after it is ignored, like any unknown word.
    if (!std::strcmp(argv[i], "--class") && i + 1 < argc) className = argv[++i];
    else if (!std::strcmp(argv[i], "--utility")) utility = true;
    else if (!std::strcmp(argv[i], "--animate")) animate = true;
  }

  xcb_connection_t* x = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(x)) return 1;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
  const xcb_window_t window = xcb_generate_id(x);
  // X reads these values in the order of the mask's bits, so the background pixel must stand
  // before the event mask. Exposure brings the first painting, structure notify the size changes.
  const uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(x, XCB_COPY_FROM_PARENT, window, screen->root, 50, 50, width, height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(title.size()), title.data());
  xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, Atom(x, "_NET_WM_NAME"), Atom(x, "UTF8_STRING"), 8,
                      static_cast<uint32_t>(title.size()), title.data());
  // WM_CLASS holds two strings, each ended by a zero byte: the instance, then the class. Adding
  // '\0' as a character keeps it in the string's size, so the default gives 6 + 1 + 12 + 1 = 20
  // bytes.
  const std::string wmClass = std::string("qvtest") + '\0' + className + '\0';
  xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(wmClass.size()), wmClass.data());
  const uint32_t pid = static_cast<uint32_t>(getpid());
  xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, Atom(x, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  // Naming this atom in WM_PROTOCOLS makes the window manager send a message instead of cutting
  // the connection. The event loop compares against the same atom.
  const xcb_atom_t deleteWindow = Atom(x, "WM_DELETE_WINDOW");
  xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, Atom(x, "WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 1, &deleteWindow);
  if (utility) {
    const xcb_atom_t type = Atom(x, "_NET_WM_WINDOW_TYPE_UTILITY");
    xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, Atom(x, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &type);
  }
  const xcb_gcontext_t gc = xcb_generate_id(x);
  xcb_create_gc(x, gc, window, 0, nullptr);
  // Mapped only after the properties are set, because a window manager reads them when the window
  // appears.
  xcb_map_window(x, window);
  xcb_flush(x);

  bool inverse = false;
  for (;;) {
    pollfd wait {xcb_get_file_descriptor(x), POLLIN, 0};
    // The result isn't needed: a timeout and an event both go on to the same code. An event ends
    // the wait early, so an animated window can swap before its 50 ms are over.
    poll(&wait, 1, animate ? 50 : 1000);
    // Takes every queued event, since those XCB has already read from the socket would not wake
    // the next poll.
    while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
      // The top bit marks events sent by another client, such as the close request, and would
      // spoil the comparisons below.
      const uint8_t type = event->response_type & 0x7F;
      if (type == XCB_EXPOSE) {
        // The mask keeps the inverse within 24 bits: 3366CC becomes CC9933.
        Fill(x, window, gc, inverse ? (~colour & 0xFFFFFF) : colour, width, height);
      } else if (type == XCB_CONFIGURE_NOTIFY) {
        const auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
        width = configure->width;
        height = configure->height;
      } else if (type == XCB_CLIENT_MESSAGE &&
                 reinterpret_cast<xcb_client_message_event_t*>(event)->data.data32[0] == deleteWindow) {
        // This return skips the free at the end of the loop.
        std::free(event);
        xcb_disconnect(x);
        return 0;
      }
      std::free(event);
    }
    // A lost connection yields no more events, so without this check the loop would never end.
    if (xcb_connection_has_error(x)) return 0;
    if (animate) {
      inverse = !inverse;
      Fill(x, window, gc, inverse ? (~colour & 0xFFFFFF) : colour, width, height);
    }
  }
}
