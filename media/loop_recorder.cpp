// The unattended loop's files: "loop.txt", the recorder of "loop.new.mp4" and the save that
// finds the loop's start and cut points.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <locale>
#include <numeric>
#include <sstream>
#include <system_error>

#include "base/base.h"
#include "media/recorder.h"
#include "media/recording_lock.h"
#include "media/unattended.h"

namespace unattended {

namespace {

constexpr int32_t LoopFrameRate = 30;
// One thirtieth of a second in 100 ns units, 10000000 / 30 with the fraction dropped; it has to
// change together with LoopFrameRate.
constexpr int64_t FrameDuration100ns = 333333;
constexpr int32_t KeyFrameSpacing = 15;  // seeking back to the start stays fast
constexpr size_t MaxCuts = 4;
constexpr double JumpScore = 6;  // a best cut above this shows a small jump
constexpr size_t LongestWord = 15;

std::filesystem::path InAppData(const char* name) {
  const std::filesystem::path folder = AppDataFolder();
  return folder.empty() ? std::filesystem::path() : folder / name;
}

// Both thumbnails must hold ThumbValues entries. The result is in pixel levels, the unit that
// JumpScore and the cut scores share.
double MeanAbsoluteDifference(const Thumbnail& a, const Thumbnail& b) {
  double sum = 0;
  for (int k = 0; k < ThumbValues; ++k) sum += std::fabs(a[k] - b[k]);
  return sum / ThumbValues;
}

bool WriteTextFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();  // closing must work too: that is where a full disk shows
  return static_cast<bool>(file);
}

std::string Printed(const char* format, double value) {
  char text[160];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::filesystem::path LoopVideoPath() { return InAppData("loop.mp4"); }
std::filesystem::path LoopInfoPath() { return InAppData("loop.txt"); }

// Reads words until the text ends or one is unknown, too long or lacks its numbers; what was read
// before that counts. A size and one cut followed by an unknown word therefore still gives true.
// Cuts are appended and nothing is reset, so callers pass a fresh info.
bool ParseLoopInfo(const std::string& text, LoopInfo& info) {
  std::istringstream in(text);
  // Keeps the point as the decimal sign whatever the global locale says.
  in.imbue(std::locale::classic());
  std::string word;
  while (in >> word) {
    if (word.size() > LongestWord) break;
    if (word == "size") {
      uint32_t w = 0, h = 0;
      if (!(in >> w >> h)) break;
      info.width = w;
      info.height = h;
    } else if (word == "start") {
      double start = 0;
      if (!(in >> start)) break;
      info.start = start;
    } else if (word == "cut") {
      LoopCut cut;
      if (!(in >> cut.time >> cut.score)) break;
      info.cuts.push_back(cut);
    } else {
      break;
    }
  }
  return info.width != 0 && info.height != 0 && !info.cuts.empty();
}

bool LoadLoopInfo(LoopInfo& info) {
  const std::filesystem::path path = LoopInfoPath();
  if (path.empty()) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream text;
  text << file.rdbuf();
  return ParseLoopInfo(text.str(), info);
}

std::string LoopInfoText(const LoopInfo& info) {
  std::string text = "size " + std::to_string(info.width) + " " + std::to_string(info.height) + "\n";
  text += Printed("start %.6f\n", info.start);
  for (const LoopCut& cut : info.cuts) {
    char line[96];
    std::snprintf(line, sizeof line, "cut %.6f %.4f\n", cut.time, cut.score);
    text += line;
  }
  return text;
}

// The cuts are stored by score, not by time, so the latest one has to be searched for. Without
// cuts the length is 0.
double LoopLength(const LoopInfo& info) {
  double last = info.start;
  for (const LoopCut& cut : info.cuts) last = std::max(last, cut.time);
  return last - info.start;
}

// Scales 4000000 at 921600 pixels (1280 x 720) by area: 1920 x 1080 gives 9000000. The product
// needs 64 bits, since 1280 * 4000000 is already past 32.
int64_t LoopBitRate(uint32_t width, uint32_t height) {
  return static_cast<int64_t>(static_cast<uint32_t>(uint64_t(width) * 4000000 * height / 921600));
}

// Takes single pixels at the cell centres of an even grid, second byte of four, from rows packed
// without padding. At width 1280 the first columns are x = 20 and 60. The divisors 36 and 64 are
// twice 18 rows and 32 columns and must follow the grid's size.
Thumbnail MakeThumbnail(const uint8_t* pixels, uint32_t width, uint32_t height) {
  Thumbnail thumb(ThumbValues);
  for (int i = 0; i < ThumbRows; ++i) {
    const size_t y = size_t(2 * i + 1) * height / 36;
    for (int j = 0; j < ThumbColumns; ++j) {
      const size_t x = size_t(2 * j + 1) * width / 64;
      thumb[size_t(i) * ThumbColumns + j] = pixels[(y * width + x) * 4 + 1];
    }
  }
  return thumb;
}

bool RemoveLeftLoopRecording(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / LeftLoopName;
  std::error_code failure;
  if (!std::filesystem::is_regular_file(path, failure)) return false;
  recorder::RecordingLock held;
  // The file is deleted only once its lock is obtained, so a recording that someone else still
  // holds stays.
  return held.TryHold(path) && std::filesystem::remove(path, failure);
}

Recorder::Recorder(double seconds, std::filesystem::path file)
    : lock(std::make_unique<recorder::RecordingLock>()), path(std::move(file)), wantedSeconds(seconds) {}

// Deletes the file unless SaveLoop has moved it and cleared the path.
Recorder::~Recorder() { Discard(); }

HRESULT Recorder::Open(uint32_t w, uint32_t h) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  writer.reset();
  lock->TryHold(path);
  video::Mp4Settings settings;
  settings.width = int32_t(w);
  settings.height = int32_t(h);
  settings.frameRate = LoopFrameRate;
  settings.videoBitRate = LoopBitRate(w, h);
  settings.keyFrameSpacing = KeyFrameSpacing;
  settings.fragmented = true;
  std::string error;
  const HRESULT hr = video::Mp4Writer::Create(path, settings, writer, error);
  if (Failed(hr)) ReportFailure(hr, __FILE__, __LINE__, "loop: " + error);
  return hr;
}

HRESULT Recorder::WriteFrame(const uint8_t* pixels, uint32_t w, uint32_t h, double time) {
  std::vector<uint8_t> buffer = writer->TakePictureBuffer();
  const size_t bytes = size_t(w) * h * 4;
  buffer.resize(bytes);
  std::memcpy(buffer.data(), pixels, bytes);
  // The writer takes over the buffer, hence the copy of the caller's pixels. Seconds become 100 ns
  // units: 1.5 becomes 15000000.
  const HRESULT hr = writer->WritePicture(std::move(buffer), static_cast<int64_t>(time * 1e7), FrameDuration100ns);
  // An encoder that is behind leaves the picture out; the recording goes on.
  return hr == video::E_PENDING ? S_FALSE : hr;
}

// True tells the caller to stop: after a failure, a change of size or the wanted length. The file
// is opened by the first picture, whose size then holds for the whole recording.
bool Recorder::AddFrame(const uint8_t* pixels, uint32_t w, uint32_t h, double c) {
  if (failed) return true;
  if (width == 0) {
    width = w;
    height = h;
    if (Failed(Open(w, h))) {
      failed = true;
      return true;
    }
  }
  if (w != width || h != height) return true;  // what was recorded stays
  if (firstTime < 0) firstTime = c;
  const double t = c - firstTime;
  // Keeps times strictly rising; a picture offered twice with the same time is dropped.
  if (!times.empty() && t <= times.back()) return false;
  const HRESULT hr = WriteFrame(pixels, w, h, t);
  if (Failed(hr)) {
    failed = true;
    return true;
  }
  // A picture the encoder left out gets no time or thumbnail, so entry k of both lists describes
  // the same recorded picture.
  if (hr == S_FALSE) return false;
  times.push_back(t);
  thumbs.push_back(MakeThumbnail(pixels, w, h));
  return t >= wantedSeconds;
}

// The writer goes before its file is removed. Clearing the path lets a second call, such as the
// destructor's after SaveLoop, delete nothing.
void Recorder::Discard() {
  writer.reset();
  if (!path.empty()) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    path.clear();
  }
  lock->Release();
}

