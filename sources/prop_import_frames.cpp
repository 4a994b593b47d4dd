// Prop import: reading the picture or the video's frames, and the analysis of the background.
#include <algorithm>
#include <cstdlib>

#include "base/base.h"
#include "base/debug_switches.h"
#include "platform/picture/picture.h"
#include "platform/video/video.h"
#include "sources/prop_import_internal.h"

namespace propimport {

// Reads the source file, works out the background colour and leads the import through its passes.
// ReadAndCut is the entry: it fills the state from a picture or a first run over the video,
// settles the key, then calls the box and cut passes. A picture stays in state.first, while a
// video is read from the file again by ForEachFrame for each later pass instead of keeping its
// full frames. The step and budget set by the first pass decide which frames those passes see.
// Texts report failure, and an empty one means success.
const char* const PictureUnreadable = "That picture couldn't be opened.";
const char* const VideoUnreadable = "That video couldn't be read.";
const char* const VideoWithoutFrames = "No frames could be read from that video.";
const char* const PictureTooSmall = "That picture is too small.";
const char* const BackgroundWeak =
    "The background isn't a strong green or blue. Ask for \"one flat, solid green background\" and try again.";
const char* const BackgroundUneven =
    "The background isn't one flat colour all the way to the edges (a gradient, floor or shadow). Ask for "
    "\"perfectly even, no shadow, no floor\" and try again.";
const char* const NothingLeft = "Nothing was left after taking the background out: is the whole picture one colour?";
const char* const NothingCut = "No frames could be cut out.";

namespace {

// The video's own rate is used only within these bounds; outside them it says nothing useful.
constexpr double LowestFps = 1, HighestFps = 240, DefaultFps = 30;

// The stream flag of an end of stream, as the first-read line reports it.
constexpr unsigned EndOfStreamFlag = 0x2;

}  // namespace

// Goes by the name alone and never opens the file. A name without a dot counts as a video.
bool IsPictureFile(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = name.substr(dot + 1);
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const char* picture : {"png", "jpg", "jpeg", "bmp", "gif", "tif", "tiff", "webp", "heic"})
    if (extension == picture) return true;
  return false;
}

// A stream that ends without a single frame still returns true, so callers that need one must
// count for themselves. A failure halfway returns false although earlier frames were already
// handed out.
bool ReadVideoFrames(const std::filesystem::path& file, double& fps, const std::function<bool(const Frame&)>& frame) {
  std::unique_ptr<video::VideoFile> reader;
  std::string errorText;
  if (Failed(video::OpenVideoFile(file, reader, errorText))) return false;
  const video::FileInfo& info = reader->Info();
  const int32_t width = reader->Width(), height = reader->Height();
  // Checked before the frame is made, so a file that claims a huge picture takes no memory.
  if (width < 1 || height < 1 || width > MaxSide || height > MaxSide) return false;
  fps = info.frameRate > 0 ? info.frameRate : DefaultFps;
  // The negated test also catches a rate that is not a number.
  if (!(fps >= LowestFps && fps <= HighestFps)) fps = DefaultFps;

  // One buffer is overwritten for every frame, so a callback has to copy whatever it wants to
  // keep.
  Frame picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(static_cast<size_t>(width) * height * 4);
  int32_t delivered = 0;
  bool result = true;
  for (;;) {
    double seconds = 0;
    const HRESULT hr = reader->ReadFrame(0, seconds);
    if (hr == S_FALSE) {
      if (delivered == 0) Log("prop import: first read gave no frame (flags 0x%X)", EndOfStreamFlag);
      break;
    }
    // Failures of reading and of copying share one path; no copy is tried after a failed read.
    const HRESULT copied = Failed(hr) ? hr : reader->CopyFrame(picture.pixels.data(), static_cast<size_t>(width) * 4);
    if (Failed(copied)) {
      Log("prop import: reading failed (0x%08X) after %d frames", static_cast<unsigned>(copied), delivered);
      result = false;
      break;
    }
    // The reader gives blue, green, red, 255 already: a video is never transparent.
    ++delivered;
    // Stopping early is the callback's choice and not a failure, so the result stays true.
    if (!frame(picture)) break;
  }
  Log("prop import: read %d frames of %u x %u (shown %u x %u) at %.2f a second", delivered,
      static_cast<unsigned>(info.storedWidth), static_cast<unsigned>(info.storedHeight), static_cast<unsigned>(width),
      static_cast<unsigned>(height), fps);
  return result;
}

