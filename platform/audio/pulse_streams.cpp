// Capture and playback streams on the sound server. Both start corked, so nothing is
// captured or played before Start, and both are polled by their owner's thread: the loop
// thread only keeps the buffers.
#include <algorithm>
#include <cstring>

#include "platform/audio/pulse.h"

namespace audio::pulse {

namespace {

// The captured packets arrive about this often.
constexpr int32_t CaptureFragmentMilliseconds = 10;

void SignalOnStreamState(pa_stream*, void* connection) { static_cast<Connection*>(connection)->Signal(); }
void SignalOnSuccess(pa_stream*, int, void* connection) { static_cast<Connection*>(connection)->Signal(); }

// Rounds down to whole frames but never below one. At 48000 Hz with two float channels a frame is
// 8 bytes, so 10 ms is 480 frames or 3840 bytes. The layout must be valid, as the frame size is a
// divisor; ConnectStream checks that first.
uint32_t BytesFor(const SampleLayout& layout, int32_t milliseconds) {
  const size_t bytes = pa_usec_to_bytes(static_cast<pa_usec_t>(milliseconds) * 1000, &layout);
  const size_t frame = pa_frame_size(&layout);
  return static_cast<uint32_t>(std::max(frame, bytes - bytes % frame));
}

// The part both directions share: the stream, its format and device, and its lifetime.
class PulseStream {
 public:
  // Takes over the caller's reference to the stream, which the destructor drops. The connection is
  // only referred to and must outlive this object.
  PulseStream(Connection& connection, pa_stream* stream, Format format, std::string deviceName)
      : connection_(connection), stream_(stream), format_(format), deviceName_(std::move(deviceName)) {}
  // Takes the loop's lock itself, so it must not run on the loop thread. The state callback is
  // cleared before the disconnect, so that closing does not signal through it.
  ~PulseStream() {
    LoopLock lock(connection_.Loop());
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  // Needs the loop's lock. A stream whose server went away does not become ready again; its owner
  // has to open a new one.
  bool Ready() const { return pa_stream_get_state(stream_) == PA_STREAM_READY; }

  // Blocks until the server has answered or the time-out has passed, so Start and Stop can each
  // take up to two seconds. Finish gives up the lock while it waits, which lets the answer come
  // in.
  HRESULT Cork(bool cork) {
    LoopLock lock(connection_.Loop());
    if (!Ready()) return E_FAIL;
    return connection_.Finish(pa_stream_cork(stream_, cork ? 1 : 0, SignalOnSuccess, &connection_)) ? S_OK : E_FAIL;
  }

  Connection& connection_;
  pa_stream* stream_;
  Format format_;
  std::string deviceName_;
};

// Makes a stream and connects it; with the connection's lock held.
HRESULT ConnectStream(Connection& connection, pa_context* context, const DeviceInfo& device, Direction direction,
                      int32_t bufferMilliseconds, pa_stream*& out, Format& format, std::string& errorText) {
  // Stays null on every failure path, so a caller never gets a stream that has already been
  // released here.
  out = nullptr;
  format = FormatOf(device.layout);
  const SampleLayout layout = PulseLayoutOf(format);
  if (!pa_sample_spec_valid(&layout)) {
    errorText = "the sound device has no usable format";
    return E_FAIL;
  }
  pa_stream* stream = pa_stream_new(context, "Quillvane", &layout, nullptr);
  if (!stream) {
    errorText = ErrorText(context);
    return E_FAIL;
  }
  pa_stream_set_state_callback(stream, SignalOnStreamState, &connection);
  pa_buffer_attr attributes;
  const uint32_t bufferBytes = BytesFor(layout, bufferMilliseconds);
  // The server holds no more than the buffer asked for: 100 ms at 48000 Hz in stereo float is
  // 38400 bytes. Playback goes by tlength and recording by fragsize; each direction ignores the
  // other's field.
  attributes.maxlength = bufferBytes;
  attributes.tlength = bufferBytes;
  attributes.prebuf = 0;  // play what is there once started; a gap plays silence, not a stop
  // The largest unsigned value leaves the choice to the server.
  attributes.minreq = static_cast<uint32_t>(-1);
  attributes.fragsize = BytesFor(layout, CaptureFragmentMilliseconds);
  // The device's own latency follows our buffer: a sink left at its longest latency would take
  // our sound in seconds-long gulps.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
  const int result =
      direction == Direction::Capture
          ? pa_stream_connect_record(stream, device.name.c_str(), &attributes, flags)
          : pa_stream_connect_playback(stream, device.name.c_str(), &attributes, flags, nullptr, nullptr);
  // A call that failed at once skips the wait. The wait also ends on a failed or terminated
  // stream, so the state is checked again afterwards to tell success from refusal.
  const bool ready = result >= 0 && connection.WaitUntil([stream] {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
  }) && pa_stream_get_state(stream) == PA_STREAM_READY;
  if (!ready) {
    // Read before the clean-up, whose own calls could replace the context's last error.
    errorText = ErrorText(context);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    return E_FAIL;
  }
  // The reference now belongs to the caller, which wraps it in a PulseCapture or PulseRender.
  out = stream;
  return S_OK;
}

class PulseCapture final : public CaptureStream {
 public:
  PulseCapture(Connection& connection, pa_stream* stream, Format format, std::string deviceName)
      : stream_(connection, stream, format, std::move(deviceName)) {}

