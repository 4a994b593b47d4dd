// The sound of one video file heard on this computer: decoded with FFmpeg on a thread of its
// own into a playback stream of the sound server, with the clock of what is heard.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/base.h"
#include "media/media.h"
#include "platform/audio/audio.h"
#include "platform/core/jobs.h"
#include "platform/video/video.h"

namespace videosound {

namespace {

constexpr int32_t StreamBufferMilliseconds = 200;
constexpr double QueuedSeconds = 0.1;  // kept written ahead: a change is heard this soon
constexpr auto Tick = std::chrono::milliseconds(10);
constexpr int32_t SilentRate = 48000;  // the clock of a sound nobody can hear

// Where the decoded sound goes: the sound server's stream, or, when no output can be opened,
// a clock that plays it to nobody, so the sound still keeps time for the picture and the mix.
class Output {
 public:
  virtual ~Output() = default;
  virtual int32_t Rate() const = 0;
  virtual int32_t Channels() const = 0;
  virtual bool Writes() const = 0;  // false: nothing is heard, no samples need to be made
  virtual HRESULT Queued(int64_t& frames) = 0;
  virtual HRESULT Write(const std::vector<float>& interleaved, int32_t frames) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

class DeviceOutput final : public Output {
 public:
  DeviceOutput(std::unique_ptr<audio::RenderStream> stream, bool isFloat)
      : stream_(std::move(stream)), format_(stream_->StreamFormat()), isFloat_(isFloat) {}
  ~DeviceOutput() override { stream_->Stop(); }
  int32_t Rate() const override { return format_.rate; }
  int32_t Channels() const override { return format_.channels; }
  bool Writes() const override { return true; }
  HRESULT Queued(int64_t& frames) override {
    int32_t queued = 0;
    const HRESULT hr = stream_->QueuedFrames(queued);
    frames = queued;
    return hr;
  }
  HRESULT Write(const std::vector<float>& interleaved, int32_t frames) override {
    if (isFloat_) return Check(stream_->Write(interleaved.data(), frames));
    samples_.resize(interleaved.size());
    for (size_t k = 0; k < interleaved.size(); ++k)
      samples_[k] = static_cast<int16_t>(std::clamp(interleaved[k], -1.0f, 1.0f) * 32767.0f);
    return Check(stream_->Write(samples_.data(), frames));
  }
  void Start() override {
    if (!started_) started_ = Succeeded(stream_->Start());
  }
  void Stop() override {
    if (started_) stream_->Stop();
    started_ = false;
  }

 private:
  HRESULT Check(HRESULT hr) {
    if (Succeeded(hr)) Start();
    return hr;
  }
  std::unique_ptr<audio::RenderStream> stream_;
  audio::Format format_;
  bool isFloat_;
  bool started_ = false;
  std::vector<int16_t> samples_;
};

class SilentOutput final : public Output {
 public:
  int32_t Rate() const override { return SilentRate; }
  int32_t Channels() const override { return 1; }
  bool Writes() const override { return false; }
  HRESULT Queued(int64_t& frames) override {
    frames = std::max<int64_t>(0, written_ - Played());
    if (frames == 0) written_ = Played();  // an empty queue waits for the next write
    return S_OK;
  }
  HRESULT Write(const std::vector<float>&, int32_t frames) override {
    if (!running_) Start();
    written_ = std::max(written_, Played()) + frames;
    return S_OK;
  }
  void Start() override {
    if (running_) return;
    running_ = true;
    startedAt_ = NowMilliseconds();
  }
  void Stop() override {
    if (!running_) return;
    playedBefore_ = Played();
    running_ = false;
  }

 private:
  int64_t Played() const {
    if (!running_) return playedBefore_;
    return playedBefore_ + static_cast<int64_t>((NowMilliseconds() - startedAt_) * SilentRate / 1000);
  }
  bool running_ = false;
  double startedAt_ = 0;
  int64_t playedBefore_ = 0;
  int64_t written_ = 0;
};

// Where the feeding thread asks before it opens an output, and says when the opening is over.
struct OpeningGate {
  virtual bool BeginOpening() = 0;
  virtual void EndOpening() = 0;

