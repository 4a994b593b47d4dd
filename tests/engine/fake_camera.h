// Fakes for the video source's seams: a camera system with scripted cameras, and the engine
// side (SourceHost) on a clock of its own.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/video_source.h"
#include "platform/video/video.h"

namespace videotest {

// A camera that gives `pictures` pictures (then times out for ever); each picture is filled
// with the byte (count of pictures given so far) so a test can tell them apart.
class FakeCamera final : public video::Source {
 public:
  FakeCamera(int width, int height, int pictures) : width_(width), height_(height), left_(pictures) {}
  int32_t Width() const override { return width_; }
  int32_t Height() const override { return height_; }
  HRESULT ReadFrame(int32_t, double& time) override {
    if (left_ == 0) return video::E_TIMEOUT;
    --left_;
    time = ++given_ / 30.0;
    return S_OK;
  }
  HRESULT CopyFrame(uint8_t* destination, size_t stride) override {
    for (int y = 0; y < height_; ++y) std::memset(destination + y * stride, given_ & 0xFF, size_t(width_) * 4);
    return S_OK;
  }
  const std::string& ErrorText() const override { return error_; }

 private:
  int width_, height_;
  int left_;
  int given_ = 0;
  std::string error_;
};

class FakeCameraSystem final : public video::CameraSystem {
 public:
  struct Device {
    video::CameraDevice device;
    std::vector<video::MediaType> types;
    int pictures = 1000000;        // per open
    HRESULT openResult = S_OK;     // a failure makes the open fail
  };
  std::vector<Device> devices;
  // What each open asked for: the camera's name and the type (empty type = none, shared).
  struct Opened {
    std::string name;
    bool withType;
    video::MediaType type;
  };
  std::vector<Opened> opened;

  std::vector<video::CameraDevice> ListCameras() override {
    std::vector<video::CameraDevice> list;
    for (const Device& d : devices) list.push_back(d.device);
    return list;
  }
  std::vector<video::MediaType> ListMediaTypes(const video::CameraDevice& camera) override {
    for (const Device& d : devices)
      if (d.device.node == camera.node) return d.types;
    return {};
  }
  HRESULT OpenCamera(const video::CameraDevice& camera, const video::MediaType* type,
                     std::unique_ptr<video::Source>& out, std::string& errorText) override {
    for (const Device& d : devices) {
      if (d.device.node != camera.node) continue;
      opened.push_back({camera.name, type != nullptr, type ? *type : video::MediaType{}});
      if (Failed(d.openResult)) {
        errorText = "the camera is in use by another app";
        return d.openResult;
      }
      const int width = type ? type->width : 640;
      const int height = type ? type->height : 480;
      out = std::make_unique<FakeCamera>(width, height, d.pictures);
      return S_OK;
    }
    return video::E_NOT_FOUND;
  }
};

// The engine side, on a clock that moves only when the source sleeps or the test says so.
class FakeHost final : public SourceHost {
 public:
  double now = 1000;
  int32_t state = SourceUnknown;
  std::vector<int32_t> states;  // every SetSourceState call
  std::vector<std::string> inUse;
  std::vector<std::string> fileProblems;  // every PublishFileProblem call
  std::vector<int32_t> widths;
  std::vector<double> sleeps;
  int opened = 0;
  HRESULT targetsResult = S_OK;
  bool stop = false;

  HRESULT MakeFrameTargets(uint32_t, uint32_t) override { return targetsResult; }
  void SourceOpened() override { ++opened; }
  void SetSourceState(int32_t value) override {
    state = value;
    states.push_back(value);
  }
  int32_t SourceState() const override { return state; }
  void PublishCameraInUse(const std::string& name) override { inUse.push_back(name); }
  void PublishFileProblem(const std::string& text) override { fileProblems.push_back(text); }
  void PublishCameraWidths(const std::vector<int32_t>& list) override { widths = list; }
  bool StopRequested() const override { return stop; }
  double Now() override { return now; }
  void Sleep(double milliseconds) override {
    sleeps.push_back(milliseconds);
    now += milliseconds;
  }
};

// The log lines the source wrote since the last Clear.
std::vector<std::string>& LoggedLines();
void CaptureLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool Logged(const std::string& line);

}  // namespace videotest