Outcome Recorder::Finish() {
  std::string errorText;
  HRESULT hr = writer->Finalize(errorText);
  writer.reset();
  if (Succeeded(hr)) hr = recorder::FinishInPlace(path, errorText);
  // S_FALSE passes Succeeded but is no finished file, so only S_OK counts as success.
  if (hr == S_OK) return {};
  return Outcome::Failure(hr == S_FALSE ? "no picture" : errorText);
}

// Compares the 2c pictures around each candidate cut j with those around start d; lower is better.
// Candidates begin 3 s after d and no earlier than 65 % of the recording: at 20 fps, n = 600 and d
// = 10 that is max(70, 390) = 390. The caller must ensure d >= c and end <= n - c, or the indexes
// leave the list. Returns the first candidate, or -1 when there is none.
int ScoreCuts(double fps, int n, int end, int c, const std::vector<Thumbnail>& thumbs, int d,
              std::vector<double>& scores) {
  const int first = std::max(d + static_cast<int>(3 * fps), n * 65 / 100);
  if (first >= end) return -1;
  scores.assign(size_t(n), 1e30);
  for (int j = first; j < end; ++j) {
    double sum = 0;
    for (int t = -c; t < c; ++t) sum += MeanAbsoluteDifference(thumbs[size_t(j + t)], thumbs[size_t(d + t)]);
    scores[size_t(j)] = sum / (2 * c);
  }
  return first;
}

