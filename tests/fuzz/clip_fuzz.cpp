// A video file as the program opens it: the container and stream description, then a few
// pictures converted to BGRA at the sizes the program reads (the picture's own, as the source,
// the prop import and the background video take it; 1280 wide for a wider background; even
// sizes at most 1080 high for an upright source; the window's thumbnail) and at a size and turn
// taken from the input. The bytes are handed over as an in-memory file.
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
#include <vector>

#include "platform/video/ffmpeg_parts.h"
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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // One input after another on one thread: decoder and converter threads would only wait on
  // each other (and on a busy machine's other work), at half the inputs a second.
  video::LimitThreads(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("clip", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, data, size) == static_cast<ssize_t>(size)) {
    std::unique_ptr<video::VideoFile> file;
    std::string error;
    if (Succeeded(video::OpenVideoFile("/proc/self/fd/" + std::to_string(fd), file, error))) {
      const int ownWidth = file->Width(), ownHeight = file->Height(), ownTurn = file->Info().rotation;
      struct Output {
        int width, height, turn;
      };
      std::vector<Output> outputs = {{ownWidth, ownHeight, ownTurn}};
      const auto add = [&](int width, int height, int turn) {
        if (std::none_of(outputs.begin(), outputs.end(), [&](const Output& o) {
              return o.width == width && o.height == height && o.turn == turn;
            }))
          outputs.push_back({width, height, turn});
      };
      if (ownWidth > 1280) add(1280, int(double(ownHeight) * 1280 / ownWidth + 1) & ~1, ownTurn);
      if (ownWidth < ownHeight) {
        const int height = std::min(ownHeight, 1080) & ~1;
        add(int(double(height) * ownWidth / ownHeight + 1) & ~1, height, ownTurn);
      }
      const double thumb = std::min({1.0, 320.0 / std::max(ownWidth, 1), 180.0 / std::max(ownHeight, 1)});
      add(std::max(2, int(ownWidth * thumb)), std::max(2, int(ownHeight * thumb)), ownTurn);
      // The last bytes pick one more: 1 to 256 on each side, any quarter turn.
      if (size >= 3) add(data[size - 1] + 1, data[size - 2] + 1, (data[size - 3] % 4) * 90);
      for (const Output& output : outputs) {
        if (ownWidth > 4096 || ownHeight > 4096) break;  // a picture that large takes seconds
        if (output.width < 1 || output.height < 1 || Failed(file->SetOutput(output.width, output.height, output.turn)))
          continue;
        double time = 0;
        if (file->ReadFrame(0, time) != S_OK) break;
        WriteGuarded(*file, output.width, output.height);
      }
    }
  }
  close(fd);
  return 0;
}
