// The side panel at the window's right: the Adjust and Reset all buttons, the bar of six
// tabs, the Wear tab's slot buttons, the card of a 3D model that loads, and the current tab's
// content, clipped to the panel and scrolled per tab. The tabs' contents are the panels'
// (through the panel services); this is the frame around them.
#include <algorithm>
#include <array>

#include "base/base.h"
#include "library/library.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/window_bands.h"
#include "ui/window_state.h"

namespace {

struct SideTab {
  const char* label;
  const char* glyph;
};
constexpr std::array<SideTab, 6> SideTabs{{{"Faces", "\uE76E"},
                                           {"Wear", "\uE7B3"},
                                           {"Body", "\uE77B"},
                                           {"Background", "\uE91B"},
                                           {"Scenes", "\uE8A9"},
                                           {"Script", "\uE8E4"}}};
constexpr const char* WearSlotNames[4] = {"Hair", "Hat", "Glasses", "Beard"};

bool ChosenFaceTakesWear() {
  const UiChoicesRecord& c = UiChoices;
  return FaceTakesWear(FaceChoice{c.faceKind, c.animalFace, c.wearItems});
}

// A small button of the panel's top: glyph and label in one colour.
void DrawSmallButton(const gfx::Rect& rect, std::string_view glyph, std::string_view label, gfx::Colour colour,
                     ActionId kind) {
  FillRoundedRect(rect, White(IsHovered(kind, 0) ? 0.16f : 0.09f), 6);
  DrawTextInRect(glyph, IconFormat, MakeRect(rect.left + 6, rect.top, 18, 24), colour, 1, false);
  DrawTextInRect(label, SmallFormat, {rect.left + 26, rect.top, rect.right, rect.bottom}, colour, 0, false);
  PushHitRegion(rect, kind, 0);
}

void DrawTabBar(float L, int tab) {
  for (int t = 0; t < 6; ++t) {
    const gfx::Rect rect = MakeRect(L + 15 + t * 398.0f / 6, 40, 362.0f / 6, 46);
    const bool current = t == tab;
    FillRoundedRect(rect,
                    current ? gfx::Colour{AccentColour.r, AccentColour.g, AccentColour.b, 0.16f}
                    : IsHovered(ActionId::ChooseTab, t) ? White(0.11f)
                                                        : White(0.05f),
                    8);
    const gfx::Colour colour = current ? AccentColour : DimTextColour;
    DrawTextInRect(SideTabs[t].glyph, IconMediumFormat, MakeRect(rect.left, 45, rect.Width(), 22), colour, 1, false);
    DrawTextInRect(SideTabs[t].label, CaptionFormat, MakeRect(rect.left - 4, 67, 410.0f / 6, 15), colour, 1, false);
    PushHitRegion(rect, ActionId::ChooseTab, t);
  }
}

// The slot buttons of the Wear tab; the y below them.
float DrawWearSlots() {
  const float cell = (PanelWidth - 18) / 4;
  for (int s = 0; s < 4; ++s) {
    std::string label = WearSlotNames[s];
    if (!WornItemName(s).empty()) label += " \u2022";
    DrawButton("", label, ActionId::WearSection, s, PanelX + s * (cell + 6), 96, 28, cell);
  }
  return 134;
}

// The current tab's panel; a tab whose panel is not plugged in says so in its place.
void DrawTabContent(int tab, float& y) {
  const PanelServices& panels = Panels();
  const float start = y;
  const auto draw = [&](const std::function<void(float&)>& entry, const char* name) {
    if (entry) return entry(y);
    PanelNotAvailable(name);
    DrawNoteRow(y, SideTabs[static_cast<size_t>(tab)].label);
  };
  switch (tab) {
    case FacesTab: draw(panels.drawFacesTab, "DrawFacesTab"); break;
    case WearTab:
      if (panels.drawWearTab) {
        panels.drawWearTab(y, start);
      } else {
        PanelNotAvailable("DrawWearTab");
        DrawNoteRow(y, SideTabs[WearTab].label);
      }
      break;
    case BodyTab: draw(panels.drawBodyTab, "DrawBodyTab"); break;
    case BackgroundTab: draw(panels.drawBackgroundTab, "DrawBackgroundTab"); break;
    case ScenesTab: draw(panels.drawScenesTab, "DrawScenesTab"); break;
    case ScriptTab: draw(PrompterHook.drawScriptTab, "DrawScriptTab"); break;
    // No row of the table to name it (the tab bar never picks it).
    default: DrawNoteRow(y, "Side panel"); break;
  }
}

}  // namespace

