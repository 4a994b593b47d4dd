// The QR code of the pairing link: byte mode, error correction level M, versions 1 to 10,
// the mask of the lowest penalty.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "remote/remote.h"

namespace {

// Turns a text into a square of dark and light modules. QrEncoder picks the smallest version that
// fits, DataCodewords packs the text into bytes, and FinalCodewords adds the error correction and
// interleaves the blocks. WorkingSymbol then draws the fixed patterns before it places the data,
// because placing and masking both skip the modules flagged as function modules. Last, the eight
// masks are tried one by one on the same symbol, and the winner is applied again before the
// modules are moved out.
constexpr int MaxVersion = 10;

// The level-M rows of the error-correction table for versions 1 to 10.
struct VersionBlocks {
  int dataCodewords;   // all blocks together
  int blocks;
  int eccPerBlock;
};
// Indexed by the version itself, so row 0 only fills the gap. Both the capacity test in QrEncoder
// and the block split read these rows.
constexpr std::array<VersionBlocks, MaxVersion + 1> LevelM{{
    {0, 0, 0},
    {16, 1, 10},
    {28, 1, 16},
    {44, 1, 26},
    {64, 2, 18},
    {86, 2, 24},
    {108, 4, 16},
    {124, 4, 18},
    {154, 4, 22},
    {182, 5, 22},
    {216, 5, 26},
}};

// The width of the byte count. It grows at version 10, so the fit has to be worked out anew for
// each version.
int CountBits(int version) { return version <= 9 ? 8 : 16; }

// Arithmetic in GF(256) over the reducing polynomial 0x11D.
uint8_t GfMultiply(uint8_t a, uint8_t b) {
  int product = 0;
  for (int bit = 7; bit >= 0; --bit) {
    product = (product << 1) ^ ((product >> 7) * 0x11D);
    product ^= ((b >> bit) & 1) * a;
  }
  return static_cast<uint8_t>(product);
}

// The generator whose roots are α^0 … α^(n−1), highest term left out (it is 1).
std::vector<uint8_t> ReedSolomonGenerator(int degree) {
  std::vector<uint8_t> result(static_cast<size_t>(degree), 0);
  result.back() = 1;
  uint8_t root = 1;
  for (int i = 0; i < degree; ++i) {
    for (size_t j = 0; j < result.size(); ++j) {
      result[j] = GfMultiply(result[j], root);
      // Going upward, result[j + 1] still holds the previous round's coefficient here; the other
      // direction would mix in new ones.
      if (j + 1 < result.size()) result[j] ^= result[j + 1];
    }
    root = GfMultiply(root, 0x02);
  }
  return result;
}

// Polynomial long division that keeps only the remainder, whose length is the generator's. The
// leading term cancels by itself, which is why the generator can leave out its leading 1.
std::vector<uint8_t> ReedSolomonRemainder(const uint8_t* data, size_t count, const std::vector<uint8_t>& generator) {
  std::vector<uint8_t> result(generator.size(), 0);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t factor = data[i] ^ result.front();
    std::rotate(result.begin(), result.begin() + 1, result.end());
    result.back() = 0;
    for (size_t j = 0; j < result.size(); ++j) result[j] ^= GfMultiply(generator[j], factor);
  }
  return result;
}

// The data codewords: mode, count, the bytes, terminator, byte boundary, pad codewords.
std::vector<uint8_t> DataCodewords(std::string_view text, int version) {
  std::vector<uint8_t> bits;  // one byte per bit until packed
  const auto append = [&bits](uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bits.push_back(static_cast<uint8_t>((value >> i) & 1));
  };
  append(0b0100, 4);
  append(static_cast<uint32_t>(text.size()), CountBits(version));
  for (const char c : text) append(static_cast<uint8_t>(c), 8);
  const size_t capacity = static_cast<size_t>(LevelM[version].dataCodewords) * 8;
  // The subtraction is unsigned, so the text must already fit the version. With 14 bytes in
  // version 1, 4 + 8 + 112 = 124 of 128 bits are taken and the terminator fills the last four.
  append(0, static_cast<int>(std::min<size_t>(4, capacity - bits.size())));
  append(0, static_cast<int>((8 - bits.size() % 8) % 8));
  // The XOR with both values combined switches the pad between 0xEC and 0x11. Capacity is a
  // multiple of 8, so whole pads end exactly on it.
  for (uint8_t pad = 0xEC; bits.size() < capacity; pad ^= 0xEC ^ 0x11) append(pad, 8);
  std::vector<uint8_t> codewords(bits.size() / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i) codewords[i / 8] |= static_cast<uint8_t>(bits[i] << (7 - i % 8));
  return codewords;
}

