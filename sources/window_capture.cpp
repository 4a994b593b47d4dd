// The live window background: a thread that finds the chosen window, hands its pictures on
// as they change, and finds it again after it was closed.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/base.h"
#include "engine/engine.h"
#include "sources/window_internal.h"

namespace winbg {

namespace {

constexpr double RetryMilliseconds = 3000;
constexpr int IdleWaitMilliseconds = 500;
// At most one picture every 30 ms: a window that changes faster is read at that rate.
constexpr double LeastFrameGapMilliseconds = 30;
constexpr double LogEveryMilliseconds = 2000;

}  // namespace

// Everything the capture's thread shares with its callers. The mutex guards the fields
// below it; the frame callback runs with it held, so the lock order is this mutex, then the
// engine's BackgroundFrame lock.
class CaptureState {
 public:
  CaptureState() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~CaptureState() {
    if (wake_ >= 0) close(wake_);
  }

  void Run();
  void Wake() {
    const uint64_t one = 1;
    if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
  }
  void DrainWake() {
    uint64_t count;
    if (wake_ >= 0) (void)!read(wake_, &count, sizeof count);
  }
  void SetStatus(const std::string& text);
  void DeliverFrame() REQUIRES(mutex);

  std::atomic<bool> stop {false};
  std::atomic<bool> log {false};
  std::atomic<int32_t> pictureCount {0};

  Mutex mutex;
  FrameCallback onPicture GUARDED_BY(mutex);
  bool disconnected GUARDED_BY(mutex) = true;
  WindowTarget target GUARDED_BY(mutex);
  bool targetUpdated GUARDED_BY(mutex) = false;
  std::string status GUARDED_BY(mutex);
  uint32_t statusGeneration GUARDED_BY(mutex) = 0;
  std::unique_ptr<desktop::WindowPictures> pictures GUARDED_BY(mutex);
  desktop::Picture captured GUARDED_BY(mutex);  // the latest picture of the window
  FramedPicture picture GUARDED_BY(mutex);      // the latest picture handed on
  double lastFrameTick GUARDED_BY(mutex) = 0;
  double logStart GUARDED_BY(mutex) = 0;
  int32_t logFrames GUARDED_BY(mutex) = 0;

 private:
  bool Connect();
  // windowGone: the window closed or vanished, so its last picture is taken away too.
  void Disconnect(bool windowGone);
  // Reads what the window's connection reported, without waiting; a change is read at
  // once, or once 30 ms have passed since the last picture. Returns the milliseconds until
  // a change that waits for that is due, or -1.
  double HandleNews(bool& closed);

