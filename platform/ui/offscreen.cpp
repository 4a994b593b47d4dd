// The offscreen toolkit: windows that paint into bitmaps, a clock of its own for timers, and
// synthetic input delivered the way the desktop delivers it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>

#include "platform/ui/ui.h"

namespace ui {

namespace {

// Windows and trays here are owned by the caller, but the toolkit keeps plain pointers to them,
// and their destructors unregister through a reference to it, so the toolkit has to outlive both.
// Input calls on a window turn straight into WindowEvents callbacks, while posted messages, timers
// and repaints wait for RunPending. That asks each registered window to run what is due on the
// toolkit's clock and repeats until a pass finds no work. A test moves the clock with
// AdvanceClock; Run feeds it elapsed real time and sleeps between passes until a post wakes it.
class OffscreenToolkitImpl;

class OffscreenTextBox : public TextBox {
 public:
  OffscreenTextBox(WindowEvents& events, TextBoxStyle style) : events_(events), style_(std::move(style)) {}
  std::string Text() const override { return text_; }
  // A maxLength of zero or less means no limit. The text is stored before TextChanged goes out, so
  // a handler that reads Text() sees the new value. The event is sent even when the text did not
  // change, so a handler that calls SetText itself needs a condition that stops the recursion.
  void SetText(std::string_view text) override {
    text_ = style_.maxLength > 0 ? std::string(Utf16Prefix(text, style_.maxLength)) : std::string(text);
    events_.TextChanged(*this);
  }
  void Place(int x, int y, int width, int height) override {
    x_ = x, y_ = y, width_ = width, height_ = height;
    visible_ = true;
  }
  void Hide() override { visible_ = false; }
  bool Visible() const override { return visible_; }
  void Bounds(int& x, int& y, int& width, int& height) const override {
    x = x_, y = y_, width = width_, height = height_;
  }
  void Focus() override {}

 private:
  WindowEvents& events_;
  TextBoxStyle style_;
  std::string text_;
  int x_ = 0, y_ = 0, width_ = 10, height_ = 10;
  bool visible_ = false;
};

class OffscreenWindowImpl : public OffscreenWindow {
 public:
  OffscreenWindowImpl(OffscreenToolkitImpl& toolkit, const WindowOptions& options, WindowEvents& events, float scale);
  ~OffscreenWindowImpl() override;

