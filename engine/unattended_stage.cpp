// Unattended mode's stage: records the loop when asked, hands the finished recording to a
// save thread, and fades the loop in and out in place of the camera picture.
#include "engine/unattended_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "engine/engine_state.h"
#include "platform/core/jobs.h"

namespace {

constexpr double FadeSeconds = 0.4;
constexpr double WeakestPatch = 0.03;  // softer patches are not drawn
constexpr char NoLoopText[] = "Record your loop first (Unattended \u2192 Record your loop).";

// The save thread: owns the finished recorder, reports through the status line.
void SaveAndReport(std::shared_ptr<unattended::Recorder> recorder) {
  const std::string message = unattended::SaveLoop(*recorder);
  recorder.reset();
  Log("loop: %s", message.c_str());
  EngineSetStatusText(message);
  Atomics().loopRecordingState = LoopIdle;
}

// target = (u × loop + (256 − u) × camera) >> 8 for every byte, u = fade in 1/256 steps.
void BlendInto(uint8_t* __restrict camera, const uint8_t* __restrict loop, size_t bytes, double fade) {
  const uint32_t u = static_cast<uint32_t>(fade * 256);
  const uint32_t keep = 256 - u;
  for (size_t k = 0; k < bytes; ++k) camera[k] = static_cast<uint8_t>((u * loop[k] + keep * camera[k]) >> 8);
}

// The loop picture at another size, by the nearest pixel.
void ScaleNearest(const uint8_t* __restrict source, uint32_t sourceWidth, uint32_t sourceHeight,
                  uint8_t* __restrict target, uint32_t width, uint32_t height) {
  std::vector<uint32_t> columns(width);
  for (uint32_t x = 0; x < width; ++x) columns[x] = x * sourceWidth / width;
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t* from = reinterpret_cast<const uint32_t*>(source) + size_t(y * sourceHeight / height) * sourceWidth;
    uint32_t* to = reinterpret_cast<uint32_t*>(target) + size_t(y) * width;
    for (uint32_t x = 0; x < width; ++x) to[x] = from[columns[x]];
  }
}

}  // namespace

void UnattendedStage::TakeCancel() {
  EngineAtomics& a = Atomics();
  if (!a.loopCancelRequest.exchange(false)) return;
  a.loopSeconds = 0;
  if (loopRecorder_) {
    loopRecorder_->Discard();
    loopRecorder_.reset();
  }
  int32_t recording = LoopRecording;
  a.loopRecordingState.compare_exchange_strong(recording, LoopIdle);
}

void UnattendedStage::Step(std::vector<uint8_t>& frame, int width, int height) {
  EngineAtomics& a = Atomics();
  const double now = NowMilliseconds() / 1000;

  // A request that comes while the loop still fades out waits until the player is gone, so
  // the state never says "recording" with no recorder.
  const float seconds = loopPlayer_ ? 0.0f : a.loopSeconds.exchange(0.0f);
  if (seconds > 0 && !loopRecorder_) {
    const std::filesystem::path folder = AppDataFolder();
    if (folder.empty()) {
      a.loopRecordingState = LoopIdle;
      EngineSetStatusText(unattended::NotSavedText);
    } else {
      loopRecorder_ = std::make_shared<unattended::Recorder>(seconds, folder / unattended::LeftLoopName);
    }
  }
  const size_t bytes = size_t(width) * height * 4;
  if (loopRecorder_ && bytes > 0 && frame.size() >= bytes &&
      loopRecorder_->AddFrame(frame.data(), uint32_t(width), uint32_t(height), now)) {
    a.loopRecordingState = LoopSaving;
    StartJob("loop save", SaveAndReport, std::move(loopRecorder_));
  }

  if (a.unattended && !loopPlayer_ && a.loopRecordingState == LoopIdle) {
    auto player = std::make_unique<unattended::LoopPlayer>();
    if (player->Open()) {
      loopPlayer_ = std::move(player);
      loopClock_ = now;
      loopFade_ = 0;
      Log("unattended: on");
    } else {
      a.unattended = false;
      EngineSetStatusText(NoLoopText);
    }
  }
  if (!loopPlayer_) return;

  const double step = (now - loopClock_) / FadeSeconds;
  loopClock_ = now;
  if (a.unattended) {
    loopFade_ = std::min(1.0, loopFade_ + step);
  } else {
    loopFade_ = std::max(0.0, loopFade_ - step);
    if (loopFade_ <= 0) {
      Log("unattended: off after %d repeats", loopPlayer_->repeats);
      loopPlayer_.reset();
      return;
    }
  }
  const int repeats = loopPlayer_->repeats;
  const std::vector<uint8_t>* picture = loopPlayer_->NextPicture(now);
  if (loopPlayer_->repeats != repeats)
    Log("unattended: repeat after %.1f s (cut score %.2f)", loopPlayer_->lastPassLength, loopPlayer_->lastCutScore);
  if (picture && bytes > 0 && frame.size() >= bytes) ShowLoopPicture(*picture, now, frame, width, height);
}

void UnattendedStage::ShowLoopPicture(const std::vector<uint8_t>& picture, double now, std::vector<uint8_t>& frame,
                                      int frameWidth, int frameHeight) {
  const unattended::LoopPlayer& player = *loopPlayer_;
  const uint32_t width = player.info.width, height = player.info.height;
  const uint8_t* shown = picture.data();

  // The soft patch after a freeze: full, then two thirds, then one third.
  double strength = 0;
  if (player.glitchLength > 0 && now >= player.glitchStart && now < player.glitchStart + player.glitchLength)
    strength = (1 - std::floor((now - player.glitchStart) / player.glitchLength * 3) / 3) * player.glitchStrength;
  if (strength > WeakestPatch) {
    loopSoft_.resize(picture.size());
    unattended::DegradePicture(shown, loopSoft_.data(), width, height, loopSoftWork_, strength);
    shown = loopSoft_.data();
  }

  const auto cameraWidth = uint32_t(frameWidth), cameraHeight = uint32_t(frameHeight);
  const size_t bytes = size_t(cameraWidth) * cameraHeight * 4;
  if (width != cameraWidth || height != cameraHeight) {
    loopScaled_.resize(bytes);
    ScaleNearest(shown, width, height, loopScaled_.data(), cameraWidth, cameraHeight);
    shown = loopScaled_.data();
  }
  uint8_t* camera = frame.data();
  if (loopFade_ >= 1)
    std::memcpy(camera, shown, bytes);
  else
    BlendInto(camera, shown, bytes, loopFade_);
}
