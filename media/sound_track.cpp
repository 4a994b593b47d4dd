// One sound file of the mix, decoded on its own thread into 8-second blocks on request.
#include <algorithm>
#include <cmath>

#include "media/media.h"
#include "platform/video/video.h"

namespace soundmix {

namespace {

constexpr size_t KeptBlocks = 4;  // 32 s, about 6 MB
constexpr double BlockSeconds = 8.0;
constexpr double SeekLead = 0.1;     // decoding starts a little before the block
constexpr double ReadBeyond = 0.05;  // and reads a little past it, for the interpolation

// Block d of the file: a block of zeros, filled where the file has sound.
Block DecodeBlock(video::SoundFile* reader, int64_t d, int64_t length) {
  Block block(BlockSamples, 0.0f);
  if (!reader || length <= 0) return block;
  const double start = double(d) * BlockSeconds;
  if (Failed(reader->Seek(std::max(start - SeekLead, 0.0)))) return block;
  const double rate = reader->Rate();
  const double enough = (start + BlockSeconds + ReadBeyond) * rate;
  std::vector<float> values;
  int64_t first = -1;
  for (;;) {
    int64_t firstFrame = 0;
    const size_t before = values.size();
    if (reader->ReadMono(values, firstFrame) != S_OK) break;
    if (first < 0 && values.size() > before) first = firstFrame;
    if (first >= 0 && double(first) + double(values.size()) >= enough) break;
  }
  if (first < 0) return block;
  // Linear interpolation to 48 kHz; a plain copy when the file is at 48 kHz already.
  const double step = rate / SampleRate;
  const double origin = double(d * BlockSamples) * step - double(first);
  const auto count = static_cast<int64_t>(values.size());
  for (int64_t i = 0; i < BlockSamples; ++i) {
    const double p = origin + double(i) * step;
    if (p < 0) continue;
    const auto k = static_cast<int64_t>(p);
    if (k + 1 >= count) break;
    block[i] = static_cast<float>(values[k] + (p - double(k)) * (values[k + 1] - values[k]));
  }
  return block;
}

// Calls visit(block samples, block start, from, to) for the part of [from, to) in each block
// that is decoded (not decoded yet: skipped, the mix never waits); true when any was.
template <typename Visit>
bool VisitDecoded(const std::map<int64_t, Block>& blocks, int64_t from, int64_t to, Visit visit) {
  bool any = false;
  for (int64_t j = std::max<int64_t>(from, 0) / BlockSamples; to > 0 && j <= (to - 1) / BlockSamples; ++j) {
    const auto found = blocks.find(j);
    if (found == blocks.end()) continue;
    const int64_t base = j * BlockSamples;
    visit(found->second.data(), base, std::max(base, from), std::min(to, base + BlockSamples));
    any = true;
  }
  return any;
}

}  // namespace

Track::Track(std::filesystem::path file) : path(std::move(file)) {
  requests.push_back(0);
  decodeThread = std::thread(&Track::DecodeLoop, this);
}

Track::~Track() {
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  wake.notify_all();
  decodeThread.join();
}

void Track::DecodeLoop() {
  std::unique_ptr<video::SoundFile> reader;
  std::string ignored;
  // A file that cannot be read, or says no duration, is a silent track of length 0.
  if (Succeeded(video::OpenSoundFile(path, reader, ignored)) && reader->Duration() > 0)
    length = static_cast<int64_t>(reader->Duration() * SampleRate);
  else
    length = 0;
  std::unique_lock lock(mutex);
  for (;;) {
    wake.wait(lock, [this] { return stop || !requests.empty(); });
    if (stop) return;
    const int64_t d = requests.front();  // stays queued while it is decoded, so it is not asked for twice
    lock.unlock();
    Block block = DecodeBlock(reader.get(), d, length.load());
    lock.lock();
    if (!requests.empty() && requests.front() == d) requests.pop_front();
    blocks[d] = std::move(block);
    decodedOrder.push_back(d);
    while (decodedOrder.size() > KeptBlocks) {
      blocks.erase(decodedOrder.front());
      decodedOrder.pop_front();
    }
  }
}

void Track::Request(int64_t block) {
  const int64_t known = length.load();
  if (block < 0 || (known >= 0 && block * BlockSamples >= known)) return;
  {
    std::lock_guard lock(mutex);
    if (blocks.count(block) || std::find(requests.begin(), requests.end(), block) != requests.end()) return;
    requests.push_back(block);
  }
  wake.notify_all();
}

bool Track::AddTo(float* destination, int64_t from, int64_t to, float volume) {
  std::lock_guard lock(mutex);
  return VisitDecoded(blocks, from, to, [&](const float* block, int64_t base, int64_t q, int64_t end) {
    for (; q < end; ++q) destination[q - from] += volume * block[q - base];
  });
}

float Track::Peak(int64_t from, int64_t to) {
  float peak = 0.0f;
  std::lock_guard lock(mutex);
  VisitDecoded(blocks, from, to, [&](const float* block, int64_t base, int64_t q, int64_t end) {
    for (; q < end; ++q) peak = std::max(peak, std::fabs(block[q - base]));
  });
  return peak;
}

bool Track::HasBlock(int64_t block) {
  std::lock_guard lock(mutex);
  return blocks.count(block) > 0;
}

}  // namespace soundmix
