// A picture of one colour as a PNG file, for tests that need a picture file to exist.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/base.h"

namespace qvtest {

// Writes width x height pixels of one colour (blue, green, red bytes, opaque), making the
// file's folder first. False when the file cannot be written.
inline bool WriteSolidPng(const std::filesystem::path& file, int width, int height, uint8_t blue, uint8_t green,
                          uint8_t red) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = blue;
    pixels[i + 1] = green;
    pixels[i + 2] = red;
    pixels[i + 3] = 255;
  }
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  return WritePngFile(file, pixels.data(), width, height);
}

}  // namespace qvtest
