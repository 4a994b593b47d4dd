/*
 * Checks what callers hand to the encoders, converts premultiplied pixels to straight alpha and
 * stores finished bytes in a file. The three functions share no state. The file is written under a
 * temporary name and renamed at the end, so the target path holds either its former content or the
 * complete new one.
 */
#include "platform/picture/encoding.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

namespace picture {

HRESULT CheckEncodeArguments(const uint8_t* pixels, int width, int height, int stride, Layout layout) {
  if (!pixels) return E_POINTER;
  if (width <= 0 || height <= 0 || width > MaxSide || height > MaxSide ||
      int64_t{width} * height > MaxPixels) {
    return E_INVALIDARG;
  }
  // Runs after the size check, which bounds the width in this product.
  if (stride < width * BytesPerPixel(layout)) return E_INVALIDARG;
  return S_OK;
}

std::vector<uint8_t> Unpremultiplied(const uint8_t* pixels, int width, int height, int stride) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * 4 * static_cast<size_t>(height));
  uint8_t* target = out.data();
  for (int y = 0; y < height; ++y) {
    const uint8_t* source = pixels + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x, source += 4, target += 4) {
      const uint32_t alpha = source[3];
      // Also keeps the division below from dividing by zero.
      if (alpha == 0) {
        target[0] = target[1] = target[2] = target[3] = 0;
        continue;
      }
      for (int c = 0; c < 3; ++c) {
        // Colour 64 at alpha 128 gives 127; colour 200 at alpha 100 would give 510 and is capped.
        target[c] = static_cast<uint8_t>(std::min<uint32_t>(255, source[c] * 255u / alpha));
      }
      target[3] = static_cast<uint8_t>(alpha);
    }
  }
  return out;
}

HRESULT WriteFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  // A name of our own beside the target, so the rename stays on one file system; O_EXCL
  // keeps two writers (threads or processes) from sharing one temporary file.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = path;
    temp += "." + std::to_string(getpid()) + "." + std::to_string(counter.fetch_add(1)) + ".tmp";
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name already taken is worth another try, with the next counter value.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return HresultFromLastErrno();

  HRESULT hr = S_OK;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // A write of 0 bytes sets no errno, hence the general code.
      hr = wrote < 0 ? HresultFromLastErrno() : E_FAIL;
      break;
    }
    done += static_cast<size_t>(wrote);
  }
  // Flushed before the rename, so the target name does not come to stand for data still unwritten.
  if (Succeeded(hr) && fsync(fd) != 0) hr = HresultFromLastErrno();
  if (close(fd) != 0 && Succeeded(hr)) hr = HresultFromLastErrno();
  if (Succeeded(hr) && rename(temp.c_str(), path.c_str()) != 0) hr = HresultFromLastErrno();
  // Runs after the error code is taken, so unlink cannot overwrite errno first.
  if (Failed(hr)) unlink(temp.c_str());
  return hr;
}

}  // namespace picture
