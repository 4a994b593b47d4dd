// The desktop's user interface: top-level windows painted through the gfx canvas, their
// pointer, key, size, scale, close and file-drop events, timers, messages posted from any
// thread, pointer capture, popup menus, dialogs, tooltips, the clipboard, text boxes placed
// over painted rectangles, the tray icon, opening links with the desktop's handler, and text
// drawn and measured through Pango.
//
// Two toolkits stand behind one interface: the desktop's (GTK 3), and an offscreen one that
// paints into a bitmap and takes synthetic input, so window code runs in tests without a
// display.
//
// Units: every position and size that window code sees is in device-independent pixels
// (DIPs, 96 a logical inch); `Scale()` is the window's pixels per DIP. The canvas of a paint
// is set up with that scale, so painting code draws in DIPs.
//
// Threads: everything here runs on the UI thread (the one that made the toolkit and runs
// its loop), except `MessagePort::Post` and `Toolkit::...` functions that say otherwise.
// Failures: functions that can fail say so; none throws for a refused or missing desktop
// service (no tray, no clipboard owner): it reports false or an empty result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/core.h"
#include "platform/gfx/gfx.h"

typedef struct _PangoFontDescription PangoFontDescription;

namespace ui {

// ---------------------------------------------------------------------------------------
// Text through Pango. A format is a font (family, size in DIPs, weight) plus the three
// layout settings that its users change before each use. Font families are the names the
// window code uses ("Segoe UI", "Segoe Fluent Icons"); each maps once, in one table, to a
// family this desktop ships (MappedFontFamily).

enum class TextAlignment { Leading, Centre, Trailing };
enum class ParagraphAlignment { Near, Centre, Far };

class TextFormat {
 public:
  TextFormat() = default;
  // An empty format (no font) draws and measures nothing.
  static TextFormat Create(std::string_view family, float sizeDips, int weight);
  TextFormat(TextFormat&& other) noexcept;
  TextFormat& operator=(TextFormat&& other) noexcept;
  TextFormat(const TextFormat&) = delete;
  TextFormat& operator=(const TextFormat&) = delete;
  ~TextFormat();

  bool Empty() const { return font_ == nullptr; }
  float Size() const { return size_; }
  int Weight() const { return weight_; }
  // Icon formats translate the icon code points of the window code into the icon font's.
  bool IsIconFont() const { return iconFont_; }
  const PangoFontDescription* Font() const { return font_; }
  // A number no other format of the process has: caches key on it.
  uint32_t Id() const { return id_; }

  TextAlignment alignment = TextAlignment::Leading;
  bool wrap = false;
  ParagraphAlignment paragraph = ParagraphAlignment::Near;

 private:
  PangoFontDescription* font_ = nullptr;
  float size_ = 0;
  int weight_ = 400;
  bool iconFont_ = false;
  uint32_t id_ = 0;
};

// The family the desktop uses for a family name of the window code ("Segoe UI" becomes
// "Noto Sans, DejaVu Sans"; an unknown name stands as it is).
std::string MappedFontFamily(std::string_view family);
// The text with each icon code point of the window code (U+E700 … U+E9FF) replaced by the
// icon font's glyph of the same meaning; other characters stay.
std::string MapIconText(std::string_view text);

// Draws the text with the format's three settings into the rectangle, clipped to it, in
// the colour. Wrapping breaks at words; without it the text stays on one line.
void DrawText(gfx::Canvas& canvas, std::string_view text, const TextFormat& format, const gfx::Rect& rect,
              gfx::Colour colour);
// The laid-out text's width (trailing white space included) and height, with wrapping on or
// off and a maximum width and height; (0, 0) for an empty format.
struct TextSize {
  float width = 0;
  float height = 0;
};
TextSize MeasureText(std::string_view text, const TextFormat& format, bool wrap, float maxWidth,
                     float maxHeight = 2000);

// A long text laid out for reading: wrapped at a width with extra space between its lines,
// measured line by line (byte offsets into the UTF-8 text, DIPs from its top), and drawn line
// by line, only the lines inside the visible band. Two copies of the layout: the main one,
// whose leading bytes may be drawn in a colour of their own, and a plain one for its shadow.
// UI thread only.
class ParagraphLayout {
 public:
  struct Line {
    int32_t firstByte = 0;
    float top = 0;
    float height = 0;
    float startX = 0;  // leading edge of its first character
    float endX = 0;    // trailing edge of its last character before its line break
  };
  // Null for an empty text, a width or size of 0, or a font that cannot be had.
  static std::unique_ptr<ParagraphLayout> Create(std::string_view text, std::string_view family, int weight,
                                                 float sizeDips, float width, float lineSpacing);
  // Whether the desktop has fonts of this family itself (not a stand-in).
  static bool FamilyInstalled(std::string_view family);
  ~ParagraphLayout();

