#include "engine/video_source.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace {

// A camera read waits this long for a picture; 200 empty reads (2 s) mean it gives none.
constexpr int32_t CameraReadMilliseconds = 10;
constexpr int MaxEmptyReads = 200;
// A late file catches up by dropping pictures more than 20 ms before its clock, at most 1500
// in one read.
constexpr double DropMarginSeconds = 0.02;
constexpr int MaxDroppedPerRead = 1500;
// At its end a file holds the last picture this long before it rewinds.
constexpr double EndHoldMilliseconds = 1500;
// The picture holds still this long while the file's sound starts.
constexpr double SoundStartMilliseconds = 3000;
constexpr int FileSlot = 0;  // the mix's slot of the video-file source
// The 16:9 widths that the camera menu offers.
constexpr int32_t MenuWidths[] = {1280, 1920, 3840};

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int32_t ClearLowestBit(int32_t value) { return value & ~1; }

}  // namespace

CameraTypeChoice ChooseCameraType(const std::vector<video::MediaType>& types, int32_t cameraQuality, bool vertical) {
  const int32_t wantedWidth = cameraQuality >= 1 ? cameraQuality : vertical ? 1920 : 1280;
  const int32_t wantedHeight = wantedWidth * 9 / 16;
  CameraTypeChoice choice;
  int64_t best = -100000;
  for (size_t i = 0; i < types.size(); ++i) {
    const video::MediaType& type = types[i];
    const int64_t w = type.width;
    const int64_t h = type.height;
    if (std::find(std::begin(MenuWidths), std::end(MenuWidths), w) != std::end(MenuWidths) && 9 * w == 16 * h &&
        std::find(choice.widths.begin(), choice.widths.end(), w) == choice.widths.end())
      choice.widths.push_back(int32_t(w));
    int64_t score = (w == wantedWidth && h == wantedHeight) ? 1000 : 0;
    if (type.rateDenominator != 0 && type.rateNumerator / type.rateDenominator >= 29) score += 100;
    score -= std::llabs(w - wantedWidth) / 10;
    if (score > best) {
      best = score;
      choice.index = int(i);
    }
  }
  std::sort(choice.widths.begin(), choice.widths.end());
  return choice;
}

FilePicture PlanFilePicture(int32_t storedWidth, int32_t storedHeight, int32_t rotation) {
  const bool sideways = rotation == 90 || rotation == 270;
  const int32_t shownWidth = sideways ? storedHeight : storedWidth;
  const int32_t shownHeight = sideways ? storedWidth : storedHeight;
  FilePicture plan;
  plan.readWidth = shownWidth;
  plan.readHeight = shownHeight;
  if (shownWidth != 0 && shownWidth < shownHeight) {
    // An upright picture is read at most 1080 high, keeping its shape.
    plan.readHeight = ClearLowestBit(std::min(shownHeight, 1080));
    plan.readWidth = ClearLowestBit(int32_t(double(plan.readHeight) * shownWidth / shownHeight + 1));
  }
  plan.frameWidth = plan.readWidth;
  plan.frameHeight = plan.readHeight;
  if (plan.readWidth < plan.readHeight) {
    // ... and placed in the middle of a 16:9 frame.
    plan.frameWidth = ClearLowestBit(int32_t(double(plan.readHeight) * 16 / 9 + 1));
    plan.leftMargin = (plan.frameWidth - plan.readWidth) / 2;
  }
  return plan;
}

std::vector<std::string> ListCameraNames(video::CameraSystem& cameras) {
  std::vector<std::string> names;
  for (const video::CameraDevice& camera : cameras.ListCameras())
    if (!video::IsOwnCamera(camera.name)) names.push_back(camera.name);
  return names;
}

void FollowMixOutput(videosound::Playback& sound, int slot, double volume, int32_t& lastDeviceChange,
                     double& lastVolume) {
  soundmix::MixState& mix = soundmix::GetMixState();
  if (const int32_t changes = mix.outputChanges.load(); changes != lastDeviceChange) {
    lastDeviceChange = changes;
    sound.SetEndpoint(soundmix::GetOutputDevice());
  }
  const double heard = mix.hear[slot] ? volume : 0.0;
  if (heard != lastVolume) {
    lastVolume = heard;
    sound.SetVolume(heard);
  }
}