void DrawNoteRow(float& y, const std::string& title) {
  DrawTextInRect(title, TitleFormat, {PanelX, y, PanelX + PanelWidth, y + 30}, TextColour, 0, false);
  y += 44;
  static constexpr char Note[] = "Not plugged in.";
  const float height = MeasureText(Note, BodyFormat, true, PanelWidth).height;
  DrawTextInRect(Note, BodyFormat, {PanelX, y, PanelX + PanelWidth, y + height + 2}, DimTextColour, 0, true);
  y += height + 14;
}

void DrawSidePanel(float W, float H, float L) {
  FillRect(MakeRect(L, 0, 1, H), SeparatorColour);
  PanelX = L + 17;
  PanelWidth = 388;

  const float resetWidth = MeasureText("Reset all", SmallFormat, false, 200).width + 34;
  DrawSmallButton(MakeRect(L + 406 - resetWidth, 10, resetWidth, 24), "\uE72C", "Reset all", TextColour,
                  ActionId::ResetEverything);
  const float adjustWidth = MeasureText("Adjust", SmallFormat, false, 200).width + 34;
  DrawSmallButton(MakeRect(L + 15, 10, adjustWidth, 24), "\uE7C2", "Adjust",
                  UiState.adjustOpen ? AccentColour : TextColour, ActionId::ToggleAdjust);

  const int tab = UiState.currentTab;
  DrawTabBar(L, tab);
  float y = tab == WearTab && ChosenFaceTakesWear() ? DrawWearSlots() : 96;
  if (Panels().drawModelLoadingCard) y = Panels().drawModelLoadingCard(L, y);
  else PanelNotAvailable("DrawModelLoadingCard");
  FillRect(MakeRect(L + 1, y, SidePanelWidth, 1), SeparatorColour);
  const float top = y + 1;

  // Each tab is clamped with the content height its own last paint measured: a tab that
  // shrank is clamped one paint later, and a long tab shown again after a short one keeps
  // its place. One never measured keeps the offset it was given.
  UiState.tabVisibleHeight = H - top;
  const bool knownTab = tab >= 0 && tab < static_cast<int>(UiState.tabScroll.size());
  float unusedScroll = 0, unusedHeight = -1;
  float& scroll = knownTab ? UiState.tabScroll[static_cast<size_t>(tab)] : unusedScroll;
  float& measured = knownTab ? Bands.tabContentHeights[static_cast<size_t>(tab)] : unusedHeight;
  if (measured >= 0) scroll = std::clamp(scroll, 0.0f, std::max(0.0f, measured - UiState.tabVisibleHeight));
  else scroll = std::max(scroll, 0.0f);

  UiGraphics.canvas->PushAxisAlignedClip({L + 1, top, W, H}, gfx::Antialias::Aliased);
  const int32_t firstRegion = HitRegionCount();
  float cursor = top + 16 - scroll;
  const float before = cursor;
  DrawTabContent(tab, cursor);
  UiState.tabContentHeight = cursor - before + 32;
  measured = UiState.tabContentHeight;
  UiGraphics.canvas->PopAxisAlignedClip();

  CallPanel(Panels().placeSceneNameEdit, "PlaceSceneNameEdit", tab == ScenesTab, top);
  CallPanel(PrompterHook.placeScriptEdit, "PlaceScriptEdit",
            tab == ScriptTab && !PrompterScriptId.empty() && !UiState.welcomeShowing, top);

  // Regions scrolled above the tab area shrink or vanish, so they never catch the tab bar's clicks.
  for (size_t i = static_cast<size_t>(firstRegion); i < HitRegions.size(); ++i) {
    HitRegion& region = HitRegions[i];
    region.top = std::max(region.top, top);
    region.bottom = std::max(region.bottom, region.top);
  }

  const float visible = UiState.tabVisibleHeight, content = UiState.tabContentHeight;
  if (content > visible) {
    const float thumb = std::max(30.0f, visible * visible / content);
    const float thumbTop = top + scroll * (visible - thumb) / (content - visible);
    FillRoundedRect(MakeRect(W - 6, thumbTop, 4, thumb), White(0.22f), 2);
  }
}
