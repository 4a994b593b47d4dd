#include "platform/vcam/vcam.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

#include "platform/pool/pool.h"

namespace vcam {

namespace {

// How often the bridge looks for a new frame: well under one frame time at 30 fps.
constexpr auto PollInterval = std::chrono::milliseconds(4);
// A whole frame is written in a few milliseconds; a counter odd for longer belongs to a writer
// that died, and the bridge goes back to waiting for a new frame.
constexpr int BridgeReadPatienceMs = 100;
// How long a new host waits for a moment's shared lock of an engine to go away.
constexpr double HostLockPatienceMs = 250;

uint8_t Clamp8(int value) { return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }

}  // namespace

HRESULT SectionHost::Create(const std::string& name, std::unique_ptr<SectionHost>& host) {
  host.reset();
  std::unique_ptr<ipc::SharedMemory> memory;
  if (const HRESULT hr = ipc::SharedMemory::CreateOrOpen(name, SectionBytes, memory); Failed(hr)) return hr;
  // An engine that looks at the section holds a shared lock for a moment, so a refusal is
  // taken as final only when it lasts.
  const double deadline = NowMilliseconds() + HostLockPatienceMs;
  HRESULT locked;
  while ((locked = memory->TryLock(ipc::SharedMemory::LockKind::Exclusive)) == S_FALSE && NowMilliseconds() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (locked != S_OK) return locked;
  uint8_t* view = memory->Data();
  std::memset(view, 0, PixelsOffset);
  const uint32_t pid = static_cast<uint32_t>(getpid());
  std::memcpy(view + HostOffset, &pid, sizeof pid);
  // The magic last: a reader that sees it sees the fresh header.
  std::atomic_thread_fence(std::memory_order_release);
  const uint32_t magic = SectionMagic;
  std::memcpy(view, &magic, sizeof magic);
  host.reset(new SectionHost(name, std::move(memory)));
  return S_OK;
}

HRESULT OpenHostedSection(const std::string& name, std::unique_ptr<ipc::SharedMemory>& memory) {
  memory.reset();
  std::unique_ptr<ipc::SharedMemory> opened;
  if (const HRESULT hr = ipc::SharedMemory::OpenExisting(name, SectionBytes, opened); Failed(hr)) return hr;
  const uint8_t* view = opened->Data();
  uint32_t magic = 0, hostPid = 0;
  std::memcpy(&magic, view, sizeof magic);
  std::memcpy(&hostPid, view + HostOffset, sizeof hostPid);
  if (magic != SectionMagic || hostPid != static_cast<uint32_t>(getpid())) return E_ACCESSDENIED;
  // A shared lock that can be taken means that nobody hosts the section: a leftover whose
  // stamp only happens to match.
  const HRESULT free = opened->TryLock(ipc::SharedMemory::LockKind::Shared);
  if (Failed(free)) return free;
  if (free == S_OK) {
    opened->Unlock();
    return E_ACCESSDENIED;
  }
  memory = std::move(opened);
  return S_OK;
}

std::optional<uint32_t> ReadSectionFrame(uint8_t* section, uint8_t* pixels, int patienceMs,
                                         const std::atomic<bool>* stop) {
  std::atomic<uint32_t>& sequence = SectionSequence(section);
  const double deadline = NowMilliseconds() + patienceMs;
  for (;;) {
    if ((stop && stop->load()) || NowMilliseconds() > deadline) return std::nullopt;
    const uint32_t before = sequence.load(std::memory_order_acquire);
    if (before & 1) {
      std::this_thread::yield();
      continue;
    }
    std::memcpy(pixels, section + PixelsOffset, FrameBytes);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence.load(std::memory_order_relaxed) == before) return before;
  }
}

void BgraToYuyv(const uint8_t* bgra, size_t stride, int width, int height, uint8_t* out) {
  const size_t outStride = static_cast<size_t>(width) * 2;
  pool::ForRows(0, height, 16, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const uint8_t* s = bgra + static_cast<size_t>(y) * stride;
      uint8_t* d = out + static_cast<size_t>(y) * outStride;
      for (int x = 0; x + 1 < width; x += 2, s += 8, d += 4) {
        const int b0 = s[0], g0 = s[1], r0 = s[2];
        const int b1 = s[4], g1 = s[5], r1 = s[6];
        const int r = (r0 + r1 + 1) >> 1, g = (g0 + g1 + 1) >> 1, b = (b0 + b1 + 1) >> 1;
        d[0] = Clamp8(16 + ((66 * r0 + 129 * g0 + 25 * b0 + 128) >> 8));
        d[1] = Clamp8(128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8));
        d[2] = Clamp8(16 + ((66 * r1 + 129 * g1 + 25 * b1 + 128) >> 8));
        d[3] = Clamp8(128 + ((112 * r - 94 * g - 18 * b + 128) >> 8));
      }
    }
  });
}

std::filesystem::path FindLoopbackDevice(const std::filesystem::path& sysfsRoot,
                                         const std::filesystem::path& devFolder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(sysfsRoot, error)) {
    std::ifstream nameFile(entry.path() / "name");
    std::string name;
    std::getline(nameFile, name);
    if (name == CameraLabel) return devFolder / entry.path().filename();
  }
  return {};
}

namespace {

// Whether the running kernel's module list names v4l2loopback (installed by the distribution's
// package, which builds it for each kernel).
bool ModuleInstalled(const std::filesystem::path& moduleTree) {
  utsname system{};
  if (uname(&system) != 0) return false;
  std::ifstream dependencies(moduleTree / system.release / "modules.dep");
  std::string line;
  while (std::getline(dependencies, line)) {
    const std::string_view path(line.data(), std::min(line.find(':'), line.size()));
    const size_t slash = path.rfind('/');
    const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (file.substr(0, file.find('.')) == "v4l2loopback") return true;
  }
  return false;
}

}  // namespace

