/*
 * Keeps one link to the sound server: a loop thread that runs the server's callbacks, and a
 * context that is built on demand and rebuilt once it has died. A caller takes a Connection::Lock,
 * starts an operation and hands it to Finish, which sleeps in WaitUntil. Callbacks on the loop
 * thread store their result and call Signal, and the sleeper then tests its condition again. The
 * loop's lock guards this exchange, and a sleeping caller gives it up so that the loop thread can
 * run. The layout functions at the end translate between the server's sample description and
 * Format.
 */
#include <sys/time.h>

#include "platform/audio/pulse.h"

namespace audio::pulse {

namespace {

bool IsGone(pa_context_state_t state) { return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED; }

void SignalFromTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  static_cast<Connection*>(self)->Signal();
}

// Runs on a change of state, so a wait also ends when an operation is cancelled and its own
// callback never ran.
void SignalFromOperation(pa_operation*, void* self) { static_cast<Connection*>(self)->Signal(); }

}  // namespace

Connection::Connection() {
  loop_ = pa_threaded_mainloop_new();
  // A failed start leaves loop_ null, which Lock and the destructor test before they touch the
  // loop.
  if (loop_ && pa_threaded_mainloop_start(loop_) < 0) {
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }
}

Connection::~Connection() {
  if (!loop_) return;
  // Must be called without the lock, because it joins the loop thread, which may need the lock to
  // end. No callback runs after it, so the context is taken down without locking.
  pa_threaded_mainloop_stop(loop_);
  if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  pa_threaded_mainloop_free(loop_);
}

Connection::Lock::Lock(Connection& connection) : connection_(connection) {
  if (!connection_.loop_) return;
  pa_threaded_mainloop_lock(connection_.loop_);
  context_ = connection_.ReadyContext();
}

Connection::Lock::~Lock() {
  if (connection_.loop_) pa_threaded_mainloop_unlock(connection_.loop_);
}

void Connection::Signal() { pa_threaded_mainloop_signal(loop_, 0); }

bool Connection::WaitUntil(const std::function<bool()>& done, double timeoutMilliseconds) {
  if (done()) return true;
  // The loop thread only signals on events; a timer event makes sure the wait ends at the
  // deadline even when the server stays silent.
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  struct timeval when;
  pa_gettimeofday(&when);
  // Milliseconds become microseconds: the default 2000 gives 2,000,000.
  pa_timeval_add(&when, static_cast<pa_usec_t>(timeoutMilliseconds * 1000));
  pa_time_event* timer = api->time_new(api, &when, SignalFromTimer, this);
  const double deadline = NowMilliseconds() + timeoutMilliseconds;
  while (!done() && NowMilliseconds() < deadline) pa_threaded_mainloop_wait(loop_);
  if (timer) api->time_free(timer);
  // Asked once more, since the condition may have come true in the same wake-up that passed the
  // deadline.
  return done();
}

bool Connection::Finish(pa_operation* operation) {
  // libpulse returns null for a request it could not send, so callers may pass its result on
  // unchecked.
  if (!operation) return false;
  pa_operation_set_state_callback(operation, SignalFromOperation, this);
  // Finished means no longer running, which includes an operation cancelled because the context
  // died. That is why FindSource, for one, also checks a flag set by its callback.
  const bool finished =
      WaitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
  // Once cancelled, the operation no longer calls back, so its user data may be a struct on the
  // caller's stack.
  if (!finished) pa_operation_cancel(operation);
  pa_operation_set_state_callback(operation, nullptr, nullptr);
  pa_operation_unref(operation);
  return finished;
}

pa_context* Connection::ReadyContext() {
  if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return context_;
  if (context_ && !IsGone(pa_context_get_state(context_))) {
    // Still connecting from an earlier call that gave up waiting.
    WaitUntil([this] { return pa_context_get_state(context_) != PA_CONTEXT_CONNECTING &&
                              pa_context_get_state(context_) != PA_CONTEXT_AUTHORIZING &&
                              pa_context_get_state(context_) != PA_CONTEXT_SETTING_NAME; });
    if (pa_context_get_state(context_) == PA_CONTEXT_READY) return context_;
  }
  if (context_) {
    // The callbacks go first, so that the disconnect does not report the old context's end to us.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Quillvane");
  if (!context_) return nullptr;
  pa_context_set_state_callback(context_, OnContextState, this);
  // Never start a server of our own: with none running, sound is simply not there.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return nullptr;
  // The failed states end the wait too, so a refused connection returns at once and not after the
  // whole time-out.
  WaitUntil([this] {
    const pa_context_state_t state = pa_context_get_state(context_);
    return state == PA_CONTEXT_READY || IsGone(state);
  });
  if (pa_context_get_state(context_) != PA_CONTEXT_READY) return nullptr;
  pa_context_set_subscribe_callback(context_, OnSubscription, this);
  const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                        PA_SUBSCRIPTION_MASK_SERVER);
  if (pa_operation* operation = pa_context_subscribe(context_, mask, nullptr, nullptr))
    pa_operation_unref(operation);
  return context_;
}

void Connection::OnContextState(pa_context*, void* self) { static_cast<Connection*>(self)->Signal(); }

// The type packs a facility and a kind into one number. A removed source is 0x21, facility 1 and
// kind 0x20, and counts; a sink's volume change is 0x10 and does not.
void Connection::OnSubscription(pa_context*, pa_subscription_event_type_t type, uint32_t, void* self) {
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  const bool device = facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE;
  // A device's own changes (volume, state) are no new device; the server's change event is
  // where a new default shows.
  if ((device && kind != PA_SUBSCRIPTION_EVENT_CHANGE) || facility == PA_SUBSCRIPTION_EVENT_SERVER)
    static_cast<Connection*>(self)->changes_.fetch_add(1);
}

std::string ErrorText(pa_context* context) {
  const char* text = context ? pa_strerror(pa_context_errno(context)) : nullptr;
  return text ? text : "the sound server did not answer";
}

Format FormatOf(const SampleLayout& layout) {
  Format format;
  // A device with 24-bit samples gives 32-bit float here, and 16-bit samples of either byte order
  // give 16-bit integers.
  const bool int16 = layout.format == PA_SAMPLE_S16LE || layout.format == PA_SAMPLE_S16BE;
  format.type = int16 ? SampleType::Integer : SampleType::Float;
  format.bitsPerSample = int16 ? 16 : 32;
  format.channels = layout.channels;
  format.rate = static_cast<int32_t>(layout.rate);
  return format;
}

SampleLayout PulseLayoutOf(const Format& format) {
  SampleLayout layout;
  // Native byte order, whatever the device uses: S16BE passed through FormatOf comes back as
  // S16NE, and the server swaps the bytes.
  layout.format = format.type == SampleType::Integer ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE;
  layout.channels = static_cast<uint8_t>(format.channels);
  layout.rate = static_cast<uint32_t>(format.rate);
  return layout;
}

}  // namespace audio::pulse
