// The JPEG writer of the content tools: thumbnails of drawn pictures. Private to the tools.
#pragma once

#include <cairo.h>
#include <turbojpeg.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace art {

// Writes the surface as a JPEG over white (its transparent parts become white); a failure is
// told on standard error, named by the tool.
inline bool WriteJpeg(const std::filesystem::path& path, cairo_surface_t* surface, const char* tool) {
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = data + static_cast<size_t>(y) * stride + x * 4;  // premultiplied BGRA
      const int a = p[3];
      for (int c = 0; c < 3; ++c)
        rgb[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<unsigned char>(p[2 - c] + (255 - a));
    }
  }
  tjhandle handle = tjInitCompress();
  if (!handle) return false;
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const bool made = tjCompress2(handle, rgb.data(), w, w * 3, h, TJPF_RGB, &jpeg, &size, TJSAMP_420, 88, 0) == 0;
  bool written = false;
  if (made) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(jpeg), static_cast<std::streamsize>(size));
    written = static_cast<bool>(out);
  }
  tjFree(jpeg);
  tjDestroy(handle);
  if (!written) std::fprintf(stderr, "%s: cannot write %s\n", tool, path.c_str());
  return written;
}

}  // namespace art