// Splits into blocks (short ones first), adds each block's error correction and interleaves.
std::vector<uint8_t> FinalCodewords(const std::vector<uint8_t>& data, int version) {
  const VersionBlocks& v = LevelM[version];
  const int shortLength = v.dataCodewords / v.blocks;
  // Codewords left over by the even split go one each to the last blocks: version 10 has 216 in 5
  // blocks, so four blocks take 43 and one takes 44.
  const int longBlocks = v.dataCodewords % v.blocks;
  const int shortBlocks = v.blocks - longBlocks;
  const std::vector<uint8_t> generator = ReedSolomonGenerator(v.eccPerBlock);
  std::vector<std::vector<uint8_t>> dataBlocks, eccBlocks;
  size_t at = 0;
  for (int b = 0; b < v.blocks; ++b) {
    const size_t length = static_cast<size_t>(shortLength + (b < shortBlocks ? 0 : 1));
    dataBlocks.emplace_back(data.begin() + static_cast<ptrdiff_t>(at), data.begin() + static_cast<ptrdiff_t>(at + length));
    eccBlocks.push_back(ReedSolomonRemainder(data.data() + at, length, generator));
    at += length;
  }
  std::vector<uint8_t> result;
  // Takes one codeword from each block in turn. The extra round at i == shortLength finds
  // something only in the long blocks.
  for (int i = 0; i <= shortLength; ++i)
    for (const std::vector<uint8_t>& block : dataBlocks)
      if (static_cast<size_t>(i) < block.size()) result.push_back(block[static_cast<size_t>(i)]);
  for (int i = 0; i < v.eccPerBlock; ++i)
    for (const std::vector<uint8_t>& block : eccBlocks) result.push_back(block[static_cast<size_t>(i)]);
  return result;
}

// The symbol while it is built: modules and the function-module flags beside them.
class WorkingSymbol {
 public:
  WorkingSymbol(int version)
      : version_(version), size_(version * 4 + 17), modules_(Area(), 0), function_(Area(), 0) {}

  int Size() const { return size_; }
  uint8_t At(int x, int y) const { return modules_[Index(x, y)]; }
  // Leaves the symbol without modules, so it has to be the last use of it.
  std::vector<uint8_t> TakeModules() { return std::move(modules_); }

