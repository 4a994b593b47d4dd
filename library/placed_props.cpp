// The room's props: their one-line text form, and where a new prop goes.
#include <algorithm>
#include <cmath>

#include "base/base.h"
#include "figures/pack_items.h"
#include "library/internal.h"
#include "library/library.h"

namespace {

// A name longer than this never came from a prop of ours: its piece is dropped.
constexpr size_t MaxPropNameUnits = 95;

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A name that the bare form would cut or split is written in quotes.
bool NeedsQuotes(std::string_view name) {
  return name.empty() || std::any_of(name.begin(), name.end(), [](char c) {
           return IsBlank(c) || c == ';' || c == '"' || c == '\\';
         });
}

void AppendName(std::string& out, std::string_view name) {
  if (!NeedsQuotes(name)) {
    out += name;
    return;
  }
  out += '"';
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// One piece of the text form: its name and what follows it up to the piece's end. `text`
// moves past the piece and its ';'. False when the name does not read (an unclosed quote).
bool NextPiece(std::string_view& text, std::string& name, std::string_view& numbers) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  name.clear();
  bool read = true;
  if (i < text.size() && text[i] == '"') {
    read = false;
    const size_t open = i;
    for (++i; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) {
        name += text[++i];
      } else if (text[i] == '"') {
        ++i;
        read = true;
        break;
      } else {
        name += text[i];
      }
    }
    if (!read) i = open;  // an unclosed quote spoils its own piece only
  } else {
    while (i < text.size() && !IsBlank(text[i]) && text[i] != ';') name += text[i++];
  }
  const size_t end = std::min(text.find(';', i), text.size());
  numbers = text.substr(i, end - i);
  text.remove_prefix(end < text.size() ? end + 1 : end);
  return read;
}

std::vector<std::string>& Catalog() {
  static std::vector<std::string> catalog;
  return catalog;
}

}  // namespace

void RefreshPropCatalog() { Catalog() = figures::ListProps(); }
const std::vector<std::string>& PropCatalog() { return Catalog(); }

std::string FormatPropsList(const std::vector<PlacedProp>& props) {
  std::string text;
  for (const PlacedProp& prop : props) {
    if (!text.empty()) text += ';';
    AppendName(text, prop.name);
    const std::pair<float, int> numbers[] = {{prop.x, 4},    {prop.y, 4},    {prop.scale, 4},
                                             {prop.turn, 2}, {prop.walk, 3}, {prop.start, 2}};
    for (const auto& [value, decimals] : numbers) {
      text += ' ';
      library::AppendFixed(text, value, decimals);
    }
  }
  return text;
}

std::vector<PlacedProp> ParsePropsList(std::string_view text, const std::vector<std::string>& catalog) {
  std::vector<PlacedProp> props;
  while (!text.empty()) {
    std::string name;
    std::string_view rest;
    const bool named = NextPiece(text, name, rest);
    if (!named || name.empty() || Utf16Length(name) > MaxPropNameUnits) continue;
    float values[6] = {};
    int32_t count = 0;
    library::NumberScanner scan(rest);
    while (count < 6 && scan.Float(values[count])) ++count;
    // x, y and size at least; a number that is not finite would reach the drawing.
    if (count < 3 || !std::all_of(values, values + count, [](float v) { return std::isfinite(v); })) continue;
    if (std::find(catalog.begin(), catalog.end(), name) == catalog.end()) continue;
    PlacedProp prop;
    prop.name = std::move(name);
    prop.x = values[0], prop.y = values[1], prop.scale = values[2];
    prop.turn = values[3], prop.walk = values[4], prop.start = values[5];
    props.push_back(std::move(prop));
  }
  return props;
}

int32_t AddProp(std::vector<PlacedProp>& props, std::string_view name, bool mirror) {
  PlacedProp prop;
  prop.name = std::string(name);
  prop.turn = 0;
  prop.scale = name == "elf_boxer" ? 0.75f : name == "elf_squats" ? 0.7f : 0.8f;  // elf_kettlebell too: 0.8
  // The first free place of nine from the side away from the user towards the other.
  const float side = mirror ? 1.0f : -1.0f;
  prop.y = 0.03f;
  prop.x = 0.4f * side;
  for (int i = 0; i < 9; ++i) {
    const float x = (0.4f - 0.1f * i) * side;
    const bool taken = std::any_of(props.begin(), props.end(), [&](const PlacedProp& other) {
      return std::fabs(other.x - x) < 0.06f && std::fabs(other.y - prop.y) < 0.15f;
    });
    if (!taken) {
      prop.x = x;
      break;
    }
  }
  const std::string text =
      figures::ReadItemText(figures::FindPropFolder(name, ExeFolder()), "prop_", name, ".json");
  const double walk = text.empty() ? 0.0 : figures::JsonNumber(text, "walk", 0);
  prop.walk = std::isfinite(walk) ? static_cast<float>(walk) : 0.0f;
  // A phase from the clock, so props added together do not move in step.
  prop.start = static_cast<float>(std::fmod(NowMilliseconds(), 60000.0) / 1000.0);
  props.push_back(std::move(prop));
  return 100 + static_cast<int32_t>(props.size()) - 1;
}
