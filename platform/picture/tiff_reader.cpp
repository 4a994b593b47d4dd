// TIFF through libtiff's RGBA interface, over the bytes in memory. Errors and warnings go
// to handlers of this reader, never to the process-wide ones (which print to stderr).
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/picture/reader.h"

namespace picture {
namespace {

// libtiff's own allocations (a strip or tile at a time) stay below this, whatever the
// header claims; a 16-bit RGBA strip of the largest allowed picture still fits.
constexpr tmsize_t MaxLibraryAllocation = tmsize_t{512} * 1024 * 1024;

struct MemoryFile {
  Bytes bytes;
  uint64_t position = 0;
  std::string lastError;
};

tmsize_t ReadMemory(thandle_t handle, void* target, tmsize_t length) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (length <= 0 || file->position >= file->bytes.size()) return 0;
  const size_t count = std::min<uint64_t>(static_cast<uint64_t>(length), file->bytes.size() - file->position);
  std::memcpy(target, file->bytes.data() + file->position, count);
  file->position += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t WriteNothing(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekMemory(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = file->position;
  else if (whence == SEEK_END) base = file->bytes.size();
  file->position = base + offset;
  return file->position;
}

int CloseNothing(thandle_t) { return 0; }
toff_t SizeOfMemory(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
int MapNothing(thandle_t, void**, toff_t*) { return 0; }
void UnmapNothing(thandle_t, void*, toff_t) {}

int KeepError(TIFF*, void* userData, const char* module, const char* format, va_list arguments) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  auto* file = static_cast<MemoryFile*>(userData);
  file->lastError = std::string("TIFF: ") + (module ? std::string(module) + ": " : "") + text;
  return 1;  // handled: the process-wide handler is not called
}

int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffClose {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

class TiffReader final : public Decoder::Reader {
 public:
  explicit TiffReader(Bytes bytes) { file_.bytes = bytes; }

  HRESULT ReadHeader(Header& header, std::string& message) override {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return E_OUTOFMEMORY;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, MaxLibraryAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options, KeepError, &file_);
    TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreWarning, nullptr);
    // "m": read through our procedures rather than a mapping.
    tiff_.reset(TIFFClientOpenExt("picture", "rm", &file_, ReadMemory, WriteNothing, SeekMemory, CloseNothing,
                                  SizeOfMemory, MapNothing, UnmapNothing, options));
    TIFFOpenOptionsFree(options);
    if (!tiff_) return Failure(message, "TIFF: the header cannot be read");
    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff_.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff_.get(), TIFFTAG_IMAGELENGTH, &height)) {
      return Failure(message, "TIFF: the picture has no size");
    }
    header.width = static_cast<int>(std::min<uint32_t>(width, INT32_MAX));
    header.height = static_cast<int>(std::min<uint32_t>(height, INT32_MAX));
    header.frameCount = std::max<int>(1, TIFFNumberOfDirectories(tiff_.get()));
    return S_OK;
  }

  HRESULT DecodeFrame(int index, BgraPicture& out, std::string& message) override {
    TIFF* tiff = tiff_.get();
    file_.lastError.clear();
    if (!TIFFSetDirectory(tiff, static_cast<tdir_t>(index))) {
      return Failure(message, "TIFF: page " + std::to_string(index) + " cannot be read");
    }
    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height)) {
      return Failure(message, "TIFF: the page has no size");
    }
    const HRESULT hr = CheckPictureSize(width, height, message);
    if (Failed(hr)) return hr;
    char why[1024] = {};
    if (!TIFFRGBAImageOK(tiff, why)) {
      message = std::string("TIFF: ") + why;
      return E_PICTURE_UNSUPPORTED;
    }
    AllocatePicture(out, static_cast<int>(width), static_cast<int>(height));
    // libtiff fills one packed ABGR word a pixel into the bitmap's (well aligned) bytes.
    auto* raster = reinterpret_cast<uint32_t*>(out.pixels.data());
    if (!TIFFReadRGBAImageOriented(tiff, width, height, raster, ORIENTATION_TOPLEFT, 1)) {
      out = BgraPicture{};
      return Failure(message, "TIFF: the pixels cannot be read");
    }
    // libtiff gives associated (premultiplied) alpha whatever the file holds.
    uint8_t* pixel = out.pixels.data();
    uint8_t* const end = pixel + out.pixels.size();
    for (; pixel < end; pixel += 4) {
      uint32_t abgr;
      std::memcpy(&abgr, pixel, 4);
      pixel[0] = static_cast<uint8_t>(TIFFGetB(abgr));
      pixel[1] = static_cast<uint8_t>(TIFFGetG(abgr));
      pixel[2] = static_cast<uint8_t>(TIFFGetR(abgr));
      pixel[3] = static_cast<uint8_t>(TIFFGetA(abgr));
    }
    return S_OK;
  }

 private:
  HRESULT Failure(std::string& message, std::string fallback) {
    message = file_.lastError.empty() ? std::move(fallback) : file_.lastError;
    return E_PICTURE_CORRUPT;
  }

  MemoryFile file_;  // Declared before tiff_, which reads through it until closed.
  std::unique_ptr<TIFF, TiffClose> tiff_;
};

}  // namespace

std::unique_ptr<Decoder::Reader> MakeTiffReader(Bytes bytes) { return std::make_unique<TiffReader>(bytes); }

}  // namespace picture
