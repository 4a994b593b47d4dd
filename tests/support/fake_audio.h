// An in-process stand-in for the sound server: microphones that deliver frames from a buffer
// (or a raw float file) as a clock moves, outputs that keep everything played, and switches
// for the failures a real device can give. Put in place with audio::UseSystem.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/audio.h"

namespace audiotest {

struct FakeDevice {
  audio::Device device;
  audio::Format format{audio::SampleType::Float, 32, 1, 48000};
  // Capture: interleaved samples, -1..1, delivered in the device's format (16-bit ones are
  // scaled by 32767 and rounded toward zero). Played once, or round and round with `loop`.
  std::vector<float> samples;
  bool loop = false;
  int32_t packetFrames = 480;
  bool silentPackets = false;       // every packet is marked silent
  bool realTime = true;  // frames arrive as time passes; else all at once (so not with `loop`)
  int32_t failReadAfterPackets = -1;  // a read fails after this many packets; -1 never
  // Each packet read takes this long: a reader that falls behind, as on a loaded machine.
  std::chrono::microseconds readDelay{0};
  // Opening fails with this code when it is a failure.
  HRESULT openResult = S_OK;
  // Capture: the mute switch, whether setting it works, and whether some program records.
  bool muted = false;
  bool muteFails = false;
  bool capturing = false;
};

// What one opened output received, kept after its stream is gone.
struct PlayedSound {
  audio::Format format;
  std::vector<float> samples;  // interleaved, -1..1 (16-bit ones × 2^-15)
  bool started = false;
};

class FakeAudioSystem final : public audio::System {
 public:
  // The first device added in a direction is its default until SetDefault says otherwise.
  void AddDevice(audio::Direction direction, FakeDevice device);
  void SetDefault(audio::Direction direction, const std::string& id);
  void RaiseDeviceChange() { ++changes_; }
  // While held, an output's opening waits, as on a sound server that takes the connection and
  // does not answer; letting go ends every wait. The count is of openings waiting now.
  void HoldRenderOpens(bool hold);
  int32_t RenderOpensWaiting() const;
  // The outputs opened so far, oldest first; copies, so safe while streams run.
  std::vector<PlayedSound> Played() const;
  int32_t CaptureOpens() const;

  std::vector<audio::Device> ListDevices(audio::Direction direction) override;
  HRESULT DefaultDevice(audio::Direction direction, std::string& id) override;
  HRESULT OpenCapture(const std::string& id, int32_t bufferMilliseconds, std::unique_ptr<audio::CaptureStream>& out,
                      std::string& errorText) override;
  HRESULT OpenRender(const std::string& id, int32_t bufferMilliseconds, std::unique_ptr<audio::RenderStream>& out,
                     std::string& errorText) override;
  uint32_t DeviceChangeCount() override { return changes_; }
  HRESULT GetMute(const std::string& id, bool& muted) override;
  HRESULT SetMute(const std::string& id, bool muted) override;
  HRESULT IsCapturing(const std::string& id, bool& capturing) override;

 private:
  const FakeDevice* Find(audio::Direction direction, const std::string& id) const;  // with mutex_

  mutable std::mutex mutex_;
  std::vector<FakeDevice> captures_;
  std::vector<FakeDevice> renders_;
  std::string defaultCapture_;
  std::string defaultRender_;
  std::vector<std::shared_ptr<PlayedSound>> played_;
  std::shared_ptr<std::mutex> playedMutex_ = std::make_shared<std::mutex>();
  int32_t captureOpens_ = 0;
  mutable std::mutex holdMutex_;
  std::condition_variable holdChanged_;
  bool holdOpens_ = false;
  int32_t opensWaiting_ = 0;
  uint32_t changes_ = 0;
};

// Interleaved samples of a sine: `seconds` long at `rate`, the same in every channel.
std::vector<float> Sine(double frequency, double amplitude, double seconds, int32_t rate, int32_t channels = 1);
// Reads a file of raw 32-bit floats; empty when it cannot be read.
std::vector<float> ReadRawFloats(const std::filesystem::path& path);

}  // namespace audiotest
