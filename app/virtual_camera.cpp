// The virtual camera: this program makes the shared frame section that other programs read
// and, when a v4l2loopback device named "Quillvane" exists, feeds it every new frame.
#include <cstdio>

#include "app/startup.h"
#include "platform/vcam/vcam.h"

namespace {

std::unique_ptr<vcam::SectionHost> g_section;
std::unique_ptr<vcam::LoopbackBridge> g_bridge;
std::filesystem::path g_bridgeDevice;  // the device g_bridge writes to

HRESULT StartBridge(const std::filesystem::path& device) {
  const HRESULT hr = vcam::LoopbackBridge::Start(device, g_section->Data(), g_bridge);
  if (Failed(hr)) return hr;
  g_bridgeDevice = device;
  Log("virtual camera: feeding %s", device.c_str());
  return S_OK;
}

void StopBridge() {
  g_bridge.reset();
  g_bridgeDevice.clear();
}

}  // namespace

HRESULT StartVirtualCamera(std::string& reason) {
  reason.clear();
  ReleaseVirtualCamera();
  const std::string name = ipc::ScopedObjectName(vcam::SectionName);
  HRESULT hr = vcam::SectionHost::Create(name, g_section);
  if (hr == S_FALSE) {
    // Two writers would tear each other's frames: the first run keeps the camera.
    const char* text = "virtual camera: another Quillvane run offers the camera already; this run goes on without it";
    Log("%s", text);
    std::fprintf(stderr, "quillvane: %s\n", text);
    return S_FALSE;
  }
  if (Failed(hr)) {
    reason = "The frame section " + name + " cannot be made: " + HresultText(hr);
    return ReportFailure(hr, __FILE__, __LINE__, "Failed to create virtual camera");
  }
  Log("virtual camera: frame section %s ready", name.c_str());

  const std::filesystem::path device = vcam::FindLoopbackDevice();
  if (device.empty()) {
    Log("virtual camera: no v4l2loopback device named \"Quillvane\"; to offer the camera to other programs, "
        "load one with: sudo modprobe v4l2loopback card_label=Quillvane exclusive_caps=1");
  } else if (hr = StartBridge(device); Failed(hr)) {
    reason = device.string() + " cannot be opened for writing: " + HresultText(hr);
    return ReportFailure(hr, __FILE__, __LINE__, "Cannot start the camera");
  }
  Log("camera started");
  return S_OK;
}

vcam::CameraStatus CheckVirtualCamera() {
  vcam::CameraStatus status = vcam::ReadCameraState(g_bridgeDevice);
  if (status.state == vcam::CameraState::Ready) return status;
  if (g_bridge) {
    // The module went away or the label moved to another device.
    Log("virtual camera: %s is no longer the camera; feeding it stopped", g_bridgeDevice.c_str());
    StopBridge();
  }
  // A device that appeared since the start (set up from the window) is fed from now on.
  if (status.state == vcam::CameraState::SectionOnly && g_section) {
    if (const HRESULT hr = StartBridge(status.device); Failed(hr)) {
      Log("virtual camera: %s cannot be opened for writing: %s", status.device.c_str(), HresultText(hr).c_str());
      return vcam::ReadCameraState({});
    }
    status.state = vcam::CameraState::Ready;
  }
  return status;
}

void RemoveVirtualCamera() {
  if (!g_section) return;
  StopBridge();
  const HRESULT hr = g_section->Remove();
  Log("camera removed, hr 0x%08X", static_cast<uint32_t>(Failed(hr) ? hr : S_OK));
  g_section.reset();
}

void ReleaseVirtualCamera() {
  StopBridge();
  g_section.reset();
}
