// BMP, our own code: no library here reads or writes it. Reading covers the uncompressed
// kinds (1, 4, 8, 16, 24 and 32 bits, with or without bit-field masks, both row orders);
// run-length and embedded JPEG/PNG bitmaps are refused.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "platform/picture/encoding.h"
#include "platform/picture/reader.h"

namespace picture {
namespace {

constexpr size_t FileHeaderSize = 14;
constexpr uint32_t CoreHeaderSize = 12;     // the OS/2 header with 16-bit sizes
constexpr uint32_t InfoHeaderSize = 40;     // what the program writes
constexpr uint32_t CompressionRgb = 0;
constexpr uint32_t CompressionBitFields = 3;
constexpr uint32_t CompressionAlphaBitFields = 6;

uint16_t Read16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
uint32_t Read32(const uint8_t* at) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would not
  // fit after << 24. Assembling bytes also works at unaligned offsets and on any host byte order.
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}
uint16_t Read16(Bytes bytes, size_t offset) { return Read16(bytes.data() + offset); }
uint32_t Read32(Bytes bytes, size_t offset) { return Read32(bytes.data() + offset); }

// One channel's bits under a mask, scaled to 0..255.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t maximum = 0;

  explicit Channel(uint32_t m) : mask(m) {
    // A missing mask keeps a maximum of 0, and Read returns before dividing by it. The shift would
    // also be out of range, as countr_zero(0) is 32.
    if (mask == 0) return;
    shift = std::countr_zero(mask);
    // The largest value the mask can hold: 0x03E0 gives shift 5 and maximum 31.
    maximum = mask >> shift;
  }
  uint8_t Read(uint32_t pixel) const {
    if (mask == 0) return 0;
    const uint32_t value = (pixel & mask) >> shift;
    // Adding half the maximum rounds to the nearest value: 16 of 31 gives (4080 + 15) / 31 = 132,
    // and 31 gives 255. The product needs 64 bits because a mask may be up to 32 bits wide.
    return static_cast<uint8_t>((uint64_t{value} * 255 + maximum / 2) / maximum);
  }
};

// The header's claims as ParseHeader found them. Size, depth and compression are judged only in
// DecodeFrame.
struct BmpHeader {
  uint32_t pixelOffset = 0;
  uint32_t headerSize = 0;
  int64_t width = 0;
  int64_t height = 0;  // positive; topDown tells the row order
  bool topDown = false;
  int bitsPerPixel = 0;
  uint32_t compression = CompressionRgb;
  uint32_t coloursUsed = 0;
  uint32_t masks[4] = {};  // red, green, blue, alpha
  size_t paletteOffset = 0;
};

HRESULT ParseHeader(Bytes bytes, BmpHeader& header, std::string& message) {
  // Set in advance so that every early return carries it; cleared on success.
  message = "BMP: the header is cut short or damaged";
  // The extra 4 bytes are the header size field at offset 14, which decides how the rest is laid
  // out.
  if (bytes.size() < FileHeaderSize + 4) return E_PICTURE_CORRUPT;
  header.pixelOffset = Read32(bytes, 10);
  header.headerSize = Read32(bytes, 14);
  if (bytes.size() < FileHeaderSize + header.headerSize) return E_PICTURE_CORRUPT;
  if (header.headerSize == CoreHeaderSize) {
    // These sizes are unsigned, so such a file is never top-down. Compression and colour count
    // keep their defaults, as this header has no such fields.
    header.width = Read16(bytes, 18);
    header.height = Read16(bytes, 20);
    header.bitsPerPixel = Read16(bytes, 24);
  } else {
    header.width = static_cast<int32_t>(Read32(bytes, 18));
    header.height = static_cast<int32_t>(Read32(bytes, 22));
    header.bitsPerPixel = Read16(bytes, 28);
    header.compression = Read32(bytes, 30);
    header.coloursUsed = Read32(bytes, 46);
  }
  if (header.height < 0) {
    header.topDown = true;
    // Done in 64 bits, because -2147483648 has no positive counterpart in 32.
    header.height = -header.height;
  }
  size_t afterHeader = FileHeaderSize + header.headerSize;
  const bool bitFields =
      header.compression == CompressionBitFields || header.compression == CompressionAlphaBitFields;
  // Here the masks are part of the header, so afterHeader stays put. Either way they start at
  // offset 54, which is 14 + 40.
  if (header.headerSize >= 52) {
    for (int i = 0; i < 3; ++i) header.masks[i] = Read32(bytes, 54 + 4 * i);
    if (header.headerSize >= 56) header.masks[3] = Read32(bytes, 66);
  } else if (bitFields && header.headerSize == InfoHeaderSize) {
    // The plain header keeps its masks just after it.
    const int count = header.compression == CompressionAlphaBitFields ? 4 : 3;
    if (bytes.size() < afterHeader + 4 * count) return E_PICTURE_CORRUPT;
    for (int i = 0; i < count; ++i) header.masks[i] = Read32(bytes, afterHeader + 4 * i);
    // Moves the palette offset past the masks: three of them take it from 54 to 66.
    afterHeader += 4 * count;
  }
  header.paletteOffset = afterHeader;
  message.clear();
  return S_OK;
}