 protected:
  ~OpeningGate() = default;
};

std::unique_ptr<Output> OpenOutput(const std::string& endpoint) {
  std::unique_ptr<audio::RenderStream> stream;
  std::string ignored;
  bool isFloat = false;
  if (Succeeded(audio::CurrentSystem().OpenRender(endpoint, StreamBufferMilliseconds, stream, ignored)) &&
      audio::IsUsableAudioFormat(stream->StreamFormat(), isFloat))
    return std::make_unique<DeviceOutput>(std::move(stream), isFloat);
  return std::make_unique<SilentOutput>();
}

}  // namespace

// The playing side: one decoder, one output, the clock of what is heard. Commands come from
// the owner's thread under `mutex`; the thread alone touches the decoder and the output.
struct Playback::Engine final : OpeningGate {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  // Commands, under `mutex`.
  bool wantPlaying = false;
  double seekTo = -1;
  bool endpointChanged = false;
  std::string endpoint;
  float volume = 0;
  // Published by the thread, under `mutex`.
  double heardTime = 0;     // file seconds heard at heardStamp
  double heardStamp = 0;    // NowMilliseconds
  bool clockRunning = false;

  std::atomic<int32_t> state{Loading};
  std::atomic<uint32_t> error{0};
  std::atomic<bool> ended{false};
  bool hasAudio = false;
  double duration = 0;
  bool loop = false;
  std::unique_ptr<video::SoundFile> file;
  std::thread thread;
  // Under `mutex`: the thread is opening its output, which waits on the sound server.
  bool opening = false;

  // False once stopped: no opening starts then.
  bool BeginOpening() override {
    std::lock_guard lock(mutex);
    if (stop) return false;
    opening = true;
    return true;
  }
  void EndOpening() override {
    std::lock_guard lock(mutex);
    opening = false;
  }
  void Run();
};

namespace {

// The thread's own state.
struct Feeder {
  video::SoundFile& file;
  OpeningGate& engine;
  std::unique_ptr<Output> output;
  std::vector<float> source;  // mono at the file's rate, from sourceFrame on
  int64_t sourceFrame = 0;
  double position = 0;  // in source samples
  int64_t dropBefore = -1;  // after a seek: frames before this are not wanted
  bool atEnd = false;
  int64_t written = 0;
  std::deque<std::pair<int64_t, double>> marks;  // output frame → file time of that frame
  std::vector<float> interleaved;

  double FileTimeNow() const { return (double(sourceFrame) + position) / file.Rate(); }

