// The window's three small audio services: the list of outputs, the microphone meter and the
// voice test. The meter and the test run on threads of their own; the UI thread starts,
// stops and reads them through atomics only.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "media/media.h"
#include "platform/audio/audio.h"

namespace {

constexpr int32_t MeterBufferMilliseconds = 200;
constexpr int32_t TestBufferMilliseconds = 500;
constexpr int32_t SpeakerBufferMilliseconds = 200;
constexpr size_t TestRecordingSamples = 144000;  // 3 s at 48 kHz
constexpr int TestBlock = 480;                   // the voice settings are read once per 10 ms of sound

void Sleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// A thread the object owns: the next start and the object's end stop and join it.
struct ServiceThread {
  std::thread thread;
  std::atomic<bool> stop{false};
  void StopAndJoin() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
};

struct MicMeter {
  // The sound server's connection must outlive this object's thread at exit.
  MicMeter() { audio::SoundServer(); }
  ~MicMeter() { worker.StopAndJoin(); }
  ServiceThread worker;
  std::atomic<float> level{0.0f};
  std::atomic<bool> capturing{false};
};

struct VoiceTest {
  VoiceTest() { audio::SoundServer(); }
  ~VoiceTest() {
    worker.StopAndJoin();
    phase = 0;
  }
  ServiceThread worker;
  std::atomic<int> phase{0};  // 0 idle, 1 recording, 2 playing
  std::atomic<bool> failed{false};
};

MicMeter& Meter() {
  static MicMeter meter;
  return meter;
}

VoiceTest& Test() {
  static VoiceTest test;
  return test;
}

// Opens and starts the microphone (the default one when the id is empty or gone).
std::unique_ptr<audio::CaptureStream> OpenMicrophone(const std::string& id, int32_t bufferMilliseconds) {
  std::unique_ptr<audio::CaptureStream> stream;
  std::string ignored;
  bool isFloat = false;
  if (Failed(audio::CurrentSystem().OpenCapture(id, bufferMilliseconds, stream, ignored)) ||
      !audio::IsUsableAudioFormat(stream->StreamFormat(), isFloat) || Failed(stream->Start()))
    return nullptr;
  return stream;
}

void MicMeterThread(std::string microphoneId) {
  MicMeter& meter = Meter();
  std::unique_ptr<audio::CaptureStream> stream = OpenMicrophone(microphoneId, MeterBufferMilliseconds);
  bool capturing = stream != nullptr;
  meter.capturing = capturing;
  float hold = 0.0f;
  audio::Packet packet;
  while (capturing && !meter.worker.stop) {
    Sleep(30);
    float peak = 0.0f;
    HRESULT hr;
    while ((hr = stream->ReadPacket(packet)) == S_OK) peak = std::max(peak, audio::PacketPeak(packet, stream->StreamFormat()));
    if (Failed(hr)) capturing = false;  // after this tick
    // 0 at -60 dBFS and below, 1 at full scale, with a falling peak hold.
    const float level = std::clamp((20.0f * std::log10(std::max(peak, 1e-5f)) + 60.0f) / 60.0f, 0.0f, 1.0f);
    hold = std::max(level, hold * 0.8f);
    meter.level = hold;
  }
  if (stream) stream->Stop();
  meter.capturing = false;
  meter.level = 0.0f;
}

// Records up to 3 s, as 48 kHz mono; false when the microphone failed.
bool RecordTest(audio::CaptureStream& stream, const std::atomic<bool>& stop, std::vector<float>& recording) {
  const audio::Format format = stream.StreamFormat();
  const double step = double(format.rate) / soundmix::SampleRate;
  double position = 0;
  float previous = 0.0f;  // the last frame of the previous packet
  audio::Packet packet;
  while (recording.size() < TestRecordingSamples && !stop) {
    Sleep(10);
    HRESULT hr;
    while ((hr = stream.ReadPacket(packet)) == S_OK) {
      const int32_t frames = packet.frames;
      const auto frame = [&](int64_t k) { return k < 0 ? previous : audio::PacketMonoFrame(packet, format, int32_t(k)); };
      while (position < frames) {
        const auto k = static_cast<int64_t>(position);
        recording.push_back(static_cast<float>((position - double(k)) * (frame(k) - frame(k - 1)) + frame(k - 1)));
        position += step;
      }
      position -= frames;
      if (frames > 0) previous = frame(frames - 1);
    }
    if (Failed(hr)) return false;
  }
  return true;
}

void Normalise(std::vector<float>& recording) {
  float peak = 0.0f;
  for (float s : recording) peak = std::max(peak, std::fabs(s));
  if (peak <= 1e-4f) return;  // nothing but noise floor: played as recorded
  const float gain = std::min(0.7f / peak, 31.6f);
  for (float& s : recording) s *= gain;
}

void WriteFrame(std::vector<uint8_t>& bytes, float value, const audio::Format& format, bool isFloat) {
  for (int32_t c = 0; c < format.channels; ++c) {
    if (isFloat) {
      uint8_t raw[4];
      std::memcpy(raw, &value, 4);
      bytes.insert(bytes.end(), raw, raw + 4);
    } else {
      const auto sample = static_cast<int16_t>(std::clamp(value, -1.0f, 1.0f) * 32767.0f);
      uint8_t raw[2];
      std::memcpy(raw, &sample, 2);
      bytes.insert(bytes.end(), raw, raw + 2);
    }
  }
}

// Plays the recording through the voice changer until stopped; false when the speakers could
// not be set up.
bool PlayVoiceTest(const std::atomic<bool>& stop, const std::vector<float>& recording) {
  std::unique_ptr<audio::RenderStream> speakers;
  std::string ignored;
  bool isFloat = false;
  if (recording.empty() || Failed(audio::CurrentSystem().OpenRender("", SpeakerBufferMilliseconds, speakers, ignored)) ||
      !audio::IsUsableAudioFormat(speakers->StreamFormat(), isFloat))
    return false;
  const audio::Format format = speakers->StreamFormat();
  const int32_t bufferFrames = speakers->BufferFrames();
  VoiceChanger changer;
  const double step = double(soundmix::SampleRate) / format.rate;
  double position = 0;
  std::vector<float> processed;
  size_t readAt = 0;  // the next sample of the recording, round and round
  std::vector<uint8_t> bytes;
  bool started = false;
  while (!stop) {
    int32_t queued = 0;
    if (Failed(speakers->QueuedFrames(queued))) break;
    // Only 100 ms stay queued, so a changed slider is heard soon.
    const int32_t n = std::min(format.rate / 10, bufferFrames) - queued;
    if (n > 0) {
      while (processed.size() < static_cast<size_t>(double(n) * step + position) + 2) {
        float block[TestBlock];
        for (float& s : block) {
          s = recording[readAt];
          readAt = (readAt + 1) % recording.size();
        }
        changer.Process(block, TestBlock, GetVoiceParams());
        processed.insert(processed.end(), block, block + TestBlock);
      }
      bytes.clear();
      for (int32_t f = 0; f < n; ++f) {
        const auto k = static_cast<size_t>(position);
        const double fraction = position - double(k);
        WriteFrame(bytes, static_cast<float>(processed[k] + fraction * (processed[k + 1] - processed[k])), format, isFloat);
        position += step;
      }
      if (Failed(speakers->Write(bytes.data(), n))) break;
      const auto passed = static_cast<size_t>(position);
      processed.erase(processed.begin(), processed.begin() + static_cast<std::ptrdiff_t>(passed));
      position -= double(passed);
      if (!started) started = Succeeded(speakers->Start());
    }
    Sleep(10);
  }
  speakers->Stop();
  return true;
}

void VoiceTestThread(std::string microphoneId) {
  VoiceTest& test = Test();
  const std::atomic<bool>& stop = test.worker.stop;
  test.phase = 1;
  std::vector<float> recording;
  bool worked = false;
  if (std::unique_ptr<audio::CaptureStream> microphone = OpenMicrophone(microphoneId, TestBufferMilliseconds)) {
    worked = RecordTest(*microphone, stop, recording);
    microphone->Stop();
  }
  if (recording.size() > TestRecordingSamples) recording.resize(TestRecordingSamples);
  if (worked) Normalise(recording);
  if (!worked || recording.size() < TestRecordingSamples) {
    if (!stop) test.failed = true;
  } else if (!stop) {
    test.phase = 2;
    if (!PlayVoiceTest(stop, recording) && !stop) test.failed = true;
  }
  test.phase = 0;
}

}  // namespace

