// A video file as the file source opens it: the container and stream description, then a few
// pictures converted to BGRA. The bytes are handed over as an in-memory file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/video/video.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("clip", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, data, size) == static_cast<ssize_t>(size)) {
    std::unique_ptr<video::VideoFile> file;
    std::string error;
    if (Succeeded(video::OpenVideoFile("/proc/self/fd/" + std::to_string(fd), file, error)) &&
        Succeeded(file->SetOutput(64, 36, 0))) {
      std::vector<uint8_t> picture(64 * 36 * 4);
      constexpr int Pictures = 3;
      for (int i = 0; i < Pictures; ++i) {
        double time = 0;
        if (file->ReadFrame(0, time) != S_OK) break;
        file->CopyFrame(picture.data(), 64 * 4);
      }
    }
  }
  close(fd);
  return 0;
}
