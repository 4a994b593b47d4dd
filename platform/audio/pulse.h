// Private to platform/audio: the one connection to the sound server that every list and
// stream of the process shares, and the helpers that wait on it with a time-out.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/audio/audio.h"

namespace audio::pulse {

// Rate, channels and sample type of a stream, as the sound server describes them.
using SampleLayout = pa_sample_spec;

// How long a connection, a query or a stream's start may take before it counts as failed.
constexpr double ServerTimeoutMilliseconds = 2000;

// The threaded main loop (its thread runs the server's callbacks) and the context. The loop
// lives as long as the process's connection object; the context is made again when the server
// went away, so a restarted server is found at the next call.
class Connection {
 public:
  Connection();
  ~Connection();  // stops and joins the loop's thread
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Locks the loop (every libpulse call below needs it) and makes sure the context is ready.
  // Returns the ready context, or null when no server answers in time.
  class Lock {
   public:
    explicit Lock(Connection& connection);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    pa_context* Context() const { return context_; }

   private:
    Connection& connection_;
    pa_context* context_ = nullptr;
  };

  // With the lock held: waits until `done` holds or the time-out passes (the loop thread
  // signals after every callback). True when `done` held.
  bool WaitUntil(const std::function<bool()>& done, double timeoutMilliseconds = ServerTimeoutMilliseconds);
  // With the lock held: waits for an operation to finish (or the time-out, then cancels it)
  // and drops it. True when it finished.
  bool Finish(pa_operation* operation);
  // Wakes WaitUntil; called from the server's callbacks.
  void Signal();

  uint32_t ChangeCount() const { return changes_.load(); }
  pa_threaded_mainloop* Loop() const { return loop_; }

 private:
  pa_context* ReadyContext();  // with the lock held
  static void OnContextState(pa_context* context, void* self);
  static void OnSubscription(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;  // guarded by the loop's lock
  std::atomic<uint32_t> changes_{0};
};

// Holds the loop's lock without asking for a ready context (streams use it).
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// What a stream needs to know of its device.
struct DeviceInfo {
  std::string name;         // the server's name: the id
  std::string description;  // the name a user reads
  SampleLayout layout{};
};

// With the connection's lock held: opens a stream on the device. On failure `out` is empty.
[[nodiscard]] HRESULT OpenCaptureStream(Connection& connection, pa_context* context, const DeviceInfo& device,
                          int32_t bufferMilliseconds, std::unique_ptr<CaptureStream>& out, std::string& errorText);
[[nodiscard]] HRESULT OpenRenderStream(Connection& connection, pa_context* context, const DeviceInfo& device,
                         int32_t bufferMilliseconds, std::unique_ptr<RenderStream>& out, std::string& errorText);

// The server's text for the context's last error.
std::string ErrorText(pa_context* context);

// The device's shared format: its rate and channels; float samples unless the device holds
// 16-bit ones (the server converts every other sample format to float for us).
Format FormatOf(const SampleLayout& layout);
SampleLayout PulseLayoutOf(const Format& format);

}  // namespace audio::pulse
