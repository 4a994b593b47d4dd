// The shared side of a live session: the hand-off of pictures and sound to the network
// thread, its state, its start and its stop; and the test tone.
#include <chrono>
#include <cmath>
#include <cstring>

#include "media/live_publisher.h"
#include "platform/core/core.h"

namespace {

constexpr double SlotSeconds = 1.0 / 30.0;
constexpr double PauseRestartSeconds = 0.2;  // a longer gap restarts the slots
constexpr double EarlyToleranceSeconds = 0.012;
constexpr uint64_t MaxQueuedSamples = 144000;  // 3 s at 48 kHz

}  // namespace

bool PicturePacing::Admit(double seconds) {
  double slot = nextPictureTime_;
  if (slot < 0 || seconds > slot + PauseRestartSeconds) slot = nextPictureTime_ = seconds;
  if (seconds < slot - EarlyToleranceSeconds) return false;
  // The slot moves on from the slot, not from the picture, so 30 a second pass whole.
  nextPictureTime_ = slot + SlotSeconds;
  return true;
}

void SoundQueue::Push(const int16_t* samples, size_t count, double seconds) {
  if (queuedSamples_ > MaxQueuedSamples) {
    chunks_.clear();
    queuedSamples_ = 0;
  }
  chunks_.push_back({{samples, samples + count}, seconds});
  queuedSamples_ += count;
}

void SoundQueue::TakeAll(std::deque<SoundChunk>& out) {
  out.clear();
  out.swap(chunks_);
  queuedSamples_ = 0;
}

LiveSession::LiveSession() = default;

LiveSession::~LiveSession() {
  movie.Stop();  // no picture or sound arrives from here on
  Stop();
}

void LiveSession::Start() {
  soundWanted_ = sound;
  try {
    networkThread_ = std::thread(&LiveSession::Run, this);
  } catch (const std::system_error& error) {
    RaiseFailure(HresultFromErrno(error.code().value()), __FILE__, __LINE__, "the live network thread");
  }
}

void LiveSession::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;  // under the mutex, so a network thread about to wait sees it
  }
  wake_.notify_all();
  if (networkThread_.joinable() && networkThread_.get_id() != std::this_thread::get_id()) networkThread_.join();
}

std::string LiveSession::ErrorText() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void LiveSession::Fail(const std::string& text) {
  if (state_.load() == Ended) return;
  {
    std::lock_guard lock(mutex_);
    error_ = text;
  }
  accepting_ = false;
  state_ = Ended;
}

void LiveSession::PushPicture(const uint8_t* pixels, uint32_t pictureWidth, uint32_t pictureHeight, uint32_t stride,
                              double seconds) {
  if (!accepting_.load() || pictureWidth != width || pictureHeight != height || !pixels) return;
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  {
    std::lock_guard lock(mutex_);
    if (!pacing_.Admit(seconds)) return;
  }
  // The copy is made outside the lock, so the network thread never waits for it; under the
  // lock the buffers are only swapped.
  incoming_.resize(rowBytes * height);
  if (stride == rowBytes) {
    std::memcpy(incoming_.data(), pixels, incoming_.size());
  } else {
    for (uint32_t row = 0; row < height; ++row)
      std::memcpy(incoming_.data() + row * rowBytes, pixels + static_cast<size_t>(row) * stride, rowBytes);
  }
  {
    std::lock_guard lock(mutex_);
    if (picturePending_) ++picturesLeftOut_;  // the older one is never sent
    picture_.swap(incoming_);
    pictureTime_ = seconds;
    picturePending_ = true;
  }
  wake_.notify_one();
}

void LiveSession::PushSound(const int16_t* samples, size_t count, double seconds) {
  if (!accepting_.load() || !soundWanted_.load() || count == 0 || !samples) return;
  {
    std::lock_guard lock(mutex_);
    soundQueue_.Push(samples, count, seconds);
  }
  wake_.notify_one();
}

void LiveSession::Run() {
  // The publisher ends in state Ended with everything of the network released.
  LivePublisher publisher(*this);
  publisher.Run();
}

void RunTestTone(std::weak_ptr<LiveSession> weakSession) {
  constexpr size_t BlockSamples = 480;  // 10 ms
  constexpr double PhaseStep = 0.05759586531581282;  // 2π × 440 / 48000
  const double start = NowMilliseconds() / 1000.0;
  int16_t block[BlockSamples];
  double phase = 0;
  uint64_t generated = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::shared_ptr<LiveSession> session = weakSession.lock();
    if (!session || session->CurrentState() == LiveSession::Ended) return;
    const double elapsed = NowMilliseconds() / 1000.0 - start;
    while (generated / 48000.0 < elapsed) {
      for (int16_t& sample : block) {
        sample = static_cast<int16_t>(std::sin(phase) * 8000.0);
        phase += PhaseStep;
      }
      // Made while not accepting, a block is dropped; the count runs on, so the tone keeps
      // its own clock.
      session->PushSound(block, BlockSamples, generated / 48000.0);
      generated += BlockSamples;
    }
  }
}
