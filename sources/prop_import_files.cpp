// Prop import: the prop's name, its files (stacked clip or picture, thumbnail, description)
// and the worker that runs one import for the window.
#include <algorithm>
#include <charconv>
#include <cwctype>
#include <locale.h>
#include <new>
#include <system_error>
#include <wctype.h>

#include "base/base.h"
#include "platform/picture/picture.h"
#include "platform/video/video.h"
#include "sources/prop_import_internal.h"

namespace fs = std::filesystem;

namespace propimport {

namespace {

// Writes a prop's files from the frames that the reading and cutting passes leave in an
// ImportState, and runs a whole import around that. Make picks a free name, lets ReadAndCut fill
// the state, then writes the clip or picture, the thumbnail and, last, the description, whose
// presence is what marks a name as taken. Failures become text in the Result, except for the
// thumbnail, which may fail quietly. OwnPropThread wraps Make for the window: progress goes out as
// percents, and the result follows in the final post.
constexpr const char* ClipUnwritable = "The prop video couldn't be written.";
constexpr const char* PictureUnwritable = "The prop picture couldn't be written.";
constexpr const char* DescriptionUnwritable = "The prop couldn't be saved.";
constexpr const char* EdgeNote =
    "It touches the edge of the picture, so it may look cut off. Ask for \"empty space all around it\" next time.";

// Item readers take names of at most 128 characters; the part made from the file stops here so
// that "_2" … still fit.
constexpr size_t LongestMadeName = 120;
// The gallery's grey behind a thumbnail, blue, green, red.
constexpr float ThumbBehind[3] = {46, 43, 43};
constexpr double ThumbSide = 200;
constexpr float JpegQuality = 0.9f;
constexpr double HundredNsPerSecond = 10'000'000;

// Letters and digits of every script, whatever the process's own locale.
bool IsAlphanumeric(char32_t c) {
  // ASCII is settled without the locale, so plain names work even when "C.UTF-8" can't be loaded;
  // other characters then count as gaps.
  if (c < 128) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // Made once, on the first character outside ASCII, and kept for the life of the process. It is
  // passed explicitly to the test, so the process's own locale stays untouched.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return utf8 && iswalnum_l(static_cast<wint_t>(c), utf8);
}

// The code points of UTF-8 text; a byte that starts no character is one of its own.
std::u32string CodePoints(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    // The top bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes. A continuation
    // byte such as 0xA9 matches no pattern and gives 0.
    const int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    // A character cut short by the end of the text is treated like a bad byte. Stepping one byte
    // keeps the loop moving and lets the next byte start a character.
    if (length == 0 || i + length > text.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The shift leaves just the payload bits of the first byte. For C3 A9 the mask is 0x1F, which
    // gives 3; the next byte adds 0x29, so the result is 0xE9, "é".
    char32_t c = length == 1 ? b : b & (0x7F >> length);
    for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    out.push_back(c);
    i += length;
  }
  return out;
}

// std::to_chars ignores the locale, so the decimal mark is a dot everywhere, as JSON requires.
std::string Fixed(double value, int decimals) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return std::string(text, result.ptr);
}

// The temporary file sits in the same folder, so the later rename stays within one file system and
// replaces the target in one step.
fs::path TemporaryBeside(const fs::path& path) { return fs::path(path.string() + ".tmp"); }

}  // namespace