class BmpReader final : public Decoder::Reader {
 public:
  explicit BmpReader(Bytes bytes) : bytes_(bytes) {}

  HRESULT ReadHeader(Header& header, std::string& message) override {
    // Fills bmp_, which DecodeFrame works from, so ReadHeader has to run first.
    const HRESULT hr = ParseHeader(bytes_, bmp_, message);
    if (Failed(hr)) return hr;
    // Clamps instead of letting the cast wrap: a height of 2147483648 is reported as INT_MAX.
    // DecodeFrame checks the unclamped values.
    header.width = static_cast<int>(std::min<int64_t>(bmp_.width, INT_MAX));
    header.height = static_cast<int>(std::min<int64_t>(bmp_.height, INT_MAX));
    return S_OK;
  }

  HRESULT DecodeFrame(int, BgraPicture& out, std::string& message) override {
    // Comes before the casts to int and the `height - 1` below, which rely on sizes in range.
    HRESULT hr = CheckPictureSize(bmp_.width, bmp_.height, message);
    if (Failed(hr)) return hr;
    const int bits = bmp_.bitsPerPixel;
    const bool bitFields =
        bmp_.compression == CompressionBitFields || bmp_.compression == CompressionAlphaBitFields;
    const bool known = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    if (!known || (bmp_.compression != CompressionRgb && !(bitFields && (bits == 16 || bits == 32)))) {
      message = "BMP: " + std::to_string(bits) + "-bit pictures with compression " +
                std::to_string(bmp_.compression) + " are not read";
      return E_PICTURE_UNSUPPORTED;
    }
    const int width = static_cast<int>(bmp_.width);
    const int height = static_cast<int>(bmp_.height);
    // Rows are padded to a multiple of 4 bytes, and usedBytes is the part that holds pixels: 5
    // pixels at 24 bits use 15 bytes of a 16-byte row.
    const uint64_t rowBytes = (uint64_t{static_cast<uint32_t>(width)} * bits + 31) / 32 * 4;
    const uint64_t usedBytes = (uint64_t{static_cast<uint32_t>(width)} * bits + 7) / 8;
    // The last row may lack its padding; everything else must be there.
    if (uint64_t{bmp_.pixelOffset} + rowBytes * (height - 1) + usedBytes > bytes_.size()) {
      message = "BMP: the pixels are cut short";
      return E_PICTURE_CORRUPT;
    }

    uint8_t palette[256][4] = {};  // indices past the table draw opaque black
    if (bits <= 8) {
      // Entries are blue, green, red, with a fourth byte after them except under the core header.
      // That byte is not read.
      const size_t entry = bmp_.headerSize == CoreHeaderSize ? 3 : 4;
      const uint32_t full = 1u << bits;
      // Zero stands for a full table. A larger claim is capped: 300 colours at 4 bits become 16,
      // which keeps the loop inside `palette`.
      const uint32_t count = bmp_.coloursUsed == 0 ? full : std::min(bmp_.coloursUsed, full);
      for (uint32_t i = 0; i < 256; ++i) palette[i][3] = 255;
      for (uint32_t i = 0; i < count; ++i) {
        const size_t at = bmp_.paletteOffset + i * entry;
        // A table that runs off the end of the file is not an error; the remaining entries stay
        // black.
        if (at + 3 > bytes_.size()) break;
        std::memcpy(palette[i], bytes_.data() + at, 3);
      }
    }
    uint32_t masks[4] = {bmp_.masks[0], bmp_.masks[1], bmp_.masks[2], bmp_.masks[3]};
    // Replaces even masks that a longer header carries, since they count only when the compression
    // says bit fields.
    if (!bitFields) {
      // Without masks, 16 bits are 5-5-5 and the fourth byte of 32 bits is not alpha.
      if (bits == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
      else masks[0] = 0x00FF0000, masks[1] = 0x0000FF00, masks[2] = 0x000000FF;
      masks[3] = 0;
    }
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);

    AllocatePicture(out, width, height);
    for (int y = 0; y < height; ++y) {
      // Unless marked top-down, the file starts with the bottom row: with height 3, picture row 0
      // comes from file row 2.
      const int fileRow = bmp_.topDown ? y : height - 1 - y;
      const uint8_t* source = bytes_.data() + bmp_.pixelOffset + rowBytes * fileRow;
      uint8_t* target = out.pixels.data() + static_cast<size_t>(y) * out.stride;
      for (int x = 0; x < width; ++x, target += 4) {
        if (bits <= 8) {
          const int bitOffset = x * bits;
          // The leftmost pixel sits in the highest bits of its byte. At 4 bits, x = 2 has bit
          // offset 8 and takes byte 1 shifted by 4; x = 3 has offset 12 and takes the same byte
          // shifted by 0.
          const int index = (source[bitOffset / 8] >> (8 - bits - bitOffset % 8)) & ((1 << bits) - 1);
          std::memcpy(target, palette[index], 4);
        } else if (bits == 24) {
          std::memcpy(target, source + x * 3, 3);
          target[3] = 255;
        } else {
          const uint32_t pixel = bits == 16 ? Read16(source + x * 2) : Read32(source + x * 4);
          target[0] = blue.Read(pixel);
          target[1] = green.Read(pixel);
          target[2] = red.Read(pixel);
          // Without an alpha mask the pixel is opaque; alpha.Read would give 0 and make it vanish.
          target[3] = masks[3] ? alpha.Read(pixel) : 255;
        }
      }
    }
    if (masks[3]) PremultiplyRows(out);
    return S_OK;
  }

