#include "media/flv_tags.h"

#include <algorithm>

namespace {

void AppendBigEndian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The length of a start code at i (3 or 4), or 0.
size_t StartCodeAt(const uint8_t* bytes, size_t size, size_t i) {
  if (i + 3 <= size && bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) return 3;
  if (i + 4 <= size && bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 0 && bytes[i + 3] == 1) return 4;
  return 0;
}

constexpr int NalSps = 7;
constexpr int NalPps = 8;
constexpr int NalDelimiter = 9;
constexpr int NalIdrSlice = 5;

}  // namespace

std::vector<NalUnit> SplitNalUnits(const uint8_t* bytes, size_t size) {
  std::vector<NalUnit> units;
  const uint8_t* unitStart = nullptr;
  for (size_t i = 0; i < size;) {
    const size_t code = StartCodeAt(bytes, size, i);
    if (code == 0) {
      ++i;
      continue;
    }
    if (unitStart) units.push_back({unitStart, static_cast<size_t>(bytes + i - unitStart)});
    i += code;
    unitStart = bytes + i;
  }
  if (unitStart) units.push_back({unitStart, static_cast<size_t>(bytes + size - unitStart)});
  return units;
}

AvcPacketParts FindAvcParts(const std::vector<NalUnit>& units) {
  AvcPacketParts parts;
  for (const NalUnit& unit : units) {
    if (unit.Type() == NalSps) parts.sps = &unit;
    if (unit.Type() == NalPps) parts.pps = &unit;
    if (unit.Type() == NalIdrSlice) parts.keyFrame = true;
  }
  return parts;
}

void BuildAvcSequenceHeader(std::vector<uint8_t>& out, const NalUnit& sps, const NalUnit& pps) {
  out.assign({0x17, 0x00, 0x00, 0x00, 0x00, 0x01, sps.data[1], sps.data[2], sps.data[3], 0xFF, 0xE1});
  AppendBigEndian(out, sps.size, 2);
  out.insert(out.end(), sps.data, sps.data + sps.size);
  out.push_back(0x01);
  AppendBigEndian(out, pps.size, 2);
  out.insert(out.end(), pps.data, pps.data + pps.size);
}

void BuildAvcVideoTag(std::vector<uint8_t>& out, const std::vector<NalUnit>& units, bool keyFrame) {
  out.assign({static_cast<uint8_t>(keyFrame ? 0x17 : 0x27), 0x01, 0x00, 0x00, 0x00});
  for (const NalUnit& unit : units) {
    const int type = unit.Type();
    if (type == NalSps || type == NalPps || type == NalDelimiter) continue;
    AppendBigEndian(out, unit.size, 4);
    out.insert(out.end(), unit.data, unit.data + unit.size);
  }
}

void BuildAacAudioTag(std::vector<uint8_t>& out, std::span<const uint8_t> frame) {
  out.assign({0xAF, 0x01});
  out.insert(out.end(), frame.begin(), frame.end());
}

uint32_t StreamTimestamp(double seconds, double timeBase) {
  const double milliseconds = std::clamp((seconds - timeBase) * 1000.0, 0.0, 4'000'000'000.0);
  return static_cast<uint32_t>(milliseconds);
}

void BgraToNv12(const uint8_t* bgra, uint32_t width, uint32_t height, std::vector<uint8_t>& out) {
  const size_t lumaBytes = static_cast<size_t>(width) * height;
  out.resize(lumaBytes * 3 / 2);
  uint8_t* luma = out.data();
  for (size_t i = 0; i < lumaBytes; ++i) {
    const uint8_t* p = bgra + i * 4;
    luma[i] = static_cast<uint8_t>(((47 * p[2] + 157 * p[1] + 16 * p[0] + 128) >> 8) + 16);
  }
  uint8_t* chroma = out.data() + lumaBytes;
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  for (uint32_t j = 0; j + 1 < height; j += 2) {
    const uint8_t* top = bgra + j * rowBytes;
    const uint8_t* bottom = top + rowBytes;
    uint8_t* row = chroma + static_cast<size_t>(j / 2) * width;
    for (uint32_t k = 1; k < width; k += 2) {
      const uint8_t* a = top + (k - 1) * 4;
      const uint8_t* b = bottom + (k - 1) * 4;
      const int bs = a[0] + a[4] + b[0] + b[4];
      const int gs = a[1] + a[5] + b[1] + b[5];
      const int rs = a[2] + a[6] + b[2] + b[6];
      row[k - 1] = static_cast<uint8_t>(std::clamp(((112 * bs - 87 * gs - 26 * rs + 512) >> 10) + 128, 0, 255));
      row[k] = static_cast<uint8_t>(std::clamp(((112 * rs - 102 * gs - 10 * bs + 512) >> 10) + 128, 0, 255));
    }
  }
}