  void DrawFunctionPatterns() {
    // The timing lines run across the whole symbol first; the finders drawn afterwards overwrite
    // their ends. In the opposite order the lines would cut through the finders.
    for (int i = 0; i < size_; ++i) {
      SetFunction(6, i, i % 2 == 0);
      SetFunction(i, 6, i % 2 == 0);
    }
    DrawFinder(3, 3);
    DrawFinder(size_ - 4, 3);
    DrawFinder(3, size_ - 4);
    const std::vector<int> centres = AlignmentCentres();
    const size_t n = centres.size();
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) {
        // The three corners that a finder already holds.
        if ((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0)) continue;
        DrawAlignment(centres[i], centres[j]);
      }
    DrawFormat(0);  // reserves the areas; the chosen mask writes them again
    DrawVersion();
  }

  // Fills two-module columns from the right edge, zigzagging up and down. Modules left over after
  // the last bit stay light, yet ApplyMask still flips them, as they are not function modules.
  void PlaceData(const std::vector<uint8_t>& codewords) {
    const size_t bitCount = codewords.size() * 8;
    size_t i = 0;
    for (int right = size_ - 1; right >= 1; right -= 2) {
      // Moves the remaining pairs one column left, so that no pair straddles the timing column.
      if (right == 6) right = 5;  // the vertical timing pattern
      // The size is always 4 × version + 17, so right + 1 starts with bit 1 clear and the first
      // pair goes upward; each step of two then toggles that bit.
      const bool upward = ((right + 1) & 2) == 0;
      for (int vertical = 0; vertical < size_; ++vertical)
        for (int j = 0; j < 2; ++j) {
          const int x = right - j;
          const int y = upward ? size_ - 1 - vertical : vertical;
          if (function_[Index(x, y)] || i >= bitCount) continue;
          modules_[Index(x, y)] = (codewords[i / 8] >> (7 - i % 8)) & 1;
          ++i;
        }
    }
  }

  // Flips the data modules where the mask's condition holds; applying it twice undoes it.
  void ApplyMask(int mask) {
    for (int y = 0; y < size_; ++y)
      for (int x = 0; x < size_; ++x) {
        if (function_[Index(x, y)]) continue;
        bool flip = false;
        switch (mask) {
          case 0: flip = (x + y) % 2 == 0; break;
          case 1: flip = y % 2 == 0; break;
          case 2: flip = x % 3 == 0; break;
          case 3: flip = (x + y) % 3 == 0; break;
          case 4: flip = (x / 3 + y / 2) % 2 == 0; break;
          // Both remainders must be 0, so this flips where x * y is divisible by 6.
          case 5: flip = x * y % 2 + x * y % 3 == 0; break;
          case 6: flip = (x * y % 2 + x * y % 3) % 2 == 0; break;
          default: flip = ((x + y) % 2 + x * y % 3) % 2 == 0; break;
        }
        modules_[Index(x, y)] ^= flip ? 1 : 0;
      }
  }

  // Level M (data bits 00) with the mask, in both copies, and the dark module.
  void DrawFormat(int mask) {
    const int data = mask;  // level M's two bits are 00
    int remainder = data;
    // Appends ten check bits by dividing by 0x537. Mask 1 gives the remainder 0x137, so the bits
    // are 0x537 ^ 0x5412 = 0x5125. For mask 0 data and remainder are both 0, and only the XOR
    // keeps the field from being all light.
    for (int i = 0; i < 10; ++i) remainder = (remainder << 1) ^ ((remainder >> 9) * 0x537);
    const int bits = ((data << 10) | remainder) ^ 0x5412;
    const auto bit = [bits](int i) { return ((bits >> i) & 1) != 0; };
    for (int i = 0; i <= 5; ++i) SetFunction(8, i, bit(i));
    // Row 6 is skipped because it belongs to the timing pattern; the next loop steps over column 6
    // for the same reason.
    SetFunction(8, 7, bit(6));
    SetFunction(8, 8, bit(7));
    SetFunction(7, 8, bit(8));
    for (int i = 9; i < 15; ++i) SetFunction(14 - i, 8, bit(i));
    for (int i = 0; i < 8; ++i) SetFunction(size_ - 1 - i, 8, bit(i));
    for (int i = 8; i < 15; ++i) SetFunction(8, size_ - 15 + i, bit(i));
    SetFunction(8, size_ - 8, true);
  }

  // Counts the function modules too, so the format bits of the mask under test must be drawn
  // before this is called.
  int Penalty() const {
    int score = 0;
    for (int line = 0; line < size_; ++line) {
      score += LinePenalty([&](int i) { return At(i, line); });
      score += LinePenalty([&](int i) { return At(line, i); });
    }
    for (int y = 0; y + 1 < size_; ++y)
      for (int x = 0; x + 1 < size_; ++x) {
        const uint8_t c = At(x, y);
        // The 2 × 2 squares overlap, so an even 3 × 3 area counts four times and costs 12.
        if (c == At(x + 1, y) && c == At(x, y + 1) && c == At(x + 1, y + 1)) score += 3;
      }
    int dark = 0;
    for (const uint8_t m : modules_) dark += m;
    const int total = size_ * size_;
    const int excess = std::abs(20 * dark - 10 * total);
    // Ten points for each full 5% step away from half dark, a deviation exactly on a step counting
    // as the one below. In version 1, 250 dark of 441 gives an excess of 590, and 589 / 441 = 1
    // step.
    const int multiplesBelow = excess > 0 ? (excess - 1) / total : 0;
    return score + 10 * multiplesBelow;
  }

 private:
  size_t Area() const { return static_cast<size_t>(size_) * static_cast<size_t>(size_); }
  size_t Index(int x, int y) const { return static_cast<size_t>(y) * static_cast<size_t>(size_) + static_cast<size_t>(x); }

  void SetFunction(int x, int y, bool dark) {
    modules_[Index(x, y)] = dark ? 1 : 0;
    function_[Index(x, y)] = 1;
  }

  void DrawFinder(int cx, int cy) {
    for (int dy = -4; dy <= 4; ++dy)
      for (int dx = -4; dx <= 4; ++dx) {
        const int x = cx + dx, y = cy + dy;
        // Ring 4 is the light separator, which falls outside the symbol on the two sides at its
        // edge.
        if (x < 0 || y < 0 || x >= size_ || y >= size_) continue;
        const int ring = std::max(std::abs(dx), std::abs(dy));
        SetFunction(x, y, ring != 2 && ring != 4);
      }
  }

  void DrawAlignment(int cx, int cy) {
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) SetFunction(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
  }

  std::vector<int> AlignmentCentres() const {
    if (version_ == 1) return {};
    const int k = version_ / 7;
    const int count = k + 2;
    // The spacing is always even and is laid from the far end back, so an uneven gap would fall
    // next to the fixed 6. Version 7 has step 16 and centres 6, 22, 38; version 10 has step 22 and
    // centres 6, 28, 50.
    const int step = 2 * ((4 * version_ + 2 * k + 5) / (2 * k + 2));
    std::vector<int> centres(static_cast<size_t>(count));
    centres[0] = 6;
    for (int i = count - 1, at = size_ - 7; i >= 1; --i, at -= step) centres[static_cast<size_t>(i)] = at;
    return centres;
  }

  void DrawVersion() {
    if (version_ < 7) return;
    int remainder = version_;
    // Twelve check bits from a division by 0x1F25: version 7 becomes 0x07C94. The two copies drawn
    // below mirror each other across the diagonal.
    for (int i = 0; i < 12; ++i) remainder = (remainder << 1) ^ ((remainder >> 11) * 0x1F25);
    const int bits = (version_ << 12) | remainder;
    for (int i = 0; i < 18; ++i) {
      const bool dark = ((bits >> i) & 1) != 0;
      const int a = size_ - 11 + i % 3, b = i / 3;
      SetFunction(a, b, dark);
      SetFunction(b, a, dark);
    }
  }

  // Runs of five or more and the finder-like stretches of one row or column.
  template <typename ModuleAt>
  int LinePenalty(ModuleAt at) const {
    static constexpr std::array<uint8_t, 11> FinderLikeA{1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0};
    static constexpr std::array<uint8_t, 11> FinderLikeB{0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 1};
    int score = 0;
    int run = 0;
    // Neither module value, so the first module always begins a new run.
    uint8_t colour = 2;
    for (int i = 0; i < size_; ++i) {
      const uint8_t c = at(i);
      run = c == colour ? run + 1 : 1;
      colour = c;
      // A run of 7 costs 3 + 1 + 1 = 5, added up while it grows.
      if (run == 5) score += 3;
      else if (run > 5) score += 1;
      if (i >= 10) {
        bool a = true, b = true;
        for (int j = 0; j < 11; ++j) {
          const uint8_t m = at(i - 10 + j);
          a = a && m == FinderLikeA[static_cast<size_t>(j)];
          b = b && m == FinderLikeB[static_cast<size_t>(j)];
        }
        if (a || b) score += 40;
      }
    }
    return score;
  }

  int version_;
  // Must stay declared before the two vectors: their initialisers call Area(), which reads it.
  int size_;
  std::vector<uint8_t> modules_;
  std::vector<uint8_t> function_;
};

}  // namespace

QrCode QrEncoder(std::string_view text) {
  int version = 1;
  // The version test comes first so that LevelM is never read past its end. An empty text takes
  // version 1.
  while (version <= MaxVersion &&
         4 + CountBits(version) + 8 * text.size() > static_cast<size_t>(8 * LevelM[version].dataCodewords))
    ++version;
  if (version > MaxVersion) return {};
  WorkingSymbol symbol(version);
  symbol.DrawFunctionPatterns();
  symbol.PlaceData(FinalCodewords(DataCodewords(text, version), version));
  int best = 0, bestScore = 0;
  for (int mask = 0; mask < 8; ++mask) {
    symbol.ApplyMask(mask);
    symbol.DrawFormat(mask);
    const int score = symbol.Penalty();
    // Mask 0 sets the first score; on a tie the lower mask stays.
    if (mask == 0 || score < bestScore) {
      best = mask;
      bestScore = score;
    }
    // Takes the mask off again, so that the next one starts from the bare data.
    symbol.ApplyMask(mask);
  }
  symbol.ApplyMask(best);
  symbol.DrawFormat(best);
  QrCode code;
  code.size = symbol.Size();
  code.modules = symbol.TakeModules();
  return code;
}
