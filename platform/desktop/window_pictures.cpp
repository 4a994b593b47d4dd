// Pictures of another program's window: the server keeps the window's contents in a pixmap
// of its own (Composite), reports each change (Damage), and the pixmap is read through
// shared memory (MIT-SHM) when the server offers it.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "platform/desktop/desktop.h"
#include "platform/desktop/xcb_connection.h"

namespace desktop {

namespace {

// How a visual's 32-bit pixels map onto blue, green, red: the shifts of its colour masks.
struct PixelLayout {
  int redShift = 16, greenShift = 8, blueShift = 0;
  bool memoryOrderBgra = true;  // the masks are those of BGRA in memory: rows copy as they are
};

bool LayoutOf(const XConnection& x, xcb_visualid_t visual, uint8_t depth, PixelLayout& out) {
  if (depth != 24 && depth != 32) return false;
  // The server must store such pixels in 32 bits.
  const xcb_setup_t* setup = xcb_get_setup(x.Get());
  bool thirtyTwoBits = false;
  for (xcb_format_iterator_t it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it))
    if (it.data->depth == depth) thirtyTwoBits = it.data->bits_per_pixel == 32;
  if (!thirtyTwoBits || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(x.Screen()); d.rem > 0; xcb_depth_next(&d)) {
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id != visual) continue;
      const xcb_visualtype_t& type = *v.data;
      if (std::popcount(type.red_mask) != 8 || std::popcount(type.green_mask) != 8 || std::popcount(type.blue_mask) != 8)
        return false;
      out.redShift = std::countr_zero(type.red_mask);
      out.greenShift = std::countr_zero(type.green_mask);
      out.blueShift = std::countr_zero(type.blue_mask);
      out.memoryOrderBgra = out.redShift == 16 && out.greenShift == 8 && out.blueShift == 0;
      return true;
    }
  }
  return false;
}

// Copies the server's pixels into BGRA with alpha 255 (a window's fourth byte is padding
// or its own transparency, never what a background wants).
void ToBgra(const uint8_t* source, int32_t width, int32_t height, const PixelLayout& layout, Picture& out) {
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<size_t>(width) * height * 4);
  const size_t count = static_cast<size_t>(width) * height;
  uint32_t* __restrict to = reinterpret_cast<uint32_t*>(out.pixels.data());
  const uint32_t* __restrict from = reinterpret_cast<const uint32_t*>(source);
  if (layout.memoryOrderBgra) {
    for (size_t i = 0; i < count; ++i) to[i] = from[i] | 0xFF000000u;
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = from[i];
    to[i] = 0xFF000000u | (((p >> layout.redShift) & 0xFF) << 16) | (((p >> layout.greenShift) & 0xFF) << 8) |
            ((p >> layout.blueShift) & 0xFF);
  }
}

// A shared memory segment that the server can write a picture into; removed when freed.
class SharedSegment {
 public:
  ~SharedSegment() { Release(); }
  // A segment of at least `bytes`, attached on both sides; false when shared memory cannot
  // be used (another machine's server, say).
  bool Ensure(xcb_connection_t* connection, size_t bytes) {
    if (memory_ && bytes <= bytes_) return true;
    Release();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* memory = shmat(id, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    connection_ = connection;
    segment_ = xcb_generate_id(connection);
    Reply<xcb_generic_error_t> error =
        Owned(xcb_request_check(connection, xcb_shm_attach_checked(connection, segment_, static_cast<uint32_t>(id), 0)));
    // Marked for removal once both sides hold it, so it cannot outlive the program.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
      shmdt(memory);
      segment_ = 0;
      return false;
    }
    memory_ = static_cast<uint8_t*>(memory);
    bytes_ = bytes;
    return true;
  }
  void Release() {
    if (!memory_) return;
    xcb_shm_detach(connection_, segment_);
    shmdt(memory_);
    memory_ = nullptr;
    bytes_ = 0;
  }
  uint32_t Segment() const { return segment_; }
  const uint8_t* Memory() const { return memory_; }

 private:
  xcb_connection_t* connection_ = nullptr;
  uint32_t segment_ = 0;
  uint8_t* memory_ = nullptr;
  size_t bytes_ = 0;
};