  void Show() override { visible_ = true, invalid_ = true; }
  void Hide() override { visible_ = false; }
  void SetTitle(const std::string& title) override { options_.title = title; }
  void SetIcon(const gfx::Bitmap& icon) override { ownIcon_ = !icon.Empty(); }
  void SetSizeDips(float widthDips, float heightDips) override { Resize(widthDips, heightDips); }
  // Only stores the limits; the current size stays as it is until the next Resize applies them.
  void SetMinimumSizeDips(float widthDips, float heightDips) override { minWidth_ = widthDips, minHeight_ = heightDips; }
  std::string Title() const override { return options_.title; }
  const WindowOptions& Options() const override { return options_; }
  bool HasOwnIcon() const override { return ownIcon_; }
  float WidthDips() const override { return widthDips_; }
  float HeightDips() const override { return heightDips_; }
  void Raise() override { visible_ = true, minimised_ = false, raiseCount_++; }
  bool Minimised() const override { return minimised_; }
  bool Visible() const override { return visible_ && !destroyed_; }
  void Invalidate() override { invalid_ = true; }
  // The flag goes up first, so a second Destroy, even one made from inside the Destroyed callback,
  // returns at once. The port closes last: messages posted during the callback are still accepted,
  // then dropped unhandled by Close.
  void Destroy() override {
    if (destroyed_) return;
    destroyed_ = true;
    timers_.clear();
    events_.Destroyed();
    port_->Close();
  }
  bool Destroyed() const override { return destroyed_; }
  float Scale() const override { return scale_; }
  // The fraction is cut off, not rounded: 101 dips at scale 1.5 give 151.5, so 151 pixels.
  int PixelWidth() const override { return static_cast<int>(widthDips_ * scale_); }
  int PixelHeight() const override { return static_cast<int>(heightDips_ * scale_); }
  void SetTimer(int id, int milliseconds) override;
  void KillTimer(int id) override { timers_.erase(id); }
  void CapturePointer() override { captured_ = true; }
  void ReleasePointer() override { captured_ = false; }
  void SetCursor(Cursor cursor) override { cursor_ = cursor; }
  void SetTooltip(const gfx::Rect& rect, const std::string& text) override { tooltipRect_ = rect, tooltip_ = text; }
  std::unique_ptr<TextBox> CreateTextBox(const TextBoxStyle& style) override {
    auto box = std::make_unique<OffscreenTextBox>(events_, style);
    boxes_.push_back(box.get());
    return box;
  }
  void FocusWindow() override {}
  // Does not wait for anyone: the entries are recorded and the oldest id from QueueMenuChoice is
  // used up as the answer. With nothing queued the result is 0.
  int PopupMenu(const std::vector<MenuEntry>& entries, gfx::Point) override {
    menus_.push_back(entries);
    if (menuChoices_.empty()) return 0;
    const int id = menuChoices_.front();
    menuChoices_.pop_front();
    return id;
  }
  bool AskForText(const std::string& title, const std::string& okCaption, std::string& text) override {
    // Recorded before the answer is applied, so ShownPrompts holds the text the prompt started
    // with. An empty queue or an answer that is not ok leaves the caller's text untouched.
    prompts_.push_back({title, okCaption, text});
    if (promptAnswers_.empty()) return false;
    PromptAnswer answer = std::move(promptAnswers_.front());
    promptAnswers_.pop_front();
    if (answer.ok) text = answer.text;
    return answer.ok;
  }
  void ShowMessage(const std::string& caption, const std::string& text, MessageKind) override {
    messages_.push_back(caption + ": " + text);
  }
  // Shares the answer queue and the message record with AskYesNo, so QueueYesNo answers must be
  // queued in the order the two kinds of question will appear. With none queued both return false.
  bool AskOkCancel(const std::string& caption, const std::string& text, MessageKind) override {
    return AskYesNo(caption, text);
  }
  bool AskYesNo(const std::string& caption, const std::string& text) override {
    messages_.push_back(caption + ": " + text);
    if (yesNo_.empty()) return false;
    const bool yes = yesNo_.front();
    yesNo_.pop_front();
    return yes;
  }
  std::vector<std::filesystem::path> ChooseFiles(const std::string&, const std::vector<FileFilter>&, bool) override {
    if (fileChoices_.empty()) return {};
    auto paths = std::move(fileChoices_.front());
    fileChoices_.pop_front();
    return paths;
  }
  WindowHandle Handle() const override { return port_; }
  const gfx::Bitmap& Picture() const override { return picture_; }

