// Text through Pango on the canvas's Cairo context. Layouts are made in a context of their
// own with hinted metrics off, so a text measures the same at every window scale and the
// glyphs are still rasterised sharp at the scale they are drawn.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <atomic>
#include <cmath>
#include <string>
#include <unordered_map>

#include "platform/ui/text_context.h"
#include "platform/ui/ui.h"

namespace ui {

namespace {

// The font names of the window code, and the families of this desktop that stand in for them.
struct FontFamilyMapping {
  const char* name;
  const char* family;
  bool icons;
};
constexpr FontFamilyMapping FontFamilies[] = {
    {"Segoe UI", "Noto Sans,DejaVu Sans", false},
    {"Segoe UI Variable", "Noto Sans,DejaVu Sans", false},
    {"Segoe Fluent Icons", "Material Icons", true},
    {"Segoe MDL2 Assets", "Material Icons", true},
    // The teleprompter's looks: a serif, a monospace and a plain stand-in for a rounded face.
    {"Georgia", "Noto Serif,DejaVu Serif", false},
    {"Consolas", "Noto Sans Mono,DejaVu Sans Mono", false},
    {"Bahnschrift", "Noto Sans,DejaVu Sans", false},
};

// The icon code points of the window code and the Material Icons glyph of the same meaning.
struct IconMapping {
  char32_t from;
  char32_t to;
};
constexpr IconMapping Icons[] = {
    {0xE706, 0xE518},  // brightness: light_mode
    {0xE70D, 0xE5CF},  // chevron down: expand_more
    {0xE710, 0xE145},  // add
    {0xE711, 0xE5CD},  // cancel: close
    {0xE713, 0xE8B8},  // settings
    {0xE714, 0xE04B},  // video: videocam
    {0xE71A, 0xE047},  // stop
    {0xE71F, 0xE900},  // zoom out
    {0xE720, 0xE029},  // microphone: mic
    {0xE72C, 0xE5D5},  // refresh
    {0xE73E, 0xE5CA},  // check mark: check
    {0xE73F, 0xE5D1},  // back to window: fullscreen_exit
    {0xE740, 0xE5D0},  // full screen: fullscreen
    {0xE74A, 0xE5D8},  // up: arrow_upward
    {0xE74F, 0xE04F},  // mute: volume_off
    {0xE767, 0xE050},  // volume: volume_up
    {0xE768, 0xE037},  // play: play_arrow
    {0xE769, 0xE034},  // pause
    {0xE76B, 0xE5CB},  // chevron left
    {0xE76C, 0xE5CC},  // chevron right
    {0xE76E, 0xE813},  // emoji: sentiment_satisfied
    {0xE77B, 0xE7FD},  // contact: person
    {0xE7AD, 0xE41A},  // rotate: rotate_right
    {0xE7B3, 0xE8F4},  // red eye: visibility
    {0xE7BA, 0xE002},  // warning
    {0xE7C2, 0xE429},  // adjust: tune
    {0xE7F4, 0xE333},  // monitor: tv
    {0xE805, 0xE536},  // walk: directions_walk
    {0xE823, 0xE8B5},  // recent: schedule
    {0xE892, 0xE045},  // previous: skip_previous
    {0xE895, 0xE627},  // sync
    {0xE896, 0xF090},  // download
    {0xE8A3, 0xE8FF},  // zoom in
    {0xE8A5, 0xE873},  // document: description
    {0xE8A9, 0xE8F0},  // view all: view_module
    {0xE8AB, 0xE8D4},  // switch sideways: swap_horiz
    {0xE8B2, 0xE02C},  // movies: movie
    {0xE8CB, 0xE8D5},  // sort up and down: swap_vert
    {0xE8D6, 0xE405},  // music: music_note
    {0xE8E4, 0xE236},  // align left: format_align_left
    {0xE8EA, 0xE32C},  // cell phone: smartphone
    {0xE91B, 0xE410},  // photo
    {0xE93E, 0xE307},  // streaming: cast
    {0xE9A6, 0xE3C2},  // fit: crop_free
    {0xE9CA, 0xE430},  // warmth: wb_sunny
    {0xE9E9, 0xE01D},  // equalizer
};

std::atomic<uint32_t> nextFormatId{1};

struct PangoRelease {
  void operator()(PangoContext* context) const { g_object_unref(context); }
};


// Laid-out texts by what shapes them, reused from paint to paint: a window paints the same
// labels every time. Emptied whole when it grows past its limit.
struct LayoutKey {
  uint32_t format;
  bool wrap;
  int width;  // Pango units; -1 without wrapping
  int height;
  TextAlignment alignment;
  std::string text;
  bool operator==(const LayoutKey&) const = default;
};
struct LayoutKeyHash {
  size_t operator()(const LayoutKey& key) const {
    size_t h = std::hash<std::string>()(key.text);
    h ^= (static_cast<size_t>(key.format) * 0x9E3779B97F4A7C15ull) + (key.wrap ? 1 : 0);
    h ^= static_cast<size_t>(key.width) * 31 + static_cast<size_t>(key.height) * 131 +
         static_cast<size_t>(key.alignment) * 7;
    return h;
  }
};
struct LayoutRelease {
  void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using LayoutHandle = std::unique_ptr<PangoLayout, LayoutRelease>;
constexpr size_t LayoutCacheLimit = 2048;

PangoLayout* Layout(std::string_view text, const TextFormat& format, bool wrap, float maxWidth, float maxHeight,
                    TextAlignment alignment) {
  thread_local std::unordered_map<LayoutKey, LayoutHandle, LayoutKeyHash> cache;
  const std::string shown = format.IsIconFont() ? MapIconText(text) : std::string(text);
  LayoutKey key{format.Id(), wrap, wrap ? static_cast<int>(std::lround(std::max(0.0f, maxWidth) * PANGO_SCALE)) : -1,
                wrap ? static_cast<int>(std::lround(std::max(0.0f, maxHeight) * PANGO_SCALE)) : -1,
                wrap ? alignment : TextAlignment::Leading, shown};
  if (auto found = cache.find(key); found != cache.end()) return found->second.get();
  if (cache.size() >= LayoutCacheLimit) cache.clear();

  LayoutHandle layout(pango_layout_new(LayoutContext()));
  pango_layout_set_font_description(layout.get(), format.Font());
  pango_layout_set_text(layout.get(), shown.data(), static_cast<int>(shown.size()));
  if (wrap) {
    pango_layout_set_width(layout.get(), key.width);
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout.get(), alignment == TextAlignment::Centre     ? PANGO_ALIGN_CENTER
                                             : alignment == TextAlignment::Trailing ? PANGO_ALIGN_RIGHT
                                                                                    : PANGO_ALIGN_LEFT);
  }
  PangoLayout* result = layout.get();
  cache.emplace(std::move(key), std::move(layout));
  return result;
}

TextSize LogicalSize(PangoLayout* layout) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  return {static_cast<float>(logical.width) / PANGO_SCALE, static_cast<float>(logical.height) / PANGO_SCALE};
}

// Reads one UTF-8 character at `at`, moving past it; invalid bytes read as themselves.
char32_t NextCodePoint(std::string_view text, size_t& at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  int length = first < 0x80 ? 1 : (first >> 5) == 0x6 ? 2 : (first >> 4) == 0xE ? 3 : (first >> 3) == 0x1E ? 4 : 1;
  if (at + length > text.size()) length = 1;
  char32_t code = length == 1 ? first : first & (0x7F >> length);
  for (int i = 1; i < length; ++i) code = (code << 6) | (byte(at + i) & 0x3F);
  at += length;
  return code;
}

}  // namespace

