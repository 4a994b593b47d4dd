// Writes the offscreen main window's picture as a PNG under the bin folder's "snapshots", for
// a person to look at after a run.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/picture/picture.h"
#include "platform/ui/ui.h"

inline void SaveWindowSnapshot(ui::OffscreenWindow& window, const std::string& name) {
  const gfx::Bitmap& picture = window.PaintNow();
  std::vector<uint8_t> pixels(static_cast<size_t>(picture.Height()) * picture.Width() * 4);
  ASSERT_TRUE(Succeeded(picture.CopyToMemory(pixels.data(), picture.Width() * 4)));
  std::vector<uint8_t> png;
  ASSERT_TRUE(Succeeded(picture::EncodePng(pixels.data(), picture.Width(), picture.Height(), picture.Width() * 4,
                                           picture::Layout::PremultipliedBgra, png)));
  const std::filesystem::path out = std::filesystem::path(QV_BIN_DIR) / "snapshots";
  std::filesystem::create_directories(out);
  std::ofstream(out / name, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
}