// Reads a drawable whole: through the shared segment when it works, else in a plain reply.
bool ReadDrawable(const XConnection& x, xcb_drawable_t drawable, int32_t width, int32_t height,
                  const PixelLayout& layout, bool useShm, SharedSegment& segment, Picture& out) {
  const size_t bytes = static_cast<size_t>(width) * height * 4;
  if (useShm && segment.Ensure(x.Get(), bytes)) {
    Reply<xcb_shm_get_image_reply_t> reply = Owned(xcb_shm_get_image_reply(
        x.Get(),
        xcb_shm_get_image(x.Get(), drawable, 0, 0, static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                          0xFFFFFFFF, XCB_IMAGE_FORMAT_Z_PIXMAP, segment.Segment(), 0),
        nullptr));
    if (!reply) return false;
    ToBgra(segment.Memory(), width, height, layout, out);
    return true;
  }
  Reply<xcb_get_image_reply_t> reply = Owned(xcb_get_image_reply(
      x.Get(),
      xcb_get_image(x.Get(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, 0, 0, static_cast<uint16_t>(width),
                    static_cast<uint16_t>(height), 0xFFFFFFFF),
      nullptr));
  if (!reply || static_cast<size_t>(xcb_get_image_data_length(reply.get())) < bytes) return false;
  ToBgra(xcb_get_image_data(reply.get()), width, height, layout, out);
  return true;
}

bool HasExtension(const XConnection& x, xcb_extension_t* extension) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(x.Get(), extension);
  return data && data->present;
}

