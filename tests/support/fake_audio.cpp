/*
 * Plays the part of microphones and outputs with a clock and plain buffers. OpenCapture and
 * OpenRender look a device up and give the stream its own copy of it, so later changes to the
 * device list do not reach an open stream. A capture stream works out from the time since its
 * start how many frames are due and hands them over in packets; an output stream works out how
 * many of its written frames have been played. What an output receives goes into a PlayedSound
 * shared with the system, where Played can copy it while the stream runs or after it is gone.
 */
#include "tests/support/fake_audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

namespace audiotest {

namespace {

using audio::Format;
using audio::SampleType;

// Floats go in unchanged, while 16-bit samples are clamped first, since a value beyond 1 would not
// fit: 0.5 becomes 16383, and 1.5 becomes 32767 just as 1.0 does.
void AppendSample(std::vector<uint8_t>& bytes, float value, const Format& format) {
  if (format.type == SampleType::Float && format.bitsPerSample == 32) {
    uint8_t raw[4];
    std::memcpy(raw, &value, 4);
    bytes.insert(bytes.end(), raw, raw + 4);
  } else if (format.bitsPerSample == 16) {
    const auto sample = static_cast<int16_t>(std::clamp(value, -1.0f, 1.0f) * 32767.0f);
    uint8_t raw[2];
    std::memcpy(raw, &sample, 2);
    bytes.insert(bytes.end(), raw, raw + 2);
  } else {
    // Another width (24-bit, say): only its size matters, nobody reads it.
    bytes.insert(bytes.end(), static_cast<size_t>(std::max(1, format.bitsPerSample / 8)), 0);
  }
}

// Dividing by 32768 maps the lowest 16-bit value, -32768, to exactly -1, and 32767 to just under
// 1. A sample that is not Float is read as two bytes, so an output's format is to be 32-bit float
// or 16-bit.
float ReadSample(const uint8_t* at, const Format& format) {
  if (format.type == SampleType::Float) {
    float value;
    std::memcpy(&value, at, 4);
    return value;
  }
  int16_t value;
  std::memcpy(&value, at, 2);
  return value / 32768.0f;
}

double Seconds() { return NowMilliseconds() / 1000.0; }

class FakeCapture final : public audio::CaptureStream {
 public:
  explicit FakeCapture(FakeDevice device) : device_(std::move(device)) {}
  const Format& StreamFormat() const override { return device_.format; }
  const std::string& DeviceName() const override { return device_.device.name; }
  HRESULT Start() override {
    started_ = true;
    startTime_ = Seconds();
    return S_OK;
  }
  HRESULT Stop() override {
    started_ = false;
    return S_OK;
  }
  // S_FALSE means that no packet is due yet. At 48000 Hz with packets of 480 frames, 25 ms after
  // the start 1200 frames have arrived: two reads succeed, and the third finds only 240 left and
  // has to wait.
  HRESULT ReadPacket(audio::Packet& packet) override {
    packet = {};
    if (!started_) return S_FALSE;
    // Counts packets handed over, not calls, so reads that found nothing do not bring the failure
    // nearer; 0 fails the first read after the start.
    if (device_.failReadAfterPackets >= 0 && packets_ >= device_.failReadAfterPackets) return E_FAIL;
    const int32_t channels = std::max(1, device_.format.channels);
    const int64_t total = static_cast<int64_t>(device_.samples.size()) / channels;
    int64_t arrived = device_.realTime ? static_cast<int64_t>((Seconds() - startTime_) * device_.format.rate)
                                       : INT64_MAX;
    // Without a loop the sound ends at its last whole packet: 1000 frames in packets of 480 give
    // two, and the last 40 frames stay undelivered.
    if (!device_.loop) arrived = std::min(arrived, total);
    // The test for an empty buffer also protects the modulo below, because a looping device's
    // arrived count is not capped by its length. Silent packets need samples too.
    if (arrived - delivered_ < device_.packetFrames || total == 0) return S_FALSE;
    packet.frames = device_.packetFrames;
    packet.silent = device_.silentPackets;
    // A silent packet carries a frame count but no bytes, and still moves the position on.
    if (!packet.silent) {
      for (int32_t f = 0; f < packet.frames; ++f) {
        const int64_t frame = (delivered_ + f) % total;
        for (int32_t c = 0; c < channels; ++c)
          AppendSample(packet.bytes, device_.samples[static_cast<size_t>(frame * channels + c)], device_.format);
      }
    }
    delivered_ += packet.frames;
    ++packets_;
    // The clock runs on during the delay, so in real time more frames are due at the next read.
    if (device_.readDelay.count() > 0) std::this_thread::sleep_for(device_.readDelay);
    return S_OK;
  }

