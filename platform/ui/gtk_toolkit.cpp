// The desktop's toolkit: GTK 3. A window is a GtkWindow holding a drawing area that shows
// the picture its owner paints through the gfx canvas, with a layer of real GTK text boxes
// over it. Menus and dialogs are GTK's own, run modally in a nested loop.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/ui/ui.h"

namespace ui {

namespace {

// Turns GTK signals into calls on a WindowEvents object and carries requests for windows, text
// boxes, menus, dialogs, the tray and the clipboard back to GTK. Toolkit::OpenDesktop comes first
// because it initialises GTK; Run then dispatches events until Quit. Another thread reaches a
// window through its port, whose wake queues DrainPort on the main loop, and that looks the window
// up in LiveWindows. Destroy ends a window before its C++ object goes, and destroyed_ guards later
// calls. GTK sizes and pointer positions are logical pixels; Resized and PaintInfo carry window
// pixels, multiplied by the scale factor.
class GtkWindowImpl;

// The windows by their ports, so a wake from another thread finds its window only while it
// lives. UI thread only.
std::map<const MessagePort*, GtkWindowImpl*>& LiveWindows() {
  static std::map<const MessagePort*, GtkWindowImpl*> windows;
  return windows;
}

// Both letter cases give the capital's code, so 'b' and 'B' both return 66 and Shift is told apart
// only by ModifiersOf. The ranges work by offset: GDK_KEY_KP_3 becomes KeyNumpad0 + 3, which needs
// the numpad and function key constants to be consecutive. Keys not listed give KeyNone, which
// OnKeyPress leaves to GTK.
int32_t KeyFromKeyval(guint keyval) {
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return static_cast<int32_t>('A' + (keyval - GDK_KEY_a));
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return static_cast<int32_t>('A' + (keyval - GDK_KEY_A));
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return static_cast<int32_t>('0' + (keyval - GDK_KEY_0));
  if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return KeyNumpad0 + static_cast<int32_t>(keyval - GDK_KEY_KP_0);
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) return KeyF1 + static_cast<int32_t>(keyval - GDK_KEY_F1);
  switch (keyval) {
    case GDK_KEY_BackSpace: return KeyBackspace;
    case GDK_KEY_Tab: return KeyTab;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return KeyReturn;
    case GDK_KEY_Escape: return KeyEscape;
    case GDK_KEY_space: return KeySpace;
    case GDK_KEY_Page_Up: return KeyPageUp;
    case GDK_KEY_Page_Down: return KeyPageDown;
    case GDK_KEY_End: return KeyEnd;
    case GDK_KEY_Home: return KeyHome;
    case GDK_KEY_Left: return KeyLeft;
    case GDK_KEY_Up: return KeyUp;
    case GDK_KEY_Right: return KeyRight;
    case GDK_KEY_Down: return KeyDown;
    case GDK_KEY_Delete: return KeyDelete;
    case GDK_KEY_KP_Add: return KeyAdd;
    case GDK_KEY_KP_Subtract: return KeySubtract;
    // Plus and equals share a key on many layouts, so the unshifted press counts as plus too.
    case GDK_KEY_plus:
    case GDK_KEY_equal: return KeyPlus;
    case GDK_KEY_minus: return KeyMinus;
    default: return KeyNone;
  }
}

// GDK_MOD1_MASK is normally the Alt key. Lock states and mouse button bits in the state are
// dropped.
Modifiers ModifiersOf(guint state) {
  return Modifiers{(state & GDK_CONTROL_MASK) != 0, (state & GDK_SHIFT_MASK) != 0, (state & GDK_MOD1_MASK) != 0};
}

// Colour channels run from 0 to 1 and are rounded to 0..255, so 0.5 gives 127.5 and then 128.
// Alpha stays a fraction, as CSS expects it.
std::string CssColour(gfx::Colour colour) {
  char text[64];
  std::snprintf(text, sizeof text, "rgba(%d,%d,%d,%.3f)", static_cast<int>(std::lround(colour.r * 255)),
                static_cast<int>(std::lround(colour.g * 255)), static_cast<int>(std::lround(colour.b * 255)), colour.a);
  return text;
}

// The provider is added to this one widget's style context, so the "*" rule does not reach other
// widgets. The background image is cleared because a theme may paint one over the colour. A
// fractional font size is cut, 13.7 to 13px.
void StyleWidget(GtkWidget* widget, const TextBoxStyle& style) {
  GtkCssProvider* provider = gtk_css_provider_new();
  const std::string css = "* { color: " + CssColour(style.textColour) + "; background-color: " +
                          CssColour(style.backgroundColour) + "; background-image: none; font-size: " +
                          std::to_string(static_cast<int>(style.fontSizePixels)) + "px; }";
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference, so the provider lives on with the widget.
  g_object_unref(provider);
}

// One text box over the picture, single or multi-line. view_ is the widget that holds the text and
// the focus; outer_ is the one placed, shown and hidden. For a single line they are the same
// entry, for several lines outer_ is a scroller around the text view, which is why the reference
// counting compares the two.
class GtkTextBox : public TextBox {
 public:
  GtkTextBox(GtkWidget* layer, WindowEvents& events, const TextBoxStyle& style, float scale)
      : layer_(layer), events_(events), style_(style), scale_(scale) {
    if (style.multiLine) {
      view_ = gtk_text_view_new();
      gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view_), GTK_WRAP_WORD_CHAR);
      StyleWidget(view_, style);
      outer_ = gtk_scrolled_window_new(nullptr, nullptr);
      // Lines wrap at the box's width, so there is no horizontal scrolling; the vertical bar
      // appears when needed.
      gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(outer_), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
      gtk_container_add(GTK_CONTAINER(outer_), view_);
      // A text view has no "changed" signal of its own; its buffer does.
      g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_)), "changed", G_CALLBACK(+[](GtkTextBuffer*, gpointer self) {
                         static_cast<GtkTextBox*>(self)->Changed();
                       }), this);
    } else {
      view_ = gtk_entry_new();
      // GTK reads a maximum of 0 as no limit, so leaving it unset means the same.
      if (style.maxLength > 0) gtk_entry_set_max_length(GTK_ENTRY(view_), style.maxLength);
      if (style.password) gtk_entry_set_visibility(GTK_ENTRY(view_), FALSE);
      if (!style.cueText.empty()) gtk_entry_set_placeholder_text(GTK_ENTRY(view_), style.cueText.c_str());
      gtk_entry_set_has_frame(GTK_ENTRY(view_), FALSE);
      StyleWidget(view_, style);
      outer_ = view_;
      g_signal_connect(view_, "changed", G_CALLBACK(+[](GtkEditable*, gpointer self) {
                         static_cast<GtkTextBox*>(self)->Changed();
                       }), this);
    }
    // Both stay ours until the box ends, also when the window is destroyed first.
    g_object_ref(outer_);
    if (view_ != outer_) g_object_ref(view_);
    gtk_fixed_put(GTK_FIXED(layer_), outer_, 0, 0);
    gtk_widget_set_size_request(outer_, 10, 10);
    // show_all makes the inner text view visible for good, then hiding outer_ keeps the box off
    // the screen until the first Place.
    gtk_widget_show_all(outer_);
    gtk_widget_hide(outer_);
  }
  ~GtkTextBox() override {
    // The signals carry a raw pointer to this box, so they are cut before the widgets go. For
    // several lines the handler sits on the buffer and needs its own disconnect.
    g_signal_handlers_disconnect_by_data(view_, this);
    if (style_.multiLine) g_signal_handlers_disconnect_by_data(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_)), this);
    // When the window was destroyed first, the box has already lost its parent and there is
    // nothing to remove it from.
    if (GtkWidget* parent = gtk_widget_get_parent(outer_)) gtk_container_remove(GTK_CONTAINER(parent), outer_);
    if (view_ != outer_) g_object_unref(view_);
    g_object_unref(outer_);
  }

  std::string Text() const override {
    // The entry returns its internal string, which must not be freed; the conversion to
    // std::string copies it. The buffer below returns a new string that must be freed.
    if (!style_.multiLine) return gtk_entry_get_text(GTK_ENTRY(view_));
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string result = text ? text : "";
    g_free(text);
    return result;
  }
  // Setting text from code raises the same "changed" signal as typing, so TextChanged can run
  // before this returns. A handler that calls SetText must allow for that.
  void SetText(std::string_view text) override {
    // A string_view need not end in a zero, while GTK is given -1 and reads up to one.
    const std::string copy(text);
    if (style_.multiLine) gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view_)), copy.c_str(), -1);
    else gtk_entry_set_text(GTK_ENTRY(view_), copy.c_str());
  }
  // Shows the box as well as moving it. The given window pixels are kept for Bounds because the
  // division loses odd pixels: x 301 at scale 2 is placed at 150, yet Bounds still returns 301.
  void Place(int x, int y, int width, int height) override {
    x_ = x, y_ = y, width_ = width, height_ = height;
    // The layer works in the desktop's logical pixels, the window code in window pixels.
    gtk_fixed_move(GTK_FIXED(layer_), outer_, static_cast<int>(x / scale_), static_cast<int>(y / scale_));
    // A width of 1 at scale 2 would be cut to 0, so each side is held at 1 or more. GTK would also
    // read -1 as "use the natural size".
    gtk_widget_set_size_request(outer_, std::max(1, static_cast<int>(width / scale_)),
                                std::max(1, static_cast<int>(height / scale_)));
    if (!gtk_widget_get_visible(outer_)) gtk_widget_show(outer_);
  }
  void Hide() override {
    if (gtk_widget_get_visible(outer_)) gtk_widget_hide(outer_);
  }
  bool Visible() const override { return gtk_widget_get_visible(outer_); }
  void Bounds(int& x, int& y, int& width, int& height) const override {
    x = x_, y = y_, width = width_, height = height_;
  }
  void Focus() override { gtk_widget_grab_focus(view_); }
  void SetScale(float scale) { scale_ = scale; }

 private:
  void Changed() { events_.TextChanged(*this); }

  GtkWidget* layer_;
  WindowEvents& events_;
  TextBoxStyle style_;
  float scale_;
  GtkWidget* view_ = nullptr;
  GtkWidget* outer_ = nullptr;
  int x_ = 0, y_ = 0, width_ = 10, height_ = 10;
};