  const std::vector<Line>& Lines() const { return lines_; }
  float LeadingEdgeX(int32_t byte) const;
  float Height() const { return height_; }
  // The main layout's bytes before endByte in that colour (0: none).
  void SetDimmedEnd(int32_t endByte, gfx::Colour dimmed);
  // Draws the main layout (or the shadow's) with its top left at (x, y), the lines that reach
  // into visibleTop … visibleBottom only.
  void Draw(gfx::Canvas& canvas, float x, float y, gfx::Colour colour, bool shadow, float visibleTop,
            float visibleBottom) const;

 private:
  ParagraphLayout();
  float XInLine(size_t line, int32_t byte, bool trailing) const;
  struct Layouts;
  std::unique_ptr<Layouts> layouts_;
  std::vector<Line> lines_;
  std::vector<void*> lineObjects_;  // the main layout's lines, owned by it
  std::vector<float> lineX_;        // each line's left edge
  float height_ = 0;
};

// ---------------------------------------------------------------------------------------
// Input.

// Key codes: letters and digits are their upper-case ASCII codes ('A' … 'Z', '0' … '9');
// the others are these.
enum Key : int32_t {
  KeyNone = 0,
  KeyBackspace = 8,
  KeyTab = 9,
  KeyReturn = 13,
  KeyEscape = 27,
  KeySpace = 32,
  KeyPageUp = 33,
  KeyPageDown = 34,
  KeyEnd = 35,
  KeyHome = 36,
  KeyLeft = 37,
  KeyUp = 38,
  KeyRight = 39,
  KeyDown = 40,
  KeyDelete = 46,
  KeyNumpad0 = 96,  // the keypad's 1 … 9 follow
  KeyAdd = 107,     // the keypad's + and -
  KeySubtract = 109,
  KeyF1 = 112,  // F1 … F12 follow
  KeyPlus = 187,  // the main keyboard's + (on its = key) and -
  KeyMinus = 189,
};
struct Modifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
};
enum class MouseButton { Left, Middle, Right };
enum class Cursor { Arrow, Hand };

struct PaintInfo {
  int pixelWidth = 0;   // the window's picture
  int pixelHeight = 0;
  float scale = 1;      // pixels per DIP; the canvas transform is this scale
};

// ---------------------------------------------------------------------------------------
// Messages posted to a window from any thread.

// A heap block that travels with a message. The window owns it once the post succeeded and
// frees it after handling (or, when the window goes first, with its queue); a post that
// fails leaves it with the sender, who frees it.
struct PostedBlock {
  virtual ~PostedBlock() = default;
};

struct AppMessage {
  uint32_t id = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  std::unique_ptr<PostedBlock> block;
};

// The posting end of a window, shared with the threads that post to it. It outlives the
// window: once the window has gone, every post fails.
class MessagePort {
 public:
  // Any thread. Queues the message and wakes the window's loop; false (block left with the
  // caller) when the window is gone.
  bool Post(uint32_t id, uintptr_t wParam = 0, intptr_t lParam = 0);
  bool Post(uint32_t id, uintptr_t wParam, intptr_t lParam, std::unique_ptr<PostedBlock>& block);

  // The window's side (UI thread): takes the oldest message; false when none is queued.
  bool Take(AppMessage& message);
  // The window's end: later posts fail and queued blocks are freed here.
  void Close();
  bool Closed() const;

  // Called (any thread, under the port's lock: it must not post) after a message is queued; set by the
  // toolkit before any post.
  std::function<void()> wake;