VideoSource::VideoSource(SourceHost& host, video::CameraSystem& cameras, FilePlayState& play, SourceLog log)
    : host_(host), cameras_(cameras), play_(play), log_(log) {}

VideoSource::~VideoSource() = default;

bool VideoSource::Quiet() const { return host_.SourceState() == SourceNoFrames; }

void VideoSource::Release() {
  CloseFileSound();
  file_ = nullptr;
  reader_.reset();
}

SourceStep VideoSource::Step(int32_t frameIndex, const SourceInputs& inputs) {
  if (inputs.sourceOff) {
    Release();
    host_.PublishCameraInUse({});
    host_.SetSourceState(SourceTurnedOff);
    return SourceStep::PauseThenRetry;
  }
  if (!IsOpen()) {
    isFile_ = false;
    host_.PublishCameraInUse({});
    HRESULT hr = Open(inputs);
    if (Succeeded(hr)) hr = host_.MakeFrameTargets(frameWidth_, frameHeight_);
    if (Failed(hr)) {
      Release();
      shared_ = false;
      host_.SetSourceState(hr == video::E_NOT_FOUND ? SourceNoCamera : SourceNoFrames);
      if (inputs.frameLimited) {
        if (log_) log_("engine: no source, stopping");
        leaveReason_ = "no source: " + (openError_.empty() ? SystemMessage(hr) : openError_);
        return SourceStep::Leave;
      }
      return SourceStep::WaitThenRetry;
    }
    host_.SourceOpened();
    // Frame i is due at once; the frames after it follow at the file's pace.
    fileStart_ = host_.Now() - frameIndex * FileFramePeriodMilliseconds;
  }
  if (isFile_) {
    // A camera paces itself by its pictures; a file waits for its slot.
    const double wait = fileStart_ + frameIndex * FileFramePeriodMilliseconds - host_.Now();
    if (wait > 1) host_.Sleep(std::floor(wait));
  }
  if (Read(inputs)) {
    host_.SetSourceState(SourceRunning);
    return SourceStep::Picture;
  }
  Release();
  if (inputs.loopCarriesOn) {
    if (log_) log_("unattended: the camera stopped sending; the loop carries on without it");
    shared_ = false;
    host_.SetSourceState(SourceNoFrames);
    return SourceStep::RetryNow;
  }
  if (isFile_ || shared_) {
    shared_ = false;
    host_.SetSourceState(SourceNoFrames);
    leaveReason_ = "the source stopped giving pictures after " + std::to_string(frameIndex) + " frames";
    return inputs.frameLimited ? SourceStep::Leave : SourceStep::WaitThenRetry;
  }
  // A camera that opened but gave nothing may be held by another program: ask to share it.
  if (!Quiet() && log_) log_("source: no frames, asking to share the camera");
  shared_ = true;
  return SourceStep::RetryNow;
}

HRESULT VideoSource::Open(const SourceInputs& inputs) {
  openError_.clear();
  const HRESULT hr = inputs.filePath.empty() ? OpenCamera(inputs) : OpenFile(inputs);
  if (Failed(hr)) return hr;
  frame_.assign(size_t(frameWidth_) * frameHeight_ * 4, 0);
  if (!Quiet() && log_) log_("source: %u x %u", frameWidth_, frameHeight_);
  return S_OK;
}