// The context that lays text out: the UI thread's own (Pango objects belong to one thread).
PangoContext* LayoutContext() {
  thread_local std::unique_ptr<PangoContext, PangoRelease> context = [] {
    PangoFontMap* fontMap = pango_cairo_font_map_get_default();
    PangoContext* made = pango_font_map_create_context(fontMap);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(made, options);
    cairo_font_options_destroy(options);
    pango_cairo_context_set_resolution(made, 96);
    return std::unique_ptr<PangoContext, PangoRelease>(made);
  }();
  return context.get();
}

std::string MappedFontFamily(std::string_view family) {
  for (const FontFamilyMapping& mapping : FontFamilies)
    if (family == mapping.name) return mapping.family;
  return std::string(family);
}

std::string MapIconText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t start = at;
    const char32_t code = NextCodePoint(text, at);
    const IconMapping* found = nullptr;
    if (code >= 0xE700 && code <= 0xE9FF)
      for (const IconMapping& icon : Icons)
        if (icon.from == code) found = &icon;
    if (found) AppendUtf8(out, found->to);
    else out.append(text.substr(start, at - start));
  }
  return out;
}

TextFormat TextFormat::Create(std::string_view family, float sizeDips, int weight) {
  TextFormat format;
  format.font_ = pango_font_description_new();
  const std::string mapped = MappedFontFamily(family);
  pango_font_description_set_family(format.font_, mapped.c_str());
  pango_font_description_set_absolute_size(format.font_, sizeDips * PANGO_SCALE);
  pango_font_description_set_weight(format.font_, static_cast<PangoWeight>(weight));
  format.size_ = sizeDips;
  format.weight_ = weight;
  for (const FontFamilyMapping& mapping : FontFamilies)
    if (family == mapping.name) format.iconFont_ = mapping.icons;
  format.id_ = nextFormatId.fetch_add(1);
  return format;
}