// One top-level window. The drawing area takes pointer and key input and shows picture_, while the
// layer above it holds the text boxes. The static handlers get the window as their user data, so
// Destroy must disconnect them before the object can go.
class GtkWindowImpl : public Window {
 public:
  GtkWindowImpl(const WindowOptions& options, WindowEvents& events) : events_(events) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // GTK owns a top-level window itself; this extra reference keeps window_ valid after
    // gtk_widget_destroy, until the destructor drops it.
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
    // The wmclass call is deprecated in GTK 3, so its warning is silenced for this one line.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_set_wmclass(GTK_WINDOW(window_), options.className.c_str(), options.className.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(options.widthDips),
                                static_cast<int>(options.heightDips));
    if (options.floatingPanel) {
      // A utility window kept above the others that never takes the keyboard from the
      // program the user talks in: not when it maps, not when it is clicked.
      gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_UTILITY);
      gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
      gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
      gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), TRUE);
      gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
      gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
      GdkDisplay* display = gdk_display_get_default();
      GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
      // A desktop may name no primary monitor; the first one stands in for it.
      if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
      if (monitor) {
        constexpr int Inset = 20;
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        // Puts the panel in the top right corner of the work area, which leaves out the desktop's
        // bars. With a work area at x 0, 1920 wide, and a panel of 300, the left edge is 1920 - 20
        // - 300 = 1600.
        gtk_window_move(GTK_WINDOW(window_), area.x + area.width - Inset - static_cast<int>(options.widthDips),
                        area.y + Inset);
      }
    }
    if (options.minWidthDips > 0 || options.minHeightDips > 0) SetMinimumSizeDips(options.minWidthDips, options.minHeightDips);
    GtkWidget* overlay = gtk_overlay_new();
    area_ = gtk_drawing_area_new();
    // A drawing area takes no focus by default, and without focus it would get no key presses.
    gtk_widget_set_can_focus(area_, TRUE);
    // A drawing area gets no pointer, scroll or key events unless it asks for them here; a handler
    // for a new kind of event may need its mask added.
    gtk_widget_add_events(area_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_LEAVE_NOTIFY_MASK |
                                     GDK_KEY_PRESS_MASK | GDK_TOUCH_MASK);
    // Without this GTK does not emit "query-tooltip", and OnQueryTooltip would not run.
    gtk_widget_set_has_tooltip(area_, TRUE);
    layer_ = gtk_fixed_new();
    // Start alignment keeps the layer as small as its boxes need instead of stretching it over the
    // whole picture.
    gtk_widget_set_halign(layer_, GTK_ALIGN_START);
    gtk_widget_set_valign(layer_, GTK_ALIGN_START);
    gtk_container_add(GTK_CONTAINER(overlay), area_);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), layer_);
    // Input over the empty parts of the layer passes through to the drawing area beneath it.
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), layer_, TRUE);
    gtk_container_add(GTK_CONTAINER(window_), overlay);

    g_signal_connect(area_, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(area_, "size-allocate", G_CALLBACK(OnSizeAllocate), this);
    g_signal_connect(area_, "motion-notify-event", G_CALLBACK(OnMotion), this);
    g_signal_connect(area_, "button-press-event", G_CALLBACK(OnButtonPress), this);
    g_signal_connect(area_, "button-release-event", G_CALLBACK(OnButtonRelease), this);
    g_signal_connect(area_, "scroll-event", G_CALLBACK(OnScroll), this);
    g_signal_connect(area_, "leave-notify-event", G_CALLBACK(OnLeave), this);
    g_signal_connect(area_, "key-press-event", G_CALLBACK(OnKeyPress), this);
    g_signal_connect(area_, "grab-broken-event", G_CALLBACK(OnGrabBroken), this);
    g_signal_connect(area_, "query-tooltip", G_CALLBACK(OnQueryTooltip), this);
    g_signal_connect(area_, "notify::scale-factor", G_CALLBACK(OnScaleFactor), this);
    // Two fingers pinch and turn; the gestures live as long as the drawing area.
    pinch_ = gtk_gesture_zoom_new(area_);
    turn_ = gtk_gesture_rotate_new(area_);
    // A GTK 3 gesture is not owned by its widget, so the reference from its creation is handed to
    // the area as object data and released with it.
    g_object_set_data_full(G_OBJECT(area_), "qv-pinch", pinch_, g_object_unref);
    g_object_set_data_full(G_OBJECT(area_), "qv-turn", turn_, g_object_unref);
    for (GtkGesture* gesture : {pinch_, turn_}) {
      g_signal_connect(gesture, "begin", G_CALLBACK(OnGestureBegin), this);
      g_signal_connect(gesture, "end", G_CALLBACK(OnGestureEnd), this);
    }
    g_signal_connect(pinch_, "scale-changed", G_CALLBACK(OnPinch), this);
    g_signal_connect(turn_, "angle-changed", G_CALLBACK(OnTurn), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(OnActive), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(OnWindowState), this);
    if (options.acceptsFiles) {
      // With the default flags GTK itself checks the target, asks for the data and finishes the
      // drop, so OnDragData only has to read the result. The target list starts empty and the next
      // call adds the URI types.
      gtk_drag_dest_set(area_, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
      gtk_drag_dest_add_uri_targets(area_);
      g_signal_connect(area_, "drag-data-received", G_CALLBACK(OnDragData), this);
    }
    // Shows the contents but not the window, which waits for Show.
    gtk_widget_show_all(overlay);

    LiveWindows()[port_.get()] = this;
    // The raw address serves as a lookup key. Capturing the shared pointer instead would make the
    // port own itself through wake, and it would never be freed.
    const MessagePort* key = port_.get();
    port_->wake = [key] {
      // g_idle_add_full may be called from another thread, and DrainPort then runs on the main
      // loop. The default priority puts messages ahead of GTK's redraws, which an ordinary idle
      // priority would not.
      g_idle_add_full(G_PRIORITY_DEFAULT, DrainPort, const_cast<MessagePort*>(key), nullptr);
    };
  }

  // Destroy reports to events_ if it has not run yet, so the WindowEvents object must outlive this
  // window.
  ~GtkWindowImpl() override {
    Destroy();
    g_object_unref(window_);
  }

  // A plain show and not show_all, which would also bring up text boxes that are meant to stay
  // hidden.
  void Show() override { gtk_widget_show(window_); }
  void Hide() override {
    if (!destroyed_) gtk_widget_hide(window_);
  }
  void SetTitle(const std::string& title) override {
    if (!destroyed_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  }
  void SetIcon(const gfx::Bitmap& icon) override {
    if (destroyed_) return;
    // An empty bitmap takes the window's own icon away.
    if (icon.Empty()) {
      gtk_window_set_icon(GTK_WINDOW(window_), nullptr);
      return;
    }
    // The pixbuf is a copy of the pixels, and the window takes its own reference to it, so neither
    // the bitmap nor the local reference has to stay.
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(icon.NativeSurface(), 0, 0, icon.Width(), icon.Height());
    if (!pixbuf) return;
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
    g_object_unref(pixbuf);
  }
  // Dips are passed on as GTK's logical pixels, with fractions cut. A side given as 0 has no
  // minimum of its own.
  void SetMinimumSizeDips(float widthDips, float heightDips) override {
    if (destroyed_) return;
    GdkGeometry geometry {};
    geometry.min_width = static_cast<int>(widthDips);
    geometry.min_height = static_cast<int>(heightDips);
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  void SetSizeDips(float widthDips, float heightDips) override {
    // gtk_window_resize accepts only sizes above zero.
    if (!destroyed_) gtk_window_resize(GTK_WINDOW(window_), std::max(1, static_cast<int>(widthDips)),
                                       std::max(1, static_cast<int>(heightDips)));
  }
  void Raise() override {
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
  }
  bool Minimised() const override { return minimised_; }
  bool Visible() const override { return !destroyed_ && gtk_widget_get_visible(window_); }
  void Invalidate() override {
    if (!destroyed_) gtk_widget_queue_draw(area_);
  }
  // Ends the window once; later calls return at once. The widgets still exist while Destroyed
  // runs, but that handler must not delete this object, since the steps after it still use the
  // members.
  void Destroy() override {
    if (destroyed_) return;
    // Set before anything else, so a Destroy called from within Destroyed returns immediately.
    destroyed_ = true;
    // Removing a source runs its cleanup, which deletes the ticket but leaves timers_ alone, so
    // the loop's iterator stays valid.
    for (auto& [id, source] : timers_) g_source_remove(source);
    timers_.clear();
    events_.Destroyed();
    // From here a DrainPort that is already queued no longer finds the window and does nothing.
    LiveWindows().erase(port_.get());
    port_->Close();
    // The handlers go before the widgets, so signals raised while GTK tears the window down do not
    // reach events_.
    g_signal_handlers_disconnect_by_data(area_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  bool Destroyed() const override { return destroyed_; }
  float Scale() const override { return static_cast<float>(gtk_widget_get_scale_factor(area_)); }
  // The allocation is in logical pixels: 640 at scale factor 2 gives 1280.
  int PixelWidth() const override { return gtk_widget_get_allocated_width(area_) * gtk_widget_get_scale_factor(area_); }
  int PixelHeight() const override {
    return gtk_widget_get_allocated_height(area_) * gtk_widget_get_scale_factor(area_);
  }

  // Starts a repeating timer. A timer already running under the same id is replaced, so calling
  // this again restarts the wait.
  void SetTimer(int id, int milliseconds) override {
    KillTimer(id);
    if (destroyed_) return;
    auto* ticket = new TimerTicket{this, id};
    // An interval of zero or less becomes 1 ms; a negative one would otherwise turn into a huge
    // unsigned wait. GLib deletes the ticket through the last argument when the source is removed.
    timers_[id] = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max(1, milliseconds)), OnTimer,
                                     ticket, [](gpointer data) { delete static_cast<TimerTicket*>(data); });
  }
  // An unknown id is ignored. The entry is erased with its source, because GLib complains when
  // asked to remove a source id it no longer has.
  void KillTimer(int id) override {
    if (auto found = timers_.find(id); found != timers_.end()) {
      g_source_remove(found->second);
      timers_.erase(found);
    }
  }
  // The drawing area keeps the pointer while a button is held (the desktop's implicit grab).
  void CapturePointer() override { captured_ = true; }
  void ReleasePointer() override { captured_ = false; }
  void SetCursor(Cursor cursor) override {
    // OnMotion asks for the cursor on each pointer movement, so an unchanged one is dropped before
    // a new cursor is made.
    if (cursor == cursor_ || destroyed_) return;
    cursor_ = cursor;
    GdkWindow* gdkWindow = gtk_widget_get_window(area_);
    if (!gdkWindow) return;
    GdkCursor* made = gdk_cursor_new_from_name(gdk_window_get_display(gdkWindow), cursor == Cursor::Hand ? "pointer" : "default");
    gdk_window_set_cursor(gdkWindow, made);
    // The theme may lack the name, which gives null; the GDK window then takes its parent's
    // cursor.
    if (made) g_object_unref(made);
  }
  // There is one tooltip per window, shown while the pointer is inside rect, in the drawing area's
  // logical pixels. The query makes GTK ask again now, so a changed text shows without waiting for
  // the pointer to move.
  void SetTooltip(const gfx::Rect& rect, const std::string& text) override {
    tooltipRect_ = rect;
    tooltip_ = text;
    gtk_widget_trigger_tooltip_query(area_);
  }
  std::unique_ptr<TextBox> CreateTextBox(const TextBoxStyle& style) override {
    auto box = std::make_unique<GtkTextBox>(layer_, events_, style, Scale());
    return box;
  }
  void FocusWindow() override { gtk_widget_grab_focus(area_); }

  int PopupMenu(const std::vector<MenuEntry>& entries, gfx::Point at) override;
  bool AskForText(const std::string& title, const std::string& okCaption, std::string& text) override;
  void ShowMessage(const std::string& caption, const std::string& text, MessageKind kind) override;
  bool AskYesNo(const std::string& caption, const std::string& text) override;
  bool AskOkCancel(const std::string& caption, const std::string& text, MessageKind kind) override;
  std::vector<std::filesystem::path> ChooseFiles(const std::string& title, const std::vector<FileFilter>& filters,
                                                 bool multiple) override;

  // The port is shared, so a holder may keep it after the window is gone; Destroy has closed it by
  // then.
  WindowHandle Handle() const override { return port_; }
  const gfx::Bitmap& Picture() const override { return picture_; }

  // One wake may stand for several messages, so the port is emptied. destroyed_ is tested before
  // each one because MessageArrived may destroy the window.
  void DrainMessages() {
    AppMessage message;
    while (!destroyed_ && port_->Take(message)) events_.MessageArrived(message);
  }

 private:
  // Carries the window and the id to OnTimer. The GLib source owns it.
  struct TimerTicket {
    GtkWindowImpl* window;
    int id;
  };

  // data may be the address of a port that is already gone, so it is only compared with the map's
  // keys and not followed.
  static gboolean DrainPort(gpointer data) {
    auto& windows = LiveWindows();
    if (auto found = windows.find(static_cast<const MessagePort*>(data)); found != windows.end())
      found->second->DrainMessages();
    // Each wake adds its own source, so this one is done after a single run.
    return G_SOURCE_REMOVE;
  }
  static gboolean OnTimer(gpointer data) {
    auto* ticket = static_cast<TimerTicket*>(data);
    if (!ticket->window->destroyed_) ticket->window->events_.Timer(ticket->id);
    // The timer repeats until KillTimer or Destroy. If the handler killed this very timer, the
    // source is already destroyed and this value does not bring it back; GLib keeps the ticket
    // alive until the dispatch ends.
    return G_SOURCE_CONTINUE;
  }
  // Has the owner paint into picture_ and then copies that to the screen. An area of 800 x 600 at
  // scale 2 gets a picture of 1600 x 1200, while the canvas transform lets Paint draw in logical
  // units. The bitmap is replaced only when its size changes, so otherwise the earlier pixels are
  // still there when Paint starts.
  static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    const int scale = gtk_widget_get_scale_factor(widget);
    const int width = std::max(1, gtk_widget_get_allocated_width(widget) * scale);
    const int height = std::max(1, gtk_widget_get_allocated_height(widget) * scale);
    if (self->picture_.Empty() || self->picture_.Width() != width || self->picture_.Height() != height)
      self->picture_ = gfx::Bitmap::Create(width, height, gfx::AlphaMode::Premultiplied);
    self->canvas_.SetTarget(self->picture_);
    self->canvas_.SetTransform(gfx::Matrix::Scale(static_cast<float>(scale), static_cast<float>(scale)));
    self->events_.Paint(self->canvas_, PaintInfo{width, height, static_cast<float>(scale)});
    // The scale is taken off again and the drawing flushed before the surface is read below.
    self->canvas_.SetTransform(gfx::Matrix::Identity());
    self->canvas_.Flush();
    cairo_surface_t* surface = self->picture_.NativeSurface();
    // cr works in logical units, so the surface is told its scale for the copy, and one picture
    // pixel lands on one screen pixel. It is set back to 1 afterwards, so the scale does not add
    // to the canvas's own transform at the next draw.
    cairo_surface_set_device_scale(surface, scale, scale);
    cairo_set_source_surface(cr, surface, 0, 0);
    // Replaces what is beneath, alpha included, instead of blending over it.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_surface_set_device_scale(surface, 1, 1);
    return TRUE;
  }
  static void OnSizeAllocate(GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    const int scale = gtk_widget_get_scale_factor(widget);
    // GTK allocates again even when nothing has changed; only a new logical size is reported. A
    // change of scale alone comes through OnScaleFactor.
    if (allocation->width == self->lastWidth_ && allocation->height == self->lastHeight_) return;
    self->lastWidth_ = allocation->width, self->lastHeight_ = allocation->height;
    self->events_.Resized(allocation->width * scale, allocation->height * scale);
  }
  static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    const gfx::Point at{static_cast<float>(event->x), static_cast<float>(event->y)};
    self->events_.PointerMoved(at);
    // PointerMoved may have destroyed the window, so the flag is tested before the cursor is set.
    if (!self->destroyed_) self->SetCursor(self->events_.CursorAt(at));
    return TRUE;
  }
  // GDK numbers the buttons 1 left, 2 middle, 3 right. Other numbers come out as Left.
  static MouseButton ButtonOf(guint button) {
    return button == 3 ? MouseButton::Right : button == 2 ? MouseButton::Middle : MouseButton::Left;
  }
  static gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
    if (event->type != GDK_BUTTON_PRESS) return TRUE;  // the desktop's double-click events come as presses too
    auto* self = static_cast<GtkWindowImpl*>(data);
    self->events_.PointerPressed(ButtonOf(event->button), {static_cast<float>(event->x), static_cast<float>(event->y)},
                                 ModifiersOf(event->state));
    return TRUE;
  }
  static gboolean OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    self->events_.PointerReleased(ButtonOf(event->button), {static_cast<float>(event->x), static_cast<float>(event->y)});
    return TRUE;
  }
  // Positive notches mean up. Wheels with steps give 1 or -1; smooth devices give fractions, where
  // GDK counts down as positive, so a delta_y of 0.25 becomes -0.25. Sideways steps leave 0 and
  // are not reported.
  static gboolean OnScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    float notches = 0;
    if (event->direction == GDK_SCROLL_UP) notches = 1;
    else if (event->direction == GDK_SCROLL_DOWN) notches = -1;
    else if (event->direction == GDK_SCROLL_SMOOTH) notches = static_cast<float>(-event->delta_y);
    if (notches != 0) self->events_.Wheel({static_cast<float>(event->x), static_cast<float>(event->y)}, notches);
    return TRUE;
  }
  // Shared by both gestures, which are told apart by their pointer. The position is the centre
  // between the fingers, in the drawing area's coordinates.
  void SendGesture(GtkGesture* gesture, GesturePhase phase, float value) {
    double x = 0, y = 0;
    gtk_gesture_get_bounding_box_center(gesture, &x, &y);
    events_.Gesture({gesture == pinch_ ? GestureKind::Pinch : GestureKind::Turn, phase,
                     {static_cast<float>(x), static_cast<float>(y)}, value});
  }
  static void OnGestureBegin(GtkGesture* gesture, GdkEventSequence*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    // The values are relative to the start of the gesture, so a pinch begins at factor 1 and a
    // turn at angle 0.
    self->SendGesture(gesture, GesturePhase::Begin, gesture == self->pinch_ ? 1.0f : 0.0f);
  }
  static void OnGestureEnd(GtkGesture* gesture, GdkEventSequence*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    const float value = gesture == self->pinch_
                            ? static_cast<float>(gtk_gesture_zoom_get_scale_delta(GTK_GESTURE_ZOOM(gesture)))
                            : static_cast<float>(gtk_gesture_rotate_get_angle_delta(GTK_GESTURE_ROTATE(gesture)));
    self->SendGesture(gesture, GesturePhase::End, value);
  }
  // scale is measured against the start and not the last update: 1.5 means the fingers are one and
  // a half times as far apart as at the beginning.
  static void OnPinch(GtkGestureZoom* gesture, gdouble scale, gpointer data) {
    static_cast<GtkWindowImpl*>(data)->SendGesture(GTK_GESTURE(gesture), GesturePhase::Update, static_cast<float>(scale));
  }
  // Of the signal's two numbers the first is the current angle and is left out. The second is the
  // change since the gesture began, in radians, which matches the 0 sent at the start.
  static void OnTurn(GtkGestureRotate* gesture, gdouble, gdouble delta, gpointer data) {
    static_cast<GtkWindowImpl*>(data)->SendGesture(GTK_GESTURE(gesture), GesturePhase::Update, static_cast<float>(delta));
  }
  static gboolean OnLeave(GtkWidget*, GdkEventCrossing* event, gpointer data) {
    // Crossings into our own text boxes or grabs are not the pointer leaving.
    if (event->mode != GDK_CROSSING_NORMAL) return FALSE;
    static_cast<GtkWindowImpl*>(data)->events_.PointerLeft();
    return FALSE;
  }
  // Connected to the drawing area, so typing in a focused text box does not come here. FALSE for
  // an unknown or unused key lets GTK go on with its own handling.
  static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
    const int32_t key = KeyFromKeyval(event->keyval);
    if (key == KeyNone) return FALSE;
    return static_cast<GtkWindowImpl*>(data)->events_.KeyPressed(key, ModifiersOf(event->state)) ? TRUE : FALSE;
  }
  // The desktop can take the pointer away in the middle of a drag. The owner hears of it only if
  // it had asked for capture, and the flag is cleared first so that CaptureLost sees the capture
  // already ended.
  static gboolean OnGrabBroken(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (self->captured_) {
      self->captured_ = false;
      self->events_.CaptureLost();
    }
    return FALSE;
  }
  static gboolean OnQueryTooltip(GtkWidget*, gint x, gint y, gboolean, GtkTooltip* tooltip, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    const gfx::Rect& r = self->tooltipRect_;
    // The right and bottom edges are outside: a rect from 10 to 20 covers x 10 to 19. FALSE tells
    // GTK to show no tooltip here.
    if (self->tooltip_.empty() || x < r.left || x >= r.right || y < r.top || y >= r.bottom) return FALSE;
    gtk_tooltip_set_text(tooltip, self->tooltip_.c_str());
    return TRUE;
  }
  static void OnScaleFactor(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    self->events_.ScaleChanged(self->Scale());
  }
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    // The owner may refuse, and then the window simply stays open.
    if (self->events_.CloseRequested()) self->Destroy();
    return TRUE;  // the window goes only through Destroy
  }
  static void OnActive(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    self->events_.Activated(gtk_window_is_active(GTK_WINDOW(self->window_)));
  }
  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<GtkWindowImpl*>(data)->minimised_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
  }
  static void OnDragData(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint, guint,
                         gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    gchar** uris = gtk_selection_data_get_uris(selection);
    if (!uris) return;
    std::vector<std::filesystem::path> paths;
    for (gchar** uri = uris; *uri; ++uri) {
      if (gchar* file = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.emplace_back(file);
        g_free(file);
      }
    }
    g_strfreev(uris);
    if (!paths.empty()) self->events_.FilesDropped(paths);
  }

  WindowEvents& events_;
  // The reference taken in the constructor belongs to window_; area_ and layer_ are borrowed from
  // its widget tree.
  GtkWidget* window_ = nullptr;
  GtkWidget* area_ = nullptr;
  GtkWidget* layer_ = nullptr;
  GtkGesture* pinch_ = nullptr;  // owned by area_ (object data)
  GtkGesture* turn_ = nullptr;
  WindowHandle port_ = std::make_shared<MessagePort>();
  // Holds the last painted frame, which Picture hands out between draws.
  gfx::Bitmap picture_;
  gfx::Canvas canvas_;
  std::map<int, guint> timers_;
  bool destroyed_ = false, minimised_ = false, captured_ = false;
  Cursor cursor_ = Cursor::Arrow;
  gfx::Rect tooltipRect_;
  std::string tooltip_;
  // No allocation has a size of -1, so the first one is reported.
  int lastWidth_ = -1, lastHeight_ = -1;
};

