// The relay link's thread and the UI thread's side of it. The thread owns the connection's
// network work; the UI thread only queues sends and interrupts, so it never waits on the
// network, and the connection is handed between them under lock_ as a shared pointer, so an
// interrupt from the UI thread can never meet a connection the thread has already freed.
#include <algorithm>
#include <cerrno>

#include "base/base.h"
#include "remote/remote.h"

// Keeps one connection going from a thread that loops in Run: connect, receive until the
// connection ends, pause, try again. running_ says whether the link is wanted and quit_ ends the
// loop for good, so after Shutdown the link cannot be started again. client_ is the handover
// point: Run publishes each attempt there, Send copies it, and CloseHandles takes it away, which
// also tells Run that the attempt was dropped. Wake cuts short the idle wait and the retry pauses,
// and PostEvent carries state changes and received texts to the window.
RelayLink::RelayLink(RelayTiming timing) : timing_(std::move(timing)) {}

RelayLink::~RelayLink() { Shutdown(); }

RelayLink& RelayLink::Instance() {
  static RelayLink link;
  return link;
}

uint64_t RelayLink::Now() const {
  return timing_.now ? timing_.now() : static_cast<uint64_t>(NowMilliseconds());
}

void RelayLink::Start(const ui::WindowHandle& window, uint32_t message, const RelayAddress& address) {
  if (running_) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    window_ = window;
    message_ = message;
    if (!addressSet_) {
      address_ = address;
      addressSet_ = true;
    }
  }
  // Set before the thread starts or wakes; otherwise Run could find the link unwanted and go idle.
  running_ = true;
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  else Wake();
}

bool RelayLink::Send(std::string text) {
  std::shared_ptr<websocket::Client> client;
  {
    std::lock_guard<std::mutex> hold(lock_);
    client = client_;
  }
  // client_ is already set while the connection is being made, so the state has to be checked as
  // well.
  if (!client || state_ != Connected) return false;
  return client->SendText(std::move(text));
}

void RelayLink::CloseHandles() {
  std::shared_ptr<websocket::Client> client;
  {
    std::lock_guard<std::mutex> hold(lock_);
    client.swap(client_);
  }
  if (client) client->Interrupt();
}

void RelayLink::Stop() {
  if (!running_) return;
  // Cleared before the connection is broken, so that Run sees an unwanted link and goes idle
  // instead of pausing for a retry.
  running_ = false;
  CloseHandles();
  Wake();
}

void RelayLink::Shutdown() {
  quit_ = true;
  running_ = false;
  CloseHandles();
  Wake();
  // Joined without lock_, which the thread still needs to clear client_ and to post its last
  // state. The window is let go only after that.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> hold(lock_);
  window_.reset();
}

void RelayLink::KeepAlive() {
  if (state_ != Connected) return;
  const uint64_t now = Now();
  // Written as a sum because the thread may store a later time after now was read, and an unsigned
  // difference would then wrap. With one call a second and no answer, pings go out after about 26
  // and 52 seconds and the drop comes at 61.
  if (now > lastReceive_ + SilenceLimitMilliseconds) {
    Log("remote: no answer from the relay, reconnecting");
    // Starts the count afresh, so the next call does not drop and log again while the thread is
    // still winding down.
    lastReceive_ = now;
    CloseHandles();
  } else if (now > lastPing_ + PingEveryMilliseconds) {
    lastPing_ = now;
    if (!Send("ping")) {
      Log("remote: ping failed, reconnecting");
      CloseHandles();
    }
  }
}

void RelayLink::Wake() {
  {
    // Setting the flag under the lock keeps a wake from slipping in between a waiter's test and
    // its sleep.
    std::lock_guard<std::mutex> hold(wakeLock_);
    woken_ = true;
  }
  wakeSignal_.notify_all();
}

// A negative time waits without limit. A wake that came before the wait ends it at once, and after
// quit_ no wait blocks.
bool RelayLink::WaitForWake(int64_t milliseconds) {
  std::unique_lock<std::mutex> hold(wakeLock_);
  const auto woken = [this] { return woken_ || quit_; };
  const bool wasWoken = milliseconds < 0 ? (wakeSignal_.wait(hold, woken), true)
                                         : wakeSignal_.wait_for(hold, std::chrono::milliseconds(milliseconds), woken);
  woken_ = false;
  return wasWoken;
}

