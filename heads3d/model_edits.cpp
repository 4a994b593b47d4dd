// The cut editor's files beside a model: the dabs (".cut") and the face dots (".face"), small
// one-line JSON texts in the model file's own coordinates.
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "heads3d/internal.h"

namespace {

namespace fs = std::filesystem;

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

locale_t ClassicLocale() {
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", nullptr);
  return classic;
}

// A number at `position` of the text as the standard conversion reads it (in the classic locale,
// whatever the program's locale); `read` is false when none starts there.
double NumberAt(std::string_view text, size_t position, bool& read, size_t* used = nullptr) {
  // A bounded, NUL-terminated copy: the text need not end with a NUL.
  char buffer[96] = {};
  const size_t length = std::min(sizeof buffer - 1, text.size() - std::min(position, text.size()));
  text.copy(buffer, length, std::min(position, text.size()));
  char* stop = nullptr;
  const double value = strtod_l(buffer, &stop, ClassicLocale());
  read = stop != buffer;
  if (used) *used = static_cast<size_t>(stop - buffer);
  return value;
}

// "%.7g" of the float widened to double, without the program's locale.
void AppendNumber(std::string& out, float value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::general, 7);
  out.append(buffer, result.ptr);
}

std::string QuotedKey(std::string_view key) {
  std::string quoted = "\"";
  quoted += key;
  quoted += '"';
  return quoted;
}

// Deletes the file; a file that is not there is no failure.
bool RemoveFile(const fs::path& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

bool WriteText(const fs::path& path, const std::string& text) {
  return WriteThroughPartFile(path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace

fs::path ReplaceExtension(const fs::path& path, std::string_view extension) {
  // The dot is looked for in the file name only: a dot in a folder name would give two models
  // in sibling folders the same cache and edits files.
  std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  name += '.';
  name += extension;
  return path.parent_path() / name;
}

float JsonNumberField(std::string_view text, std::string_view key, size_t from, size_t to) {
  const size_t at = text.find(QuotedKey(key), from);
  if (at == std::string_view::npos || at >= to) return NAN;
  size_t position = text.find(':', at + key.size() + 2);
  if (position == std::string_view::npos || position >= to) return NAN;
  ++position;
  while (position < to && position < text.size() && IsSpace(text[position])) ++position;
  const std::string_view rest = text.substr(std::min(position, text.size()));
  if (rest.starts_with("true")) return 1.0f;
  if (rest.starts_with("false")) return 0.0f;
  bool read = false;
  const double value = NumberAt(text, position, read);
  return read ? static_cast<float>(value) : 0.0f;
}

bool JsonVec3Field(std::string_view text, std::string_view key, V3& out) {
  const size_t at = text.find(QuotedKey(key));
  if (at == std::string_view::npos) return false;
  size_t position = text.find('[', at + key.size() + 2);
  if (position == std::string_view::npos) return false;
  ++position;
  float values[3];
  for (float& value : values) {
    bool read = false;
    size_t used = 0;
    value = static_cast<float>(NumberAt(text, position, read, &used));
    if (!read) return false;
    position += used;
    while (position < text.size() && (text[position] == ',' || IsSpace(text[position]))) ++position;
  }
  out = V3{values[0], values[1], values[2]};
  return true;
}

void ReadModelEdits(const fs::path& modelPath, HeadModel3D& model) {
  model.dabs.clear();
  model.dabsRaw = false;
  model.hasFaceDots = false;

  std::vector<uint8_t> bytes;
  if (Succeeded(ReadWholeFile(ReplaceExtension(modelPath, "cut"), bytes))) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    size_t arrayStart = std::string_view::npos;
    const size_t first = text.find_first_not_of(" \r\n\t");
    if (first != std::string_view::npos && text[first] == '{' && JsonNumberField(text, "raw", 0, text.size()) == 1.0f) {
      model.dabsRaw = true;
      const size_t key = text.find("\"dabs\"");
      if (key != std::string_view::npos) arrayStart = text.find('[', key);
    } else {
      arrayStart = text.find('[');
    }
    // Everything after the array's start is scanned for dab objects; the closing "]" is not
    // looked for.
    size_t position = arrayStart;
    while (position != std::string_view::npos) {
      const size_t open = text.find('{', position);
      if (open == std::string_view::npos) break;
      const size_t close = text.find('}', open);
      if (close == std::string_view::npos) break;
      Dab dab;
      dab.x = JsonNumberField(text, "x", open, close);
      dab.y = JsonNumberField(text, "y", open, close);
      dab.z = JsonNumberField(text, "z", open, close);
      dab.r = JsonNumberField(text, "r", open, close);
      dab.keep = JsonNumberField(text, "keep", open, close) == 1.0f;
      if (!std::isnan(dab.x) && !std::isnan(dab.y) && !std::isnan(dab.z) && dab.r > 0) model.dabs.push_back(dab);
      position = close + 1;
    }
  }

  if (Succeeded(ReadWholeFile(ReplaceExtension(modelPath, "face"), bytes))) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    model.hasFaceDots = JsonVec3Field(text, "l", model.faceDots.leftEye) && JsonVec3Field(text, "r", model.faceDots.rightEye) &&
                        JsonVec3Field(text, "m", model.faceDots.mouth);
  }

  if (!model.dabs.empty() || model.hasFaceDots) {
    Log("3D model: the cut editor's edits: %d dabs%s%s", static_cast<int>(model.dabs.size()), model.dabsRaw ? " (raw)" : "",
        model.hasFaceDots ? ", face dots" : "");
  }
}

bool WriteCutEdits(const fs::path& modelPath, std::span<const Dab> dabs) {
  const fs::path path = ReplaceExtension(modelPath, "cut");
  if (dabs.empty()) return RemoveFile(path);
  std::string text = "{\"raw\":true,\"dabs\":[";
  for (size_t i = 0; i < dabs.size(); ++i) {
    const Dab& dab = dabs[i];
    text += i == 0 ? "{\"x\":" : ",{\"x\":";
    AppendNumber(text, dab.x);
    text += ",\"y\":";
    AppendNumber(text, dab.y);
    text += ",\"z\":";
    AppendNumber(text, dab.z);
    text += ",\"r\":";
    AppendNumber(text, dab.r);
    text += dab.keep ? ",\"keep\":true}" : ",\"keep\":false}";
  }
  text += "]}";
  return WriteText(path, text);
}

bool WriteFaceDots(const fs::path& modelPath, const FaceDots* dots) {
  const fs::path path = ReplaceExtension(modelPath, "face");
  if (!dots) return RemoveFile(path);
  std::string text = "{";
  const std::pair<const char*, const V3*> members[] = {{"\"l\":[", &dots->leftEye}, {",\"r\":[", &dots->rightEye},
                                                       {",\"m\":[", &dots->mouth}};
  for (const auto& [opening, dot] : members) {
    text += opening;
    AppendNumber(text, dot->x);
    text += ',';
    AppendNumber(text, dot->y);
    text += ',';
    AppendNumber(text, dot->z);
    text += ']';
  }
  text += '}';
  return WriteText(path, text);
}
