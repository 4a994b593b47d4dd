// What the user sees of the teleprompter: the text over the preview with its reading marker
// and two buttons, and the Script tab of the side panel. Drawn through the window's toolkit
// during its paint; every clickable part records its region.
#include <algorithm>
#include <cmath>

#include "platform/ui/ui.h"
#include "prompter/prompter.h"
#include "prompter/prompter_window.h"
#include "ui/toolkit.h"

namespace prompter {

namespace {

constexpr gfx::Colour AccentHovered = HexColour(0xF7BC5E);
constexpr gfx::Colour Listening = HexColour(0xFF453A);
constexpr gfx::Colour ListeningHovered = HexColour(0xFF6961);
constexpr gfx::Colour DarkOnAccent = HexColour(0x1A1206);
constexpr gfx::Colour WarningText = HexColour(0xFF9F0A);
// Laid over the part of the script already read; the rest keeps the full white that
// DrawPrompterOverlay passes to Draw.
constexpr gfx::Colour ReadText = White(0.45f);

// These characters lie in Unicode's Private Use Area, so they show as icons only in a font that
// assigns them. Draw them with IconFormat, not with a text format.
constexpr char GlyphPlay[] = "\uE768";
constexpr char GlyphPause[] = "\uE769";
constexpr char GlyphBack[] = "\uE74A";
constexpr char GlyphMicrophone[] = "\uE720";
constexpr char GlyphStop[] = "\uE71A";
constexpr char GlyphAdd[] = "\uE710";
constexpr char GlyphImport[] = "\uE896";
constexpr char GlyphDocument[] = "\uE8A5";

// The laid-out script, kept while its text, font, spacing, width and size stay the same.
class OverlayLayout final : public PrompterTextLayout {
 public:
  const std::vector<PrompterLine>& Lines() const override { return lines_; }
  float LeadingEdgeX(int32_t byte) const override { return paragraph_ ? paragraph_->LeadingEdgeX(byte) : 0; }
  float Height() const override { return paragraph_ ? paragraph_->Height() : 0; }

  // The inputs that decide the line breaks. The defaults match no real look (font and width are
  // -1), so the first Update finds a difference and builds. Any new input to Create has to join
  // the key, or a change of it would leave the old layout in use.
  struct Key {
    uint64_t generation = ~0ull;
    int32_t font = -1;
    float spacing = -1, width = -1, size = -1;
    bool operator==(const Key&) const = default;
  };

  // Rebuilds when the key changed; false when there is no layout.
  bool Update(const PrompterLook& look, float width) {
    const Key key{ScriptTextGeneration(), look.font, look.spacing, width, look.size};
    // A failed build is remembered too: with the same key this returns false at once, without
    // another attempt, until one of the inputs changes.
    if (key == key_) return paragraph_ != nullptr;
    key_ = key;
    paragraph_.reset();
    lines_.clear();
    // A new paragraph carries no read colour yet, so the remembered word has to be forgotten.
    // Otherwise ColourReadText would return early for the same word and the read text would turn
    // white again.
    colouredWord_ = Stale;
    const std::string& text = CurrentScriptText();
    // Also catches the width of 0 that TextWidth holds until the overlay has first been painted.
    if (text.empty() || width < 10) return false;
    const FontChoice font = ChosenFont(look.font);
    // The spacing is a share of the size, so it is multiplied out here: 0.35 at size 34 adds 11.9.
    paragraph_ = ui::ParagraphLayout::Create(text, font.family, font.weight, look.size, width, look.spacing * look.size);
    if (!paragraph_) return false;
    for (const ui::ParagraphLayout::Line& line : paragraph_->Lines())
      lines_.push_back({line.firstByte, line.top, line.height, line.startX, line.endX});
    return true;
  }

  // The characters up to the end of the matched word in the read colour.
  void ColourReadText(int32_t matchedWord) {
    if (!paragraph_ || matchedWord == colouredWord_) return;
    const std::vector<WordSpan>& spans = ScriptWordSpans();
    const bool valid = matchedWord >= 0 && matchedWord < static_cast<int32_t>(spans.size());
    // The end is a byte position in the script text: a word that starts at byte 12 and is 5 long
    // dims everything before byte 17. Without a valid word it is 0, which takes the colour off
    // again.
    const int32_t end = valid ? spans[matchedWord].first + spans[matchedWord].length : 0;
    paragraph_->SetDimmedEnd(end, ReadText);
    colouredWord_ = matchedWord;
  }