 private:
  FakeDevice device_;
  bool started_ = false;
  double startTime_ = 0;
  int64_t delivered_ = 0;
  int32_t packets_ = 0;
};

class FakeRender final : public audio::RenderStream {
 public:
  // The parameter has been moved from by the time the buffer is sized, so the size comes from
  // device_, which is declared first and thus set first. 48000 Hz and 100 ms give 4800 frames; the
  // 64-bit product keeps high rates from overflowing.
  FakeRender(FakeDevice device, int32_t bufferMilliseconds, std::shared_ptr<PlayedSound> played,
             std::shared_ptr<std::mutex> playedMutex)
      : device_(std::move(device)),
        bufferFrames_(static_cast<int32_t>(int64_t(device_.format.rate) * bufferMilliseconds / 1000)),
        played_(std::move(played)),
        playedMutex_(std::move(playedMutex)) {}
  const Format& StreamFormat() const override { return device_.format; }
  const std::string& DeviceName() const override { return device_.device.name; }
  int32_t BufferFrames() const override { return bufferFrames_; }
  HRESULT QueuedFrames(int32_t& frames) override {
    Advance();
    // A frame played in part still counts as queued: 480 written and 100.5 played leave 380.
    frames = static_cast<int32_t>(written_ - static_cast<int64_t>(consumed_));
    return S_OK;
  }
  // Takes all the frames at once, however many are queued; keeping within BufferFrames is up to
  // the caller.
  HRESULT Write(const void* data, int32_t frames) override {
    Advance();
    const auto* bytes = static_cast<const uint8_t*>(data);
    const int32_t sampleBytes = device_.format.bitsPerSample / 8;
    std::lock_guard lock(*playedMutex_);
    for (int64_t i = 0; i < int64_t(frames) * device_.format.channels; ++i)
      played_->samples.push_back(ReadSample(bytes + i * sampleBytes, device_.format));
    written_ += frames;
    return S_OK;
  }
  HRESULT Start() override {
    started_ = true;
    // Playing counts from here, so time spent stopped uses up no frames.
    lastTime_ = Seconds();
    std::lock_guard lock(*playedMutex_);
    played_->started = true;
    return S_OK;
  }
  HRESULT Stop() override {
    // Has to come before the flag is cleared, as Advance does nothing on a stopped stream and the
    // time since the last call would be lost.
    Advance();
    started_ = false;
    return S_OK;
  }

 private:
  // The device plays at its rate while started; an empty buffer plays silence.
  void Advance() {
    if (!started_) return;
    const double now = Seconds();
    // The cap keeps an underrun from building up credit: with 480 frames written and 20 ms gone at
    // 48000 Hz, 480 are played, not 960, and the next write is queued in full.
    consumed_ = std::min(double(written_), consumed_ + (now - lastTime_) * device_.format.rate);
    lastTime_ = now;
  }

