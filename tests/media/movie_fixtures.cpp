/*
 * Draws pictures that carry their own frame number, and reads finished movie files back so that
 * tests can check them. Drawing and reading share the layout constants below, so
 * DecodedFrameNumbers can tell which pictures reached a file, and in what order, even after lossy
 * coding and shrinking. Most readers run ffmpeg or ffprobe through CommandOutput and parse the
 * text or raw bytes they print; TopLevelBoxes walks the file's bytes itself. CommandOutput drops
 * the exit status, so a failed tool usually shows as an empty result.
 */
#include "tests/media/movie_fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace movietest {

namespace {

constexpr int Width = 1280;
constexpr int Height = 720;
// Ten cells of 128 pixels hold the numbers 0 to 1023; higher bits of a frame number are not drawn,
// so 1024 reads back as 0.
constexpr int Cells = 10;
constexpr int BandHeight = 180;

// Within single quotes the shell treats only the quote itself specially, so each one closes the
// string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Collects standard output only; messages on standard error are lost to the caller unless the
// command redirects them.
std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[65536];
  size_t read = 0;
  while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, read);
  pclose(pipe);
  return out;
}

}  // namespace

std::vector<uint8_t> NumberedPicture(int frame) {
  // The colour ramp is made once; each picture only draws its number and its bar.
  static const std::vector<uint8_t> ramp = [] {
    std::vector<uint8_t> picture(size_t(Width) * Height * 4);
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x) {
        uint8_t* p = picture.data() + (size_t(y) * Width + x) * 4;
        // The divisors keep the ramp within a byte: 1279 / 5 is 255 and 719 / 3 is 239.
        p[0] = static_cast<uint8_t>(x / 5);
        p[1] = static_cast<uint8_t>(y / 3);
        p[2] = 90;
        p[3] = 255;
      }
    return picture;
  }();
  std::vector<uint8_t> picture = ramp;
  // On a little-endian machine 0xAARRGGBB lies in memory as blue, green, red, alpha, the same
  // order as the ramp's bytes.
  uint32_t* pixels = reinterpret_cast<uint32_t*>(picture.data());
  for (int y = 0; y < Height; ++y) {
    uint32_t* row = pixels + size_t(y) * Width;
    if (y < BandHeight) {
      for (int x = 0; x < Width; ++x) {
        // The cell's index is the bit's index: x = 300 gives 3000 / 1280 = 2, so frame 5 (binary
        // 101) is white there and black in cell 1. The two levels lie well to either side of the
        // reader's threshold of 128.
        const uint32_t v = (frame >> (x * Cells / Width)) & 1 ? 235 : 16;
        row[x] = 0xFF000000u | v << 16 | v << 8 | v;
      }
    } else {
      for (int x = 0; x < Width; ++x)
        if (((x - frame * 12) % 160 + 160) % 160 < 40) row[x] = 0xFFF0F0F0u;
    }
  }
  return picture;
}

bool DecodeWithoutError(const std::filesystem::path& file, std::string& errors) {
  // The pictures keep the file's own time base on the way to the null output: in one of 1/30 s,
  // two pictures that came closer together than that would share a time and be reported.
  errors = CommandOutput("ffmpeg -nostdin -v error -i " + Quoted(file.string()) +
                         " -enc_time_base -1 -f null - 2>&1; echo \"exit $?\"");
  // The shell's own line comes last, so the search runs from the end and an "exit " within
  // ffmpeg's messages is not taken for it. It is cut off afterwards, leaving only the messages.
  const size_t exit = errors.rfind("exit ");
  const bool ran = exit != std::string::npos && errors.compare(exit, 7, "exit 0\n") == 0;
  if (exit != std::string::npos) errors.erase(exit);
  return ran;
}

std::vector<VideoPacket> VideoPackets(const std::filesystem::path& file) {
  const std::string text = CommandOutput("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags "
                                         "-of csv=p=0 " + Quoted(file.string()));
  std::vector<VideoPacket> packets;
  for (size_t at = 0; at < text.size();) {
    // A last line without a line end runs to the end of the text, and the next position then lies
    // past it and ends the loop.
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    // A line looks like "0.033333,K__": the number ends at the comma, and a K after it marks a key
    // frame.
    packets.push_back({std::atof(line.c_str()), line.find('K', comma) != std::string::npos});
  }
  // Packets are listed in the file's order, which differs from presentation order when pictures
  // are reordered for coding.
  std::sort(packets.begin(), packets.end(), [](const VideoPacket& a, const VideoPacket& b) { return a.time < b.time; });
  return packets;
}