// Shows a menu and waits in a nested loop until it closes; returns the chosen id, or 0 when
// nothing was chosen. Other events are dispatched meanwhile, so after the loop only local
// variables are used.
int GtkWindowImpl::PopupMenu(const std::vector<MenuEntry>& entries, gfx::Point at) {
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  int chosen = 0;
  struct Choice {
    int* chosen;
    int id;
  };
  // The signal handlers keep raw pointers to the choices. Each has its own allocation, so a
  // growing vector does not move them.
  std::vector<std::unique_ptr<Choice>> choices;
  for (const MenuEntry& entry : entries) {
    GtkWidget* item;
    // No label and id 0 make a separator; a label with id 0 becomes a line that cannot be chosen,
    // such as a heading.
    if (entry.label.empty() && entry.id == 0) {
      item = gtk_separator_menu_item_new();
    } else if (entry.checked) {
      item = gtk_check_menu_item_new_with_label(entry.label.c_str());
      // Setting the check mark emits "activate" itself, so it has to happen before the handler is
      // connected. Otherwise building the menu would already set chosen.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
    } else {
      item = gtk_menu_item_new_with_label(entry.label.c_str());
    }
    if (entry.id == 0 || entry.greyed) gtk_widget_set_sensitive(item, FALSE);
    choices.push_back(std::make_unique<Choice>(Choice{&chosen, entry.id}));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                       auto* choice = static_cast<Choice*>(data);
                       *choice->chosen = choice->id;
                     }), choices.back().get());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The chosen item's activation comes in the same dispatch as the menu's end, before the
  // nested loop returns.
  g_signal_connect_swapped(menu, "deactivate", G_CALLBACK(g_main_loop_quit), loop);
  // at is in the drawing area's logical pixels. The menu's top left corner goes to the bottom left
  // corner of this one-pixel rectangle, which puts it just below the point.
  GdkRectangle rect{static_cast<int>(at.x), static_cast<int>(at.y), 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(area_), &rect, GDK_GRAVITY_SOUTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
  // If the menu could not be shown, no "deactivate" would come and the loop would not end.
  if (gtk_widget_get_visible(menu)) g_main_loop_run(loop);
  g_main_loop_unref(loop);
  gtk_widget_destroy(menu);
  g_object_unref(menu);
  return chosen;
}

