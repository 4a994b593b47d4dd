// The audio device layer: sound outputs and microphones of the system's sound server
// (PulseAudio's client library, which PipeWire desktops also serve), shared-mode capture and
// playback streams in the device's own format, and a count of device changes.
//
// A stream is opened in the device's shared format (its rate and channel count; 32-bit float
// or 16-bit integer samples) and delivers or takes interleaved frames in that format; callers
// convert and resample themselves. The sound server converts the device's other sample formats,
// so on the real backend every device offers one of the two; a test backend may offer others,
// which IsUsableAudioFormat refuses.
//
// Threads: every function of System and of the streams may be called from any thread; a
// stream is used by one thread at a time (the thread that reads or writes it). Nothing here
// blocks longer than a short time-out: where no sound server answers, the lists are empty and
// opening fails with E_NO_DEVICE.
// Failures are return values (an HRESULT and, where a user may see it, a short text); nothing
// here logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/core.h"

namespace audio {

// No sound server, or no such device and no default one (HRESULT_FROM_WIN32(ERROR_NOT_FOUND)).
constexpr HRESULT E_NO_DEVICE = static_cast<HRESULT>(0x80070490);

enum class SampleType : int32_t { Float, Integer };

// A stream's sample format: interleaved frames of `channels` samples.
struct Format {
  SampleType type = SampleType::Float;
  int32_t bitsPerSample = 32;
  int32_t channels = 0;
  int32_t rate = 0;  // frames a second
  int32_t FrameBytes() const { return channels * (bitsPerSample / 8); }
  bool operator==(const Format&) const = default;
};

// Usable: 32-bit float or 16-bit integer samples, at least one channel and a rate above 0.
// `isFloat` tells which of the two.
bool IsUsableAudioFormat(const Format& format, bool& isFloat);

enum class Direction : int32_t { Capture, Render };

// One sound device: its id (the server's name for it, stable across runs) and the name a
// user reads.
struct Device {
  std::string id;
  std::string name;
};

// A packet of captured frames.
struct Packet {
  std::vector<uint8_t> bytes;  // frames × Format::FrameBytes(), interleaved; empty when silent
  int32_t frames = 0;
  bool silent = false;  // the server had no data for these frames (a gap): treat them as zeros
};

// The largest absolute sample of a packet, 0..1 (floats as they are, 16-bit samples × 2^-15);
// 0 for a silent packet or an unusable format.
float PacketPeak(const Packet& packet, const Format& format);
// Frame k of a packet as one value: the mean of its channels (same scaling); 0 when silent.
float PacketMonoFrame(const Packet& packet, const Format& format, int32_t frame);

class CaptureStream {
 public:
  virtual ~CaptureStream() = default;  // stops the stream and lets the device go
  virtual const Format& StreamFormat() const = 0;
  // The device's name as a user reads it.
  virtual const std::string& DeviceName() const = 0;
  [[nodiscard]] virtual HRESULT Start() = 0;
  [[nodiscard]] virtual HRESULT Stop() = 0;
  // Takes the next packet that has arrived: S_OK with a packet, S_FALSE when none is waiting;
  // a failure when the stream broke (the device went away, the server ended).
  [[nodiscard]] virtual HRESULT ReadPacket(Packet& packet) = 0;
};

class RenderStream {
 public:
  virtual ~RenderStream() = default;  // stops the stream and lets the device go
  virtual const Format& StreamFormat() const = 0;
  virtual const std::string& DeviceName() const = 0;
  // The buffer's size in frames: at most this many can be queued.
  virtual int32_t BufferFrames() const = 0;
  // Frames written and not yet played.
  [[nodiscard]] virtual HRESULT QueuedFrames(int32_t& frames) = 0;
  // Queues `frames` interleaved frames in the stream's format (the caller keeps `data`).
  [[nodiscard]] virtual HRESULT Write(const void* data, int32_t frames) = 0;
  // Playing begins at Start; frames written before it wait in the buffer.
  [[nodiscard]] virtual HRESULT Start() = 0;
  [[nodiscard]] virtual HRESULT Stop() = 0;
};

class System {
 public:
  virtual ~System() = default;
  // The devices of one direction in the server's order; empty when there is no server.
  // Capture lists microphones only (not the monitors of outputs, which can still be opened
  // by id).
  virtual std::vector<Device> ListDevices(Direction direction) = 0;
  // The id of the default device; E_NO_DEVICE when there is none.
  [[nodiscard]] virtual HRESULT DefaultDevice(Direction direction, std::string& id) = 0;
  // Opens a stream on the device with this id; an empty id, or an id the server no longer
  // knows, opens the default device. The buffer holds `bufferMilliseconds` of sound. On
  // failure `out` is empty: E_NO_DEVICE, or the server's failure with `errorText`.
  [[nodiscard]] virtual HRESULT OpenCapture(const std::string& id, int32_t bufferMilliseconds, std::unique_ptr<CaptureStream>& out,
                              std::string& errorText) = 0;
  [[nodiscard]] virtual HRESULT OpenRender(const std::string& id, int32_t bufferMilliseconds, std::unique_ptr<RenderStream>& out,
                             std::string& errorText) = 0;
  // Raised by one whenever a device appears or goes away or a default device changes.
  virtual uint32_t DeviceChangeCount() = 0;

  // A microphone's mute switch, by its id (exactly: an unknown id is E_NO_DEVICE, never the
  // default). The switch is the system's own, so every program hears the change.
  [[nodiscard]] virtual HRESULT GetMute(const std::string& id, bool& muted) = 0;
  [[nodiscard]] virtual HRESULT SetMute(const std::string& id, bool muted) = 0;
  // Whether some program (this one too) records from the microphone right now.
  [[nodiscard]] virtual HRESULT IsCapturing(const std::string& id, bool& capturing) = 0;
};

// The system's sound server. Built on first use; lives for the whole process.
System& SoundServer();

// The System that the program's sound services use: SoundServer() unless a test has put
// another in its place. UseSystem(nullptr) goes back to the sound server. The caller keeps
// the system alive while it is in use; set it before the services start.
System& CurrentSystem();
void UseSystem(System* system);

}  // namespace audio