  const Format& StreamFormat() const override { return stream_.format_; }
  const std::string& DeviceName() const override { return stream_.deviceName_; }
  HRESULT Start() override { return stream_.Cork(false); }
  HRESULT Stop() override { return stream_.Cork(true); }

  // Hands out one fragment per call, without waiting for sound. S_FALSE means that nothing is
  // there now, so a reader calls again until it gets that. The packet is emptied first, so a
  // failure leaves no old samples in it.
  HRESULT ReadPacket(Packet& packet) override {
    packet.bytes.clear();
    packet.frames = 0;
    packet.silent = false;
    LoopLock lock(stream_.connection_.Loop());
    if (!stream_.Ready()) return E_FAIL;
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream_.stream_, &data, &bytes) < 0) return E_FAIL;
    // Nothing was peeked, so nothing may be dropped: libpulse allows a drop only after a peek that
    // returned bytes.
    if (bytes == 0) return S_FALSE;
    const size_t frameBytes = static_cast<size_t>(stream_.format_.FrameBytes());
    // A 3840-byte fragment of 8-byte frames gives 480 frames. A hole gets its frame count too,
    // which keeps the reader's clock right though no bytes come with it.
    packet.frames = static_cast<int32_t>(bytes / frameBytes);
    if (data) {
      packet.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + packet.frames * frameBytes);
    } else {
      packet.silent = true;  // a hole in the recording
    }
    // Frees the peeked fragment and moves on to the next. It comes after the copy, because the
    // data pointer is valid only until here, and it is needed for a hole as well, or the next peek
    // would return the same one.
    pa_stream_drop(stream_.stream_);
    return S_OK;
  }

 private:
  PulseStream stream_;
};

class PulseRender final : public RenderStream {
 public:
  PulseRender(Connection& connection, pa_stream* stream, Format format, std::string deviceName)
      : stream_(connection, stream, format, std::move(deviceName)) {
    // The server may change the requested sizes while connecting, so the length it settled on is
    // read back. This needs a ready stream and the lock, both given when OpenRenderStream builds
    // the object.
    const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(stream);
    bufferBytes_ = attributes ? attributes->tlength : 0;
  }

  const Format& StreamFormat() const override { return stream_.format_; }
  const std::string& DeviceName() const override { return stream_.deviceName_; }
  int32_t BufferFrames() const override { return static_cast<int32_t>(bufferBytes_ / stream_.format_.FrameBytes()); }

  // Makes a round trip to the server, so it can block up to the time-out. On failure it returns
  // zero frames with an error, which is not the same as an empty queue.
  HRESULT QueuedFrames(int32_t& frames) override {
    frames = 0;
    LoopLock lock(stream_.connection_.Loop());
    if (!stream_.Ready()) return E_FAIL;
    // The server's read position, asked for now: what lies between it and our writes is queued.
    if (!stream_.connection_.Finish(pa_stream_update_timing_info(stream_.stream_, SignalOnSuccess, &stream_.connection_)))
      return E_FAIL;
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_.stream_);
    if (!timing || timing->write_index_corrupt || timing->read_index_corrupt) return E_FAIL;
    // Both indexes count bytes. With 96000 written and 57600 read, 38400 bytes are queued, or 4800
    // frames of 8 bytes. With prebuf at 0 the read index runs on through a gap and can pass the
    // write index, hence the floor of zero.
    const int64_t queued = std::max<int64_t>(0, timing->write_index - timing->read_index);
    frames = static_cast<int32_t>(queued / stream_.format_.FrameBytes());
    return S_OK;
  }

  // Does not look at the room left: BufferFrames less QueuedFrames tells the caller how much fits.
  HRESULT Write(const void* data, int32_t frames) override {
    if (frames <= 0) return S_OK;
    LoopLock lock(stream_.connection_.Loop());
    if (!stream_.Ready()) return E_FAIL;
    const size_t bytes = static_cast<size_t>(frames) * stream_.format_.FrameBytes();
    // With no free callback given, libpulse copies the data, so the caller may reuse its memory on
    // return.
    return pa_stream_write(stream_.stream_, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0 ? E_FAIL : S_OK;
  }

  HRESULT Start() override { return stream_.Cork(false); }
  HRESULT Stop() override { return stream_.Cork(true); }

 private:
  PulseStream stream_;
  size_t bufferBytes_ = 0;
};

}  // namespace

HRESULT OpenCaptureStream(Connection& connection, pa_context* context, const DeviceInfo& device,
                          int32_t bufferMilliseconds, std::unique_ptr<CaptureStream>& out, std::string& errorText) {
  pa_stream* stream = nullptr;
  Format format;
  const HRESULT hr =
      ConnectStream(connection, context, device, Direction::Capture, bufferMilliseconds, stream, format, errorText);
  // The stream is named by the description a user reads, not by the server's id.
  if (Succeeded(hr)) out = std::make_unique<PulseCapture>(connection, stream, format, device.description);
  return hr;
}

HRESULT OpenRenderStream(Connection& connection, pa_context* context, const DeviceInfo& device,
                         int32_t bufferMilliseconds, std::unique_ptr<RenderStream>& out, std::string& errorText) {
  pa_stream* stream = nullptr;
  Format format;
  const HRESULT hr =
      ConnectStream(connection, context, device, Direction::Render, bufferMilliseconds, stream, format, errorText);
  if (Succeeded(hr)) out = std::make_unique<PulseRender>(connection, stream, format, device.description);
  return hr;
}

}  // namespace audio::pulse