// text is both the suggestion and the result. It is overwritten only on OK; Cancel, Escape or
// closing the dialog leaves it as it was and returns false.
bool GtkWindowImpl::AskForText(const std::string& title, const std::string& okCaption, std::string& text) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(title.c_str(), GTK_WINDOW(window_),
                                                  static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                  "Cancel", GTK_RESPONSE_CANCEL, okCaption.c_str(), GTK_RESPONSE_OK,
                                                  nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 440, -1);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
  // Enter in the entry triggers the default response, OK. The whole text is selected below, so
  // typing replaces the suggestion.
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), 12);
  gtk_box_pack_start(GTK_BOX(content), entry, TRUE, TRUE, 0);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(entry);
  gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  const bool ok = response == GTK_RESPONSE_OK;
  // Copied before the dialog is destroyed, as the string belongs to the entry.
  if (ok) text = gtk_entry_get_text(GTK_ENTRY(entry));
  gtk_widget_destroy(dialog);
  return ok;
}

void GtkWindowImpl::ShowMessage(const std::string& caption, const std::string& text, MessageKind kind) {
  const GtkMessageType type = kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                              : kind == MessageKind::Error ? GTK_MESSAGE_ERROR
                                                           : GTK_MESSAGE_INFO;
  // The first blank line splits the text: "Not saved\n\nDisk full" shows "Not saved" as the
  // headline and "Disk full" beneath it. Without one, paragraph is npos and substr returns the
  // whole text.
  const size_t paragraph = text.find("\n\n");
  const std::string main = text.substr(0, paragraph);
  GtkWidget* dialog =
      gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", main.c_str());
  if (paragraph != std::string::npos)
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str() + paragraph + 2);
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