HRESULT VideoSource::OpenFile(const SourceInputs& inputs) {
  isFile_ = true;
  Release();
  // Named before it opens, so the window names the file also when it cannot be read.
  host_.PublishCameraInUse(FileNameOf(inputs.filePath));
  std::unique_ptr<video::VideoFile> file;
  std::string error;
  const HRESULT opened = video::OpenVideoFile(inputs.filePath, file, error);
  if (Failed(opened)) {
    // The reader's text names the kind of file; the user's names the file itself.
    constexpr std::string_view Lead = "cannot open the video file: ";
    const std::string reason = error.compare(0, Lead.size(), Lead) == 0 ? error.substr(Lead.size()) : error;
    host_.PublishFileProblem("Can't open " + FileNameOf(inputs.filePath) + ": " + reason);
    openError_ = inputs.filePath + ": " + error;
    return ReportFailure(opened, __FILE__, __LINE__, error);
  }
  host_.PublishFileProblem({});

  const double now = host_.Now();
  pausedSeen_ = false;
  atEnd_ = false;
  clockTime_ = 0;
  clockBase_ = now;
  sampleSeen_ = false;
  lastSampleTime_ = -1e9;
  targetTime_ = -1;
  play_.paused = false;
  play_.seekRequest = -1.0;
  play_.position = 0.0;
  const video::FileInfo info = file->Info();
  duration_ = info.duration;
  play_.duration = duration_;
  OpenFileSound(inputs.filePath, inputs);
  if (log_) {
    log_("source: file %s", inputs.filePath.c_str());
    log_("source: %s", info.decoding.c_str());
  }
  host_.PublishCameraInUse(FileNameOf(inputs.filePath));

  rotation_ = info.rotation;
  picture_ = PlanFilePicture(info.storedWidth, info.storedHeight, rotation_);
  const int32_t turn = (inputs.turnOtherWay && (rotation_ == 90 || rotation_ == 270)) ? 360 - rotation_ : rotation_;
  const HRESULT sized = file->SetOutput(picture_.readWidth, picture_.readHeight, turn);
  if (Failed(sized)) return ReportFailure(sized, __FILE__, __LINE__, "the source cannot give RGB frames");
  appliedTurn_ = turn;
  frameWidth_ = uint32_t(picture_.frameWidth);
  frameHeight_ = uint32_t(picture_.frameHeight);
  // The reader turns the picture itself; a half turn or a fit into 16:9 is still worth saying.
  const bool turnedOrFitted = rotation_ == 180 || picture_.leftMargin != 0;
  if (log_) {
    log_("source: file stored %u x %u, turn note %u, read as %u x %u%s", unsigned(info.storedWidth),
         unsigned(info.storedHeight), unsigned(rotation_), unsigned(picture_.readWidth),
         unsigned(picture_.readHeight), turnedOrFitted ? ", turned / fitted into 16:9" : "");
  }
  file_ = file.get();
  reader_ = std::move(file);
  return S_OK;
}

HRESULT VideoSource::OpenCamera(const SourceInputs& inputs) {
  Release();
  host_.PublishFileProblem({});
  HRESULT result = video::E_NOT_FOUND;
  openError_ = inputs.cameraName.empty() ? "no camera found" : "no camera named \"" + inputs.cameraName + "\" found";
  for (const video::CameraDevice& camera : cameras_.ListCameras()) {
    if (video::IsOwnCamera(camera.name)) continue;
    if (!inputs.cameraName.empty() && (camera.name.empty() || camera.name.find(inputs.cameraName) == std::string::npos))
      continue;
    const HRESULT hr = OpenOneCamera(camera, inputs);
    if (Succeeded(hr)) return S_OK;
    // A camera that is there but cannot be opened (busy, say) is not "no camera".
    result = hr;
  }
  return result;
}

HRESULT VideoSource::OpenOneCamera(const video::CameraDevice& camera, const SourceInputs& inputs) {
  const std::vector<video::MediaType> types = cameras_.ListMediaTypes(camera);
  const CameraTypeChoice choice = ChooseCameraType(types, inputs.cameraQuality, inputs.vertical);
  // Shared, the camera keeps the format it has; without a known type it keeps it too.
  const video::MediaType* type = (!shared_ && choice.index >= 0) ? &types[size_t(choice.index)] : nullptr;
  std::unique_ptr<video::Source> reader;
  std::string error;
  const HRESULT hr = cameras_.OpenCamera(camera, type, reader, error);
  if (Failed(hr)) {
    // Reported once: while the source shows "not giving frames" the retries stay quiet.
    openError_ = "cannot open the camera " + camera.name + ": " + error;
    if (!Quiet()) ReportFailure(hr, __FILE__, __LINE__, openError_);
    return hr;
  }
  if (!Quiet() && log_) log_("source: camera %s%s", camera.name.c_str(), shared_ ? " (shared with another app)" : "");
  host_.PublishCameraInUse(camera.name);
  host_.PublishCameraWidths(choice.widths);
  frameWidth_ = uint32_t(reader->Width());
  frameHeight_ = uint32_t(reader->Height());
  reader_ = std::move(reader);
  return S_OK;
}