  const gfx::Bitmap& PaintNow() override;
  int PaintCount() const override { return paintCount_; }
  // The minimum is applied before the event, so handlers and the getters see the final size. With
  // a minimum width of 200 dips and a scale of 1.5, asking for 150 stores 200 and reports 300
  // pixels.
  void Resize(float widthDips, float heightDips) override {
    widthDips_ = std::max(widthDips, minWidth_);
    heightDips_ = std::max(heightDips, minHeight_);
    events_.Resized(PixelWidth(), PixelHeight());
    invalid_ = true;
  }
  // The size in dips stays and the pixel size follows the scale. Only ScaleChanged is sent here,
  // not Resized; the next paint finds the picture's size no longer matches and makes a new one.
  void ChangeScale(float scale) override {
    scale_ = scale;
    events_.ScaleChanged(scale);
    invalid_ = true;
  }
  void MovePointer(gfx::Point at) override {
    if (destroyed_) return;
    events_.PointerMoved(at);
    // Asked after PointerMoved, so the cursor reflects whatever that handler changed.
    cursor_ = events_.CursorAt(at);
  }
  void Press(gfx::Point at, MouseButton button, Modifiers modifiers) override {
    if (!destroyed_) events_.PointerPressed(button, at, modifiers);
  }
  void Release(gfx::Point at, MouseButton button) override {
    if (!destroyed_) events_.PointerReleased(button, at);
  }
  // Moves first, so the handler has seen the pointer at this place before the press. Each of the
  // three steps checks for destruction itself: if the press destroys the window, the release is
  // not delivered.
  void Click(gfx::Point at, MouseButton button) override {
    MovePointer(at);
    Press(at, button, {});
    Release(at, button);
  }
  void TurnWheel(gfx::Point at, float notches) override {
    if (!destroyed_) events_.Wheel(at, notches);
  }
  void SendGesture(const GestureEvent& gesture) override {
    if (!destroyed_) events_.Gesture(gesture);
  }
  bool PressKey(int32_t key, Modifiers modifiers) override { return !destroyed_ && events_.KeyPressed(key, modifiers); }
  void DropFiles(const std::vector<std::filesystem::path>& paths) override {
    if (!destroyed_) events_.FilesDropped(paths);
  }
  // The handler can refuse by returning false from CloseRequested; Destroy, called directly, does
  // not ask.
  void RequestClose() override {
    if (!destroyed_ && events_.CloseRequested()) Destroy();
  }
  void SetActive(bool active) override {
    if (!destroyed_) events_.Activated(active);
  }
  bool Captured() const override { return captured_; }
  Cursor CurrentCursor() const override { return cursor_; }
  std::string TooltipText() const override { return tooltip_; }
  gfx::Rect TooltipRect() const override { return tooltipRect_; }
  std::vector<TextBox*> TextBoxes() override { return boxes_; }
  bool TimerRunning(int id) const override { return timers_.count(id) != 0; }
  float MinimumWidthDips() const override { return minWidth_; }
  float MinimumHeightDips() const override { return minHeight_; }
  void QueueMenuChoice(int id) override { menuChoices_.push_back(id); }
  void QueuePromptAnswer(PromptAnswer answer) override { promptAnswers_.push_back(std::move(answer)); }
  void QueueFileChoice(std::vector<std::filesystem::path> paths) override { fileChoices_.push_back(std::move(paths)); }
  void QueueYesNo(bool yes) override { yesNo_.push_back(yes); }
  const std::vector<ShownPrompt>& ShownPrompts() const override { return prompts_; }
  const std::vector<std::vector<MenuEntry>>& ShownMenus() const override { return menus_; }
  const std::vector<std::string>& ShownMessages() const override { return messages_; }

  // The toolkit's side: runs what is due; true when something ran.
  bool RunDue(double now);

 private:
  struct Timer {
    // Both values are in milliseconds, and due is a reading of the toolkit's clock, not of real
    // time.
    double period = 0;
    double due = 0;
  };
  OffscreenToolkitImpl& toolkit_;
  WindowEvents& events_;
  // Shared, because handles given out by Handle() may outlive the window. Once the port is closed,
  // posting through them returns false.
  WindowHandle port_ = std::make_shared<MessagePort>();
  gfx::Bitmap picture_;
  gfx::Canvas canvas_;
  float widthDips_, heightDips_, minWidth_, minHeight_;
  float scale_;
  WindowOptions options_;
  bool ownIcon_ = false;
  // A window starts out invalid but hidden, so its first paint by RunDue waits until it is
  // visible.
  bool visible_ = false, minimised_ = false, destroyed_ = false, invalid_ = true, captured_ = false;
  int paintCount_ = 0, raiseCount_ = 0;
  Cursor cursor_ = Cursor::Arrow;
  std::string tooltip_;
  gfx::Rect tooltipRect_;
  std::map<int, Timer> timers_;
  std::vector<TextBox*> boxes_;
  std::deque<int> menuChoices_;
  std::deque<PromptAnswer> promptAnswers_;
  std::deque<std::vector<std::filesystem::path>> fileChoices_;
  std::deque<bool> yesNo_;
  std::vector<ShownPrompt> prompts_;
  std::vector<std::vector<MenuEntry>> menus_;
  std::vector<std::string> messages_;
};


class OffscreenToolkitImpl;

// The toolkit forgets its tray when the tray goes.
class TrackedTray : public OffscreenTrayIcon {
 public:
  explicit TrackedTray(OffscreenToolkitImpl& toolkit) : toolkit_(toolkit) {}
  ~TrackedTray() override;

