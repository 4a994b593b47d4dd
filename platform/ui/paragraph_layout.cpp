// Long texts for reading through Pango: wrapped, spaced, measured line by line, drawn line by
// line so that only what can be seen costs anything.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <mutex>

#include "platform/ui/text_context.h"
#include "platform/ui/ui.h"

namespace ui {

namespace {

// Create wraps a text into two identical Pango layouts and records where each line starts, ends
// and sits. Lookups by byte offset go through those records and the line objects of the shadow
// layout, which must stay unchanged for as long as they are kept. Dimming sets attributes on the
// main layout only, and Draw walks the lines of either one, skipping those outside the visible
// range. Pango counts in units of 1/PANGO_SCALE, so values are converted on the way in and out.
struct LayoutRelease {
  void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};

// The caller owns the returned reference. The length is passed along because a string_view need
// not end in a NUL. PANGO_WRAP_WORD_CHAR breaks between words where it can and inside a word that
// is wider than the whole line.
PangoLayout* MakeLayout(std::string_view text, const PangoFontDescription* font, float width, float spacing) {
  PangoLayout* layout = pango_layout_new(LayoutContext());
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_spacing(layout, static_cast<int>(spacing * PANGO_SCALE));
  return layout;
}

void ShowLines(cairo_t* cr, PangoLayout* layout, float x, float y, float visibleTop, float visibleBottom) {
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    int top = 0, bottom = 0;
    pango_layout_iter_get_line_yrange(iter, &top, &bottom);
    // In a do-while, continue jumps to the condition, so the iterator still moves on to the next
    // line.
    if (y + static_cast<float>(bottom) / PANGO_SCALE < visibleTop) continue;
    // Lines come from top to bottom, so the first one below the range ends the walk. Lines that
    // just touch an edge are drawn: with y 0 and a range of 100 to 200, a line from 80 to 100 is
    // shown and one starting at 220 stops the loop.
    if (y + static_cast<float>(top) / PANGO_SCALE > visibleBottom) break;
    const int baseline = pango_layout_iter_get_baseline(iter);
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    // Pango draws a line from the left end of its baseline, not from its top corner. The logical x
    // matters for lines that do not begin at the left edge, such as right-to-left text.
    cairo_move_to(cr, x + static_cast<float>(logical.x) / PANGO_SCALE, y + static_cast<float>(baseline) / PANGO_SCALE);
    pango_cairo_show_layout_line(cr, pango_layout_iter_get_line_readonly(iter));
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
}

}  // namespace

struct ParagraphLayout::Layouts {
  std::unique_ptr<PangoLayout, LayoutRelease> main, shadow;
};

// Defaulted here, where Layouts is a complete type and its layouts can be released.
ParagraphLayout::ParagraphLayout() = default;
ParagraphLayout::~ParagraphLayout() = default;

// Lists fonts that really carry the family rather than asking for the best match, which would
// offer a substitute for an unknown name. The static mutex lets one call at a time into Fontconfig
// from here.
bool ParagraphLayout::FamilyInstalled(std::string_view family) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  FcPattern* pattern = FcPatternCreate();
  const std::string name(family);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  const bool found = fonts && fonts->nfont > 0;
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return found;
}

