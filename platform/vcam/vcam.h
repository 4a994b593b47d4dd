// The virtual camera "Quillvane": the shared frame section that other programs read, its
// layout, and the bridge that feeds a v4l2loopback device of that name, so any program can
// pick the camera. Depends on platform/core, platform/ipc and platform/pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/core.h"
#include "platform/ipc/ipc.h"

namespace vcam {

// The output picture: 1280 × 720 BGRA, 5120-byte rows, top row first.
constexpr int FrameWidth = 1280;
constexpr int FrameHeight = 720;
constexpr size_t FrameStride = FrameWidth * 4;
constexpr size_t FrameBytes = FrameStride * FrameHeight;  // 3,686,400

// The shared frame section "/QuillvaneFrames.v1" (little-endian):
//   0  magic 0x51564631        4  process id of the host (uint32)
//   12 sequence counter, odd while a frame is being written
//   16 tick in ms (uint64)     4096 the picture
// Its machine-wide name also carries the object scope (ipc::ScopedObjectName).
inline constexpr char SectionName[] = "/QuillvaneFrames.v1";
constexpr size_t SectionBytes = 3'690'496;
constexpr uint32_t SectionMagic = 0x51564631;
constexpr size_t HostOffset = 4;
constexpr size_t SequenceOffset = 12;
constexpr size_t TickOffset = 16;
constexpr size_t PixelsOffset = 4096;

// The sequence counter of a mapped section, for atomic access.
inline std::atomic<uint32_t>& SectionSequence(uint8_t* section) {
  return *reinterpret_cast<std::atomic<uint32_t>*>(section + SequenceOffset);
}

// The host's side of the section: one process at a time offers the camera. The host makes
// the section (or takes over one that a run that ended without cleaning up left), holds an
// exclusive lock on it for its whole life (the process's end drops it, however it ends),
// starts it afresh (counter and tick 0) and stamps its own process id, so only this
// process's engine writes into it. Main thread.
class SectionHost {
 public:
  // S_OK with the host; S_FALSE with null when another living process hosts the section;
  // else the failure of ipc::SharedMemory::CreateOrOpen.
  [[nodiscard]] static HRESULT Create(const std::string& name, std::unique_ptr<SectionHost>& host);
  // Unmaps; the name stays until Remove.
  ~SectionHost() = default;

  uint8_t* Data() const { return memory_->Data(); }
  const std::string& Name() const { return name_; }
  // Removes the name, so readers see the camera gone (mappings that are open stay valid).
  [[nodiscard]] HRESULT Remove() { return ipc::SharedMemory::Unlink(name_); }

 private:
  SectionHost(std::string name, std::unique_ptr<ipc::SharedMemory> memory)
      : name_(std::move(name)), memory_(std::move(memory)) {}