bool GtkWindowImpl::AskYesNo(const std::string& caption, const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_YES_NO, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  // Closing the dialog or pressing Escape gives another response and so counts as no.
  const bool yes = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_YES;
  gtk_widget_destroy(dialog);
  return yes;
}

bool GtkWindowImpl::AskOkCancel(const std::string& caption, const std::string& text, MessageKind kind) {
  const GtkMessageType type = kind == MessageKind::Warning    ? GTK_MESSAGE_WARNING
                              : kind == MessageKind::Question ? GTK_MESSAGE_QUESTION
                                                              : GTK_MESSAGE_INFO;
  GtkWidget* dialog =
      gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK_CANCEL, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  // Cancel is the default, so a hasty Enter does not confirm.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  const bool ok = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
  gtk_widget_destroy(dialog);
  return ok;
}

// Returns the chosen paths, or an empty vector when the user cancels. The native chooser is not a
// widget, so it is released with g_object_unref instead of being destroyed.
std::vector<std::filesystem::path> GtkWindowImpl::ChooseFiles(const std::string& title,
                                                              const std::vector<FileFilter>& filters, bool multiple) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(window_),
                                                              GTK_FILE_CHOOSER_ACTION_OPEN, "Open", "Cancel");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  for (const FileFilter& filter : filters) {
    GtkFileFilter* made = gtk_file_filter_new();
    gtk_file_filter_set_name(made, filter.name.c_str());
    for (const std::string& pattern : filter.patterns) gtk_file_filter_add_pattern(made, pattern.c_str());
    // The chooser takes over the filter's floating reference, so made is not released here.
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), made);
  }
  std::vector<std::filesystem::path> paths;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
    for (GSList* item = files; item; item = item->next) {
      paths.emplace_back(static_cast<char*>(item->data));
      // The caller owns both the strings and the list; g_slist_free releases just the list.
      g_free(item->data);
    }
    g_slist_free(files);
  }
  g_object_unref(chooser);
  return paths;
}