  // Moves the decoder; the queued sound of the old place is dropped with the output.
  void SeekTo(double seconds, const std::string& endpoint) {
    file.Seek(seconds);
    source.clear();
    position = 0;
    sourceFrame = static_cast<int64_t>(std::llround(seconds * file.Rate()));
    dropBefore = sourceFrame;
    atEnd = false;
    ResetOutput(endpoint, seconds);
  }
  void ResetOutput(const std::string& endpoint, double at) {
    output.reset();
    // A stopped sound opens nothing more: it is ending.
    if (engine.BeginOpening()) {
      output = OpenOutput(endpoint);
      engine.EndOpening();
    } else {
      output = std::make_unique<SilentOutput>();
    }
    written = 0;
    marks.assign(1, {0, at});
  }
  // Decodes until the resampler has what one more output frame needs; false at the end.
  bool Fill(size_t needed) {
    while (source.size() < needed) {
      std::vector<float> more;
      int64_t first = 0;
      const HRESULT hr = file.ReadMono(more, first);
      if (hr != S_OK) return false;
      if (more.empty()) continue;
      if (source.empty()) {
        sourceFrame = first;
        position = 0;
      }
      if (dropBefore >= 0) {
        const int64_t skip = std::min<int64_t>(std::max<int64_t>(0, dropBefore - first), int64_t(more.size()));
        if (skip > 0) more.erase(more.begin(), more.begin() + skip);
        if (source.empty()) sourceFrame = first + skip;
        if (!more.empty()) dropBefore = -1;
      }
      source.insert(source.end(), more.begin(), more.end());
    }
    return true;
  }
  // Writes `frames` output frames at the volume; false when the file has ended first.
  bool WriteFrames(int32_t frames, float volume, bool loop) {
    const double step = double(file.Rate()) / output->Rate();
    const int32_t channels = output->Channels();
    interleaved.clear();
    int32_t made = 0;
    marks.emplace_back(written, FileTimeNow());
    while (made < frames) {
      const auto k = static_cast<size_t>(position);
      if (!Fill(k + 2)) {
        if (!loop) break;
        // Round again from the start: the sound carries on without a gap.
        if (made > 0 && Failed(output->Write(interleaved, made))) return false;
        written += made;
        frames -= made;
        made = 0;
        interleaved.clear();
        file.Seek(0);
        source.clear();
        sourceFrame = 0;
        position = 0;
        dropBefore = 0;
        marks.emplace_back(written, 0.0);
        if (!Fill(2)) return false;  // nothing to play at all
        continue;
      }
      const double fraction = position - double(k);
      const float value = volume * static_cast<float>(source[k] + fraction * (source[k + 1] - source[k]));
      if (output->Writes())
        for (int32_t c = 0; c < channels; ++c) interleaved.push_back(value);
      position += step;
      ++made;
    }
    // What the resampler has passed is let go.
    const auto passed = static_cast<size_t>(std::max(0.0, position - 1));
    if (passed > 0) {
      source.erase(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(std::min(passed, source.size())));
      sourceFrame += static_cast<int64_t>(passed);
      position -= double(passed);
    }
    if (made > 0 && Failed(output->Write(interleaved, made))) return false;
    written += made;
    atEnd = made < frames;
    return true;
  }
  // The file time of the frame being heard.
  double HeardTime(int64_t queued) {
    const int64_t heard = std::max<int64_t>(0, written - queued);
    while (marks.size() > 1 && marks[1].first <= heard) marks.pop_front();
    return marks.front().second + double(heard - marks.front().first) / output->Rate();
  }
};

}  // namespace

void Playback::Engine::Run() {
  Feeder feeder{*file, *this, nullptr};
  std::string currentEndpoint;
  {
    std::lock_guard lock(mutex);
    currentEndpoint = endpoint;
    endpointChanged = false;
  }
  feeder.ResetOutput(currentEndpoint, 0);
  state = Ready;
  bool playing = false;
  std::unique_lock lock(mutex);
  while (!stop) {
    wake.wait_for(lock, Tick);
    if (stop) break;
    const bool wanted = wantPlaying;
    const double seek = std::exchange(seekTo, -1.0);
    const bool moved = std::exchange(endpointChanged, false);
    const std::string wantedEndpoint = endpoint;
    const float gain = volume;
    lock.unlock();

    if (seek >= 0) {
      feeder.SeekTo(seek, currentEndpoint);
      ended = false;
    } else if (moved) {
      int64_t queued = 0;
      feeder.output->Queued(queued);
      const double at = feeder.HeardTime(queued);
      currentEndpoint = wantedEndpoint;
      feeder.SeekTo(at, currentEndpoint);
    }
    currentEndpoint = wantedEndpoint;
    if (wanted && !playing) {
      if (feeder.atEnd && !loop) feeder.SeekTo(0, currentEndpoint);  // played to its end: from the start
      feeder.output->Start();
    }
    if (!wanted && playing) feeder.output->Stop();
    playing = wanted;

    int64_t queued = 0;
    bool broke = Failed(feeder.output->Queued(queued));
    if (!broke && playing && !feeder.atEnd) {
      const auto want = static_cast<int64_t>(QueuedSeconds * feeder.output->Rate());
      if (queued < want) broke = !feeder.WriteFrames(int32_t(want - queued), gain, loop);
    }
    if (broke) {
      error = ErrorDecode;
      state = Faulted;
    }
    if (!broke && playing && feeder.atEnd && queued == 0) {
      // Played to its end: it holds there, not playing.
      feeder.output->Stop();
      playing = false;
      ended = true;
      lock.lock();
      wantPlaying = false;
      lock.unlock();
    }
    const double heard = feeder.HeardTime(queued);
    lock.lock();
    heardTime = heard;
    heardStamp = NowMilliseconds();
    clockRunning = playing && queued > 0;
    if (broke) break;
  }
  lock.unlock();
  feeder.output.reset();
}

Playback::Playback() = default;

Playback::~Playback() { Close(); }

bool Playback::Open(const std::string& path, bool loop, bool play, double volume) {
  Close();
  engine_ = std::make_unique<Engine>();
  Engine& e = *engine_;
  e.loop = loop;
  e.wantPlaying = play;
  e.volume = static_cast<float>(volume);
  e.endpoint = soundmix::GetOutputDevice();
  std::string ignored;
  const HRESULT hr = video::OpenSoundFile(path, e.file, ignored);
  if (hr == video::E_UNSUPPORTED) {
    e.state = Ready;  // a video without sound: ready, and nothing to hear
    return true;
  }
  if (Failed(hr)) {
    e.error = ErrorSourceNotSupported;
    e.state = Faulted;
    return true;
  }
  e.hasAudio = true;
  e.duration = e.file->Duration();
  try {
    e.thread = std::thread(&Engine::Run, &e);
  } catch (const std::system_error&) {
    engine_.reset();
    return false;
  }
  return true;
}

void Playback::Close() {
  if (!engine_) return;
  bool waitsOnServer = false;
  {
    std::lock_guard lock(engine_->mutex);
    engine_->stop = true;
    // An output still opening waits on a sound server that may never answer: the close does
    // not wait with it. A job joins the thread once the server lets it go and frees the
    // engine; the program's end waits for it with the jobs' deadline.
    waitsOnServer = engine_->opening && engine_->thread.joinable();
  }
  engine_->wake.notify_all();
  if (waitsOnServer) {
    const std::shared_ptr<Engine> left(std::move(engine_));
    try {
      StartJob("sound close", [left] { left->thread.join(); });
    } catch (const std::system_error&) {
      left->thread.join();  // no thread for the job: this close waits instead
    }
    return;
  }
  if (engine_->thread.joinable()) engine_->thread.join();
  engine_.reset();
}

bool Playback::SetEndpoint(const std::string& id) {
  if (!engine_) return false;
  std::lock_guard lock(engine_->mutex);
  if (engine_->endpoint != id) engine_->endpointChanged = true;
  engine_->endpoint = id;
  return true;
}

void Playback::Play() {
  if (!engine_) return;
  std::lock_guard lock(engine_->mutex);
  engine_->wantPlaying = true;
  engine_->ended = false;
}

void Playback::Pause() {
  if (!engine_) return;
  std::lock_guard lock(engine_->mutex);
  engine_->wantPlaying = false;
}

void Playback::SetCurrentTime(double seconds) {
  if (!engine_ || !std::isfinite(seconds)) return;
  std::lock_guard lock(engine_->mutex);
  engine_->seekTo = std::max(0.0, seconds);
  engine_->heardTime = engine_->seekTo;
  engine_->heardStamp = NowMilliseconds();
  engine_->clockRunning = false;
}

double Playback::CurrentTime() const {
  if (!engine_) return 0;
  std::lock_guard lock(engine_->mutex);
  double time = engine_->heardTime;
  // Between the thread's looks the heard sound moves on with the clock.
  if (engine_->clockRunning) time += std::min(0.05, (NowMilliseconds() - engine_->heardStamp) / 1000);
  return time;
}

double Playback::Duration() const { return engine_ ? engine_->duration : 0; }

void Playback::SetVolume(double volume) {
  if (!engine_ || !std::isfinite(volume)) return;
  std::lock_guard lock(engine_->mutex);
  engine_->volume = static_cast<float>(std::clamp(volume, 0.0, 1.0));
}

bool Playback::IsOpen() const { return engine_ != nullptr; }
bool Playback::HasAudio() const { return engine_ && engine_->hasAudio; }
int32_t Playback::State() const { return engine_ ? engine_->state.load() : Loading; }
uint32_t Playback::ErrorCode() const { return engine_ ? engine_->error.load() : 0; }
bool Playback::TakeEnded() { return engine_ && engine_->ended.exchange(false); }

}  // namespace videosound
