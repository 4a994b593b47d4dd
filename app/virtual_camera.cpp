// The virtual camera: this program makes the shared frame section that other programs read
// and, when a v4l2loopback device named "Quillvane" exists, feeds it every new frame.
#include <cstring>

#include "app/startup.h"
#include "platform/vcam/vcam.h"

namespace {

std::unique_ptr<ipc::SharedMemory> g_section;
std::unique_ptr<vcam::LoopbackBridge> g_bridge;

}  // namespace

HRESULT StartVirtualCamera() {
  ReleaseVirtualCamera();
  HRESULT hr = ipc::SharedMemory::CreateOrOpen(vcam::SectionName, vcam::SectionBytes, g_section);
  if (Failed(hr)) return ReportFailure(hr, __FILE__, __LINE__, "Failed to create virtual camera");
  uint8_t* view = g_section->Data();
  const uint32_t magic = vcam::SectionMagic;
  std::memcpy(view, &magic, sizeof magic);
  Log("virtual camera: frame section %s ready", vcam::SectionName);

  const std::filesystem::path device = vcam::FindLoopbackDevice();
  if (device.empty()) {
    Log("virtual camera: no v4l2loopback device named \"Quillvane\"; to offer the camera to other programs, "
        "load one with: sudo modprobe v4l2loopback card_label=Quillvane exclusive_caps=1");
  } else {
    hr = vcam::LoopbackBridge::Start(device, view, g_bridge);
    if (Failed(hr)) return ReportFailure(hr, __FILE__, __LINE__, "Cannot start the camera");
    Log("virtual camera: feeding %s", device.c_str());
  }
  Log("camera started");
  return S_OK;
}

void RemoveVirtualCamera() {
  if (!g_section) return;
  g_bridge.reset();
  const HRESULT hr = ipc::SharedMemory::Unlink(vcam::SectionName);
  Log("camera removed, hr 0x%08X", static_cast<uint32_t>(Failed(hr) ? hr : S_OK));
  g_section.reset();
}

void ReleaseVirtualCamera() {
  g_bridge.reset();
  g_section.reset();
}