// The tray icon through the desktop's status notifier (libayatana-appindicator). Its menu is
// the only way in: the indicator protocol gives no plain click.
class GtkTrayIcon : public TrayIcon {
 public:
  // Starts with a themed icon and an empty menu, which SetMenu fills later. The status is set to
  // active last, once the indicator has its menu.
  GtkTrayIcon(const std::string& id, const std::string& title) {
    indicator_ = app_indicator_new(id.c_str(), "camera-video", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(indicator_, title.c_str());
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }
  ~GtkTrayIcon() override {
    // The icon is withdrawn before the objects behind it go; the picture file is removed at the
    // end.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
    if (!iconPath_.empty()) unlink(iconPath_.c_str());
  }
  void SetPicture(const gfx::Bitmap& picture) override {
    // An empty picture brings back the themed icon from the constructor.
    if (picture.Empty()) {
      app_indicator_set_icon_full(indicator_, "camera-video", "Quillvane");
      return;
    }
    // The indicator takes a file: the picture is kept in the user's runtime folder.
    const char* runtime = g_get_user_runtime_dir();
    // The process id in the name keeps two running copies of the program from writing to the same
    // file.
    iconPath_ = std::string(runtime ? runtime : "/tmp") + "/quillvane-tray-" + std::to_string(getpid()) + ".png";
    // If the file cannot be written, the icon is left as it was.
    if (cairo_surface_write_to_png(picture.NativeSurface(), iconPath_.c_str()) == CAIRO_STATUS_SUCCESS)
      app_indicator_set_icon_full(indicator_, iconPath_.c_str(), "Quillvane");
  }
  // The indicator interface has no tooltip, so the text goes out as its title.
  void SetTooltip(const std::string& text) override { app_indicator_set_title(indicator_, text.c_str()); }
  // The indicator keeps the GtkMenu it was given, so that menu stays and its items are replaced.
  // Entries follow the same rules as in PopupMenu: an entry with id 0 is a separator or cannot be
  // chosen.
  void SetMenu(const std::vector<MenuEntry>& entries, std::function<void(int)> chosen) override {
    chosen_ = std::move(chosen);
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
    // The children come as a separate list, so destroying the items does not disturb the walk.
    for (GList* child = children; child; child = child->next) gtk_widget_destroy(GTK_WIDGET(child->data));
    g_list_free(children);
    ids_.assign(entries.size(), 0);
    for (size_t i = 0; i < entries.size(); ++i) {
      const MenuEntry& entry = entries[i];
      GtkWidget* item;
      if (entry.label.empty() && entry.id == 0) item = gtk_separator_menu_item_new();
      else if (entry.checked) {
        item = gtk_check_menu_item_new_with_label(entry.label.c_str());
        // Done before "activate" is connected, since setting the mark emits that signal and would
        // call chosen_ while the menu is being built.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
      } else item = gtk_menu_item_new_with_label(entry.label.c_str());
      if (entry.id == 0 || entry.greyed) gtk_widget_set_sensitive(item, FALSE);
      ids_[i] = entry.id;
      // The id is stored in the pointer value itself, so there is nothing to allocate or free.
      g_object_set_data(G_OBJECT(item), "quillvane-id", GINT_TO_POINTER(entry.id));
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                         auto* self = static_cast<GtkTrayIcon*>(data);
                         const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "quillvane-id"));
                         if (self->chosen_) self->chosen_(id);
                       }), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }
    gtk_widget_show_all(menu_);
  }

 private:
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::function<void(int)> chosen_;
  std::vector<int> ids_;
  std::string iconPath_;
};

