// Picture files as the faces read and write them: decoded upright and scaled down to a
// longest side, and written back as PNG with straight alpha.
#include <algorithm>
#include <cmath>

#include "base/base.h"
#include "platform/picture/picture.h"

namespace fs = std::filesystem;

namespace {

// One axis of an area-averaging scale: for each output cell, the source cells it covers
// and how much of each (the weights of a cell sum to 1).
struct AreaTaps {
  std::vector<int32_t> first;    // per output cell, index into weights
  std::vector<int32_t> source;   // per tap, the source cell
  std::vector<float> weights;    // per tap
  std::vector<int32_t> count;    // per output cell
};

AreaTaps MakeTaps(int from, int to) {
  AreaTaps taps;
  const double step = static_cast<double>(from) / to;
  for (int i = 0; i < to; ++i) {
    const double begin = i * step, end = std::min<double>(from, (i + 1) * step);
    taps.first.push_back(static_cast<int32_t>(taps.source.size()));
    int32_t n = 0;
    for (int s = static_cast<int>(begin); s < from && s < end; ++s) {
      const double cover = std::min<double>(s + 1, end) - std::max<double>(s, begin);
      if (cover <= 0) continue;
      taps.source.push_back(s);
      taps.weights.push_back(static_cast<float>(cover / (end - begin)));
      ++n;
    }
    taps.count.push_back(n);
  }
  return taps;
}

// Averages every covered source pixel by its covered area, across then down; premultiplied
// pixels average without dark fringes at transparent edges.
std::vector<uint8_t> ScaleDown(const std::vector<uint8_t>& pixels, int width, int height, int newWidth,
                               int newHeight) {
  const AreaTaps across = MakeTaps(width, newWidth), down = MakeTaps(height, newHeight);
  std::vector<float> rows(static_cast<size_t>(newWidth) * height * 4);
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = &pixels[static_cast<size_t>(y) * width * 4];
    float* out = &rows[static_cast<size_t>(y) * newWidth * 4];
    for (int x = 0; x < newWidth; ++x) {
      float sum[4] = {0, 0, 0, 0};
      for (int t = across.first[x], end = t + across.count[x]; t < end; ++t) {
        const uint8_t* p = in + static_cast<size_t>(across.source[t]) * 4;
        const float w = across.weights[t];
        for (int c = 0; c < 4; ++c) sum[c] += p[c] * w;
      }
      for (int c = 0; c < 4; ++c) out[x * 4 + c] = sum[c];
    }
  }
  std::vector<uint8_t> scaled(static_cast<size_t>(newWidth) * newHeight * 4);
  for (int y = 0; y < newHeight; ++y) {
    uint8_t* out = &scaled[static_cast<size_t>(y) * newWidth * 4];
    for (int i = 0; i < newWidth * 4; ++i) {
      float sum = 0;
      for (int t = down.first[y], end = t + down.count[y]; t < end; ++t)
        sum += rows[static_cast<size_t>(down.source[t]) * newWidth * 4 + i] * down.weights[t];
      out[i] = static_cast<uint8_t>(std::clamp(sum + 0.5f, 0.0f, 255.0f));
    }
  }
  return scaled;
}

}  // namespace

bool DecodePicture(const fs::path& path, int32_t maxSide, std::vector<uint8_t>& pixels, int32_t& width,
                   int32_t& height) {
  std::unique_ptr<picture::Decoder> decoder;
  if (Failed(OpenPictureDecoder(path, decoder))) return false;
  picture::BgraPicture decoded;
  if (Failed(decoder->DecodeFrame(0, decoded)) || decoded.width < 1 || decoded.height < 1) return false;
  const double factor = std::min(1.0, static_cast<double>(std::max(1, maxSide)) / std::max(decoded.width, decoded.height));
  const int newWidth = std::max(1, static_cast<int>(decoded.width * factor + 0.5));
  const int newHeight = std::max(1, static_cast<int>(decoded.height * factor + 0.5));
  if (newWidth == decoded.width && newHeight == decoded.height) {
    pixels = std::move(decoded.pixels);
  } else {
    pixels = ScaleDown(decoded.pixels, decoded.width, decoded.height, newWidth, newHeight);
  }
  width = newWidth;
  height = newHeight;
  return true;
}

bool WritePngFile(const fs::path& path, const uint8_t* pixels, int32_t width, int32_t height) {
  std::vector<uint8_t> png;
  if (Failed(picture::EncodePng(pixels, width, height, width * 4, picture::Layout::PremultipliedBgra, png)))
    return false;
  return Succeeded(picture::WriteFileAtomically(path, png));
}