class XWindowPictures final : public WindowPictures {
 public:
  bool Open(WindowId id, std::string& error) {
    window_ = static_cast<xcb_window_t>(id);
    if (!x_.Usable() || !x_.Screen()) return Fail(error, "no X server answers");
    if (!HasExtension(x_, &xcb_composite_id) || !HasExtension(x_, &xcb_damage_id))
      return Fail(error, "the X server cannot keep a window's picture (no Composite or Damage)");
    // Each extension answers only after its version has been asked.
    Owned(xcb_composite_query_version_reply(x_.Get(), xcb_composite_query_version(x_.Get(), 0, 4), nullptr));
    Owned(xcb_damage_query_version_reply(x_.Get(), xcb_damage_query_version(x_.Get(), 1, 1), nullptr));
    useShm_ = HasExtension(x_, &xcb_shm_id);
    if (HasExtension(x_, &xcb_xfixes_id)) {
      Owned(xcb_xfixes_query_version_reply(x_.Get(), xcb_xfixes_query_version(x_.Get(), 4, 0), nullptr));
      haveCursor_ = true;
    }
    damageEvent_ = xcb_get_extension_data(x_.Get(), &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;

    Reply<xcb_get_window_attributes_reply_t> attributes =
        Owned(xcb_get_window_attributes_reply(x_.Get(), xcb_get_window_attributes(x_.Get(), window_), nullptr));
    if (!attributes) return Fail(error, "the window is gone");
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    Reply<xcb_generic_error_t> failed = Owned(xcb_request_check(
        x_.Get(), xcb_change_window_attributes_checked(x_.Get(), window_, XCB_CW_EVENT_MASK, &mask)));
    if (failed) return Fail(error, "the window is gone");
    if (!ReadGeometry()) return Fail(error, "the window is gone");
    if (!LayoutOf(x_, attributes->visual, depth_, layout_))
      return Fail(error, "the window's colours are not 24- or 32-bit");
    failed = Owned(xcb_request_check(
        x_.Get(), xcb_composite_redirect_window_checked(x_.Get(), window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
    if (failed) return Fail(error, "the X server refused to keep the window's picture");
    damage_ = xcb_generate_id(x_.Get());
    failed = Owned(xcb_request_check(x_.Get(), xcb_damage_create_checked(x_.Get(), damage_, window_,
                                                                         XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY)));
    if (failed) return Fail(error, "the X server refused to report the window's changes");
    NamePixmap();
    return true;
  }

  ~XWindowPictures() override {
    // Closing the connection frees the pixmap, the damage and the redirection.
    if (pixmap_ != XCB_NONE && x_.Usable()) xcb_free_pixmap(x_.Get(), pixmap_);
    segment_.Release();
  }

  int EventDescriptor() const override { return x_.Get() ? xcb_get_file_descriptor(x_.Get()) : -1; }

  News Take() override {
    Gather(xcb_poll_for_event);
    if (news_.changed) xcb_damage_subtract(x_.Get(), damage_, XCB_NONE, XCB_NONE);
    if (xcb_connection_has_error(x_.Get())) news_.closed = true;
    xcb_flush(x_.Get());
    return std::exchange(news_, News());
  }

  bool NewsWaiting() override {
    // Replies read since the last Take may have brought events in with them; those sit in
    // XCB's queue, where a poll of the descriptor cannot see them.
    Gather(xcb_poll_for_queued_event);
    return news_.changed || news_.closed;
  }

  bool Exists() override { return x_.Usable() && x_.WindowExists(window_); }

  bool Read(Picture& out) override {
    if (!x_.Usable()) return false;
    if (pixmapStale_ || pixmap_ == XCB_NONE) NamePixmap();
    if (pixmap_ == XCB_NONE) return false;
    return ReadDrawable(x_, pixmap_, pixmapWidth_, pixmapHeight_, layout_, useShm_, segment_, out);
  }

  void DrawPointer(Picture& picture) override {
    if (!haveCursor_ || picture.width < 1) return;
    Reply<xcb_query_pointer_reply_t> pointer =
        Owned(xcb_query_pointer_reply(x_.Get(), xcb_query_pointer(x_.Get(), window_), nullptr));
    if (!pointer || !pointer->same_screen) return;
    Reply<xcb_xfixes_get_cursor_image_reply_t> cursor =
        Owned(xcb_xfixes_get_cursor_image_reply(x_.Get(), xcb_xfixes_get_cursor_image(x_.Get()), nullptr));
    if (!cursor) return;
    const uint32_t* image = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
    const int left = pointer->win_x - cursor->xhot, top = pointer->win_y - cursor->yhot;
    for (int row = 0; row < cursor->height; ++row) {
      const int y = top + row;
      if (y < 0 || y >= picture.height) continue;
      uint8_t* line = picture.pixels.data() + static_cast<size_t>(y) * picture.width * 4;
      for (int column = 0; column < cursor->width; ++column) {
        const int x = left + column;
        if (x < 0 || x >= picture.width) continue;
        // The cursor's pixels are premultiplied ARGB.
        const uint32_t p = image[row * cursor->width + column];
        const uint32_t alpha = p >> 24;
        if (alpha == 0) continue;
        uint8_t* to = line + x * 4;
        for (int c = 0; c < 3; ++c) {
          const uint32_t source = (p >> (8 * c)) & 0xFF;
          to[c] = static_cast<uint8_t>(std::min<uint32_t>(255, source + to[c] * (255 - alpha) / 255));
        }
      }
    }
  }

 private:
  // Notes what the events that XCB hands out say.
  void Gather(xcb_generic_event_t* (*next)(xcb_connection_t*)) {
    while (xcb_generic_event_t* event = next(x_.Get())) {
      const uint8_t type = event->response_type & 0x7F;
      if (type == damageEvent_) {
        news_.changed = true;
      } else if (type == XCB_DESTROY_NOTIFY) {
        if (reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == window_) news_.closed = true;
      } else if (type == XCB_CONFIGURE_NOTIFY || type == XCB_MAP_NOTIFY || type == XCB_REPARENT_NOTIFY) {
        // The window's pixmap lives only until the window is resized, mapped again or moved
        // to another parent; then the server gives it a new one.
        pixmapStale_ = true;
        news_.changed = true;
      }
      std::free(event);
    }
  }

  bool Fail(std::string& error, const char* text) {
    error = text;
    return false;
  }
  bool ReadGeometry() {
    Reply<xcb_get_geometry_reply_t> geometry =
        Owned(xcb_get_geometry_reply(x_.Get(), xcb_get_geometry(x_.Get(), window_), nullptr));
    if (!geometry) return false;
    width_ = geometry->width;
    height_ = geometry->height;
    depth_ = geometry->depth;
    return true;
  }
  // The pixmap follows the window's size; a window that is not on the screen has none yet
  // (the last one is kept, so a minimised window still shows its last picture).
  void NamePixmap() {
    const xcb_pixmap_t pixmap = xcb_generate_id(x_.Get());
    Reply<xcb_generic_error_t> failed =
        Owned(xcb_request_check(x_.Get(), xcb_composite_name_window_pixmap_checked(x_.Get(), window_, pixmap)));
    if (failed) return;
    Reply<xcb_get_geometry_reply_t> geometry =
        Owned(xcb_get_geometry_reply(x_.Get(), xcb_get_geometry(x_.Get(), pixmap), nullptr));
    if (!geometry) {
      xcb_free_pixmap(x_.Get(), pixmap);
      return;
    }
    if (pixmap_ != XCB_NONE) xcb_free_pixmap(x_.Get(), pixmap_);
    pixmap_ = pixmap;
    pixmapWidth_ = geometry->width;
    pixmapHeight_ = geometry->height;
    pixmapStale_ = false;
  }

  XConnection x_;
  xcb_window_t window_ = XCB_NONE;
  xcb_damage_damage_t damage_ = XCB_NONE;
  xcb_pixmap_t pixmap_ = XCB_NONE;
  int32_t width_ = 0, height_ = 0, pixmapWidth_ = 0, pixmapHeight_ = 0;
  uint8_t depth_ = 0;
  uint8_t damageEvent_ = 0;
  bool pixmapStale_ = true;
  News news_;  // what events said since the last Take
  bool useShm_ = false;
  bool haveCursor_ = false;
  PixelLayout layout_;
  SharedSegment segment_;
};

}  // namespace

std::unique_ptr<WindowPictures> WindowPictures::Open(WindowId window, std::string& error) {
  auto pictures = std::make_unique<XWindowPictures>();
  if (!pictures->Open(window, error)) return nullptr;
  return pictures;
}

bool ReadWindowPicture(WindowId window, Picture& out) {
  std::string error;
  std::unique_ptr<WindowPictures> pictures = WindowPictures::Open(window, error);
  return pictures && pictures->Read(out);
}

}  // namespace desktop