 private:
  mutable std::mutex mutex_;
  std::deque<AppMessage> queue_;
  bool closed_ = false;
};
using WindowHandle = std::shared_ptr<MessagePort>;

// Any thread. Posts to the window behind the handle; false when there is none or it is gone.
bool PostAppMessage(const WindowHandle& window, uint32_t id, uintptr_t wParam = 0, intptr_t lParam = 0);
bool PostAppMessage(const WindowHandle& window, uint32_t id, uintptr_t wParam, intptr_t lParam,
                    std::unique_ptr<PostedBlock>& block);

// ---------------------------------------------------------------------------------------
// What a window's owner handles. Every call comes on the UI thread from the toolkit's loop;
// the window stays valid during the call. Positions are DIPs in the window's client area.

class Window;
class TextBox;

// A two-finger touch gesture: a pinch gives the fingers' distance as a factor of the distance
// at its start (1 when it begins); a turn gives the angle in radians turned since its start,
// clockwise on the screen positive. The point is the fingers' centre, in DIPs.
enum class GestureKind { Pinch, Turn };
enum class GesturePhase { Begin, Update, End };
struct GestureEvent {
  GestureKind kind = GestureKind::Pinch;
  GesturePhase phase = GesturePhase::Begin;
  gfx::Point at;
  float value = 0;
};

class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // Draws the whole window. The canvas targets the window's picture, its transform the
  // window's scale; BeginDraw and EndDraw are the painter's.
  virtual void Paint(gfx::Canvas& canvas, const PaintInfo& info) = 0;
  virtual void Resized(int /*pixelWidth*/, int /*pixelHeight*/) {}
  // The window moved to a screen of another scale; the next paint has it.
  virtual void ScaleChanged(float /*scale*/) {}
  virtual void PointerMoved(gfx::Point /*at*/) {}
  virtual void PointerPressed(MouseButton /*button*/, gfx::Point /*at*/, Modifiers /*modifiers*/) {}
  virtual void PointerReleased(MouseButton /*button*/, gfx::Point /*at*/) {}
  virtual void PointerLeft() {}
  // A capture ended by the desktop (another window grabbed the pointer).
  virtual void CaptureLost() {}
  // Wheel turns in notches (positive away from the user), at the pointer.
  virtual void Wheel(gfx::Point /*at*/, float /*notches*/) {}
  // A pinch or a turn of two fingers on a touch screen. One finger moves as the pointer does.
  virtual void Gesture(const GestureEvent& /*gesture*/) {}
  // True when handled.
  virtual bool KeyPressed(int32_t /*key*/, Modifiers /*modifiers*/) { return false; }
  // The program's windows came to the front (true) or went behind another program's.
  virtual void Activated(bool /*active*/) {}
  // The user asked to close the window; true lets it be destroyed.
  virtual bool CloseRequested() { return true; }
  // The window is going: the last call before the window object ends.
  virtual void Destroyed() {}
  virtual void FilesDropped(const std::vector<std::filesystem::path>& /*paths*/) {}
  virtual void Timer(int /*id*/) {}
  virtual void MessageArrived(AppMessage& /*message*/) {}
  virtual Cursor CursorAt(gfx::Point /*at*/) { return Cursor::Arrow; }
  // The text of a text box changed (typed by the user or set by code).
  virtual void TextChanged(TextBox& /*box*/) {}
};

// ---------------------------------------------------------------------------------------
// A text box of the desktop, placed over a rectangle that the window's paint drew.

struct TextBoxStyle {
  bool multiLine = false;
  bool password = false;   // characters masked
  int maxLength = 0;       // in UTF-16 units; 0 = no limit
  std::string cueText;     // shown while empty
  gfx::Colour textColour{0.925f, 0.925f, 0.925f, 1};
  gfx::Colour backgroundColour{44 / 255.0f, 44 / 255.0f, 46 / 255.0f, 1};
  float fontSizePixels = 14;  // the text's height in pixels
};