TextFormat::TextFormat(TextFormat&& other) noexcept { *this = std::move(other); }

TextFormat& TextFormat::operator=(TextFormat&& other) noexcept {
  if (this == &other) return *this;
  if (font_) pango_font_description_free(font_);
  font_ = other.font_;
  other.font_ = nullptr;
  size_ = other.size_;
  weight_ = other.weight_;
  iconFont_ = other.iconFont_;
  id_ = other.id_;
  alignment = other.alignment;
  wrap = other.wrap;
  paragraph = other.paragraph;
  return *this;
}

TextFormat::~TextFormat() {
  if (font_) pango_font_description_free(font_);
}

TextSize MeasureText(std::string_view text, const TextFormat& format, bool wrap, float maxWidth, float maxHeight) {
  if (format.Empty()) return {};
  return LogicalSize(Layout(text, format, wrap, maxWidth, maxHeight, TextAlignment::Leading));
}

void DrawText(gfx::Canvas& canvas, std::string_view text, const TextFormat& format, const gfx::Rect& rect,
              gfx::Colour colour) {
  if (format.Empty() || text.empty() || rect.Width() <= 0 || rect.Height() <= 0) return;
  cairo_t* cr = canvas.NativeContext();
  if (!cr) return;
  PangoLayout* layout = Layout(text, format, format.wrap, rect.Width(), rect.Height(), format.alignment);
  const TextSize size = LogicalSize(layout);
  float x = rect.left;
  if (!format.wrap) {
    if (format.alignment == TextAlignment::Centre) x += (rect.Width() - size.width) / 2;
    else if (format.alignment == TextAlignment::Trailing) x = rect.right - size.width;
  }
  float y = rect.top;
  if (format.paragraph == ParagraphAlignment::Centre) y += (rect.Height() - size.height) / 2;
  else if (format.paragraph == ParagraphAlignment::Far) y = rect.bottom - size.height;

  cairo_save(cr);
  cairo_rectangle(cr, rect.left, rect.top, rect.Width(), rect.Height());
  cairo_clip(cr);
  cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, colour.a);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
}

}  // namespace ui