  int wake_;
  bool pendingChange_ = false;  // a change arrived too soon after the last picture
};

void CaptureState::SetStatus(const std::string& text) {
  {
    MutexLock lock(mutex);
    if (text == status) return;
    status = text;
    ++statusGeneration;
  }
  if (log) Log("[window] %s", text.c_str());
}

void CaptureState::DeliverFrame() {
  if (captured.width < 2 || captured.height < 2) return;
  if (!FrameWindowPicture(captured.pixels.data(), captured.width, captured.height,
                          static_cast<size_t>(captured.width) * 4, target, picture))
    return;
  if (onPicture) onPicture(reinterpret_cast<const uint8_t*>(picture.pixels.data()), picture.width, picture.height);
  pictureCount.fetch_add(1);
  if (!log) return;
  const double now = NowMilliseconds();
  ++logFrames;
  if (logStart == 0) logStart = now;
  if (now - logStart >= LogEveryMilliseconds) {
    Log("[window] %.1f frames/s, window %dx%d, picture %dx%d", logFrames * 1000.0 / (now - logStart), captured.width,
        captured.height, picture.width, picture.height);
    logFrames = 0;
    logStart = now;
  }
}

bool CaptureState::Connect() {
  WindowTarget wanted;
  {
    MutexLock lock(mutex);
    wanted = target;
  }
  const std::optional<WindowInfo> found = FindTargetWindow(wanted, ListWindows());
  if (!found) {
    SetStatus("Open " + wanted.app + " (its window can't be minimised) to show it as your background.");
    return false;
  }
  std::string error;
  std::unique_ptr<desktop::WindowPictures> opened = desktop::WindowPictures::Open(found->window, error);
  if (!opened) {
    SetStatus("Couldn't show " + wanted.app + ": " + error);
    return false;
  }
  std::string label;
  {
    MutexLock lock(mutex);
    pictures = std::move(opened);
    disconnected = false;
    lastFrameTick = 0;
    if (found->window != target.window || found->title != target.title) {
      target.window = found->window;
      target.title = found->title;
      targetUpdated = true;
    }
    label = WindowLabel(target);
  }
  pendingChange_ = true;  // the first picture is read at once
  SetStatus("Showing " + label + " as your background.");
  return true;
}

void CaptureState::Disconnect(bool windowGone) {
  std::unique_ptr<desktop::WindowPictures> closing;
  {
    MutexLock lock(mutex);
    const bool wasConnected = !disconnected;
    disconnected = true;
    closing = std::move(pictures);
    // A window that went away must not stay on as if it were live.
    if (windowGone && wasConnected && onPicture) onPicture(nullptr, 0, 0);
  }
  pendingChange_ = false;
}

double CaptureState::HandleNews(bool& closed) {
  MutexLock lock(mutex);
  if (disconnected || !pictures) return -1;
  const desktop::WindowPictures::News news = pictures->Take();
  if (news.closed) {
    closed = true;
    return -1;
  }
  pendingChange_ = pendingChange_ || news.changed;
  if (!pendingChange_) return -1;
  const double now = NowMilliseconds();
  const double wait = lastFrameTick + LeastFrameGapMilliseconds - now;
  if (lastFrameTick != 0 && wait > 0) return wait;
  pendingChange_ = false;
  if (!pictures->Read(captured) || captured.width <= 1 || captured.height <= 1) return -1;
  lastFrameTick = now;
  pictures->DrawPointer(captured);
  DeliverFrame();
  return -1;
}

void CaptureState::Run() {
  switch (desktop::WindowSupport()) {
    case desktop::Support::Ready:
      break;
    case desktop::Support::WaylandWithoutX11:
      Log("background: window capture is not available on a Wayland desktop without X11");
      SetStatus("Couldn't show a window: this desktop can't share other windows (Wayland without X11).");
      return;
    case desktop::Support::NoDisplay:
      Log("background: window capture is not available without a desktop");
      SetStatus("Couldn't show a window: there is no desktop to show it from.");
      return;
  }
  double nextAttempt = 0;
  while (!stop) {
    bool connected;
    int descriptor = -1;
    {
      MutexLock lock(mutex);
      connected = !disconnected;
      if (connected) descriptor = pictures->EventDescriptor();
    }
    double pendingWait = -1;
    if (connected) {
      bool closed = false;
      pendingWait = HandleNews(closed);
      // A destroyed window reports itself; a broken connection or a window that vanished
      // without a word is caught by asking.
      bool exists;
      {
        MutexLock lock(mutex);
        exists = pictures && pictures->Exists();
      }
      if (closed || !exists) {
        Disconnect(true);
        connected = false;
        pendingWait = -1;
      }
    }
    // Attempts begin at least 3000 ms apart; the first one at once.
    if (!connected && NowMilliseconds() >= nextAttempt) {
      nextAttempt = NowMilliseconds() + RetryMilliseconds;
      if (Connect()) continue;
    }
    // Waits for the stop, the window's news, or a change that waits for its 30 ms.
    int timeout = IdleWaitMilliseconds;
    if (pendingWait >= 0) timeout = std::min(timeout, static_cast<int>(pendingWait) + 1);
    if (connected) {
      MutexLock lock(mutex);
      if (pictures && pictures->NewsWaiting()) timeout = 0;
    }
    pollfd waits[2] = {{wake_, POLLIN, 0}, {descriptor, POLLIN, 0}};
    const int ready = poll(waits, connected && descriptor >= 0 ? 2 : 1, timeout);
    if (ready > 0 && (waits[0].revents & POLLIN)) DrainWake();
  }
  Disconnect(false);
}

Capture::Capture() : state_(std::make_unique<CaptureState>()) {}

Capture::~Capture() { Stop(); }

void Capture::Start(const WindowTarget& target, FrameCallback onPicture) {
  Stop();
  {
    MutexLock lock(state_->mutex);
    state_->target = target;
    state_->targetUpdated = false;
    state_->status.clear();
    state_->captured = desktop::Picture();
    state_->logFrames = 0;
    state_->logStart = 0;
    ++state_->statusGeneration;
    state_->onPicture = std::move(onPicture);
  }
  state_->pictureCount = 0;
  state_->stop = false;
  state_->DrainWake();
  try {
    thread_ = std::thread([state = state_.get()] { state->Run(); });
  } catch (const std::system_error& failure) {
    RaiseFailure(HresultFromErrno(EAGAIN), __FILE__, __LINE__, std::string("window capture: ") + failure.what());
  }
}

void Capture::Stop() {
  if (!thread_.joinable()) return;
  state_->stop = true;
  state_->Wake();
  thread_.join();
}

void Capture::EnableLog() { state_->log = true; }

int32_t Capture::PictureCount() const { return state_->pictureCount.load(); }

void Capture::ReadStatus(std::string& text, uint32_t& generation) const {
  MutexLock lock(state_->mutex);
  text = state_->status;
  generation = state_->statusGeneration;
}

std::optional<WindowTarget> Capture::TakeUpdatedTarget() {
  MutexLock lock(state_->mutex);
  if (!state_->targetUpdated) return std::nullopt;
  state_->targetUpdated = false;
  return state_->target;
}

void Capture::SetCrop(bool on, float x, float y, float w, float h) {
  MutexLock lock(state_->mutex);
  WindowTarget& target = state_->target;
  target.crop = on;
  target.cropX = x;
  target.cropY = y;
  target.cropW = w;
  target.cropH = h;
  if (!state_->disconnected) state_->DeliverFrame();
}

std::unique_ptr<Capture> NewCapture() { return std::make_unique<Capture>(); }

Capture& WindowBackground() {
  static Capture capture;
  return capture;
}

void StartWindowBackground(const WindowTarget& target) {
  WindowBackground().Start(target, [](const uint8_t* pixels, int32_t width, int32_t height) {
    EngineSetBackgroundFrame(pixels, width, height);
  });
}

void StopWindowBackground() { WindowBackground().Stop(); }

}  // namespace winbg