class TextBox {
 public:
  virtual ~TextBox() = default;
  virtual std::string Text() const = 0;
  virtual void SetText(std::string_view text) = 0;
  // In window pixels (not DIPs): the box lies there and is shown, or hidden.
  virtual void Place(int x, int y, int width, int height) = 0;
  virtual void Hide() = 0;
  virtual bool Visible() const = 0;
  // Where the box lies now, in window pixels.
  virtual void Bounds(int& x, int& y, int& width, int& height) const = 0;
  virtual void Focus() = 0;
};

// ---------------------------------------------------------------------------------------
// Menus and dialogs (modal: they return when the user has chosen).

struct MenuEntry {
  std::string label;  // empty with id 0: a separator
  int id = 0;         // 0: greyed, not choosable
  bool checked = false;
  bool greyed = false;
};

enum class MessageKind { Information, Warning, Question, Error };

struct FileFilter {
  std::string name;                   // "Pictures"
  std::vector<std::string> patterns;  // "*.png"
};

// ---------------------------------------------------------------------------------------
// A top-level window. Made by the toolkit; destroying the object destroys the window.

struct WindowOptions {
  std::string title = "Quillvane";
  std::string className = "QuillvaneWindow";  // the desktop's class of the window
  float widthDips = 1300;
  float heightDips = 740;
  float minWidthDips = 0;
  float minHeightDips = 0;
  bool acceptsFiles = false;
  // A small panel that floats over every other window: kept above them, without a taskbar
  // entry, never taking the keyboard focus when it shows or is clicked, and opening 20 DIPs
  // in from the top right corner of the primary screen's work area.
  bool floatingPanel = false;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void SetTitle(const std::string& title) = 0;
  // The window's picture for the taskbar and the window list; an empty bitmap gives back the
  // program's own.
  virtual void SetIcon(const gfx::Bitmap& icon) = 0;
  // Sets the client area's size (DIPs, kept above the minimum) without moving the window.
  virtual void SetSizeDips(float widthDips, float heightDips) = 0;
  // The smallest size the user can drag the window to (DIPs; 0: no minimum).
  virtual void SetMinimumSizeDips(float widthDips, float heightDips) = 0;
  // Restores a minimised window and brings it to the front.
  virtual void Raise() = 0;
  virtual bool Minimised() const = 0;
  virtual bool Visible() const = 0;
  // Asks for a paint of the whole window (paints coalesce).
  virtual void Invalidate() = 0;
  // Destroys the window (its Destroyed event comes first); the object stays until deleted.
  virtual void Destroy() = 0;
  virtual bool Destroyed() const = 0;

  virtual float Scale() const = 0;
  virtual int PixelWidth() const = 0;
  virtual int PixelHeight() const = 0;

  // Timers by id (any number): every `milliseconds` until killed. Setting an id again
  // restarts it.
  virtual void SetTimer(int id, int milliseconds) = 0;
  virtual void KillTimer(int id) = 0;

  // While captured, pointer moves and the release come to this window also outside it.
  virtual void CapturePointer() = 0;
  virtual void ReleasePointer() = 0;
  virtual void SetCursor(Cursor cursor) = 0;
  // The one tooltip of the window: the text shows while the pointer rests inside the
  // rectangle (DIPs); an empty text switches it off.
  virtual void SetTooltip(const gfx::Rect& rect, const std::string& text) = 0;

  virtual std::unique_ptr<TextBox> CreateTextBox(const TextBoxStyle& style) = 0;
  // Gives the keyboard back to the window itself (away from its text boxes).
  virtual void FocusWindow() = 0;

  // A popup menu at a point (DIPs in the window); the chosen entry's id, 0 when dismissed.
  virtual int PopupMenu(const std::vector<MenuEntry>& entries, gfx::Point at) = 0;
  // The one-line text prompt: a title, a box pre-filled with `text` (shown selected), OK
  // with the caller's caption and "Cancel". True on OK, with `text` replaced by what the
  // box holds; false leaves it unchanged.
  virtual bool AskForText(const std::string& title, const std::string& okCaption, std::string& text) = 0;
  // A modal message with OK. Text whose first paragraph ends in a blank line shows that
  // paragraph as the main line and the rest under it.
  virtual void ShowMessage(const std::string& caption, const std::string& text, MessageKind kind) = 0;
  // Yes/No; true for yes.
  virtual bool AskYesNo(const std::string& caption, const std::string& text) = 0;
  // OK/Cancel with Cancel the default (Enter does not confirm); true for OK. The kind picks
  // the icon. The offscreen window takes its answers from QueueYesNo.
  virtual bool AskOkCancel(const std::string& caption, const std::string& text, MessageKind kind) = 0;
  // An open-file dialog; empty when cancelled.
  virtual std::vector<std::filesystem::path> ChooseFiles(const std::string& title,
                                                         const std::vector<FileFilter>& filters, bool multiple) = 0;

