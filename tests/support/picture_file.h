// A picture file the program wrote (a dumped frame, a screenshot), read back for a test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "base/base.h"
#include "platform/picture/picture.h"

namespace qvtest {

// Its first frame as BGRA; empty (width 0) when the file is missing or not a picture, which
// the caller's checks of the size then report. A picture that opens but does not decode fails
// the test here.
inline picture::BgraPicture ReadPictureFile(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes;
  picture::BgraPicture bitmap;
  std::unique_ptr<picture::Decoder> decoder;
  if (Failed(ReadWholeFile(path, bytes)) || Failed(picture::Decoder::Open(std::move(bytes), decoder))) return bitmap;
  EXPECT_EQ(decoder->DecodeFrame(0, bitmap), S_OK) << path;
  return bitmap;
}

}  // namespace qvtest