class GtkToolkit : public Toolkit {
 public:
  // The scale before there is a window to ask. It falls back to 1 when no screen or monitor is
  // found.
  float SystemScale() const override {
    GdkScreen* screen = gdk_screen_get_default();
    GdkDisplay* display = screen ? gdk_screen_get_display(screen) : nullptr;
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    return monitor ? static_cast<float>(gdk_monitor_get_scale_factor(monitor)) : 1.0f;
  }
  std::unique_ptr<Window> CreateWindow(const WindowOptions& options, WindowEvents& events) override {
    return std::make_unique<GtkWindowImpl>(options, events);
  }
  // Each iteration sleeps until there is something to dispatch. quit_ is read only here, so a Quit
  // made during a menu or dialog takes effect after that nested loop has ended. A Quit before Run
  // makes it return at once with that code.
  int Run() override {
    running_ = true;
    while (!quit_) g_main_context_iteration(nullptr, TRUE);
    running_ = false;
    return code_;
  }
  void Quit(int code) override {
    quit_ = true;
    code_ = code;
    // Wakes an iteration that is sleeping, so the loop gets to look at quit_.
    g_main_context_wakeup(nullptr);
  }
  std::unique_ptr<TrayIcon> CreateTrayIcon(const std::string& id, const std::string& title) override {
    return std::make_unique<GtkTrayIcon>(id, title);
  }
  // GTK runs the main loop while it waits for the clipboard's owner, so other events can be
  // handled inside this call. A clipboard without text gives an empty string.
  std::string ClipboardText() override {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::string result = text ? text : "";
    g_free(text);
    return result;
  }
  void SetClipboardText(const std::string& text) override {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), -1);
  }
  bool OpenWithDesktop(const std::string& uri) override {
    GError* error = nullptr;
    const bool opened = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (error) g_error_free(error);
    return opened;
  }
  // Asks the file manager first and opens the containing folder if that fails. The answer comes
  // after this returns, so the folder's URI is worked out now and owned by the lambda; neither
  // file nor this toolkit is needed later.
  void ShowFileInFolder(const std::filesystem::path& file) override {
    AskFileManagerToShow(file, [folder = FileUri(file.parent_path())](bool shown) {
      if (shown) return;
      GError* error = nullptr;
      g_app_info_launch_default_for_uri(folder.c_str(), nullptr, &error);
      if (error) g_error_free(error);
    });
  }

 private:
  bool quit_ = false, running_ = false;
  int code_ = 0;
};

}  // namespace

std::unique_ptr<Toolkit> Toolkit::OpenDesktop(std::string& error) {
  // gtk_init_check reports a missing display, where gtk_init would end the program. It must
  // succeed before other GTK calls are made.
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "no display could be opened (DISPLAY or WAYLAND_DISPLAY)";
    return nullptr;
  }
  // The windows are dark; every menu, dialog and file chooser of the toolkit follows them,
  // whatever the desktop's own theme is.
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  return std::make_unique<GtkToolkit>();
}

}  // namespace ui