// One walk over the stem builds both texts. The name keeps lower-cased ASCII letters and digits,
// with each run of anything else as one underscore; the title keeps letters of every script and
// their case. "Red Ball (1).mp4" gives "yours_red_ball_1_" and "Red Ball 1".
void NameAndTitle(const fs::path& file, std::string& name, std::string& title) {
  const std::string fileName = file.filename().string();
  const size_t dot = fileName.rfind('.');
  const std::u32string stem = CodePoints(dot == std::string::npos ? fileName : fileName.substr(0, dot));
  name = "yours_";
  title.clear();
  bool gap = false;
  for (const char32_t c : stem) {
    const bool alphanumeric = IsAlphanumeric(c);
    if (alphanumeric && c < 128) {
      // Past the limit, which counts the "yours_" too, characters are dropped from the name while
      // the title keeps growing.
      if (name.size() < LongestMadeName) name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    } else if (name.back() != '_' && name.size() < LongestMadeName) {
      name += '_';
    }
    if (alphanumeric) {
      // The space is added only when another letter or digit follows, so the title has none at
      // either end and no doubles.
      if (gap && !title.empty()) title += ' ';
      AppendUtf8(title, c);
      gap = false;
    } else {
      gap = true;
    }
  }
  // Reached when the stem holds no letter or digit, as with "---.png"; the name is then just
  // "yours_".
  if (title.empty()) title = "My prop";
}

// All frames are described as one row, so cols equals count. srcH is the height of which the frame
// is 45 percent: a frameH of 180 gives 400. The anchor lies at the middle of the width, at the
// bottom measured by the cut pass.
std::string Description(const ImportState& state, const std::string& title) {
  const auto count = static_cast<int32_t>(state.outputFrames.size());
  // Must match the choice in Make: a video that yields a single frame is stored as a PNG and
  // described at 1.00 frames a second.
  const bool clip = !state.picture && count >= 2;
  std::string json = "{\"frameW\":" + std::to_string(state.frameW) + ",\"frameH\":" + std::to_string(state.frameH) +
                     ",\"cols\":" + std::to_string(count) + ",\"count\":" + std::to_string(count) +
                     ",\"fps\":" + Fixed(clip ? state.outputFps : 1.0, 2) +
                     ",\"srcH\":" + std::to_string(static_cast<int32_t>(state.frameH / 0.45 + 0.5)) + ",\"anchor\":[" +
                     Fixed(state.frameW * 0.5, 1) + "," + Fixed(state.anchorBottom, 1) + "],\"yours\":true,\"title\":\"";
  for (const char c : title) {
    if (c == '"' || c == '\\') json += '\\';
    json += c;
  }
  // The feet entries are already JSON text and go in unchanged.
  json += "\",\"feet\":[" + state.feet + "]}";
  return json;
}

// Picks the nearest source pixel rather than averaging. There must be at least one output frame,
// since the first is read without a check.
std::vector<uint8_t> Thumbnail(const ImportState& state, int32_t& width, int32_t& height) {
  const int32_t frameW = state.frameW, frameH = state.frameH;
  // Frames are only made smaller: 400 × 300 gives t = 0.5 and a thumbnail of 200 × 150, while 100
  // × 80 keeps its size.
  const double t = std::min(1.0, ThumbSide / std::max(frameW, frameH));
  // A very thin frame would otherwise vanish: 1000 × 3 gives t = 0.2 and a height of 0.6, which
  // truncates to 0.
  width = std::max(1, static_cast<int32_t>(frameW * t));
  height = std::max(1, static_cast<int32_t>(frameH * t));
  const uint8_t* first = state.outputFrames.front().data();
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3);
  for (int32_t y = 0; y < height; ++y) {
    const int32_t row = std::min(frameH - 1, static_cast<int32_t>(y / t));
    for (int32_t x = 0; x < width; ++x) {
      const int32_t column = std::min(frameW - 1, static_cast<int32_t>(x / t));
      const uint8_t* p = first + (static_cast<size_t>(row) * frameW + column) * 4;
      const float a = p[3] / 255.0f;
      uint8_t* o = &out[(static_cast<size_t>(y) * width + x) * 3];
      // Blends the straight colour over the grey and rounds. A fully transparent pixel becomes
      // exactly 46, 43, 43.
      for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(p[c] * a + ThumbBehind[c] * (1 - a) + 0.5f);
    }
  }
  return out;
}

