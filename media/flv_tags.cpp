/*
 * Turns encoder output into FLV tag payloads, and BGRA pictures into NV12. For a video packet,
 * SplitNalUnits finds the units, FindAvcParts picks out the parameter sets and the key frame flag,
 * and the two AVC builders write from these. Units point into the packet's bytes and parts point
 * into the unit list, so both must stay alive and unchanged until the builders are done. No state
 * is kept between calls.
 */
#include "media/flv_tags.h"

#include <algorithm>
#include <cstring>

namespace {

void AppendBigEndian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The length of a start code at i (3 or 4), or 0.
size_t StartCodeAt(const uint8_t* bytes, size_t size, size_t i) {
  if (i + 3 <= size && bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) return 3;
  // Matches one byte before the short form would, so the extra zero goes with the code and is not
  // left on the end of the previous unit.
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
    // A unit ends where the next code starts; two codes in a row give an empty unit, whose Type()
    // is -1.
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
  // Profile, compatibility and level come from the SPS, after its one-byte NAL header. The low
  // bits of 0xFF hold 3, for the 4-byte unit lengths that BuildAvcVideoTag writes; those of 0xE1
  // announce one SPS.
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
  // 0xAF says 44 kHz stereo, the fixed marking FLV uses for AAC; the real rate and channel count
  // are in AacSequenceHeader.
  out.assign({0xAF, 0x01});
  out.insert(out.end(), frame.begin(), frame.end());
}

uint32_t StreamTimestamp(double seconds, double timeBase) {
  // Clamped before the cast, which is undefined for a double outside uint32_t. 12.5 s with a base
  // of 10 gives 2500; a time before the base gives 0.
  const double milliseconds = std::clamp((seconds - timeBase) * 1000.0, 0.0, 4'000'000'000.0);
  return static_cast<uint32_t>(milliseconds);
}

namespace {

// Pixels are read as whole 32-bit words and their channels taken by shifts, so that the
// compiler can take many pixels at a time; the rows are kept free of aliasing.
inline uint32_t Channel(uint32_t pixel, int shift) { return (pixel >> shift) & 0xFF; }

[[gnu::target_clones("avx2", "default")]] void LumaRow(const uint8_t* __restrict bgra, uint8_t* __restrict luma,
                                                       uint32_t width) {
  for (uint32_t i = 0; i < width; ++i) {
    uint32_t p;
    std::memcpy(&p, bgra + static_cast<size_t>(i) * 4, 4);
    // The weights add up to 220, so white gives (220 * 255 + 128) >> 8 = 219, plus 16 = 235; black
    // gives 16.
    luma[i] = static_cast<uint8_t>(((47 * Channel(p, 16) + 157 * Channel(p, 8) + 16 * Channel(p, 0) + 128) >> 8) + 16);
  }
}

// The chroma of two rows: one blue-difference and one red-difference value for each two by
// two pixels, side by side.
[[gnu::target_clones("avx2", "default")]] void ChromaRow(const uint8_t* __restrict top,
                                                         const uint8_t* __restrict bottom,
                                                         uint8_t* __restrict row, uint32_t pairs) {
  for (uint32_t k = 0; k < pairs; ++k) {
    uint32_t a0, a1, b0, b1;
    std::memcpy(&a0, top + static_cast<size_t>(k) * 8, 4);
    std::memcpy(&a1, top + static_cast<size_t>(k) * 8 + 4, 4);
    std::memcpy(&b0, bottom + static_cast<size_t>(k) * 8, 4);
    std::memcpy(&b1, bottom + static_cast<size_t>(k) * 8 + 4, 4);
    const auto sum = [&](int shift) {
      return static_cast<int>(Channel(a0, shift) + Channel(a1, shift) + Channel(b0, shift) + Channel(b1, shift));
    };
    const int bs = sum(0), gs = sum(8), rs = sum(16);
    // The shift by 10 divides by the four pixels and the weight scale of 256 at once. Pure blue
    // has bs = 1020: (114240 + 512) >> 10 = 112, plus 128 = 240.
    row[2 * k] = static_cast<uint8_t>(std::clamp(((112 * bs - 87 * gs - 26 * rs + 512) >> 10) + 128, 0, 255));
    row[2 * k + 1] = static_cast<uint8_t>(std::clamp(((112 * rs - 102 * gs - 10 * bs + 512) >> 10) + 128, 0, 255));
  }
}

}  // namespace

void BgraToNv12(const uint8_t* bgra, uint32_t width, uint32_t height, std::vector<uint8_t>& out) {
  const size_t lumaBytes = static_cast<size_t>(width) * height;
  out.resize(lumaBytes * 3 / 2);
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  for (uint32_t j = 0; j < height; ++j) LumaRow(bgra + j * rowBytes, out.data() + static_cast<size_t>(j) * width, width);
  uint8_t* chroma = out.data() + lumaBytes;
  // Each chroma row is width bytes long and serves two picture rows. The last row of an odd height
  // has no partner and gives luma only.
  for (uint32_t j = 0; j + 1 < height; j += 2) {
    const uint8_t* top = bgra + j * rowBytes;
    ChromaRow(top, top + rowBytes, chroma + static_cast<size_t>(j / 2) * width, width / 2);
  }
}
