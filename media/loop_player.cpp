// The unattended loop played back like a live camera on an ordinary connection: each pass
// ends at a randomly chosen cut and starts again, and now and then the picture stutters,
// freezes for a moment or turns soft for a moment.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/unattended.h"
#include "platform/pool/pool.h"

namespace unattended {

namespace {

constexpr int MaxFirstReads = 200;
constexpr int MaxAdvanceSteps = 400;
constexpr double StartSlack = 0.001;  // a picture this close before the start still counts
constexpr double PoorJoin = 4;        // a cut scored above this is covered by a short stutter

uint32_t SeedFromDevice() {
  std::random_device device;
  return device();
}

}  // namespace

LoopPlayer::LoopPlayer(std::optional<uint32_t> seed) : random(seed ? *seed : SeedFromDevice()) {}

double LoopPlayer::RandomBetween(double a, double b) {
  const uint32_t high = random() >> 5;
  const uint32_t low = random() >> 6;
  const double u = (high * 67108864.0 + low) / 9007199254740992.0;
  return a + (b - a) * u;
}

void LoopPlayer::PickCut() {
  if (info.cuts.empty()) return;
  std::uniform_int_distribution<size_t> pick(0, info.cuts.size() - 1);
  cut = info.cuts[pick(random)];
}

void LoopPlayer::Rewind(Reader& reader, double at) {
  reader.pending = false;
  const HRESULT hr = reader.file->Seek(at);
  reader.ended = hr != S_OK;
}

void LoopPlayer::ReadAhead(Reader& reader, double at) {
  double time = 0;
  const HRESULT hr = reader.file->ReadFrame(0, time);
  if (hr != S_OK) {
    reader.ended = true;
    return;
  }
  if (time >= at - StartSlack) {
    reader.pending = true;
    reader.pendingTime = time;
  }
}

void LoopPlayer::CopyPicture(Reader& reader) {
  reader.file->CopyFrame(picture.data(), size_t(info.width) * 4);
  havePicture = true;
}

bool LoopPlayer::Open() {
  info = {};
  if (!LoadLoopInfo(info)) return false;
  for (Reader& reader : readers_) {
    reader = {};
    std::string error;
    if (Failed(video::OpenVideoFile(LoopVideoPath(), reader.file, error))) return false;
    if (reader.file->Width() != int32_t(info.width) || reader.file->Height() != int32_t(info.height)) return false;
    reader.ended = reader.file->Seek(info.start) != S_OK;
  }
  for (int i = 0; i < MaxFirstReads && !readers_[0].pending && !readers_[0].ended; ++i)
    ReadAhead(readers_[0], info.start);
  picture.assign(size_t(info.width) * info.height * 4, 0);
  PickCut();
  return readers_[0].pending;
}

void LoopPlayer::StartStutter(double x, double shortest, double longest, double slowest, double fastest) {
  choppyUntil = x + RandomBetween(shortest, longest);
  choppyInterval = 1 / RandomBetween(slowest, fastest);
  lastChoppy = x;
}

const std::vector<uint8_t>* LoopPlayer::NextPicture(double x) {
  // The waiting reader holds the next pass's first picture, so a jump shows it at once.
  Reader& waiting = readers_[1 - current];
  if (!waiting.pending && !waiting.ended) ReadAhead(waiting, info.start);

  if (passStart < 0) {
    passStart = x;
    nextEvent = x + RandomBetween(40, 120);
  }
  if (stallUntil >= 0) {
    if (x < stallUntil && havePicture) return &picture;
    // The loop goes on where it stopped, through a soft patch.
    glitchStart = x;
    passStart += x - stallBegan;
    stallUntil = -1;
    glitchLength = RandomBetween(0.3, 0.6);
    glitchStrength = RandomBetween(0.4, 0.7);
  }
  if (x >= nextEvent) {
    nextEvent = x + RandomBetween(40, 120);
    if (RandomBetween(0, 1) < 0.8) {
      StartStutter(x, 1, 3, 6, 12);
    } else if (havePicture) {
      stallBegan = x;
      stallUntil = x + RandomBetween(0.2, 0.8);
      return &picture;
    }
  }

  const double length = cut.time - info.start;
  double e = x - passStart;
  if (e >= length) {
    passStart += length;
    e = x - passStart;
    if (e > length) {  // more than a pass behind
      passStart = x;
      e = 0;
    }
    ++repeats;
    lastPassLength = length;
    lastCutScore = cut.score;
    if (cut.score > PoorJoin) {
      StartStutter(x, 0.4, 0.8, 6, 10);
    } else if (RandomBetween(0, 1) < 0.1) {
      StartStutter(x, 1, 3, 6, 12);
      const double later = x + RandomBetween(40, 120);
      if (!(nextEvent > later)) nextEvent = x + RandomBetween(40, 120);
    }
    PickCut();
    Rewind(readers_[current], info.start);
    current = 1 - current;
    Reader& next = readers_[current];
    for (int i = 0; i < MaxFirstReads && !next.pending && !next.ended; ++i) ReadAhead(next, info.start);
  }

  if (x < choppyUntil && havePicture) {
    if (x - lastChoppy < choppyInterval) return &picture;
    lastChoppy = x;
  }

  Reader& playing = readers_[current];
  for (int step = 0; step < MaxAdvanceSteps; ++step) {
    if (playing.pending) {
      if (playing.pendingTime >= cut.time || playing.pendingTime - info.start > e) break;
      // Copied now: the next read replaces the reader's picture.
      CopyPicture(playing);
      playing.pending = false;
    } else {
      if (playing.ended) break;
      ReadAhead(playing, info.start);
    }
  }
  return havePicture ? &picture : nullptr;
}

void DegradePicture(const uint8_t* __restrict source, uint8_t* __restrict target, uint32_t width, uint32_t height,
                    std::vector<uint32_t>& work, double strength) {
  const double block = (strength * 15 + 1) * width / 1280;
  const size_t bytes = size_t(width) * height * 4;
  if (block < 1.5) {
    std::memcpy(target, source, bytes);
    return;
  }
  const int cw = static_cast<int>(std::ceil(width / block));
  const int ch = static_cast<int>(std::ceil(height / block));
  work.assign(size_t(cw) * ch * 4, 0);
  uint32_t* __restrict cells = work.data();

  // Sums, a row at a time over the runs of columns that share a cell.
  std::vector<uint32_t> runEnd(static_cast<size_t>(cw));  // one past the last column of each cell column
  for (int c = 0; c < cw; ++c)
    runEnd[size_t(c)] = c == cw - 1 ? width : std::min(width, static_cast<uint32_t>(std::ceil((c + 1) * block)));
  // Each band of cell rows owns its cells, so the bands run on the pool side by side.
  const auto firstRowOf = [&](int cellRow) {
    return cellRow >= ch ? height : std::min(height, static_cast<uint32_t>(std::ceil(cellRow * block)));
  };
  pool::ForRows(0, ch, 2, [&](int beginCell, int endCell) {
    for (int cellRow = beginCell; cellRow < endCell; ++cellRow) {
      uint32_t* __restrict cellRowSums = cells + size_t(cellRow) * cw * 4;
      const uint32_t lastRow = cellRow == ch - 1 ? height : firstRowOf(cellRow + 1);
      for (uint32_t y = firstRowOf(cellRow); y < lastRow; ++y) {
        const uint8_t* __restrict row = source + size_t(y) * width * 4;
        uint32_t x = 0;
        for (int c = 0; c < cw; ++c) {
          uint32_t b = 0, g = 0, r = 0;
          const uint32_t end = runEnd[size_t(c)];
          const uint32_t first = x;
          for (; x < end; ++x) {
            b += row[x * 4];
            g += row[x * 4 + 1];
            r += row[x * 4 + 2];
          }
          uint32_t* cell = cellRowSums + size_t(c) * 4;
          cell[0] += b;
          cell[1] += g;
          cell[2] += r;
          cell[3] += end - first;
        }
      }
    }
  });
  for (size_t k = 0; k < size_t(cw) * ch; ++k) {
    uint32_t* cell = cells + k * 4;
    if (cell[3] == 0) continue;
    cell[0] /= cell[3];
    cell[1] /= cell[3];
    cell[2] /= cell[3];
  }

  // Each target pixel mixes the four cells around it, weights in 1/256 steps: the two rows of
  // cells are mixed once per row, then each pixel mixes two of those.
  struct Tap {
    int first, second;
    uint32_t weight;  // of the second, 0..255
  };
  const auto taps = [block](uint32_t count, int cellsAcross) {
    std::vector<Tap> list(count);
    for (uint32_t i = 0; i < count; ++i) {
      const double at = i / block - 0.5;
      const double floorAt = std::floor(at);
      const int low = static_cast<int>(floorAt);
      list[i] = {std::clamp(low, 0, cellsAcross - 1), std::clamp(low + 1, 0, cellsAcross - 1),
                 static_cast<uint32_t>((at - floorAt) * 256)};
    }
    return list;
  };
  const std::vector<Tap> columns = taps(width, cw);
  const std::vector<Tap> rows = taps(height, ch);
  pool::ForRows(0, static_cast<int>(height), 16, [&](int beginRow, int endRow) {
    std::vector<uint32_t> mixedRow(size_t(cw) * 3);
    for (auto y = static_cast<uint32_t>(beginRow); y < static_cast<uint32_t>(endRow); ++y) {
      const uint32_t* top = cells + size_t(rows[y].first) * cw * 4;
      const uint32_t* bottom = cells + size_t(rows[y].second) * cw * 4;
      const uint32_t wy = rows[y].weight;
      uint32_t* __restrict mixed = mixedRow.data();
      for (int c = 0; c < cw; ++c)
        for (int k = 0; k < 3; ++k) mixed[c * 3 + k] = top[c * 4 + k] * (256 - wy) + bottom[c * 4 + k] * wy;
      uint8_t* __restrict out = target + size_t(y) * width * 4;
      for (uint32_t x = 0; x < width; ++x) {
        const Tap& t = columns[x];
        const uint32_t* a = mixed + t.first * 3;
        const uint32_t* b = mixed + t.second * 3;
        const uint32_t wx = t.weight;
        out[x * 4] = static_cast<uint8_t>((a[0] * (256 - wx) + b[0] * wx) >> 16);
        out[x * 4 + 1] = static_cast<uint8_t>((a[1] * (256 - wx) + b[1] * wx) >> 16);
        out[x * 4 + 2] = static_cast<uint8_t>((a[2] * (256 - wx) + b[2] * wx) >> 16);
        out[x * 4 + 3] = 255;
      }
    }
  });
}

}  // namespace unattended
