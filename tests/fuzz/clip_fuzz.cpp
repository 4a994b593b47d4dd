// A video file as the program opens it: the container and stream description, then a few
// pictures converted to BGRA at the sizes the program uses (the picture's own, as the prop
// import and the background video take it; fitted into 1280 × 720, as the source does) and at
// a size and turn taken from the input. The bytes are handed over as an in-memory file.
//
// FFmpeg itself is not instrumented, so the pictures are written into rows that end where a
// page nobody may touch begins, with guard bytes around each row: a write outside them stops
// the run.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/video/video.h"

namespace {

constexpr uint8_t Untouched = 0x5A;
constexpr int Margin = 1;  // pixels of guard bytes left and right of each row

void WriteGuarded(video::VideoFile& file, int width, int height) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t stride = size_t(width + 2 * Margin) * 4;
  const size_t used = stride * size_t(height - 1) + size_t(Margin + width) * 4;
  const size_t length = (used + page - 1) / page * page + page;
  void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return;
  auto* base = static_cast<uint8_t*>(mapped);
  mprotect(base + length - page, page, PROT_NONE);
  std::memset(base, Untouched, length - page);
  uint8_t* rows = base + length - page - used;
  if (Succeeded(file.CopyFrame(rows + Margin * 4, stride))) {
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = rows + size_t(y) * stride;
      const bool leftKept = std::all_of(row, row + Margin * 4, [](uint8_t b) { return b == Untouched; });
      const bool rightKept = y == height - 1 || std::all_of(row + size_t(Margin + width) * 4, row + stride,
                                                            [](uint8_t b) { return b == Untouched; });
      if (!leftKept || !rightKept) std::abort();  // written past the row
    }
  }
  munmap(base, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("clip", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, data, size) == static_cast<ssize_t>(size)) {
    std::unique_ptr<video::VideoFile> file;
    std::string error;
    if (Succeeded(video::OpenVideoFile("/proc/self/fd/" + std::to_string(fd), file, error))) {
      const int ownWidth = file->Width(), ownHeight = file->Height(), ownTurn = file->Info().rotation;
      // The last bytes pick the third size: 1 to 256 on each side, any quarter turn.
      const int pickedWidth = size >= 3 ? data[size - 1] + 1 : 2;
      const int pickedHeight = size >= 3 ? data[size - 2] + 1 : 2;
      const int pickedTurn = size >= 3 ? (data[size - 3] % 4) * 90 : 0;
      const double fit = std::min(1280.0 / std::max(ownWidth, 1), 720.0 / std::max(ownHeight, 1));
      struct Output {
        int width, height, turn;
      };
      const Output outputs[] = {
          {ownWidth, ownHeight, ownTurn},
          {std::clamp(int(ownWidth * fit), 2, 1280), std::clamp(int(ownHeight * fit), 2, 720), ownTurn},
          {pickedWidth, pickedHeight, pickedTurn},
      };
      for (const Output& output : outputs) {
        if (ownWidth > 4096 || ownHeight > 4096) break;  // a picture that large takes seconds
        if (Failed(file->SetOutput(output.width, output.height, output.turn))) continue;
        double time = 0;
        if (file->ReadFrame(0, time) != S_OK) break;
        WriteGuarded(*file, output.width, output.height);
      }
    }
  }
  close(fd);
  return 0;
}
