#include "platform/vcam/vcam.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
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

std::filesystem::path FindLoopbackDevice(const std::filesystem::path& sysfsRoot) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(sysfsRoot, error)) {
    std::ifstream nameFile(entry.path() / "name");
    std::string name;
    std::getline(nameFile, name);
    if (name == "Quillvane") return std::filesystem::path("/dev") / entry.path().filename();
  }
  return {};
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