CameraStatus ReadCameraState(const std::filesystem::path& feeding, const CameraPlaces& places) {
  CameraStatus status;
  status.device = FindLoopbackDevice(places.videoClass, places.devFolder);
  if (status.device.empty()) {
    std::error_code error;
    if (std::filesystem::is_directory(places.module, error)) {
      status.state = CameraState::NoNamedDevice;
    } else {
      status.state = CameraState::ModuleNotLoaded;
      status.moduleInstalled = ModuleInstalled(places.moduleTree);
    }
    return status;
  }
  if (!feeding.empty() && feeding == status.device) {
    status.state = CameraState::Ready;
    return status;
  }
  // Non-blocking: a device that waits for something must not hold up the caller.
  const int fd = open(status.device.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    status.state = CameraState::DeviceNotOpenable;
    status.openError = errno;
    return status;
  }
  close(fd);
  status.state = CameraState::SectionOnly;
  return status;
}

std::vector<std::string> ModuleLoadArguments() {
  return {"v4l2loopback", std::string("card_label=") + CameraLabel, "exclusive_caps=1"};
}

std::filesystem::path FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/usr/bin:/bin";
  while (!folders.empty()) {
    const size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
    if (folder.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(folder) / program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

ModuleLoadResult LoadModuleWithPkexec(const std::filesystem::path& pkexec) {
  ModuleLoadResult result;
  // modprobe lives in the administrator's folders, often not on a user's PATH.
  std::filesystem::path modprobe = FindOnPath("modprobe");
  for (const char* place : {"/usr/sbin/modprobe", "/sbin/modprobe"})
    if (modprobe.empty() && access(place, X_OK) == 0) modprobe = place;
  if (modprobe.empty()) {
    result.errorText = "modprobe was not found";
    return result;
  }
  std::vector<std::string> arguments{pkexec.string(), modprobe.string()};
  for (std::string& argument : ModuleLoadArguments()) arguments.push_back(std::move(argument));
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int errors[2];
  if (pipe2(errors, O_CLOEXEC) != 0) {
    result.errorText = std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(errors[1]);
  if (spawned != 0) {
    close(errors[0]);
    result.errorText = "pkexec could not be started: " + std::string(std::strerror(spawned));
    return result;
  }
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = read(errors[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (said.size() < 4096) said.append(buffer, static_cast<size_t>(n));
  }
  close(errors[0]);
  int wait = 0;
  while (waitpid(child, &wait, 0) < 0 && errno == EINTR) {
  }
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
  const int code = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  if (code == 0) {
    result.loaded = true;
    return result;
  }
  // pkexec's own codes: the user dismissed the password dialog, or may not do this.
  if (code == 126 || code == 127) result.errorText = "the administrator's password was not given";
  else result.errorText = said.empty() ? "modprobe ended with code " + std::to_string(code) : said;
  // The kernel's text for EKEYREJECTED: Secure Boot allows signed modules only.
  result.secureBootRefused = said.find(std::strerror(EKEYREJECTED)) != std::string::npos;
  return result;
}

HRESULT LoopbackBridge::Start(const std::filesystem::path& device, uint8_t* section,
                              std::unique_ptr<LoopbackBridge>& out) {
  out.reset();
  const int fd = open(device.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return HresultFromLastErrno();
  // A real loopback device is told the format; a file or pipe standing in refuses the call,
  // which is fine.
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  format.fmt.pix.width = FrameWidth;
  format.fmt.pix.height = FrameHeight;
  format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
  format.fmt.pix.field = V4L2_FIELD_NONE;
  format.fmt.pix.bytesperline = FrameWidth * 2;
  format.fmt.pix.sizeimage = FrameWidth * FrameHeight * 2;
  format.fmt.pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
  ioctl(fd, VIDIOC_S_FMT, &format);
  std::unique_ptr<LoopbackBridge> bridge(new LoopbackBridge(fd, section));
  // Taken here, not on the thread, so a frame written while the thread starts is not missed.
  bridge->lastSequence_ = SectionSequence(section).load();
  try {
    bridge->thread_ = std::thread([raw = bridge.get()] { raw->Run(); });
  } catch (const std::system_error& error) {
    return HresultFromErrno(error.code().value());
  }
  out = std::move(bridge);
  return S_OK;
}

LoopbackBridge::~LoopbackBridge() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  close(fd_);
}

void LoopbackBridge::Run() {
  std::vector<uint8_t> frame(FrameBytes);
  std::vector<uint8_t> yuyv(static_cast<size_t>(FrameWidth) * FrameHeight * 2);
  while (!stop_) {
    const uint32_t now = SectionSequence(section_).load(std::memory_order_acquire);
    if (now == lastSequence_ || (now & 1)) {
      std::this_thread::sleep_for(PollInterval);
      continue;
    }
    const std::optional<uint32_t> read = ReadSectionFrame(section_, frame.data(), BridgeReadPatienceMs, &stop_);
    if (!read) {
      // Counted as seen, so a counter stuck odd is not read again until it moves.
      lastSequence_ = now;
      continue;
    }
    lastSequence_ = *read;
    BgraToYuyv(frame.data(), FrameStride, FrameWidth, FrameHeight, yuyv.data());
    size_t done = 0;
    while (done < yuyv.size() && !stop_) {
      const ssize_t wrote = write(fd_, yuyv.data() + done, yuyv.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) break;  // a reader went away: drop this frame, try the next
      done += static_cast<size_t>(wrote);
    }
    if (done == yuyv.size()) ++framesWritten_;
  }
}

}  // namespace vcam