std::vector<std::string> TopLevelBoxes(const std::filesystem::path& file) {
  std::vector<std::string> types;
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return types;
  for (long at = 0;;) {
    unsigned char head[16];
    // Seeking past the end succeeds and the read then fails, so a last box that was cut short is
    // still listed.
    if (std::fseek(f, at, SEEK_SET) != 0 || std::fread(head, 1, 8, f) != 8) break;
    uint64_t size = uint64_t(head[0]) << 24 | uint64_t(head[1]) << 16 | uint64_t(head[2]) << 8 | head[3];
    types.emplace_back(reinterpret_cast<const char*>(head + 4), 4);
    // A size of 1 means that the real size is in the eight bytes after the type, as for boxes
    // beyond 4 GB.
    if (size == 1) {
      if (std::fread(head + 8, 1, 8, f) != 8) break;
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | head[i];
    }
    // The size counts its own header, so less than 8 cannot lead to a next box; 0, a box that runs
    // to the file's end, would otherwise loop forever.
    if (size < 8) break;
    at += static_cast<long>(size);
  }
  std::fclose(f);
  return types;
}

JsonValue Probe(const std::filesystem::path& file) {
  const std::string text =
      CommandOutput("ffprobe -v error -print_format json -show_streams -show_format " + Quoted(file.string()));
  JsonValue value;
  const char* cursor = text.c_str();
  if (text.empty() || !ParseJson(cursor, value)) return {};
  return value;
}

// The result points into the probe, so the probe must outlive it.
const JsonValue* StreamOf(const JsonValue& probe, const std::string& type) {
  const JsonValue* streams = JsonFindMember(probe, "streams");
  if (!streams) return nullptr;
  for (const JsonValue& stream : streams->items)
    if (JsonString(stream, "codec_type") == type) return &stream;
  return nullptr;
}

// A missing member gives -1, while text that is no number gives 0.
double NumberOf(const JsonValue& value, const char* name) {
  const JsonValue* member = JsonFindMember(value, name);
  if (!member) return -1;
  if (member->kind == JsonValue::Number) return member->number;
  return std::atof(member->text.c_str());
}

std::vector<int> DecodedFrameNumbers(const std::filesystem::path& file) {
  constexpr int SmallWidth = 160, SmallHeight = 90;
  // Passthrough keeps each decoded picture exactly once; a constant output rate could repeat or
  // drop some and falsify the numbers.
  const std::string raw = CommandOutput("ffmpeg -v error -i " + Quoted(file.string()) +
                                        " -fps_mode passthrough -enc_time_base -1 -vf scale=160:90 -pix_fmt gray -f rawvideo - 2>/dev/null");
  std::vector<int> numbers;
  const size_t frameBytes = size_t(SmallWidth) * SmallHeight;
  for (size_t at = 0; at + frameBytes <= raw.size(); at += frameBytes) {
    int number = 0;
    for (int cell = 0; cell < Cells; ++cell) {
      // Samples the middle of each cell, away from blurred edges: cell 3 is read at 48 + 8 = 56,
      // in row 11 of a band now 22 rows high.
      const int x = cell * SmallWidth / Cells + SmallWidth / Cells / 2;
      const uint8_t v = static_cast<uint8_t>(raw[at + size_t(BandHeight / 8 / 2) * SmallWidth + x]);
      if (v > 128) number |= 1 << cell;
    }
    numbers.push_back(number);
  }
  return numbers;
}

std::vector<uint8_t> FirstPictureRgb(const std::filesystem::path& file) {
  const std::string raw = CommandOutput("ffmpeg -v error -i " + Quoted(file.string()) +
                                        " -frames:v 1 -vf scale=in_color_matrix=bt709:in_range=tv:out_range=pc,format=rgb24"
                                        " -f rawvideo - 2>/dev/null");
  return std::vector<uint8_t>(raw.begin(), raw.end());
}

std::vector<float> DecodedSound(const std::filesystem::path& file) {
  const std::string raw =
      CommandOutput("ffmpeg -v error -i " + Quoted(file.string()) + " -vn -ac 1 -ar 48000 -f f32le -");
  // A trailing part of a float is dropped.
  std::vector<float> sound(raw.size() / sizeof(float));
  std::memcpy(sound.data(), raw.data(), sound.size() * sizeof(float));
  return sound;
}

// A tone crosses zero twice a cycle, so 880 crossings in 48000 samples give 440 Hz. This suits a
// single tone, not a mixture.
double DominantFrequency(const std::vector<float>& sound, size_t from, size_t count) {
  int crossings = 0;
  const size_t end = std::min(sound.size(), from + count);
  for (size_t i = from + 1; i < end; ++i)
    if ((sound[i - 1] < 0) != (sound[i] < 0)) ++crossings;
  const double seconds = double(end - from) / 48000.0;
  return seconds > 0 ? crossings / 2.0 / seconds : 0;
}

// Two folders of the same name in one process share a path, and the second would empty the first.
TempFolder::TempFolder(const std::string& name) {
  path_ = std::filesystem::temp_directory_path() / ("qv-" + name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // A test may have taken away write permission, which would block the removal. Errors are ignored
  // because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(path_, ignored);
}

bool HaveFfmpegTools() {
  const bool have = std::system("ffprobe -version >/dev/null 2>&1") == 0 &&
                    std::system("ffmpeg -version >/dev/null 2>&1") == 0;
  // The failure is recorded but does not end the test; the caller still gets false and must stop
  // itself.
  if (!have && std::getenv("CI")) ADD_FAILURE() << "ffmpeg and ffprobe are needed (Debian package ffmpeg)";
  return have;
}

}  // namespace movietest
