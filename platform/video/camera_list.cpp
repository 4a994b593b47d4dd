// Camera listing: sysfs for the devices and their names, V4L2 ioctls for what they can do.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>

#include "platform/video/video.h"

namespace video {

// Declared by hand, so a change to the definition's parameter types has to be repeated here or the
// program no longer links.
HRESULT OpenCameraReader(const std::filesystem::path& node, const MediaType* type, std::unique_ptr<Source>& out,
                         std::string& errorText);  // camera_capture.cpp

namespace {

const std::filesystem::path SysfsFolder = "/sys/class/video4linux";
const std::filesystem::path DevFolder = "/dev";

// A device node opened for asking; closed with the object.
class DeviceFile {
 public:
  // O_NONBLOCK keeps the open from waiting on the driver, and O_CLOEXEC keeps the descriptor out
  // of programs started later. A failed open leaves -1, so callers test IsOpen before they Ask.
  explicit DeviceFile(const std::filesystem::path& node)
      : fd_(open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {}
  ~DeviceFile() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time, perhaps after the number had been given
  // to another file.
  DeviceFile(const DeviceFile&) = delete;
  DeviceFile& operator=(const DeviceFile&) = delete;
  bool IsOpen() const { return fd_ >= 0; }
  // One ioctl, repeated when a signal interrupts it.
  bool Ask(unsigned long request, void* argument) const {
    int result;
    do {
      result = ioctl(fd_, request, argument);
    } while (result < 0 && errno == EINTR);
    // Drivers refuse an index past their last entry, and that false is what ends the enumeration
    // loops below. Other errors end them the same way, keeping what was found so far.
    return result == 0;
  }

 private:
  int fd_;
};

bool IsReadFormat(uint32_t format) { return format == FormatMjpeg || format == FormatJpeg || format == FormatYuyv; }

// Frame sizes that a range of sizes is asked for: its largest, and the usual 16:9 sizes that
// lie on its steps.
std::vector<std::pair<int32_t, int32_t>> SizesInRange(const v4l2_frmsize_stepwise& range) {
  std::vector<std::pair<int32_t, int32_t>> sizes;
  // The bounds are tested first because the subtraction is unsigned, and step 0 is let through
  // before it could divide. With a low of 120 and a step of 16, height 720 is off the steps: 600 %
  // 16 is 8.
  auto onStep = [](uint32_t value, uint32_t low, uint32_t high, uint32_t step) {
    return value >= low && value <= high && (step == 0 || (value - low) % step == 0);
  };
  for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{1280, 720}, {1920, 1080}, {3840, 2160}}) {
    if (onStep(w, range.min_width, range.max_width, range.step_width) &&
        onStep(h, range.min_height, range.max_height, range.step_height))
      sizes.emplace_back(int32_t(w), int32_t(h));
  }
  const std::pair<int32_t, int32_t> largest(int32_t(range.max_width), int32_t(range.max_height));
  // A range ending at 1920 × 1080 already has its largest size from the loop, so it is not added
  // twice.
  if (std::find(sizes.begin(), sizes.end(), largest) == sizes.end()) sizes.push_back(largest);
  return sizes;
}

// The frame rates of one size, fastest first for a range; 0 / 1 when the device names none.
std::vector<std::pair<uint32_t, uint32_t>> RatesOf(const DeviceFile& device, uint32_t format, int32_t width,
                                                   int32_t height) {
  std::vector<std::pair<uint32_t, uint32_t>> rates;
  // The braces also clear the reserved fields, which V4L2 wants zero.
  v4l2_frmivalenum interval{};
  interval.pixel_format = format;
  interval.width = uint32_t(width);
  interval.height = uint32_t(height);
  for (interval.index = 0; device.Ask(VIDIOC_ENUM_FRAMEINTERVALS, &interval); ++interval.index) {
    // An interval is seconds per frame; the rate is its inverse.
    if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      // An interval of 1001/30000 s becomes the rate 30000/1001. A zero numerator would become a
      // rate with denominator 0, so it is skipped.
      if (interval.discrete.numerator > 0) rates.emplace_back(interval.discrete.denominator, interval.discrete.numerator);
    } else {
      // A range is described by a single answer, so the loop ends here. Its shortest interval
      // gives the highest rate, the one rate kept.
      if (interval.stepwise.min.numerator > 0)
        rates.emplace_back(interval.stepwise.min.denominator, interval.stepwise.min.numerator);
      break;
    }
  }
  // Without this entry the size would vanish from ListNodeMediaTypes, which adds one type per
  // rate.
  if (rates.empty()) rates.emplace_back(0, 1);
  return rates;
}

// Walks formats, then sizes, then rates, and lists each combination in the driver's order. A node
// that cannot be opened gives an empty list, just like one without a readable format.
std::vector<MediaType> ListNodeMediaTypes(const std::filesystem::path& node) {
  std::vector<MediaType> types;
  const DeviceFile device(node);
  if (!device.IsOpen()) return types;
  v4l2_fmtdesc description{};
  description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (description.index = 0; device.Ask(VIDIOC_ENUM_FMT, &description); ++description.index) {
    if (!IsReadFormat(description.pixelformat)) continue;
    std::vector<std::pair<int32_t, int32_t>> sizes;
    v4l2_frmsizeenum size{};
    size.pixel_format = description.pixelformat;
    for (size.index = 0; device.Ask(VIDIOC_ENUM_FRAMESIZES, &size); ++size.index) {
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.emplace_back(int32_t(size.discrete.width), int32_t(size.discrete.height));
      } else {
        // As with rates, one answer describes the whole range, and asking for further indexes
        // would add nothing.
        sizes = SizesInRange(size.stepwise);
        break;
      }
    }
    for (const auto& [width, height] : sizes) {
      for (const auto& [numerator, denominator] : RatesOf(device, description.pixelformat, width, height))
        types.push_back(MediaType{width, height, numerator, denominator, description.pixelformat});
    }
  }
  return types;
}