namespace {

// The loop's start frame and its cuts; false when the recording is too short for a loop.
bool ChooseStartAndCuts(Recorder& r, int& startFrame) {
  const int n = static_cast<int>(r.times.size());
  if (n < 9) return false;
  const double fps = (n - 1) / std::max(r.times.back() - r.times.front(), 0.001);
  const int c = std::max<int>(2, static_cast<int>(std::lround(0.15 * fps)));
  // The earliest start, half a second in; being at least c, it keeps ScoreCuts from reading before
  // picture 0. At 20 fps c is 3 and b is 10.
  const int b = std::max<int>(c, static_cast<int>(std::lround(0.5 * fps)));
  if (n < b + static_cast<int>(4 * fps)) return false;
  const int end = n - c;

  // The start whose surroundings come back cleanest late in the recording.
  std::vector<double> scores;
  int best = b;
  double bestQuality = INFINITY;
  // Tries starts in the first fifth, at most b + 1 forcing at least one try. With n = 600 and b =
  // 10 that is 10 to 118 in steps of 2.
  for (int d = b; d < std::max(b + 1, n / 5); d += std::max(1, n / 300)) {
    const int first = ScoreCuts(fps, n, end, c, r.thumbs, d, scores);
    if (first < 0) continue;
    const double quality = *std::min_element(scores.begin() + first, scores.begin() + end);
    if (quality < bestQuality) {
      bestQuality = quality;
      best = d;
    }
  }
  // Scored again because scores still holds the last start tried, not the best.
  const int first = ScoreCuts(fps, n, end, c, r.thumbs, best, scores);
  if (first < 0) return false;
  std::vector<int> order(size_t(end - first));
  std::iota(order.begin(), order.end(), first);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b2) { return scores[size_t(a)] < scores[size_t(b2)]; });

  std::vector<int> chosen;
  const int apart = static_cast<int>(std::lround(fps));
  r.cuts.clear();
  for (int frame : order) {
    if (r.cuts.size() >= MaxCuts) break;
    const double score = scores[size_t(frame)];
    // Sorted order makes the first cut the best and lets the loop end here. A best of 1 admits
    // others up to 1.5, a best of 4 up to 5.
    if (!r.cuts.empty() && score > std::max(1.25 * r.cuts.front().score, r.cuts.front().score + 0.5)) break;
    // Neighbours of a good cut score almost the same, so cuts closer than about a second to a
    // chosen one are skipped.
    if (std::any_of(chosen.begin(), chosen.end(), [&](int k) { return std::abs(k - frame) < apart; })) continue;
    chosen.push_back(frame);
    r.cuts.push_back({r.times[size_t(frame)], score});
  }
  if (r.cuts.empty()) return false;
  startFrame = best;
  return true;
}

}  // namespace

std::string SaveLoop(Recorder& r) {
  if (r.failed || !r.writer) {
    const bool nothing = r.times.empty() && !r.failed;
    r.Discard();
    return nothing ? NoPictureText : NotSavedText;
  }
  // The file is completed before the cuts are chosen, so a recording too short for a loop is
  // finished and then discarded.
  if (const Outcome finished = r.Finish(); !finished.Ok()) {
    Log("loop: the file could not be finished: %s", finished.Why().c_str());
    r.Discard();
    return NotSavedText;
  }
  int startFrame = 0;
  if (!ChooseStartAndCuts(r, startFrame)) {
    r.Discard();
    return TooShortText;
  }
  r.start = r.times[size_t(startFrame)];
  const LoopInfo info{r.width, r.height, r.start, r.cuts};

  // The description is written first and both files are moved into place together, so a
  // failed write never pairs the new video with the old description.
  const std::filesystem::path video = LoopVideoPath();
  const std::filesystem::path text = LoopInfoPath();
  const std::filesystem::path textPart = text.string() + ".part";
  std::error_code failure;
  if (video.empty() || !WriteTextFile(textPart, LoopInfoText(info))) {
    std::filesystem::remove(textPart, failure);
    r.Discard();
    return NotSavedText;
  }
  std::filesystem::rename(r.path, video, failure);
  if (failure) {
    std::filesystem::remove(textPart, failure);
    r.Discard();
    return NotSavedText;
  }
  // The file now belongs to the saved loop; the recorder must no longer delete it.
  r.path.clear();
  std::filesystem::rename(textPart, text, failure);
  if (failure) {
    // The old description would not fit the new video: no loop is better than a wrong one.
    std::filesystem::remove(text, failure);
    std::filesystem::remove(textPart, failure);
    // The new video stays in place, but without a description LoadLoopInfo returns false.
    return NotSavedText;
  }
  // The front cut has the lowest score, so if it shows a jump, the others do too.
  if (r.cuts.front().score > JumpScore)
    return "Loop saved, but you moved too much for a clean repeat: it will show a small jump. Record again sitting "
           "still, ending the way you started.";
  return Printed("Loop saved: about %.0f seconds. Switch Unattended on when you step away.", LoopLength(info));
}

}  // namespace unattended