  FakeDevice device_;
  int32_t bufferFrames_;
  std::shared_ptr<PlayedSound> played_;
  std::shared_ptr<std::mutex> playedMutex_;
  bool started_ = false;
  double lastTime_ = 0;
  int64_t written_ = 0;   // frames written
  double consumed_ = 0;   // frames played
};

}  // namespace

void FakeAudioSystem::AddDevice(audio::Direction direction, FakeDevice device) {
  std::lock_guard lock(mutex_);
  auto& list = direction == audio::Direction::Capture ? captures_ : renders_;
  std::string& byDefault = direction == audio::Direction::Capture ? defaultCapture_ : defaultRender_;
  if (byDefault.empty()) byDefault = device.device.id;
  list.push_back(std::move(device));
}

void FakeAudioSystem::SetDefault(audio::Direction direction, const std::string& id) {
  std::lock_guard lock(mutex_);
  (direction == audio::Direction::Capture ? defaultCapture_ : defaultRender_) = id;
}

std::vector<PlayedSound> FakeAudioSystem::Played() const {
  // Two locks, one after the other: mutex_ guards the list, playedMutex_ the sounds in it. The
  // shared pointers keep the sounds alive between the two.
  std::vector<std::shared_ptr<PlayedSound>> played;
  {
    std::lock_guard lock(mutex_);
    played = played_;
  }
  std::lock_guard lock(*playedMutex_);
  std::vector<PlayedSound> copies;
  for (const auto& p : played) copies.push_back(*p);
  return copies;
}

int32_t FakeAudioSystem::CaptureOpens() const {
  std::lock_guard lock(mutex_);
  return captureOpens_;
}

std::vector<audio::Device> FakeAudioSystem::ListDevices(audio::Direction direction) {
  std::lock_guard lock(mutex_);
  std::vector<audio::Device> devices;
  for (const FakeDevice& d : direction == audio::Direction::Capture ? captures_ : renders_) devices.push_back(d.device);
  return devices;
}

HRESULT FakeAudioSystem::DefaultDevice(audio::Direction direction, std::string& id) {
  std::lock_guard lock(mutex_);
  id = direction == audio::Direction::Capture ? defaultCapture_ : defaultRender_;
  return id.empty() ? audio::E_NO_DEVICE : S_OK;
}

// Tries the id itself, then the default, so an empty or unknown id opens the default device. The
// pointer leads into the list and holds only while the caller keeps mutex_.
const FakeDevice* FakeAudioSystem::Find(audio::Direction direction, const std::string& id) const {
  const auto& list = direction == audio::Direction::Capture ? captures_ : renders_;
  const std::string& byDefault = direction == audio::Direction::Capture ? defaultCapture_ : defaultRender_;
  for (const std::string& name : {id, byDefault})
    for (const FakeDevice& d : list)
      if (!name.empty() && d.device.id == name) return &d;
  return nullptr;
}

HRESULT FakeAudioSystem::OpenCapture(const std::string& id, int32_t, std::unique_ptr<audio::CaptureStream>& out,
                                     std::string& errorText) {
  out.reset();
  std::lock_guard lock(mutex_);
  // Counts attempts, so one that is refused or finds no device is included.
  ++captureOpens_;
  const FakeDevice* device = Find(audio::Direction::Capture, id);
  if (!device) {
    errorText = "no microphone was found";
    return audio::E_NO_DEVICE;
  }
  if (Failed(device->openResult)) {
    errorText = "the fake microphone refused";
    return device->openResult;
  }
  out = std::make_unique<FakeCapture>(*device);
  return S_OK;
}

HRESULT FakeAudioSystem::OpenRender(const std::string& id, int32_t bufferMilliseconds,
                                    std::unique_ptr<audio::RenderStream>& out, std::string& errorText) {
  out.reset();
  {
    // The wait comes before mutex_ is taken and uses a lock of its own, so the other calls still
    // work while an opening is held.
    std::unique_lock hold(holdMutex_);
    ++opensWaiting_;
    holdChanged_.wait(hold, [this] { return !holdOpens_; });
    --opensWaiting_;
  }
  std::lock_guard lock(mutex_);
  const FakeDevice* device = Find(audio::Direction::Render, id);
  if (!device) {
    errorText = "no sound output was found";
    return audio::E_NO_DEVICE;
  }
  if (Failed(device->openResult)) {
    errorText = "the fake output refused";
    return device->openResult;
  }
  // Made only once the opening is sure to succeed: a refused one leaves no entry in Played.
  auto played = std::make_shared<PlayedSound>();
  played->format = device->format;
  played_.push_back(played);
  out = std::make_unique<FakeRender>(*device, bufferMilliseconds, played, playedMutex_);
  return S_OK;
}

void FakeAudioSystem::HoldRenderOpens(bool hold) {
  {
    std::lock_guard lock(holdMutex_);
    holdOpens_ = hold;
  }
  holdChanged_.notify_all();
}

int32_t FakeAudioSystem::RenderOpensWaiting() const {
  std::lock_guard lock(holdMutex_);
  return opensWaiting_;
}

std::vector<float> Sine(double frequency, double amplitude, double seconds, int32_t rate, int32_t channels) {
  const auto frames = static_cast<size_t>(seconds * rate);
  std::vector<float> samples;
  samples.reserve(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    // The phase is computed from the frame number rather than summed up, so rounding errors do not
    // grow over a long sound.
    const auto value = static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * double(i) / rate));
    for (int32_t c = 0; c < channels; ++c) samples.push_back(value);
  }
  return samples;
}

std::vector<float> ReadRawFloats(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<float> samples;
  // Bytes at the end that do not fill a whole float are dropped.
  float value;
  while (in.read(reinterpret_cast<char*>(&value), sizeof value)) samples.push_back(value);
  return samples;
}

}  // namespace audiotest

namespace audiotest {

namespace {

// Unlike Find, this does not fall back to the default: the mute calls must not touch a device
// other than the one named. The cast gives the null the same pointer type as the other return,
// which the deduced type needs.
template <typename List>
auto* FindExactly(List& list, const std::string& id) {
  for (auto& d : list)
    if (d.device.id == id) return &d;
  return static_cast<decltype(&list[0])>(nullptr);
}

}  // namespace

HRESULT FakeAudioSystem::GetMute(const std::string& id, bool& muted) {
  std::lock_guard lock(mutex_);
  const FakeDevice* device = FindExactly(captures_, id);
  if (!device) return audio::E_NO_DEVICE;
  muted = device->muted;
  return S_OK;
}

HRESULT FakeAudioSystem::SetMute(const std::string& id, bool muted) {
  std::lock_guard lock(mutex_);
  FakeDevice* device = FindExactly(captures_, id);
  if (!device) return audio::E_NO_DEVICE;
  // A refused change leaves the switch as it was, so GetMute goes on giving the old state.
  if (device->muteFails) return E_FAIL;
  device->muted = muted;
  return S_OK;
}

HRESULT FakeAudioSystem::IsCapturing(const std::string& id, bool& capturing) {
  std::lock_guard lock(mutex_);
  const FakeDevice* device = FindExactly(captures_, id);
  if (!device) return audio::E_NO_DEVICE;
  capturing = device->capturing;
  return S_OK;
}

}  // namespace audiotest