  // The window's posting end for other threads.
  virtual WindowHandle Handle() const = 0;
  // The picture the last paint made, to read it back (window dumps). Empty before the first.
  virtual const gfx::Bitmap& Picture() const = 0;
};

// ---------------------------------------------------------------------------------------
// The tray icon: a picture, a tooltip and a menu of the desktop's status area.

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // The icon's picture (premultiplied BGRA); an empty bitmap gives back the program's own icon.
  virtual void SetPicture(const gfx::Bitmap& picture) = 0;
  virtual void SetTooltip(const std::string& text) = 0;
  // The menu shown on a click; `chosen` gets the entry's id on the UI thread.
  virtual void SetMenu(const std::vector<MenuEntry>& entries, std::function<void(int id)> chosen) = 0;
};

// ---------------------------------------------------------------------------------------
// The toolkit: one per process, made on the UI thread.

class OffscreenToolkit;

class Toolkit {
 public:
  virtual ~Toolkit() = default;

  // The desktop's toolkit; false with the reason when there is no display to open.
  static std::unique_ptr<Toolkit> OpenDesktop(std::string& error);
  // The offscreen toolkit: windows paint into bitmaps at the given scale.
  static std::unique_ptr<OffscreenToolkit> CreateOffscreen(float scale = 1);

  // The pixels per DIP of the screen the first window opens on.
  virtual float SystemScale() const = 0;
  virtual std::unique_ptr<Window> CreateWindow(const WindowOptions& options, WindowEvents& events) = 0;
  // The loop: runs events, timers and posted messages until Quit.
  virtual int Run() = 0;
  virtual void Quit(int code) = 0;

  // Null when the desktop has no status area (the program goes on without).
  virtual std::unique_ptr<TrayIcon> CreateTrayIcon(const std::string& id, const std::string& title) = 0;
  virtual std::string ClipboardText() = 0;
  virtual void SetClipboardText(const std::string& text) = 0;
  // Opens a link or a file with the desktop's default handler, never through a shell;
  // false when none would take it.
  virtual bool OpenWithDesktop(const std::string& uri) = 0;
  // Shows a file selected in the desktop's file manager, or opens its folder where no file
  // manager takes it. Returns at once.
  virtual void ShowFileInFolder(const std::filesystem::path& file) = 0;
};

// Makes a file:// link of a path, for OpenWithDesktop.
std::string FileUri(const std::filesystem::path& path);

// Asks the file manager on the session bus to show the file selected
// (org.freedesktop.FileManager1.ShowItems). Returns at once; `done` runs later on the thread
// that runs the default main loop (the UI thread), with false when no bus or no file manager
// took the request.
void AskFileManagerToShow(const std::filesystem::path& file, std::function<void(bool shown)> done);

// ---------------------------------------------------------------------------------------
// The offscreen toolkit: synthetic input and canned answers for tests and benchmarks.

class OffscreenWindow;

class OffscreenTrayIcon;

class OffscreenToolkit : public Toolkit {
 public:
  // The tray icon made last; null when none is alive.
  virtual OffscreenTrayIcon* Tray() = 0;
  // Runs what is due: posted messages, then timers whose time has come (by the toolkit's
  // clock), then paints asked for. Returns when nothing more is due.
  virtual void RunPending() = 0;
  // Moves the toolkit's clock on (timers fire in RunPending).
  virtual void AdvanceClock(double milliseconds) = 0;
  virtual bool QuitRequested() const = 0;
  virtual int QuitCode() const = 0;
  // The windows made so far, in order; destroyed ones stay listed until their object ends.
  virtual std::vector<OffscreenWindow*> Windows() = 0;
  // Links handed to OpenWithDesktop, in order.
  virtual const std::vector<std::string>& OpenedLinks() const = 0;
  // Files handed to ShowFileInFolder, in order.
  virtual const std::vector<std::filesystem::path>& ShownFiles() const = 0;
};