void VideoSource::OpenFileSound(const std::string& path, const SourceInputs& inputs) {
  CloseFileSound();
  // A test run with a frame limit stays quiet unless it asks for the sound.
  if (inputs.frameLimited && !inputs.fileSound) return;
  soundOn_ = sound_.Open(path, true, true, 0);
  soundLogged_ = false;
  seekWhilePaused_ = false;
  soundOpenedAt_ = host_.Now();
  lastVolume_ = play_.volume;
  lastSoundVolume_ = -1;
  lastDeviceChange_ = -1;
  soundmix::SetTrack(FileSlot, soundOn_ ? std::filesystem::path(path) : std::filesystem::path());
  soundmix::SetVolume(FileSlot, lastVolume_);
}

void VideoSource::CloseFileSound() {
  if (soundOn_) soundmix::SetTrack(FileSlot, {});
  sound_.Close();
  soundOn_ = false;
  play_.soundPlaying = false;
}

void VideoSource::FollowMixer() {
  const float volume = play_.volume;
  if (volume != lastVolume_) {
    lastVolume_ = volume;
    soundmix::SetVolume(FileSlot, volume);
  }
  if (soundOn_) FollowMixOutput(sound_, FileSlot, volume, lastDeviceChange_, lastSoundVolume_);
}

double VideoSource::SourceSoundTime() {
  const double now = host_.Now();
  if (soundOn_ && (!sound_.IsOpen() || sound_.State() == videosound::Playback::Faulted)) {
    if (!soundLogged_ && log_)
      log_("video sound: not playing (error %u); the picture keeps its own time", unsigned(sound_.ErrorCode()));
    soundLogged_ = true;
    CloseFileSound();
    clockTime_ = std::max(0.0, lastSampleTime_);
    clockBase_ = now;
  }
  if (soundOn_ && sound_.State() == videosound::Playback::Ready && sound_.HasAudio()) {
    if (!soundLogged_ && log_) log_("video sound: playing");
    soundLogged_ = true;
    play_.soundPlaying = true;
    const double t = pausedSeen_ ? clockTime_ : sound_.CurrentTime();
    soundmix::SetPlayState(FileSlot, !pausedSeen_, t);
    return t;
  }
  play_.soundPlaying = false;
  if (soundOn_ && sound_.State() == videosound::Playback::Loading && now - soundOpenedAt_ < SoundStartMilliseconds) {
    clockBase_ = now;
    return clockTime_;  // the picture holds still while the sound starts
  }
  if (soundOn_) {
    if (!soundLogged_ && log_) log_("video sound: this file has none");
    soundLogged_ = true;
    CloseFileSound();
    clockBase_ = now;
  }
  double t = pausedSeen_ ? clockTime_ : clockTime_ + (now - clockBase_) / 1000;
  // The own clock loops with the file when its length is known.
  if (duration_ > 0.5 && t >= duration_) {
    t = std::fmod(t, duration_);
    RestartClock(t);
  }
  return t;
}

void VideoSource::SeekSourceSound(double seconds) {
  if (soundOn_) sound_.SetCurrentTime(seconds);
  if (pausedSeen_) seekWhilePaused_ = true;
  RestartClock(seconds);
}

void VideoSource::RestartClock(double seconds) {
  clockTime_ = seconds;
  clockBase_ = host_.Now();
}

bool VideoSource::SeekFile(double seconds) {
  if (Failed(file_->Seek(seconds))) return false;
  targetTime_ = seconds;
  lastSampleTime_ = -1e9;
  atEnd_ = false;
  return true;
}