  // Null until a build succeeds. The pointer dies with the next Update that rebuilds, so don't
  // keep it across paints.
  const ui::ParagraphLayout* Paragraph() const { return paragraph_.get(); }

 private:
  struct FontChoice {
    const char* family;
    int weight;
  };
  static FontChoice ChosenFont(int32_t choice) {
    switch (choice) {
      case 1: {
        // The font lookup runs once per process, so a family installed later is noticed after a
        // restart.
        static const bool rounded = ui::ParagraphLayout::FamilyInstalled("Arial Rounded MT Bold");
        return rounded ? FontChoice{"Arial Rounded MT Bold", 400} : FontChoice{"Bahnschrift", 600};
      }
      case 2: return {"Georgia", 600};
      case 3: return {"Consolas", 600};
      default: return {"Segoe UI", 600};
    }
  }
  // Negative, so it is never a word index and the next real match always counts as a change.
  static constexpr int32_t Stale = -2;

  Key key_;
  std::unique_ptr<ui::ParagraphLayout> paragraph_;
  std::vector<PrompterLine> lines_;
  int32_t colouredWord_ = Stale;
};

// Null members mean that DrawScriptTab falls back to the values in Look() and PrompterState.
LookSliderTargets& SliderTargets() {
  static LookSliderTargets targets;
  return targets;
}

OverlayLayout& Layout() {
  static OverlayLayout layout;
  return layout;
}

// Written by DrawPrompterOverlay and read by CurrentPrompterLayout, so the timer's step and the
// paint ask for the same key. With two different widths they would rebuild the layout in turn.
float& TextWidth() {
  static float width = 0;
  return width;
}

// Links the paint to the real text box: DrawScriptTab reserves the frame, PlaceScriptEdit moves
// the box there.
gfx::Rect& EditorRect() {
  static gfx::Rect rect;
  return rect;
}

void FillTriangle(gfx::Point a, gfx::Point b, gfx::Point c, gfx::Colour colour) {
  gfx::Canvas* canvas = UiGraphics.canvas;
  if (!canvas) return;
  gfx::Geometry triangle;
  triangle.BeginFigure(a);
  triangle.LineTo(b);
  triangle.LineTo(c);
  triangle.EndFigure(true);
  canvas->FillGeometry(triangle, gfx::Brush::Solid(colour));
}

// A button whose glyph sits centred; dimmed and without a region when not enabled.
void GlyphButton(const gfx::Rect& rect, const char* glyph, int32_t index, bool enabled, bool onAccent) {
  // Hover is looked up by the same action and index that are pushed as the hit region below, so
  // the two have to change together.
  const bool hovered = enabled && IsHovered(ActionId::PrompterCommand, index);
  // The accent look has no disabled variant of its own; DrawPrompterControls dims such buttons
  // with a layer instead.
  if (onAccent) {
    FillRoundedRect(rect, hovered ? AccentHovered : AccentColour, 6);
    DrawTextInRect(glyph, IconFormat, rect, DarkOnAccent, 1, false);
  } else {
    FillRoundedRect(rect, White(!enabled ? 0.05f : hovered ? 0.16f : 0.09f), 7);
    DrawTextInRect(glyph, IconFormat, rect, enabled ? TextColour : DimTextColour, 1, false);
  }
  if (enabled) PushHitRegion(rect, ActionId::PrompterCommand, index);
}

}  // namespace

PrompterLook& Look() {
  static PrompterLook look;
  return look;
}

// The result points at the one shared layout, whose lines are replaced when a later call sees a
// changed key. Use it at once rather than storing it.
const PrompterTextLayout* CurrentPrompterLayout() {
  OverlayLayout& layout = Layout();
  return layout.Update(Look(), TextWidth()) ? &layout : nullptr;
}

void PrompterTimerTick() { PrompterTick(NowSeconds(), CurrentPrompterLayout()); }

void DrawPrompterOverlay(gfx::Canvas& canvas, const gfx::Rect& preview) {
  const float width = preview.Width(), height = preview.Height();
  // 7% of the width, but at least 16: a preview 800 wide gets margins of 56 and text 688 wide,
  // while one 200 wide gets 16 and 168.
  const float margin = std::max(16.0f, 0.07f * width);
  TextWidth() = std::max(50.0f, width - 2 * margin);
  OverlayLayout& layout = Layout();
  const bool laidOut = layout.Update(Look(), TextWidth());
  FillRect(preview, gfx::Colour{0, 0, 0, 0.42f});
  const float x0 = preview.left + margin;
  // The line the eye stays on, 30% down the preview: 180 below the top when it is 600 high.
  const float readingLine = preview.top + 0.3f * height;
  if (!CurrentScriptText().empty() && laidOut) {
    // Has to follow Update, which may just have replaced the paragraph and dropped its colouring.
    layout.ColourReadText(Prompter().matchedWord);
    // Offset 0 puts the top of the text on the reading line, and a growing offset lifts it: at 100
    // the text begins 100 above the line.
    const float top = readingLine - static_cast<float>(Prompter().scrollOffset);
    // A dark copy shifted by 1 and 1.5 is painted first, so the white text drawn next lies on top
    // of its own shadow.
    layout.Paragraph()->Draw(canvas, x0 + 1, top + 1.5f, gfx::Colour{0, 0, 0, 0.85f}, true, preview.top, preview.bottom);
    layout.Paragraph()->Draw(canvas, x0, top, White(1), false, preview.top, preview.bottom);
    // The marker points right and ends 14 from the edge. The margin is never below 16, so it stays
    // clear of the text.
    FillTriangle({preview.left + 4, readingLine - 9}, {preview.left + 14, readingLine},
                 {preview.left + 4, readingLine + 9}, gfx::Colour{AccentColour.r, AccentColour.g, AccentColour.b, 0.95f});
    return;
  }
  BodySemiboldFormat.wrap = true;
  BodySemiboldFormat.alignment = ui::TextAlignment::Leading;
  BodySemiboldFormat.paragraph = ui::ParagraphAlignment::Near;
  DrawTextInRect("No script yet. Open the Script tab to write or import one.", BodySemiboldFormat,
                 {x0, readingLine - 12, x0 + TextWidth(), readingLine + 12}, White(0.8f), 0, true);
}

void DrawPrompterControls(const gfx::Rect& preview) {
  // With no script the buttons are off, except while the voice is still being followed.
  const bool enabled = !CurrentScriptId().empty() || Prompter().following;
  const float top = preview.top + 10;
  const gfx::Rect back{preview.right - 10 - 30, top, preview.right - 10, top + 26};
  // Placed leftwards from the right edge: with that edge at 800, back spans 760 to 790 and play
  // 724 to 754.
  const gfx::Rect play{back.left - 6 - 30, top, back.left - 6, top + 26};
  gfx::Canvas* canvas = UiGraphics.canvas;
  if (!enabled && canvas) {
    gfx::LayerParameters dimmed;
    // One layer covers both buttons, so fill and glyph fade together to 35%. The pop below must
    // keep the same condition as this push, or the canvas's layers would no longer balance.
    dimmed.contentBounds = {play.left, play.top, back.right, back.bottom};
    dimmed.opacity = 0.35f;
    canvas->PushLayer(dimmed);
  }
  GlyphButton(play, Prompter().playing ? GlyphPause : GlyphPlay, 2, enabled, true);
  GlyphButton(back, GlyphBack, 3, enabled, true);
  if (!enabled && canvas) canvas->PopLayer();
}

void DrawScriptSlider(float& y, std::string_view label, float* value, const char* valueText, float min, float max) {
  const float X = PanelX, W = PanelWidth;
  DrawTextInRect(label, BodyFormat, {X, y, X + W - 60, y + 20}, TextColour, 0, false);
  DrawTextInRect(valueText, BodyFormat, {X + W - 60, y, X + W, y + 20}, DimTextColour, 2, false);
  y += 22;
  // The inset of 9 equals the knob's radius, so the knob stays within the panel at both ends of
  // the track.
  const float L = X + 9, R = X + W - 9, c = y + 11;
  FillRoundedRect({L, c - 2, R, c + 2}, White(0.14f), 2);
  // The knob's place is the value's share of the range: size 34 in 16 to 80 is 18 / 64, about 28%
  // along. The clamp keeps it on the track when the value lies outside the range; min and max must
  // differ.
  const float k = L + std::clamp((*value - min) / (max - min), 0.0f, 1.0f) * (R - L);
  FillRoundedRect({L, c - 2, k, c + 2}, AccentColour, 2);
  // Read before the binding is pushed, because this number then identifies the slider for
  // dragging, hovering and its hit region.
  const int32_t binding = SliderCount();
  const bool active = DraggedSlider == binding || IsHovered(ActionId::Slider, binding);
  FillCircle({k, c}, 9, active ? White(1) : HexColour(0xDADADA));
  // The binding receives the pointer itself, so the variable behind it must outlive this call.
  PushSliderBinding({L, y, R, y + 22, value, min, max, *value, false});
  PushHitRegion({L - 10, y - 4, R + 10, y + 26}, ActionId::Slider, binding);
  y += 32;
}

void DrawScriptTab(float& y) {
  const float X = PanelX, W = PanelWidth;
  const bool hasScript = !CurrentScriptId().empty();
  PrompterState& p = Prompter();
  DrawTextInRect("Script", TitleFormat, {X, y, X + W, y + 30}, TextColour, 0, false);
  y += 44;
  DrawToggleRow(y, "Show over the preview", p.showing, ActionId::PrompterCommand, AccentColour);
  y += DrawLabel("Only you see it. The call and your recordings never do.", DimTextColour, X, y - 4, W) + 10;

  // The voice row: Follow my voice, play or pause, back to the start.
  const gfx::Rect follow{X, y, X + W - 96, y + 36};
  // The row's region is pushed only with a script, so without one it must not light up either.
  const bool followHovered = hasScript && IsHovered(ActionId::PrompterCommand, 1);
  gfx::Colour fill = p.following ? (followHovered ? ListeningHovered : Listening)
                                 : (followHovered ? AccentHovered : AccentColour);
  if (!hasScript) fill.a = 0.35f;
  FillRoundedRect(follow, fill, 7);
  const char* label = p.following ? "Stop" : "Follow my voice";
  const float labelWidth = MeasureText(label, BodySemiboldFormat, false, 400).width;
  // Centres icon, gap and label as one block: in a row 204 wide, a label of 100 makes 126 of
  // content and leaves 39 on each side.
  const float contentLeft = follow.left + (follow.Width() - (20 + 6 + labelWidth)) / 2;
  const gfx::Colour content = p.following ? White(1) : DarkOnAccent;
  DrawTextInRect(p.following ? GlyphStop : GlyphMicrophone, IconFormat, {contentLeft, y, contentLeft + 20, y + 36},
                 content, 1, false);
  DrawTextInRect(label, BodySemiboldFormat, {contentLeft + 26, y, contentLeft + 26 + labelWidth + 2, y + 36}, content,
                 0, false);
  if (hasScript) PushHitRegion(follow, ActionId::PrompterCommand, 1);
  // The 96 kept free beside the voice button hold two gaps of 8 and two buttons of 40.
  const float buttons = X + W - 96;
  GlyphButton({buttons + 8, y, buttons + 48, y + 36}, p.playing ? GlyphPause : GlyphPlay, 2, hasScript, false);
  GlyphButton({buttons + 56, y, buttons + 96, y + 36}, GlyphBack, 3, hasScript, false);
  y += 46;

  if (!PrompterStatus().empty()) y += DrawLabel(PrompterStatus(), WarningText, X, y, W) + 8;
  DrawTextInRect("Scroll over the preview to move the script by hand.", SmallFormat, {X, y, X + W, y + 18},
                 DimTextColour, 0, false);
  y += 28;
  FillRect({X, y, X + W, y + 1}, SeparatorColour);
  y += 13;

  DrawTextInRect("Scripts", HeadingFormat, {X, y, X + 100, y + 30}, TextColour, 0, false);
  // The buttons are aligned to the right but drawn from their left edge, so their widths are
  // needed before drawing.
  const float newWidth = MeasureText("New", BodyFormat, false, 600).width + 24 + 24;
  DrawButton(GlyphAdd, "New", ActionId::PrompterCommand, 6, X + W - newWidth, y, 30, 0);
  const float importWidth = MeasureText("Import\u2026", BodyFormat, false, 600).width + 24 + 24;
  DrawButton(GlyphImport, "Import\u2026", ActionId::PrompterCommand, 5, X + W - newWidth - 8 - importWidth, y, 30, 0);
  y += 40;
  if (ScriptList().empty())
    y += DrawLabel("No scripts yet. Write one with New, or import a text or RTF file.", DimTextColour, X, y, W) + 8;
  for (size_t i = 0; i < ScriptList().size(); ++i) {
    const ScriptEntry& entry = ScriptList()[i];
    const gfx::Rect row{X, y, X + W, y + 32};
    const int32_t index = static_cast<int32_t>(i);
    if (entry.id == CurrentScriptId()) {
      FillRoundedRect(row, gfx::Colour{AccentColour.r, AccentColour.g, AccentColour.b, 0.22f}, 7);
      // Inset by half the line's width of 1.5, so the border stays inside the row.
      StrokeRoundedRect({row.left + 0.75f, row.top + 0.75f, row.right - 0.75f, row.bottom - 0.75f}, AccentColour, 7, 1.5f);
    } else {
      FillRoundedRect(row, White(IsHovered(ActionId::ChooseScript, index) ? 0.11f : 0.05f), 7);
    }
    DrawTextInRect(GlyphDocument, IconFormat, {X + 8, y, X + 28, y + 32}, TextColour, 1, false);
    DrawTextInRect(ShortenText(entry.name, 40), BodyFormat, {X + 34, y, X + W - 8, y + 32}, TextColour, 0, false);
    PushHitRegion(row, ActionId::ChooseScript, index);
    y += 36;
  }

  // Cleared on each paint, so that without a current script PlaceScriptEdit finds an empty frame
  // and hides the box.
  EditorRect() = {};
  if (hasScript) {
    y += 4;
    const float renameEnd = DrawButton("", "Rename\u2026", ActionId::PrompterCommand, 7, X, y, 26, 0);
    DrawButton("", "Delete\u2026", ActionId::PrompterCommand, 8, renameEnd + 8, y, 26, 0);
    y += 34;
    EditorRect() = {X, y, X + W, y + 200};
    FillRoundedRect(EditorRect(), HexColour(0x2C2C2E), 8);
    y += 204;
  }
  y += 6;
  FillRect({X, y, X + W, y + 1}, SeparatorColour);
  y += 13;
  DrawTextInRect("Look", HeadingFormat, {X, y, X + W, y + 22}, TextColour, 0, false);
  y += 30;
  DrawChoiceRow(y, {"System", "Rounded", "Serif", "Mono"}, 4, Look().font, ActionId::PrompterFont);
  const LookSliderTargets& targets = SliderTargets();
  float* size = targets.size ? targets.size : &Look().size;
  float* spacing = targets.spacing ? targets.spacing : &Look().spacing;
  float* speed = targets.playSpeed ? targets.playSpeed : &p.playSpeed;
  char value[16];
  // Only the shown text is rounded: 33.6 reads as 34 while the variable keeps its fraction.
  std::snprintf(value, sizeof value, "%d", static_cast<int>(std::lround(*size)));
  DrawScriptSlider(y, "Size", size, value, 16, 80);
  std::snprintf(value, sizeof value, "%.1f", *spacing);
  DrawScriptSlider(y, "Line spacing", spacing, value, 0, 1.5f);
  std::snprintf(value, sizeof value, "%d", static_cast<int>(std::lround(*speed)));
  DrawScriptSlider(y, "Play speed", speed, value, 10, 150);
}

gfx::Rect ScriptEditorRect() { return EditorRect(); }

void SetLookSliderTargets(const LookSliderTargets& targets) { SliderTargets() = targets; }

void PlaceScriptEdit(ui::TextBox* edit, bool visible, float clipTop, float scale) {
  if (!edit) return;
  const gfx::Rect r = EditorRect();
  // Tests Visible first, so a box that is already hidden is not hidden again.
  if (!visible || r.top >= r.bottom || r.top < clipTop) {
    if (edit->Visible()) edit->Hide();
    return;
  }
  // The box sits inside the painted frame by 6 on the left, top and bottom and 4 on the right,
  // then everything is scaled: a frame starting at 20 with scale 1.5 gives 39.
  const int left = static_cast<int>((r.left + 6) * scale), top = static_cast<int>((r.top + 6) * scale);
  const int right = static_cast<int>((r.right - 4) * scale), bottom = static_cast<int>((r.bottom - 6) * scale);
  int x, yAt, width, height;
  edit->Bounds(x, yAt, width, height);
  // Place is called only when the bounds differ or the box is hidden, so repeated calls with an
  // unchanged frame leave it alone.
  if (x != left || yAt != top || width != right - left || height != bottom - top || !edit->Visible())
    edit->Place(left, top, right - left, bottom - top);
}

}  // namespace prompter
