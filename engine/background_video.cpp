// The background video player: pictures by the wall clock, the clock shifted by pauses and
// seeks, looping or holding the last picture of a video played once.
#include "engine/background_video.h"

#include "base/base.h"

bool IsVideoFile(const std::string& path) {
  static const char* const extensions[] = {".mp4", ".mov", ".m4v", ".avi", ".wmv", ".mkv", ".webm"};
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string lower = path.substr(dot);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* extension : extensions)
    if (lower == extension) return true;
  return false;
}

ReadSize BackgroundReadSize(int32_t width, int32_t height) {
  if (width <= 1280 || height == 0) return {width, height};
  const auto proportional = static_cast<int32_t>(double(height) * 1280.0 / double(width) + 1.0);
  return {1280, proportional & ~1};
}

HRESULT BackgroundVideo::Open(const std::filesystem::path& path, gfx::Bitmap& picture, std::string& errorText) {
  Close();
  picture = gfx::Bitmap();
  play_.paused = false;
  std::unique_ptr<video::VideoFile> file;
  HRESULT hr = video::OpenVideoFile(path, file, errorText);
  if (Failed(hr)) return hr;
  // The reader shows the picture upright at its own size; a wide one is read smaller, and
  // when the reader refuses that size it keeps its own.
  const ReadSize size = BackgroundReadSize(file->Width(), file->Height());
  if (size.width != file->Width() || size.height != file->Height())
    file->SetOutput(size.width, size.height, file->Info().rotation);
  width_ = file->Width();
  height_ = file->Height();
  picture = gfx::Bitmap::Create(width_, height_, gfx::AlphaMode::Ignore);
  if (!picture) {
    errorText = "cannot make a " + std::to_string(width_) + " x " + std::to_string(height_) + " picture";
    return E_OUTOFMEMORY;
  }
  heldAtEnd_ = false;
  clockStarted_ = false;
  lastStepMs_ = -1;
  pending_ = false;
  play_.ended = false;
  play_.duration = file->Info().duration;
  file_ = std::move(file);
  opened_ = true;
  return S_OK;
}

void BackgroundVideo::Release() {
  file_.reset();
  pending_ = false;
}

void BackgroundVideo::Close() {
  Release();
  opened_ = false;
  heldAtEnd_ = false;
  play_.position = -1.0;
  play_.ended = false;
}

bool BackgroundVideo::SeekTo(double seconds) {
  if (Succeeded(file_->Seek(seconds))) return true;
  Release();
  return false;
}

void BackgroundVideo::StartClock(double videoZeroMs) {
  clockStarted_ = true;
  clockStart_ = videoZeroMs;
}

void BackgroundVideo::Step(double t, gfx::Bitmap& picture) {
  if (!file_ || !picture) {
    play_.position = -1.0;
    play_.ended = false;
    return;
  }
  // A once-played video that may loop again starts over by itself.
  if (play_.restartRequest.exchange(false) || (heldAtEnd_ && !play_.playOnce)) {
    if (!SeekTo(0)) return;
    pending_ = false;
    StartClock(t);
    heldAtEnd_ = false;
    play_.ended = false;
    play_.paused = false;
    Log("background: from its beginning");
  }
  const double seek = play_.seekRequest.exchange(-1.0);
  if (seek >= 0) {
    if (!SeekTo(seek)) return;
    pending_ = false;
    heldAtEnd_ = false;
    StartClock(t - seek * 1000.0);
    play_.ended = false;
    lastStepMs_ = -1;
  }
  if (heldAtEnd_) {
    play_.position = play_.duration.load();
    return;
  }
  if (!clockStarted_) StartClock(t);
  if (play_.paused && lastStepMs_ >= 0) {
    // A pause moves the video's clock on with the wall clock, so it goes on where it stopped.
    clockStart_ += t - lastStepMs_;
    lastStepMs_ = t;
    play_.position = (t - clockStart_) / 1000.0;
    return;
  }
  lastStepMs_ = t;
  play_.position = (t - clockStart_) / 1000.0;

  bool shown = false;
  for (int read = 0; read < MaxReadsPerStep; ++read) {
    if (!pending_) {
      double seconds = 0;
      const HRESULT hr = file_->ReadFrame(0, seconds);
      if (Failed(hr)) {
        Release();
        break;
      }
      if (hr == S_FALSE) {
        if (play_.playOnce) {
          heldAtEnd_ = true;
          play_.ended = true;
          Log("background: a slide played once, holding its last picture");
          break;
        }
        if (!SeekTo(0)) break;
        StartClock(t);  // the video loops
        continue;
      }
      pending_ = true;
      pendingMs_ = seconds * 1000.0;
    }
    if (t - clockStart_ < pendingMs_) break;  // not due yet: kept for a later frame
    // The reader holds only the picture last read, so a due picture is copied before the
    // next read can replace it.
    pending_ = false;
    shown = true;
    if (Failed(file_->CopyFrame(picture.Data(), static_cast<size_t>(picture.Stride())))) {
      Release();
      break;
    }
  }
  if (shown) picture.MarkDirty();
}