// The picture is encoded in memory first, so a failed encoding never touches the path. The pixels
// must be tightly packed, as the stride comes from the width alone.
bool WritePicture(const fs::path& path, Container container, PixelFormat format, const uint8_t* pixels, int32_t width,
                  int32_t height) {
  const bool bgr = format == PixelFormat::Bgr24;
  const int stride = width * (bgr ? 3 : 4);
  const picture::Layout layout = bgr ? picture::Layout::Bgr : picture::Layout::Bgra;
  std::vector<uint8_t> bytes;
  const HRESULT hr = container == Container::Png
                         ? picture::EncodePng(pixels, width, height, stride, layout, bytes)
                         : picture::EncodeJpeg(pixels, width, height, stride, layout, JpegQuality, bytes);
  return Succeeded(hr) && Succeeded(picture::WriteFileAtomically(path, bytes));
}

bool WriteStackedClip(const std::vector<std::vector<uint8_t>>& frames, int32_t frameW, int32_t frameH,
                      const fs::path& path, double fps) {
  // Written as a negation so that a rate that is not a number is refused too.
  if (frames.empty() || frameW < 1 || frameH < 1 || !(fps > 0)) return false;
  const int32_t W = frameW + frameW % 2;
  // The opacity half starts at this padded height, not at frameH. A frame 101 high gives 104, so
  // the picture is 208 high with opacity from row 104.
  const int32_t H8 = (frameH + 7) / 8 * 8;
  video::Mp4Settings settings;
  settings.width = W;
  settings.height = 2 * H8;
  // The rate is passed as hundredths over 100, so 29.97 becomes 2997/100.
  settings.frameRate = static_cast<int32_t>(static_cast<unsigned>(fps * 100 + 0.5));
  settings.frameRateDenominator = 100;
  settings.profile = video::H264Profile::Baseline;
  // 0.3 bits for each pixel of the stacked picture, with a floor of 600,000 for small props. 400 ×
  // 400 at 15 frames a second gives 1,440,000.
  settings.videoBitRate = static_cast<uint32_t>(std::max(600000.0, W * 2.0 * H8 * fps * 0.3));

  const fs::path temporary = TemporaryBeside(path);
  std::error_code ignored;
  const auto fail = [&] {
    fs::remove(temporary, ignored);
    return false;
  };
  std::unique_ptr<video::Mp4Writer> writer;
  std::string errorText;
  if (Failed(video::Mp4Writer::Create(temporary, settings, writer, errorText))) return fail();
  const size_t rowBytes = static_cast<size_t>(W) * 4, frameRow = static_cast<size_t>(frameW) * 4;
  const auto duration = static_cast<int64_t>(HundredNsPerSecond / fps + 0.5);
  for (size_t i = 0; i < frames.size(); ++i) {
    // The copy below trusts frameW and frameH, so a frame of any other size has to end the clip
    // here.
    if (frames[i].size() != frameRow * frameH) return fail();
    // Each time is computed from the index, not by adding durations, so rounding doesn't build up.
    // At 15 frames a second the duration is 666,667, yet frame 3 starts at 2,000,000 and not
    // 2,000,001.
    const auto time = static_cast<int64_t>(static_cast<double>(i) * HundredNsPerSecond / fps + 0.5);
    HRESULT hr;
    do {
      // The buffer is moved into the writer on every attempt, so a retry has to take a new one and
      // fill it again.
      std::vector<uint8_t> picture = writer->TakePictureBuffer();
      // The padding column and rows are not written below, so they get their black here.
      std::fill(picture.begin(), picture.end(), 0);
      for (int32_t y = 0; y < frameH; ++y) {
        const uint8_t* in = frames[i].data() + y * frameRow;
        uint8_t* colour = picture.data() + y * rowBytes;
        uint8_t* opacity = picture.data() + (H8 + y) * rowBytes;
        for (int32_t x = 0; x < frameW; ++x) {
          colour[x * 4] = in[x * 4];
          colour[x * 4 + 1] = in[x * 4 + 1];
          colour[x * 4 + 2] = in[x * 4 + 2];
          colour[x * 4 + 3] = 255;
          opacity[x * 4] = opacity[x * 4 + 1] = opacity[x * 4 + 2] = in[x * 4 + 3];
          opacity[x * 4 + 3] = 255;
        }
      }
      // The import waits for a busy encoder instead of leaving frames out.
      hr = writer->WritePicture(std::move(picture), time, duration);
    } while (hr == video::E_PENDING);
    if (Failed(hr)) return fail();
  }
  if (Failed(writer->Finalize(errorText))) return fail();
  // The writer is let go before the file takes its final name.
  writer.reset();
  fs::rename(temporary, path, ignored);
  if (ignored) return fail();
  return true;
}