 private:
  OffscreenToolkitImpl& toolkit_;
};

class OffscreenToolkitImpl : public OffscreenToolkit {
 public:
  explicit OffscreenToolkitImpl(float scale) : scale_(scale) {}

  float SystemScale() const override { return scale_; }
  std::unique_ptr<Window> CreateWindow(const WindowOptions& options, WindowEvents& events) override {
    auto window = std::make_unique<OffscreenWindowImpl>(*this, options, events, scale_);
    windows_.push_back(window.get());
    return window;
  }
  int Run() override {
    // Real time drives the clock here: the loop of a whole program on the offscreen toolkit.
    auto last = std::chrono::steady_clock::now();
    while (!quit_) {
      RunPending();
      if (quit_) break;
      {
        // This mutex is held only around the wait. RunPending has to run without it, because a
        // handler that posts reaches Wake, which takes the same mutex.
        std::unique_lock lock(wakeMutex_);
        // Sleeps at most 5 ms, so timers are still looked at when nobody posts.
        wakeCondition_.wait_for(lock, std::chrono::milliseconds(5), [&] { return woken_; });
        woken_ = false;
      }
      // Measured from the previous reading, so time spent in handlers counts towards the timers
      // too.
      const auto now = std::chrono::steady_clock::now();
      AdvanceClock(std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
    }
    return quitCode_;
  }
  void Quit(int code) override {
    quit_ = true;
    quitCode_ = code;
  }
  std::unique_ptr<TrayIcon> CreateTrayIcon(const std::string&, const std::string&) override {
    auto tray = std::make_unique<TrackedTray>(*this);
    tray_ = tray.get();
    return tray;
  }
  OffscreenTrayIcon* Tray() override { return tray_; }
  // Compares first because a new tray may be created before the old one is destroyed; the late
  // departure of the old one must not clear the pointer to the new.
  void TrayGone(OffscreenTrayIcon* tray) {
    if (tray_ == tray) tray_ = nullptr;
  }
  std::string ClipboardText() override { return clipboard_; }
  void SetClipboardText(const std::string& text) override { clipboard_ = text; }
  bool OpenWithDesktop(const std::string& uri) override {
    links_.push_back(uri);
    return true;
  }
  void ShowFileInFolder(const std::filesystem::path& file) override { shownFiles_.push_back(file); }

  void RunPending() override {
    // Bounded, so a window that posts to itself on every message cannot hold a test forever.
    for (int round = 0; round < 1000; ++round) {
      bool ran = false;
      // Walks by index because a handler may create a window, and the push_back could invalidate
      // iterators. The non-short-circuit |= lets every window have its turn even after an earlier
      // one did some work.
      for (size_t i = 0; i < windows_.size(); ++i) ran |= windows_[i]->RunDue(clock_);
      if (!ran) return;
    }
  }
  // Negative steps count as zero, so the clock never runs backwards. Nothing fires here; timers
  // that became due run at the next RunPending.
  void AdvanceClock(double milliseconds) override { clock_ += std::max(0.0, milliseconds); }
  bool QuitRequested() const override { return quit_; }
  int QuitCode() const override { return quitCode_; }
  std::vector<OffscreenWindow*> Windows() override {
    return std::vector<OffscreenWindow*>(windows_.begin(), windows_.end());
  }
  const std::vector<std::string>& OpenedLinks() const override { return links_; }
  const std::vector<std::filesystem::path>& ShownFiles() const override { return shownFiles_; }

  double Clock() const { return clock_; }
  // Called from MessagePort::Post while the port's mutex is held, possibly on another thread. The
  // lock order is therefore port first, wakeMutex_ second; code that holds wakeMutex_ must not
  // touch a port.
  void Wake() {
    std::lock_guard lock(wakeMutex_);
    woken_ = true;
    wakeCondition_.notify_one();
  }
  void Forget(OffscreenWindowImpl* window) { std::erase(windows_, window); }

 private:
  float scale_;
  double clock_ = 0;
  bool quit_ = false;
  int quitCode_ = 0;
  std::string clipboard_;
  std::vector<std::string> links_;
  std::vector<std::filesystem::path> shownFiles_;
  std::vector<OffscreenWindowImpl*> windows_;
  OffscreenTrayIcon* tray_ = nullptr;
  std::mutex wakeMutex_;
  std::condition_variable wakeCondition_;
  // Remembers a wake that comes between RunPending and the wait. Without it that notification
  // would find nobody waiting, and the message would sit until the timeout.
  bool woken_ = false;
};

TrackedTray::~TrackedTray() { toolkit_.TrayGone(this); }

OffscreenWindowImpl::OffscreenWindowImpl(OffscreenToolkitImpl& toolkit, const WindowOptions& options,
                                         WindowEvents& events, float scale)
    : toolkit_(toolkit),
      events_(events),
      widthDips_(options.widthDips),
      heightDips_(options.heightDips),
      minWidth_(options.minWidthDips),
      minHeight_(options.minHeightDips),
      scale_(scale),
      options_(options) {
  // Captures the toolkit, not the window, so the callback itself never refers to a window that is
  // gone.
  port_->wake = [&toolkit] { toolkit.Wake(); };
}

OffscreenWindowImpl::~OffscreenWindowImpl() {
  // Close clears the wake callback under the port's lock, so once it returns no surviving handle
  // can reach the toolkit through this port. Repeating it after Destroy does no harm.
  port_->Close();
  toolkit_.Forget(this);
}

// Setting an id that is already running replaces its period and starts it afresh. The period is at
// least 1 ms: with zero, a timer would be due again in every round, and RunPending would go on to
// its limit of 1000.
void OffscreenWindowImpl::SetTimer(int id, int milliseconds) {
  const double period = std::max(1, milliseconds);
  timers_[id] = Timer{period, toolkit_.Clock() + period};
}

const gfx::Bitmap& OffscreenWindowImpl::PaintNow() {
  // Cleared before painting, so an Invalidate made from inside Paint is kept and leads to another
  // paint.
  invalid_ = false;
  if (destroyed_) return picture_;
  // At least one pixel each way, so a window of zero size still has a bitmap to paint into.
  const int width = std::max(1, PixelWidth()), height = std::max(1, PixelHeight());
  if (picture_.Empty() || picture_.Width() != width || picture_.Height() != height)
    picture_ = gfx::Bitmap::Create(width, height, gfx::AlphaMode::Premultiplied);
  canvas_.SetTarget(picture_);
  // Handlers draw in dips: at scale 1.5, a point at 100 dips lands at pixel 150.
  canvas_.SetTransform(gfx::Matrix::Scale(scale_, scale_));
  events_.Paint(canvas_, PaintInfo{width, height, scale_});
  canvas_.SetTransform(gfx::Matrix::Identity());
  canvas_.Flush();
  ++paintCount_;
  return picture_;
}

bool OffscreenWindowImpl::RunDue(double now) {
  if (destroyed_) return false;
  bool ran = false;
  AppMessage message;
  while (!destroyed_ && port_->Take(message)) {
    events_.MessageArrived(message);
    ran = true;
  }
  // Each due timer fires once per pass; one that fell far behind does not fire in a burst.
  std::vector<int> due;
  // Ids are collected first because a Timer handler may set or kill timers, which would disturb a
  // walk over the map. Each id is then looked up again, so a timer killed by an earlier handler in
  // this pass is skipped.
  for (auto& [id, timer] : timers_)
    if (timer.due <= now) due.push_back(id);
  for (const int id : due) {
    auto found = timers_.find(id);
    if (found == timers_.end() || destroyed_) continue;
    // Set before the callback, so a SetTimer or KillTimer made by the handler has the last word.
    // It counts from now: a 10 ms timer set at 0 and first run at 35 fires once and is next due at
    // 45, not at 20.
    found->second.due = now + found->second.period;
    events_.Timer(id);
    ran = true;
  }
  if (invalid_ && visible_ && !destroyed_) {
    PaintNow();
    ran = true;
  }
  return ran;
}

}  // namespace

std::unique_ptr<OffscreenToolkit> Toolkit::CreateOffscreen(float scale) {
  return std::make_unique<OffscreenToolkitImpl>(scale);
}

}  // namespace ui