 private:
  Bytes bytes_;
  BmpHeader bmp_;
};

// Moves `at` past what it wrote, so the order of the calls in EncodeBmp is the layout of the
// header.
void Put16(uint8_t*& at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at += 2;
}
void Put32(uint8_t*& at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
  at += 4;
}

}  // namespace

std::unique_ptr<Decoder::Reader> MakeBmpReader(Bytes bytes) { return std::make_unique<BmpReader>(bytes); }

HRESULT EncodeBmp(const uint8_t* bgra, int width, int height, int stride, BmpKind kind, std::vector<uint8_t>& out) {
  // Emptied before the checks, so a refused call leaves no old bytes in `out`.
  out.clear();
  const HRESULT hr = CheckEncodeArguments(bgra, width, height, stride, Layout::Bgra);
  if (Failed(hr)) return hr;
  const bool threeBytes = kind == BmpKind::BottomUp24;
  // Rounds 24-bit rows up to a multiple of 4: width 5 gives 15 + 3 = 18, masked to 16. Rows of 32
  // bits need no padding.
  const size_t rowBytes = threeBytes ? (static_cast<size_t>(width) * 3 + 3) & ~size_t{3} : static_cast<size_t>(width) * 4;
  const uint64_t fileSize = FileHeaderSize + InfoHeaderSize + uint64_t{rowBytes} * height;
  // The file size field has only 32 bits.
  if (fileSize > UINT32_MAX) return E_INVALIDARG;
  // The zero fill also supplies the row padding, which the copy loops never write.
  out.assign(fileSize, 0);

  uint8_t* at = out.data();
  *at++ = 'B';
  *at++ = 'M';
  Put32(at, static_cast<uint32_t>(fileSize));
  Put32(at, 0);  // two reserved 16-bit fields
  Put32(at, FileHeaderSize + InfoHeaderSize);
  Put32(at, InfoHeaderSize);
  Put32(at, static_cast<uint32_t>(width));
  // A negative height marks top-down rows; -2 is stored as 0xFFFFFFFE, which ParseHeader reads
  // back as -2.
  Put32(at, static_cast<uint32_t>(kind == BmpKind::TopDown32 ? -height : height));
  Put16(at, 1);  // planes
  Put16(at, threeBytes ? 24 : 32);
  // Compression, image size, both resolutions and both colour counts stay 0.

  uint8_t* pixels = out.data() + FileHeaderSize + InfoHeaderSize;
  for (int row = 0; row < height; ++row) {
    const int sourceRow = kind == BmpKind::TopDown32 ? row : height - 1 - row;
    // Source rows are `stride` bytes apart, while the file's rows are rowBytes apart, so rows are
    // copied one at a time.
    const uint8_t* source = bgra + static_cast<size_t>(sourceRow) * stride;
    uint8_t* target = pixels + rowBytes * row;
    if (!threeBytes) {
      std::memcpy(target, source, rowBytes);
      continue;
    }
    for (int x = 0; x < width; ++x) std::memcpy(target + x * 3, source + x * 4, 3);
  }
  return S_OK;
}

HRESULT WriteBmp(const std::filesystem::path& path, const uint8_t* bgra, int width, int height, int stride,
                 BmpKind kind) {
  std::vector<uint8_t> bytes;
  // The whole file is built in memory first, so arguments that are refused never touch the path.
  const HRESULT hr = EncodeBmp(bgra, width, height, stride, kind, bytes);
  if (Failed(hr)) return hr;
  return WriteFileAtomically(path, bytes);
}

}  // namespace picture