Result Make(const fs::path& file, const fs::path& propsFolder, const fs::path& thumbsFolder,
            const Progress& progress) {
  Result result;
  std::string madeName;
  NameAndTitle(file, madeName, result.title);
  // Set before any step that can fail, so a failed Result still carries its name and title.
  result.name = madeName;
  std::error_code error;
  // Only the description decides whether a name is taken: a second "cup.png" becomes
  // "yours_cup_2". If the check itself fails, exists gives false and the loop ends.
  for (int i = 2; fs::exists(propsFolder / ("prop_" + result.name + ".json"), error); ++i)
    result.name = madeName + "_" + std::to_string(i);
  // The error is not looked at here; a folder that couldn't be made shows up as a failed write
  // below.
  fs::create_directories(propsFolder, error);

  ImportState state;
  state.file = file;
  // An empty function leaves the state's do-nothing default in place, so the passes can call
  // progress without checking.
  if (progress) state.progress = progress;
  try {
    result.error = ReadAndCut(state);
  } catch (const std::bad_alloc&) {
    // A large picture on a machine short of memory: the worker must end with a text, not
    // take the program with it.
    Log("prop import: out of memory for %s", file.c_str());
    result.error = state.picture ? PictureUnreadable : VideoUnreadable;
  }
  if (!result.error.empty()) return result;

  const std::string base = "prop_" + result.name;
  if (!state.picture && state.outputFrames.size() >= 2) {
    if (!WriteStackedClip(state.outputFrames, state.frameW, state.frameH, propsFolder / (base + ".mp4"),
                          state.outputFps)) {
      result.error = ClipUnwritable;
      return result;
    }
  } else if (!WritePicture(propsFolder / (base + ".png"), Container::Png, PixelFormat::Bgra32,
                           state.outputFrames.front().data(), state.frameW, state.frameH)) {
    result.error = PictureUnwritable;
    return result;
  }

  int32_t thumbW = 0, thumbH = 0;
  const std::vector<uint8_t> thumbnail = Thumbnail(state, thumbW, thumbH);
  fs::create_directories(thumbsFolder, error);
  // A prop without its thumbnail still works: the gallery draws it without one.
  WritePicture(thumbsFolder / ("thumb_" + base + ".jpg"), Container::Jpeg, PixelFormat::Bgr24, thumbnail.data(), thumbW,
               thumbH);

  const std::string json = Description(state, result.title);
  // Comes after the clip or picture, so a description is never written for a prop whose picture
  // failed.
  if (Failed(WriteWholeFile(propsFolder / (base + ".json"), json.data(), json.size()))) {
    result.error = DescriptionUnwritable;
    return result;
  }
  state.progress(1.0);
  if (state.touchesEdge) result.note = EdgeNote;
  return result;
}

void OwnPropThread(std::unique_ptr<OwnPropJob> job) {
  auto block = std::make_unique<ResultBlock>();
  // Starts below every real percent so that 0 is posted as well.
  int lastPercent = -1;
  const Progress progress = [&](double value) {
    // Truncated, so 100 goes out only once Make reports 1.0, after its files are written.
    const int percent = static_cast<int>(value * 100);
    if (percent == lastPercent) return;
    lastPercent = percent;
    ui::PostAppMessage(job->window, job->message, 1, percent);
  };
  block->result = Make(job->file, job->propsFolder, job->thumbsFolder, progress);
  std::unique_ptr<ui::PostedBlock> posted = std::move(block);
  // When the window is gone the post fails and the result is freed here, with the job.
  ui::PostAppMessage(job->window, job->message, 0, 0, posted);
}

}  // namespace propimport