double FrameDifference(const Frame& a, const Frame& b) {
  if (a.width != b.width || a.height != b.height) return 999;
  const size_t length = std::min(a.pixels.size(), b.pixels.size());
  if (length <= 1) return 0;
  double sum = 0;
  size_t samples = 0;
  // Starts at byte 1, the green of the first pixel, and moves 28 bytes, which is 7 pixels. Ten
  // pixels give two samples, at bytes 1 and 29.
  for (size_t offset = 1; offset < length; offset += 28, ++samples) sum += std::abs(a.pixels[offset] - b.pixels[offset]);
  return sum / static_cast<double>(std::max<size_t>(samples, 1));
}

std::string ReadPicture(ImportState& state) {
  std::unique_ptr<picture::Decoder> decoder;
  if (Failed(OpenPictureDecoder(state.file, decoder))) return PictureUnreadable;
  const int32_t width = decoder->width(), height = decoder->height();
  // The size is known from the header, before any pixel is decoded.
  if (width < 1 || height < 1 || width > MaxSide || height > MaxSide) return PictureUnreadable;
  picture::BgraPicture decoded;
  if (Failed(decoder->DecodeFrame(0, decoded)) || decoded.width != width || decoded.height != height)
    return PictureUnreadable;
  // The pixels are already in hand, so the decoder's memory is given back before the conversion.
  decoder.reset();

  // The decoder gives premultiplied colour; keying and the mask want it straight.
  Frame& first = state.first;
  first.width = width;
  first.height = height;
  first.pixels = std::move(decoded.pixels);
  uint8_t* p = first.pixels.data();
  const size_t count = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < count; ++i, p += 4) {
    const int alpha = p[3];
    if (alpha == 255) continue;
    // Without this case the division below would be by zero.
    if (alpha == 0) {
      p[0] = p[1] = p[2] = 0;
      continue;
    }
    // Divides the alpha out with rounding: a stored 64 under alpha 128 becomes (16320 + 64) / 128
    // = 128. The cap covers colour values larger than their alpha.
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::min(255, (p[c] * 255 + alpha / 2) / alpha));
  }
  // These values describe the picture as a video of one frame, so later passes need no special
  // case for the counts.
  state.framesCounted = 1;
  state.step = 1;
  state.budget = 1;
  state.expectedCount = 1;
  state.outputFps = 1.0;
  return {};
}

// Counts the usable frames and keeps copies of just the first and the latest, enough to key the
// background and spot a closed loop.
std::string FirstVideoPass(ImportState& state) {
  state.sourceFps = DefaultFps;
  double fps = DefaultFps;
  const bool read = ReadVideoFrames(state.file, fps, [&](const Frame& frame) {
    if (state.framesCounted == 0) state.first = frame;
    state.latest = frame;
    ++state.framesCounted;
    // fps is already the file's rate here, because ReadVideoFrames sets it before the first frame.
    // At 30 a second the pass stops after 300 frames.
    return state.framesCounted < static_cast<int32_t>(fps * UsedSeconds);
  });
  state.sourceFps = fps;
  if (!read) return VideoUnreadable;
  if (state.framesCounted == 0) return VideoWithoutFrames;
  // Aims for about 15 output frames a second. 30 gives step 2 and 15 out, 24 also gives 2 and 12
  // out, and 10 keeps step 1.
  state.step = std::max(1, static_cast<int32_t>(fps / 15 + 0.5));
  // A loop whose last frame repeats its first would show that picture twice in a row.
  if (state.framesCounted > 2 && FrameDifference(state.first, state.latest) < 1.0) --state.framesCounted;
  // Frees a full-size frame that was needed only for the comparison.
  state.latest = Frame();
  // Taken after the repeated last frame was dropped, so later passes stop before reaching it.
  state.budget = state.framesCounted;
  // Rounds up because frame 0 is always used: 299 frames at step 2 use 0, 2, … 298, which is 150.
  state.expectedCount = (state.budget + state.step - 1) / state.step;
  state.outputFps = fps / state.step;
  return {};
}

bool IsAlreadyTransparent(const Frame& frame) {
  if (frame.width < 1 || frame.height < 1) return false;
  int32_t clear = 0, perRow = 0;
  const size_t rowBytes = static_cast<size_t>(frame.width) * 4;
  const uint8_t* top = frame.pixels.data();
  const uint8_t* bottom = frame.pixels.data() + (frame.height - 1) * rowBytes;
  for (int32_t x = 0; x < frame.width; x += 4, ++perRow) {
    clear += top[x * 4 + 3] < 16;
    clear += bottom[x * 4 + 3] < 16;
  }
  // Each sampled column adds two samples, so this asks for more than half of them. A width of 400
  // gives 200 samples, of which at least 101 must have alpha below 16.
  return clear > perRow;
}