std::unique_ptr<ParagraphLayout> ParagraphLayout::Create(std::string_view text, std::string_view family, int weight,
                                                         float sizeDips, float width, float lineSpacing) {
  // Returns null for unusable input, so callers have to check the result before using it.
  if (text.empty() || width <= 0 || sizeDips <= 0) return nullptr;
  const TextFormat format = TextFormat::Create(family, sizeDips, weight);
  if (format.Empty()) return nullptr;
  std::unique_ptr<ParagraphLayout> made(new ParagraphLayout());
  made->layouts_ = std::make_unique<Layouts>();
  made->layouts_->main.reset(MakeLayout(text, format.Font(), width, lineSpacing));
  made->layouts_->shadow.reset(MakeLayout(text, format.Font(), width, lineSpacing));
  // The lines are measured on the shadow copy, which holds the same lines and is never
  // changed: dimming sets attributes on the main copy, and that frees its lines.
  PangoLayout* layout = made->layouts_->shadow.get();

  // Each line is measured by itself: asking the layout for a character's place walks every
  // line before it, which over a long script costs the square of its length.
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
    int top = 0, bottom = 0;
    pango_layout_iter_get_line_yrange(iter, &top, &bottom);
    PangoRectangle extents;
    pango_layout_iter_get_line_extents(iter, nullptr, &extents);
    Line entry;
    entry.firstByte = line->start_index;
    entry.top = static_cast<float>(top) / PANGO_SCALE;
    entry.height = static_cast<float>(bottom - top) / PANGO_SCALE;
    // The object and its x offset go in before XInLine is called below, because it reads both at
    // this line's index.
    made->lineObjects_.push_back(line);
    made->lineX_.push_back(static_cast<float>(extents.x) / PANGO_SCALE);
    made->lines_.push_back(entry);
    Line& added = made->lines_.back();
    // An empty line keeps these equal values, so its width is zero.
    added.startX = added.endX = made->XInLine(made->lines_.size() - 1, line->start_index, false);
    if (line->length > 0) {
      // The trailing edge of the line's last character (its line break is not part of it).
      const char* start = text.data() + line->start_index;
      // Steps back a whole UTF-8 character, not a byte. For a line starting at byte 10 with length
      // 6 whose last character takes two bytes, this gives byte 14, and its trailing edge becomes
      // endX.
      const char* last = g_utf8_find_prev_char(start, start + line->length);
      if (last) added.endX = made->XInLine(made->lines_.size() - 1, static_cast<int>(last - text.data()), true);
    }
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  made->height_ = static_cast<float>(logical.height) / PANGO_SCALE;
  return made;
}

// Pango's x is relative to the line, so the line's own offset is added to give a place in the
// layout. The byte index counts from the start of the whole text, not of the line.
float ParagraphLayout::XInLine(size_t line, int32_t byte, bool trailing) const {
  int x = 0;
  pango_layout_line_index_to_x(static_cast<PangoLayoutLine*>(lineObjects_[line]), byte, trailing ? 1 : 0, &x);
  return lineX_[line] + static_cast<float>(x) / PANGO_SCALE;
}

float ParagraphLayout::LeadingEdgeX(int32_t byte) const {
  if (lines_.empty()) return 0;
  const auto after = std::upper_bound(lines_.begin(), lines_.end(), byte,
                                      [](int32_t b, const Line& line) { return b < line.firstByte; });
  // Relies on lines_ being in order of firstByte, as Create fills it. With lines starting at 0, 40
  // and 85, byte 40 finds the line at 85 and steps back to index 1, while 39 gives index 0. A byte
  // before the first line also falls to index 0.
  const size_t line = after == lines_.begin() ? 0 : static_cast<size_t>(after - lines_.begin()) - 1;
  return XInLine(line, byte, false);
}

// Replaces all earlier attributes, so calls do not add up, and an endByte of zero or less removes
// the dimming. The end is exclusive: 12 dims bytes 0 to 11.
void ParagraphLayout::SetDimmedEnd(int32_t endByte, gfx::Colour dimmed) {
  PangoAttrList* attributes = pango_attr_list_new();
  if (endByte > 0) {
    const auto channel = [](float v) { return static_cast<guint16>(std::clamp(v, 0.0f, 1.0f) * 65535); };
    PangoAttribute* colour = pango_attr_foreground_new(channel(dimmed.r), channel(dimmed.g), channel(dimmed.b));
    // The foreground attribute carries no alpha, so opacity needs an attribute of its own over the
    // same range.
    PangoAttribute* alpha = pango_attr_foreground_alpha_new(channel(dimmed.a));
    colour->start_index = alpha->start_index = 0;
    colour->end_index = alpha->end_index = static_cast<guint>(endByte);
    pango_attr_list_insert(attributes, colour);
    pango_attr_list_insert(attributes, alpha);
  }
  pango_layout_set_attributes(layouts_->main.get(), attributes);
  // The layout holds its own reference to the list, and the list took over the two attributes, so
  // only this reference is dropped.
  pango_attr_list_unref(attributes);
}

void ParagraphLayout::Draw(gfx::Canvas& canvas, float x, float y, gfx::Colour colour, bool shadow, float visibleTop,
                           float visibleBottom) const {
  cairo_t* cr = canvas.NativeContext();
  if (!cr) return;
  cairo_save(cr);
  // This colour applies to text without a foreground attribute. On the main copy the dimmed part
  // keeps its own colour; the shadow copy has no attributes and is drawn wholly in this one.
  cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, colour.a);
  ShowLines(cr, shadow ? layouts_->shadow.get() : layouts_->main.get(), x, y, visibleTop, visibleBottom);
  cairo_restore(cr);
}

}  // namespace ui