void VideoSource::ApplyTurn(bool turnOtherWay) {
  const int32_t turn = (turnOtherWay && (rotation_ == 90 || rotation_ == 270)) ? 360 - rotation_ : rotation_;
  if (turn != appliedTurn_ && Succeeded(file_->SetOutput(picture_.readWidth, picture_.readHeight, turn)))
    appliedTurn_ = turn;
}

bool VideoSource::PrepareFileRead(const SourceInputs& inputs, bool& failed) {
  failed = false;
  const double seek = play_.seekRequest.exchange(-1.0);
  const bool paused = play_.paused;
  if (paused != pausedSeen_) {
    if (paused) {
      clockTime_ = SourceSoundTime();
      if (soundOn_) sound_.Pause();
    } else {
      clockBase_ = host_.Now();
      if (soundOn_) {
        sound_.Play();
        if (seekWhilePaused_) sound_.SetCurrentTime(clockTime_);
      }
    }
    seekWhilePaused_ = false;
    pausedSeen_ = paused;
  }
  FollowMixer();
  ApplyTurn(inputs.turnOtherWay);

  if (seek >= 0) {
    // A failed seek is let go; the file plays on from where it was.
    if (SeekFile(seek)) {
      play_.position = seek;
      SeekSourceSound(seek);
    }
    return false;
  }
  double t = SourceSoundTime();
  if (!atEnd_ && sampleSeen_) {
    // The clock went back (it looped): the file follows.
    if (t < lastSampleTime_ - 1 && !SeekFile(t)) {
      failed = true;
      return false;
    }
    if (t <= lastSampleTime_) {
      play_.position = t;
      return true;  // the picture shown is still the one for now; also what holds a pause
    }
  } else if (atEnd_) {
    const bool waited = host_.Now() - endTime_ > EndHoldMilliseconds;
    if (t > lastSampleTime_ - 1 && !waited) return true;  // the last picture stays a while
    if (waited) SeekSourceSound(0);
    if (!SeekFile(0)) {
      failed = true;
      return false;
    }
    if (waited) t = 0;
  }
  play_.position = t;
  if (targetTime_ < 0) targetTime_ = t;
  return false;
}

bool VideoSource::Read(const SourceInputs& inputs) {
  if (!reader_) return false;
  if (isFile_) {
    bool failed = false;
    if (PrepareFileRead(inputs, failed)) {
      RestoreHeldPicture();
      return true;
    }
    if (failed) return false;
  }
  return ReadPicture();
}

void VideoSource::RestoreHeldPicture() {
  // The looks and the keyer change the frame in place; a picture shown again must not get
  // them twice.
  if (sampleSeen_ && readPicture_.size() == frame_.size()) std::copy(readPicture_.begin(), readPicture_.end(), frame_.begin());
}

bool VideoSource::ReadPicture() {
  int emptyReads = 0;
  int dropped = 0;
  while (!host_.StopRequested()) {
    double time = 0;
    const HRESULT hr = reader_->ReadFrame(CameraReadMilliseconds, time);
    if (hr == S_FALSE) {
      if (!isFile_ || !sampleSeen_) return false;
      atEnd_ = true;
      endTime_ = host_.Now();
      targetTime_ = -1;
      RestoreHeldPicture();  // the last picture stays
      return true;
    }
    if (hr == video::E_TIMEOUT) {
      if (++emptyReads >= MaxEmptyReads) return false;
      continue;
    }
    if (Failed(hr)) {
      if (!Quiet() && log_) log_("ReadSample failed 0x%08X", unsigned(hr));
      return false;
    }
    if (isFile_) {
      if (targetTime_ >= 0) {
        if (time + DropMarginSeconds < targetTime_ && play_.seekRequest.load() < 0 && dropped < MaxDroppedPerRead) {
          ++dropped;
          continue;
        }
        targetTime_ = -1;
      }
      sampleSeen_ = true;
      lastSampleTime_ = time;
    }
    const int32_t left = isFile_ ? picture_.leftMargin : 0;
    if (Failed(reader_->CopyFrame(frame_.data() + size_t(left) * 4, size_t(frameWidth_) * 4))) return false;
    if (isFile_) readPicture_ = frame_;  // a file may show it again
    return true;
  }
  return false;
}