class OffscreenTrayIcon : public TrayIcon {
 public:
  void SetPicture(const gfx::Bitmap& picture) override { ownPicture_ = !picture.Empty(); }
  void SetTooltip(const std::string& text) override { tooltip_ = text; }
  void SetMenu(const std::vector<MenuEntry>& entries, std::function<void(int id)> chosen) override {
    entries_ = entries;
    chosen_ = std::move(chosen);
  }
  bool HasOwnPicture() const { return ownPicture_; }
  const std::string& Tooltip() const { return tooltip_; }
  const std::vector<MenuEntry>& Menu() const { return entries_; }
  // Chooses an entry as a click on it would (greyed entries cannot be chosen).
  void Choose(int id) {
    if (chosen_) chosen_(id);
  }

 private:
  bool ownPicture_ = false;
  std::string tooltip_;
  std::vector<MenuEntry> entries_;
  std::function<void(int)> chosen_;
};

class OffscreenWindow : public Window {
 public:
  // Paints now and returns the picture.
  virtual const gfx::Bitmap& PaintNow() = 0;
  virtual int PaintCount() const = 0;
  virtual void Resize(float widthDips, float heightDips) = 0;
  virtual void ChangeScale(float scale) = 0;
  // Synthetic input, delivered at once (as the desktop would, with the capture and cursor
  // rules kept).
  virtual void MovePointer(gfx::Point at) = 0;
  virtual void Press(gfx::Point at, MouseButton button = MouseButton::Left, Modifiers modifiers = {}) = 0;
  virtual void Release(gfx::Point at, MouseButton button = MouseButton::Left) = 0;
  virtual void Click(gfx::Point at, MouseButton button = MouseButton::Left) = 0;
  virtual void TurnWheel(gfx::Point at, float notches) = 0;
  virtual void SendGesture(const GestureEvent& gesture) = 0;
  virtual bool PressKey(int32_t key, Modifiers modifiers = {}) = 0;
  virtual void DropFiles(const std::vector<std::filesystem::path>& paths) = 0;
  virtual void RequestClose() = 0;
  virtual void SetActive(bool active) = 0;

  // What the window asked for.
  virtual bool Captured() const = 0;
  virtual Cursor CurrentCursor() const = 0;
  virtual std::string TooltipText() const = 0;
  virtual gfx::Rect TooltipRect() const = 0;
  virtual std::vector<TextBox*> TextBoxes() = 0;
  virtual bool TimerRunning(int id) const = 0;
  virtual float MinimumWidthDips() const = 0;
  virtual float MinimumHeightDips() const = 0;
  virtual std::string Title() const = 0;
  virtual const WindowOptions& Options() const = 0;
  virtual bool HasOwnIcon() const = 0;  // SetIcon was given a picture
  virtual float WidthDips() const = 0;
  virtual float HeightDips() const = 0;

  // Canned answers for the modal calls, taken in order; with none left a menu is
  // dismissed (0), a prompt cancelled, a question answered no, a file dialog cancelled.
  struct PromptAnswer {
    bool ok = false;
    std::string text;  // typed over the pre-filled text
  };
  virtual void QueueMenuChoice(int id) = 0;
  virtual void QueuePromptAnswer(PromptAnswer answer) = 0;
  virtual void QueueFileChoice(std::vector<std::filesystem::path> paths) = 0;
  virtual void QueueYesNo(bool yes) = 0;
  // What the modal calls were shown, in order.
  struct ShownPrompt {
    std::string title, okCaption, text;
  };
  virtual const std::vector<ShownPrompt>& ShownPrompts() const = 0;
  virtual const std::vector<std::vector<MenuEntry>>& ShownMenus() const = 0;
  virtual const std::vector<std::string>& ShownMessages() const = 0;
};

}  // namespace ui