std::vector<AudioOutput> ListAudioOutputs() {
  std::vector<AudioOutput> outputs;
  for (const audio::Device& device : audio::CurrentSystem().ListDevices(audio::Direction::Render))
    if (!device.id.empty()) outputs.push_back({device.id, device.name});
  return outputs;
}

void StartMicMeter(const std::string& microphoneId) {
  MicMeter& meter = Meter();
  meter.worker.StopAndJoin();
  meter.worker.stop = false;
  meter.worker.thread = std::thread(MicMeterThread, microphoneId);
}

void StopMicMeter() { Meter().worker.StopAndJoin(); }
float MicMeterLevel() { return Meter().level; }
bool MicMeterState() { return Meter().capturing; }

void StartVoiceTest(const std::string& microphoneId) {
  VoiceTest& test = Test();
  test.worker.StopAndJoin();
  test.phase = 0;
  test.worker.stop = false;
  test.failed = false;
  test.phase = 1;
  test.worker.thread = std::thread(VoiceTestThread, microphoneId);
}

void StopVoiceTest() {
  VoiceTest& test = Test();
  test.worker.StopAndJoin();
  test.phase = 0;
}

int VoiceTestRunning() { return Test().phase; }
bool VoiceTestFailed() { return Test().failed; }

const char* VoiceTestButtonText() {
  switch (VoiceTestRunning()) {
    case 1: return "Talk now\u2026";
    case 2: return "Stop";
    default: return "Try it";
  }
}
