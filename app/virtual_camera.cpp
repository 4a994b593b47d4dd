// The virtual camera: this program makes the shared frame section that other programs read
// and, when a v4l2loopback device named "Quillvane" exists, feeds it every new frame.
#include <cstdio>

#include "app/startup.h"
#include "platform/vcam/vcam.h"

namespace {

std::unique_ptr<vcam::SectionHost> g_section;
std::unique_ptr<vcam::LoopbackBridge> g_bridge;

}  // namespace

HRESULT StartVirtualCamera() {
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
  if (Failed(hr)) return ReportFailure(hr, __FILE__, __LINE__, "Failed to create virtual camera");
  Log("virtual camera: frame section %s ready", name.c_str());

  const std::filesystem::path device = vcam::FindLoopbackDevice();
  if (device.empty()) {
    Log("virtual camera: no v4l2loopback device named \"Quillvane\"; to offer the camera to other programs, "
        "load one with: sudo modprobe v4l2loopback card_label=Quillvane exclusive_caps=1");
  } else {
    hr = vcam::LoopbackBridge::Start(device, g_section->Data(), g_bridge);
    if (Failed(hr)) return ReportFailure(hr, __FILE__, __LINE__, "Cannot start the camera");
    Log("virtual camera: feeding %s", device.c_str());
  }
  Log("camera started");
  return S_OK;
}

void RemoveVirtualCamera() {
  if (!g_section) return;
  g_bridge.reset();
  const HRESULT hr = g_section->Remove();
  Log("camera removed, hr 0x%08X", static_cast<uint32_t>(Failed(hr) ? hr : S_OK));
  g_section.reset();
}

void ReleaseVirtualCamera() {
  g_bridge.reset();
  g_section.reset();
}