// Takes the median colour of a ring along the edges as the background, then checks that it is
// strong and even. The key is written only on success; after a refusal it is as it was.
std::string AnalyseBackground(const Frame& frame, KeySettings& key) {
  const int32_t w = frame.width, h = frame.height;
  // An eighth of the shorter side, at most 20: 640 × 360 gives 20. A side under 8 gives 0, so no
  // samples are taken and the picture is refused as too small.
  const int32_t border = std::min({w / 8, h / 8, 20});
  std::vector<uint8_t> blues, greens, reds;
  if (border > 0) {
    for (int32_t y = 0; y < h; y += 2) {
      const bool rowInRing = y < border || y >= h - border;
      const uint8_t* row = frame.pixels.data() + static_cast<size_t>(y) * w * 4;
      for (int32_t x = 0; x < w; x += 2) {
        if (!rowInRing && x >= border && x < w - border) continue;
        blues.push_back(row[x * 4]);
        greens.push_back(row[x * 4 + 1]);
        reds.push_back(row[x * 4 + 2]);
      }
    }
  }
  const size_t n = blues.size();
  if (n == 0) return PictureTooSmall;
  // Works on a copy because nth_element reorders. The three lists must stay in step, as index i
  // names one pixel in the distance check below.
  const auto median = [n](std::vector<uint8_t> values) {
    std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(n / 2), values.end());
    return static_cast<int32_t>(values[n / 2]);
  };
  const int32_t mB = median(blues), mG = median(greens), mR = median(reds);
  const int32_t medians[3] = {mB, mG, mR};
  // On equal medians blue wins over green, and green over red.
  const int32_t channel = mB >= mG && mB >= mR ? 0 : mG >= mR ? 1 : 2;
  const int32_t other1 = channel == 0 ? 1 : 0;
  const int32_t other2 = channel == 2 ? 1 : 2;
  // How far the key channel stands above the stronger of the other two: medians of 40, 200 and 60
  // give 200 − 60 = 140.
  const int32_t dominance = medians[channel] - std::max(medians[other1], medians[other2]);
  if (dominance < 40) return BackgroundWeak;
  size_t far = 0;
  for (size_t i = 0; i < n; ++i) {
    const int32_t db = blues[i] - mB, dg = greens[i] - mG, dr = reds[i] - mR;
    // Compares squared distances, so 900 means farther than 30 from the median colour. A pixel off
    // by 20 in every channel gives 1200 and counts as far.
    far += db * db + dg * dg + dr * dr > 900;
  }
  // Up to 8 percent of the ring may differ, which leaves room for an object that reaches slightly
  // into it.
  if (static_cast<double>(far) > 0.08 * static_cast<double>(n)) return BackgroundUneven;
  key.transparent = false;
  key.key = channel;
  key.other1 = other1;
  key.other2 = other2;
  // KeyAlpha scales its limits by this value. With 140, a pixel is fully opaque up to an excess of
  // 42 and fully clear from 98.
  key.dominance = static_cast<float>(dominance);
  return {};
}

// Each call on a video opens and decodes the file again from the start. The frame is valid only
// during the call to work.
bool ForEachFrame(ImportState& state, const std::function<void(const Frame&)>& work) {
  if (state.picture) {
    work(state.first);
    return true;
  }
  double fps = DefaultFps;
  int32_t index = 0;
  return ReadVideoFrames(state.file, fps, [&](const Frame& frame) {
    // The index counts every frame read, not just those used: step 2 with a budget of 5 hands on
    // frames 0, 2 and 4.
    if (index % state.step == 0) work(frame);
    return ++index < state.budget;
  });
}

std::string ReadAndCut(ImportState& state) {
  // Set before anything can fail, because Make chooses its out-of-memory text by it.
  state.picture = IsPictureFile(state.file);
  std::string error = state.picture ? ReadPicture(state) : FirstVideoPass(state);
  if (!error.empty()) return error;
  state.key = KeySettings();
  // Only a picture can bring its own mask; the background analysis is then skipped.
  state.key.transparent = state.picture && IsAlreadyTransparent(state.first);

  if (const std::string dump = DebugSwitchText(DebugSwitch::PropDump); !dump.empty()) {
    const std::string folder = dump.substr(0, 259);
    WritePicture(std::filesystem::path(folder) / "first.png", Container::Png, PixelFormat::Bgra32,
                 state.first.pixels.data(), state.first.width, state.first.height);  // a failure changes nothing
  }

  if (!state.key.transparent) {
    error = AnalyseBackground(state.first, state.key);
    if (!error.empty()) return error;
  }
  // The order is fixed: the box over all used frames gives the crop and output size that the
  // cutting needs.
  error = BoxPass(state);
  if (!error.empty()) return error;
  return CutPass(state);
}

}  // namespace propimport