void RelayLink::SetState(int value) {
  // The exchange compares and stores in one step, so setting the same state again posts nothing.
  if (state_.exchange(value) != value) PostEvent(1, nullptr);
}

void RelayLink::PostEvent(uintptr_t what, std::unique_ptr<ui::PostedBlock> block) {
  ui::WindowHandle window;
  uint32_t message = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    window = window_;
    message = message_;
  }
  // Without a window the event is dropped, and its block is freed on return.
  if (!window) return;
  if (block) (void)ui::PostAppMessage(window, message, what, 0, block);
  else (void)ui::PostAppMessage(window, message, what, 0);
}

// One piece off the wire; false when the message has grown past its limit.
bool RelayLink::ReceivePiece(const websocket::Piece& piece, std::string& message) {
  // Every piece counts as a sign of life, not only text and not only whole messages.
  if (!deaf_) lastReceive_ = Now();
  if (!piece.text) return true;
  message.append(piece.bytes);
  if (message.size() > MaxRelayMessageBytes) return false;
  if (piece.last) {
    // The answer to KeepAlive's "ping" has done its work by arriving and is not passed on.
    if (message != "pong") {
      auto block = std::make_unique<RelayText>();
      block->text = std::move(message);
      PostEvent(0, std::move(block));
    }
    message.clear();
  }
  return true;
}

void RelayLink::Run() {
  constexpr size_t ReceiveBuffer = 65536;
  size_t failures = 0;
  while (!quit_) {
    if (!running_) {
      SetState(Idle);
      WaitForWake(-1);
      failures = 0;
      continue;
    }
    SetState(Connecting);
    auto client = std::make_shared<websocket::Client>();
    websocket::Address address;
    {
      std::lock_guard<std::mutex> hold(lock_);
      client_ = client;  // so that Stop can cut the attempt short
      address.host = address_.host;
      address.port = address_.port;
      address.target = address_.target;
      if (!address_.secret.empty()) address.headers.emplace_back("Authorization", "Bearer " + address_.secret);
    }
    if (client->Connect(address, timing_.timeouts)) {
      bool dropped = false;
      {
        std::lock_guard<std::mutex> hold(lock_);
        // Stop or CloseHandles may have come during Connect; then client_ no longer holds this
        // client and the connection must not be announced.
        dropped = !running_ || client_ != client;
      }
      if (!dropped) {
        // Set before the state turns Connected, since KeepAlive judges by these times from then on
        // and old ones would drop the new connection.
        lastPing_ = lastReceive_ = Now();
        // Logged first, so whoever sees the state sees the line too.
        Log("remote: relay connected");
        SetState(Connected);
        failures = 0;
        // Belongs to this connection alone, so half a message from a broken one never runs into
        // the next.
        std::string message;
        const websocket::Ending ending =
            client->Run([&](const websocket::Piece& piece) { return ReceivePiece(piece, message); }, ReceiveBuffer);
        if (running_ && ending != websocket::Ending::Refused)
          Log("remote: relay dropped (%d)", ending == websocket::Ending::ClosedByPeer ? 0
                                            : ending == websocket::Ending::Interrupted ? ECANCELED
                                                                                       : client->ErrorCode());
      }
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (client_ == client) client_.reset();
    }
    client->Interrupt();
    if (!running_ || quit_) continue;
    SetState(WaitingToRetry);
    // The cap keeps the index inside the table: the first failure waits 1000 ms, the sixth and all
    // later ones 30000. A connection that was up before it dropped counts as a first failure.
    failures = std::min(failures + 1, RetryPauses.size());
    if (timing_.onPause) timing_.onPause(RetryPauses[failures - 1]);
    WaitForWake(static_cast<int64_t>(RetryPauses[failures - 1] * timing_.pauseScale));
  }
  SetState(Idle);
}

void SendToPhone(RelayLink& link, std::string_view to, std::string_view payload) {
  std::string text = "{\"t\":\"msg\",\"to\":" + JsonQuote(to) + ",\"data\":";
  // The payload goes in unquoted, so it must be complete JSON by itself or the whole message is
  // broken.
  text += payload;
  text += '}';
  (void)link.Send(std::move(text));
}