  std::string name_;
  std::unique_ptr<ipc::SharedMemory> memory_;
};

// The engine's side: opens the section that this process hosts. Fails (null) when there is
// no section, when it is not ours or has no magic, when no living process holds it (left by a
// killed run) or when another process hosts it.
[[nodiscard]] HRESULT OpenHostedSection(const std::string& name, std::unique_ptr<ipc::SharedMemory>& memory);

// Copies the current whole frame out of a section: waits for an even counter, copies, and
// retries when the counter moved meanwhile. Gives up after `patienceMs` (a writer killed in
// the middle of a frame leaves the counter odd for good) or as soon as `stop` is set; returns
// the counter of the copied frame, nothing when it gave up.
std::optional<uint32_t> ReadSectionFrame(uint8_t* section, uint8_t* pixels, int patienceMs,
                                         const std::atomic<bool>* stop = nullptr);

// BGRA (alpha ignored) to YUYV 4:2:2, BT.601 limited range, for a picture of even width.
// `out` receives width × 2 bytes a row. Rows run in bands on the shared pool.
void BgraToYuyv(const uint8_t* bgra, size_t stride, int width, int height, uint8_t* out);

// The name other programs see the camera by: a v4l2loopback device given this label.
inline constexpr char CameraLabel[] = "Quillvane";

// The path of the v4l2loopback device named "Quillvane" under a sysfs root
// ("/sys/class/video4linux" on a real system), as devFolder/videoN, or empty when there is none.
std::filesystem::path FindLoopbackDevice(const std::filesystem::path& sysfsRoot = "/sys/class/video4linux",
                                         const std::filesystem::path& devFolder = "/dev");

// Whether other programs can pick the camera "Quillvane", as this machine stands now.
enum class CameraState {
  Ready,              // a device named "Quillvane" exists and this run's bridge writes to it
  ModuleNotLoaded,    // no v4l2loopback module is loaded (the usual state of a fresh system)
  NoNamedDevice,      // v4l2loopback is loaded, but none of its devices is named "Quillvane"
  DeviceNotOpenable,  // the device exists but cannot be opened for writing (rights, held)
  SectionOnly,        // the device could be written, but this run offers only the shared section
};

// Where the state is read from; tests point these into a made-up tree.
struct CameraPlaces {
  std::filesystem::path videoClass = "/sys/class/video4linux";
  std::filesystem::path module = "/sys/module/v4l2loopback";
  std::filesystem::path devFolder = "/dev";
  std::filesystem::path moduleTree = "/lib/modules";  // holds <kernel release>/modules.dep
};

struct CameraStatus {
  CameraState state = CameraState::ModuleNotLoaded;
  std::filesystem::path device;  // the device named "Quillvane"; empty when there is none
  int openError = 0;             // DeviceNotOpenable: the errno of the failed open
  bool moduleInstalled = false;  // ModuleNotLoaded: the kernel has the module to load
};

// Reads the state: sysfs for the module and the devices' names, one open of the device for
// writing (closed at once) when this run's bridge does not write to it already. `feeding` is
// the device the bridge writes to, empty when none. Cheap (a few small files, one open), no
// lasting effect; any thread.
CameraStatus ReadCameraState(const std::filesystem::path& feeding, const CameraPlaces& places = {});

// What loads the module with the label, the argument vector of "modprobe" (no shell).
std::vector<std::string> ModuleLoadArguments();

// Loads the module through pkexec (the desktop asks for the administrator's password) and
// waits for it. `pkexec` is the program's path. Blocks for as long as the user takes: not on
// a window's thread.
struct ModuleLoadResult {
  bool loaded = false;
  std::string errorText;        // what modprobe said (or why it could not run), when not loaded
  bool secureBootRefused = false;  // the kernel refused an unsigned module ("Key was rejected")
};
ModuleLoadResult LoadModuleWithPkexec(const std::filesystem::path& pkexec);

// The path of a program found on PATH, or empty.
std::filesystem::path FindOnPath(const std::string& program);

// Feeds every new frame of a section to a device as YUYV: a thread of its own polls the
// sequence counter and writes one whole picture per new frame. The device may be a real
// v4l2loopback output or, in tests, a plain file or pipe.
class LoopbackBridge {
 public:
  // Opens the device and starts the thread. The section must outlive the bridge.
  [[nodiscard]] static HRESULT Start(const std::filesystem::path& device, uint8_t* section, std::unique_ptr<LoopbackBridge>& out);
  // Stops and joins the thread, closes the device.
  ~LoopbackBridge();
  LoopbackBridge(const LoopbackBridge&) = delete;
  LoopbackBridge& operator=(const LoopbackBridge&) = delete;

  // Frames written to the device so far (any thread).
  uint64_t FramesWritten() const { return framesWritten_.load(); }

 private:
  LoopbackBridge(int fd, uint8_t* section) : fd_(fd), section_(section) {}
  void Run();

  int fd_;
  uint8_t* section_;
  uint32_t lastSequence_ = 0;  // the counter of the last frame written; the bridge thread's own
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> framesWritten_{0};
  std::thread thread_;
};

}  // namespace vcam