// Takes the first line without trailing spaces or carriage returns. A file that cannot be read
// gives an empty name rather than an error.
std::string ReadName(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string name;
  std::getline(in, name);
  while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
  return name;
}

// Holds no state: each call asks the system again, so cameras plugged in or removed show up in the
// next listing.
class SystemCameraList final : public CameraSystem {
 public:
  std::vector<CameraDevice> ListCameras() override {
    return ListCameraDevices(SysfsFolder, DevFolder, &NodeCanCapture);
  }
  std::vector<MediaType> ListMediaTypes(const CameraDevice& camera) override { return ListNodeMediaTypes(camera.node); }
  HRESULT OpenCamera(const CameraDevice& camera, const MediaType* type, std::unique_ptr<Source>& out,
                     std::string& errorText) override {
    // ListCameras leaves this camera out already, but the device passed in need not come from a
    // fresh listing.
    if (IsOwnCamera(camera.name)) {
      errorText = "the program's own camera cannot be its input";
      return E_NOT_FOUND;
    }
    return OpenCameraReader(camera.node, type, out, errorText);
  }
};

}  // namespace

// Matches the text anywhere in the name, by exact case. A device whose name could not be read
// therefore does not count as the program's own.
bool IsOwnCamera(std::string_view name) { return name.find("Quillvane") != std::string_view::npos; }

bool NodeCanCapture(const std::filesystem::path& node) {
  const DeviceFile device(node);
  if (!device.IsOpen()) return false;
  v4l2_capability capability{};
  if (!device.Ask(VIDIOC_QUERYCAP, &capability)) return false;
  // One camera may have several nodes, such as a second one for metadata. `capabilities` covers
  // the whole device and `device_caps` just this node, so the latter decides when the driver fills
  // it in.
  const uint32_t caps =
      (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
  // libavdevice reads single-planar capture devices through memory-mapped buffers.
  return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

// The folders and the probe are parameters, so the listing can run on a made-up tree without
// cameras. A missing sysfs folder gives an empty list, since the iterator reports through `error`
// instead of throwing.
std::vector<CameraDevice> ListCameraDevices(const std::filesystem::path& sysfsFolder,
                                            const std::filesystem::path& devFolder,
                                            const std::function<bool(const std::filesystem::path&)>& canCapture) {
  std::vector<std::pair<int, CameraDevice>> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(sysfsFolder, error)) {
    const std::string entryName = entry.path().filename().string();
    constexpr std::string_view Prefix = "video";
    if (entryName.size() <= Prefix.size() || entryName.compare(0, Prefix.size(), Prefix) != 0) continue;
    int number = 0;
    const char* digits = entryName.data() + Prefix.size();
    const char* end = entryName.data() + entryName.size();
    const auto parsed = std::from_chars(digits, end, number);
    // The number must reach the end of the name: "video10" gives 10, while "video1x" stops at the
    // x and is skipped. A number too large for int is skipped too.
    if (parsed.ec != std::errc() || parsed.ptr != end) continue;
    CameraDevice device{devFolder / entryName, ReadName(entry.path() / "name")};
    // The name is tested first, so the probe never opens the program's own camera.
    if (IsOwnCamera(device.name) || !canCapture(device.node)) continue;
    found.emplace_back(number, std::move(device));
  }
  // Directory order is arbitrary. Sorting by number puts video2 before video10, which sorting by
  // text would reverse.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<CameraDevice> devices;
  for (auto& [number, device] : found) devices.push_back(std::move(device));
  return devices;
}

// Looks through each process's open descriptors for a link to the node. The paths are compared as
// written, so `node` must be the real device path: a link to it under another name would not
// match.
std::vector<std::string> ProgramsHoldingDevice(const std::filesystem::path& node,
                                               const std::filesystem::path& procFolder) {
  std::vector<std::string> names;
  const std::string self = std::to_string(getpid());
  std::error_code error;
  for (const auto& process : std::filesystem::directory_iterator(procFolder, error)) {
    const std::string pid = process.path().filename().string();
    // Entries that are not all digits are not processes, and this program's own hold on the device
    // is not reported.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    // Another user's process, or one that has just ended, may refuse the listing. It then counts
    // as not holding the device.
    std::error_code listError;
    bool holds = false;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", listError)) {
      std::error_code linkError;
      // A descriptor can close between the listing and this read. The link is read before
      // linkError is looked at, as && guarantees.
      if (std::filesystem::read_symlink(fd.path(), linkError) == node && !linkError) {
        holds = true;
        break;
      }
    }
    if (!holds) continue;
    const std::string name = ReadName(process.path() / "comm");
    // Several processes of one program are reported once.
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

CameraSystem& SystemCameras() {
  // Built on the first call, which C++ makes thread-safe, and kept until the program exits, so
  // callers may hold on to the reference.
  static SystemCameraList cameras;
  return cameras;
}

}  // namespace video
