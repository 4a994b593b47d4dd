// The bands of the main window around the preview, painted offscreen: the top bar's fitting,
// the recording and live texts over a sequence of readings, the status strip's variants, the
// side panel's tabs, scrolling and region clamping, the source chips and panel heights, the
// cards' places and the pages that absorb every click. Reference pictures of a few states go
// to the build folder for a person to look at.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "media/media.h"
#include "platform/ui/ui.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/toolkit.h"
#include "ui/ui.h"
#include "ui/window_bands.h"
#include "ui/window_state.h"

namespace {

// A canvas the bands paint on, as the window's paint gives them one, with the window state
// put back to its start for every test.
class BandsPaint : public ::testing::Test {
 protected:
  // The text formats are made once and outlive the test, while the regions, sliders, texts and
  // hooks are globals that would otherwise carry over from the test before. The canvas has to be
  // in its BeginDraw and registered in UiGraphics before a test calls a Draw function, since the
  // bands take no canvas as an argument.
  void SetUp() override {
    if (BodyFormat.Empty()) MakeTextFormats();
    target_ = gfx::Bitmap::Create(1600, 1000);
    canvas_.SetTarget(target_);
    canvas_.BeginDraw();
    canvas_.Clear(HexColour(0x1E1E1E));
    UiGraphics.canvas = &canvas_;
    HitRegions.clear();
    SliderBindings.clear();
    HoveredRegion = {};
    DraggedSlider = -1;
    UiState = UiStateRecord{};
    UiChoices = UiChoicesRecord{};
    Bands = BandsRecord{};
    UiStatusText.clear();
    UiRecordingSince = 0;
    UiLiveSince = 0;
    UiLiveConnecting = false;
    SetPanelServices({});
    SetPhoneRemoteHooks({});
  }
  // Closes the BeginDraw of SetUp, so a drawing error in a test shows up here as a failed result.
  // The global canvas pointer is cleared because canvas_ is destroyed with the fixture, and the
  // hooks are emptied because several tests install lambdas that refer to their own locals.
  void TearDown() override {
    EXPECT_EQ(canvas_.EndDraw(), S_OK);
    UiGraphics.canvas = nullptr;
    SetPanelServices({});
    SetPhoneRemoteHooks({});
  }

  // The picture's colour at a point (DIPs at scale 1), as 0xRRGGBB.
  uint32_t Pixel(float x, float y) {
    // Drawing may still be queued in the canvas; without the flush the bitmap's memory could hold
    // the picture from before the last calls.
    canvas_.Flush();
    uint32_t p;
    // The address is row times stride plus four bytes for each pixel, with the coordinates cut to
    // whole numbers. Nothing checks the range, so a point must lie inside the 1600 by 1000 bitmap.
    std::memcpy(&p, target_.Data() + static_cast<int>(y) * target_.Stride() + static_cast<int>(x) * 4, 4);
    // Drops the top byte, the alpha, so that a colour can be compared with a plain 0xRRGGBB
    // number.
    return p & 0xFFFFFF;
  }

  // The regions of a kind, in the order they were pushed.
  static std::vector<HitRegion> RegionsOf(ActionId kind) {
    // The regions are copied, so the result stays valid when HitRegions is cleared or drawn into
    // again.
    std::vector<HitRegion> found;
    for (const HitRegion& r : HitRegions)
      if (r.kind == kind) found.push_back(r);
    return found;
  }
  static ActionId KindAt(float x, float y) {
    // Goes through the same lookup for a point as a click would need, so where regions overlap it
    // tells which one wins. A point that no region covers gives NoAction.
    const std::optional<HitRegion> r = FindHitRegion({x, y});
    return r ? r->kind : ActionId::NoAction;
  }

  // Declared before the canvas that draws on it, and therefore destroyed after it.
  gfx::Bitmap target_;
  gfx::Canvas canvas_;
};

// The expected widths are measured with the formats the bands draw with, not written as numbers,
// so the tests hold whatever font the machine has. Callers with longer texts pass a larger limit
// than 300.
float TextWidth(std::string_view text, ui::TextFormat& format, float maxWidth = 300) {
  return MeasureText(text, format, false, maxWidth).width;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Top bar.

TEST_F(BandsPaint, TopBarDropsLabelsThenTheAssignButtonAsTheWindowNarrows) {
  // Each labelled button is its text plus a fixed padding for the icon and the margins, here 48.
  // The sums below are built from these widths, so a changed padding in the top bar has to be
  // changed here too.
  const float compact = TextWidth("Compact", BodyFormat) + 48;
  const float phone = TextWidth("Phone remote", BodyFormat) + 46;
  const float assign = TextWidth("Assign faces", BodyFormat) + 48;
  const float settings = TextWidth("Settings", BodyFormat) + 50;
  const float toggles = 16 + TextWidth("Filters", BodyFormat) + TextWidth("Teleprompter", BodyFormat) +
                        TextWidth("Follow voice", BodyFormat) + 3 * 48 + 2 * 16;
  // Five groups stand in a row: the 40 is the four gaps of 10 between them and the 32 is the
  // margin of 16 at each edge.
  const float wideL = compact + phone + toggles + assign + settings + 40 + 32;
  struct Case {
    float L;
    bool wide;
    bool assignShown;
  };
  // Narrow: 48 + 38 + the toggles + 38 before Settings, each with its 10-DIP gap.
  const float narrowL = 16 + 48 + 10 + 38 + 10 + toggles + 10 + 38 + 10 + settings + 16;
  // Each threshold is tried exactly and one DIP below it, which pins both as inclusive: at wideL
  // the labels still show, and at narrowL the Assign button still shows as an icon.
  for (const Case& c : {Case{wideL, true, true}, Case{wideL - 1, false, true}, Case{narrowL, false, true},
                        Case{narrowL - 1, false, false}}) {
    SCOPED_TRACE(c.L);
    HitRegions.clear();
    // The top edge goes in and the bottom edge comes out through the same variable, 12 plus a
    // height of 48 giving 60; the next band starts from there.
    float y = 12;
    EXPECT_EQ(TopBarIsWide(c.L), c.wide);
    DrawTopBar(y, c.L);
    EXPECT_FLOAT_EQ(y, 60);
    const std::vector<HitRegion> compactButton = RegionsOf(ActionId::MiniWindow),
                                 phoneButton = RegionsOf(ActionId::TogglePhonePage);
    ASSERT_EQ(compactButton.size(), 1u);
    ASSERT_EQ(phoneButton.size(), 1u);
    EXPECT_NEAR(compactButton[0].right - compactButton[0].left, c.wide ? compact : 48, 0.01);
    EXPECT_NEAR(phoneButton[0].right - phoneButton[0].left, c.wide ? phone : 38, 0.01);
    EXPECT_FLOAT_EQ(phoneButton[0].left, compactButton[0].right + 10);
    const std::vector<HitRegion> assignButton = RegionsOf(ActionId::ToggleAssign);
    ASSERT_EQ(assignButton.size(), c.assignShown ? 1u : 0u);
    if (c.assignShown) {
      EXPECT_NEAR(assignButton[0].right - assignButton[0].left, c.wide ? assign : 38, 0.01);
    }
    // The three switches in their order, then Settings at the right.
    const std::vector<HitRegion> prompter = RegionsOf(ActionId::PrompterCommand);
    // Two of the switches share one action and are told apart only by their index, so a click
    // handler depends on these numbers.
    ASSERT_EQ(prompter.size(), 2u);
    EXPECT_EQ(prompter[0].index, 9);
    EXPECT_EQ(prompter[1].index, 10);
    ASSERT_EQ(RegionsOf(ActionId::ToggleFilters).size(), 1u);
    EXPECT_LT(RegionsOf(ActionId::ToggleFilters)[0].right, prompter[0].left);
    EXPECT_NEAR(RegionsOf(ActionId::ToggleSettingsPage)[0].right, c.L - 16, 0.01);
    // The bar also records its button in Bands, which must agree with the region that takes the
    // clicks.
    EXPECT_FLOAT_EQ(Bands.settingsButton.left, RegionsOf(ActionId::ToggleSettingsPage)[0].left);
  }
}

// The three cases are a wide bar with a phone, a narrow bar with a phone and a wide bar without
// one.
TEST_F(BandsPaint, PhoneDotFollowsTheButtonsWidthAndOnlyShowsWithAPhone) {
  struct Case {
    int32_t phones;
    float L;
  };
  for (const Case& c : {Case{1, 1400}, Case{1, 700}, Case{0, 1400}}) {
    SCOPED_TRACE(testing::Message() << c.phones << " phones, L " << c.L);
    PhoneRemoteHooks hooks;
    // The count is copied into the hook, because the hook stays installed after this pass of the
    // loop and must not refer to the loop's case.
    hooks.connectedPhones = [phones = c.phones] { return phones; };
    SetPhoneRemoteHooks(hooks);
    // The bars are painted over each other on one canvas; without clearing it, a green dot of an
    // earlier case could be taken for one of this case.
    canvas_.Clear(HexColour(0x1E1E1E));
    HitRegions.clear();
    float y = 12;
    DrawTopBar(y, c.L);
    const gfx::Rect b = Bands.phoneButton;
    const bool wide = TopBarIsWide(c.L);
    const float label = TextWidth(c.phones > 0 ? "Phone connected" : "Phone remote", BodyFormat);
    // A connected phone changes the label and adds 14 DIPs for the dot, so the wide button is the
    // label plus 60 instead of plus 46. The narrow one stays 38 wide either way.
    EXPECT_NEAR(b.Width(), wide ? label + 46 + (c.phones > 0 ? 14 : 0) : 38, 0.01);
    // In the wide button the dot sits 13 in from the right edge and 15 down; in the icon button it
    // moves to the corner, 7 in and 7 down.
    const gfx::Point dot = wide ? gfx::Point{b.right - 13, b.top + 15} : gfx::Point{b.right - 7, b.top + 7};
    EXPECT_EQ(Pixel(dot.x, dot.y) == 0x34C759u, c.phones > 0);
  }
}

// ---------------------------------------------------------------------------------------
// Recording and live texts.

TEST_F(BandsPaint, MicrophoneSilenceChangesTheStatusOnceEachWay) {
  // The first argument says whether the microphone is silent and the last is the present time in
  // milliseconds. The call returns the button's label and, as a side effect, writes the status
  // text, but only when the silence flag differs from the call before. With UiRecordingSince at 0
  // the label is the idle one.
  EXPECT_EQ(UpdateRecordingTexts(false, "Desk mic", 5000), "\u25CF  Record") << "not recording";
  UiRecordingSince = 1000;
  // 65,400 ms are cut to 65 whole seconds, shown as 1:05. This is also the first silent reading,
  // which is why the warning appears.
  EXPECT_EQ(UpdateRecordingTexts(true, "Desk mic", 1000 + 65'400), "\u25A0  Stop  1:05");
  EXPECT_EQ(UiStatusText.rfind("No sound from Desk mic! It sends only silence", 0), 0u) << UiStatusText;
  UiStatusText = "Saved a scene.";  // something else spoke since
  UpdateRecordingTexts(true, "Desk mic", 70'000);
  EXPECT_EQ(UiStatusText, "Saved a scene.") << "no change of the flag, no new text";
  UiChoices.verticalVideo = true;
  // An hour reads 60:00, because the minutes run on past 59. The flag goes back to false here, and
  // that change writes the ordinary recording text.
  EXPECT_EQ(UpdateRecordingTexts(false, "Desk mic", 1000 + 3'600'000), "\u25A0  Stop  60:00");
  EXPECT_EQ(UiStatusText, "Recording vertical\u2026 the call still gets the wide picture. Sound from Desk mic.");

  // A voice that is on is named after the microphone, as the live status names it.
  UiChoices.verticalVideo = false;
  // The text is written only on a change of the flag, so a silent reading has to come first and a
  // reading with sound second to get the recording text again, now with the voice in it. The voice
  // is set back to 0 by the test itself.
  VoiceMode() = 1;
  UpdateRecordingTexts(true, "Desk mic", 1000 + 3'601'000);
  UpdateRecordingTexts(false, "Desk mic", 1000 + 3'602'000);
  VoiceMode() = 0;
  EXPECT_EQ(UiStatusText, "Recording\u2026 Sound from Desk mic. Voice changer: Monster.");
  // Here the vertical wording comes from the function's own argument: UiChoices.verticalVideo is
  // false at this point.
  EXPECT_EQ(RecordingWithSoundText(true, "Desk mic"),
            "Recording vertical\u2026 the call still gets the wide picture. Sound from Desk mic.")
      << "no voice, no voice text";
}

// Feeds a made-up sequence of readings and times, so no stream is needed. Each call returns the
// button's label and keeps the start time, the connecting flag and the status text in the globals;
// what it shows depends on the readings before it, so the order of the steps matters.
TEST_F(BandsPaint, LiveStreamGoesLiveWarnsWhilePicturesAreLeftOutAndEnds) {
  UiLiveConnecting = true;
  EXPECT_EQ(UpdateLiveTexts({LiveConnecting}, 1000), "Connecting\u2026");
  LiveReading live{LiveOnAir, "", 0, true, "Desk mic"};
  // The first reading on air takes its own time, 2000, as the start, so the clock begins at 0:00
  // and the time spent connecting is not counted.
  EXPECT_EQ(UpdateLiveTexts(live, 2000), "\u25A0  End  0:00");
  EXPECT_EQ(UiLiveSince, 2000u);
  EXPECT_FALSE(UiLiveConnecting);
  const std::string liveText = "You're live. Sound from Desk mic.";
  EXPECT_EQ(UiStatusText, liveText);

  // Two rises within five seconds keep the warning up; 5001 ms after the last, the live text is back.
  const std::string warning =
      "Your internet can't keep up with the stream: some pictures are being left out. Calls and recordings are not "
      "affected.";
  // The count of left-out pictures is a running total, and what matters is a rise against the
  // reading before. It goes from 0 to 3 at 10,000 and to 5 at 13,000, so the five seconds are
  // counted from 13,000 and the warning is still up at 18,000.
  live.picturesLeftOut = 3;
  UpdateLiveTexts(live, 10'000);
  EXPECT_EQ(UiStatusText, warning);
  live.picturesLeftOut = 5;
  UpdateLiveTexts(live, 13'000);
  UpdateLiveTexts(live, 18'000);
  EXPECT_EQ(UiStatusText, warning) << "5000 ms after the last rise";
  // The limit is passed by one millisecond. The label counts from the start at 2000: 16,001 ms
  // give 0:16.
  EXPECT_EQ(UpdateLiveTexts(live, 18'001), "\u25A0  End  0:16");
  EXPECT_EQ(UiStatusText, liveText);

  // Stopped by itself: said once, with the error when there is one.
  EXPECT_EQ(UpdateLiveTexts({LiveStoppedByItself, "The server closed the connection."}, 20'000), "Go Live");
  EXPECT_EQ(UiStatusText, "The stream stopped. The server closed the connection.");
  EXPECT_EQ(UiLiveSince, 0u);
  // The reading before set the start back to 0; a value other than 0 stands for a stream that is
  // running again, so that this end can be told without an error text.
  UiLiveSince = 5;
  UpdateLiveTexts({LiveStoppedByItself}, 21'000);
  EXPECT_EQ(UiStatusText, "Stream ended.");
  // Gone without a word: only the state is reset.
  UiStatusText = "kept";
  UiLiveSince = 5;
  UiLiveConnecting = true;
  EXPECT_EQ(UpdateLiveTexts({LiveNone}, 22'000), "Go Live");
  EXPECT_EQ(UiLiveSince, 0u);
  EXPECT_FALSE(UiLiveConnecting);
  EXPECT_EQ(UiStatusText, "kept");

  // Without sound, vertical: the live text says both.
  UiChoices.verticalVideo = true;
  UpdateLiveTexts({LiveOnAir, "", 0, false, ""}, 30'000);
  EXPECT_EQ(UiStatusText.rfind("You're live, vertical (your call still gets the wide picture). No sound: ", 0), 0u)
      << UiStatusText;
}

// ---------------------------------------------------------------------------------------
// Status strip.

TEST_F(BandsPaint, UnattendedCardHasALineForEachMicrophoneList) {
  // A start time other than 0 is what turns the strip into the unattended card.
  UiState.unattendedSince = 1;
  struct Case {
    std::vector<std::string> live, muted, unmutable;
    int lines;
    bool pill;
  };
  // The loop's line, then: nothing muted; still live (no "nothing muted" line); everything.
  for (const Case& c : {Case{{}, {}, {}, 2, false}, Case{{"Headset"}, {}, {}, 2, true},
                        Case{{"Headset"}, {"Desk mic", "Webcam"}, {"USB mic"}, 4, true}}) {
    // The line count follows the lists that have something in them, not the number of microphones:
    // in the last case the two muted ones share a line, so the loop's line, the live, the muted
    // and the unmutable make four.
    SCOPED_TRACE(c.lines);
    Bands.liveMics = c.live;
    Bands.mutedMics = c.muted;
    Bands.unmutableMics = c.unmutable;
    canvas_.Clear(HexColour(0x1E1E1E));
    float y = 60;
    DrawStatusStrip(y, 900, true);
    // With two lines the card ends at 172, with four at 224.
    EXPECT_FLOAT_EQ(y, 60 + 60 + 26.0f * c.lines);
    // The white pill of a microphone still live starts the second line.
    EXPECT_EQ(Pixel(36, 60 + 50 + 26 + 12) == 0xFFFFFF, c.pill);
    // The regions are not cleared between the cases, so those of earlier cases are still in the
    // list and the last one belongs to the strip just drawn.
    const std::vector<HitRegion> back = RegionsOf(ActionId::ImBack);
    ASSERT_FALSE(back.empty());
    EXPECT_FLOAT_EQ(back.back().left, 900 - 140);
  }
}

TEST_F(BandsPaint, NormalStripNamesTheSourceAndShowsStreamingWhenItFits) {
  float y = 60;
  DrawStatusStrip(y, 900, false);
  EXPECT_FLOAT_EQ(y, 96);
  EXPECT_EQ(Pixel(16 + 19, 60 + 18), 0x8E8E93u) << "grey dot: the picture is not running";
  UiLiveSince = 1;
  y = 60;
  DrawStatusStrip(y, 900, true);
  EXPECT_EQ(Pixel(16 + 19, 60 + 18), 0x34C759u);
  // The streaming chip starts 8 DIPs after the LIVE chip, which itself starts at 16. The sample is
  // taken 4 DIPs inside its left edge, clear of the text.
  const float chip = TextWidth("LIVE", HeavyFormat) + 52;
  EXPECT_EQ(Pixel(16 + chip + 8 + 4, 60 + 18), 0xDB2E29u) << "the STREAMING chip";
  // Wipes the red of the chip drawn before, which would otherwise still be there when the chip is
  // left out.
  canvas_.Clear(HexColour(0x1E1E1E));
  y = 60;
  // This width puts the chip's right edge exactly at L - 16, the case of equality.
  DrawStatusStrip(y, 16 + chip + 8 + TextWidth("STREAMING", HeavyFormat) + 32 + 16, true);
  EXPECT_NE(Pixel(16 + chip + 8 + 4, 60 + 18), 0xDB2E29u) << "a chip whose right edge reaches L - 16 is left out";
}

// ---------------------------------------------------------------------------------------
// Side panel.

namespace {

// A tab panel of a given height with a button at its top and one at its bottom.
std::function<void(float&)> TallTab(float height) {
  // Stands in for a real tab panel and keeps its contract: draw from y downwards and move y on by
  // the height used, from which the side panel measures the content. The height is copied because
  // the function outlives this call, while PanelX is read when the tab is drawn, after the side
  // panel has set it.
  return [height](float& y) {
    PushHitRegion(MakeRect(PanelX, y, 100, 30), ActionId::ChooseVisitor, 1);
    PushHitRegion(MakeRect(PanelX, y + height - 30, 100, 30), ActionId::ChooseVisitor, 2);
    y += height;
  };
}

}  // namespace

TEST_F(BandsPaint, TabBarHasSixTabsAndAMissingPanelSaysItIsNotPluggedIn) {
  constexpr float W = 1300, H = 740, L = W - 421;
  // No services are set, so the tab has nothing to draw it and the note takes its place.
  UiState.currentTab = 2;
  DrawSidePanel(W, H, L);
  const std::vector<HitRegion> tabs = RegionsOf(ActionId::ChooseTab);
  ASSERT_EQ(tabs.size(), 6u);
  for (int t = 0; t < 6; ++t) {
    EXPECT_EQ(tabs[t].index, t);
    // The tabs repeat every 398 / 6, about 66.3 DIPs, and each is 362 / 6, about 60.3, wide, which
    // leaves a gap of 6.
    EXPECT_NEAR(tabs[t].left, L + 15 + t * 398.0f / 6, 0.001);
    EXPECT_NEAR(tabs[t].right - tabs[t].left, 362.0f / 6, 0.001);
  }
  EXPECT_EQ(RegionsOf(ActionId::ResetEverything).size(), 1u);
  EXPECT_EQ(RegionsOf(ActionId::ToggleAdjust).size(), 1u);
  EXPECT_FLOAT_EQ(PanelX, L + 17);
  EXPECT_FLOAT_EQ(PanelWidth, 388);
  // The note row in the Body tab's place: its title, then a line of text.
  const float noteHeight = MeasureText("Not plugged in.", BodyFormat, true, 388).height;
  EXPECT_NEAR(UiState.tabContentHeight, 44 + noteHeight + 14 + 32, 0.01);
  // 740 less the 97 above the tab area leaves 643 DIPs in which content is visible.
  EXPECT_FLOAT_EQ(UiState.tabVisibleHeight, H - 97);
}

// The clamp works with the content height measured by the paint before, so a change of tab or
// content needs two paints before the offset is settled. That is why paint is called twice after
// each switch.
TEST_F(BandsPaint, TabScrollIsClampedKeptPerTabAndClipsTheTabsRegions) {
  constexpr float W = 1300, H = 740, L = W - 421;
  PanelServices services;
  services.drawFacesTab = TallTab(1500);
  services.drawBodyTab = TallTab(200);
  SetPanelServices(services);
  const auto paint = [&] {
    canvas_.Clear(HexColour(0x1E1E1E));
    HitRegions.clear();
    DrawSidePanel(W, H, L);
  };
  const float top = 97;
  paint();  // measures the content
  // The content is 1500 plus 32 of padding and 643 are visible, so the offset can reach 889 at
  // most.
  const float most = 1500 + 32 - (H - top);
  UiState.tabScroll[0] = 5000;
  paint();
  EXPECT_FLOAT_EQ(UiState.tabScroll[0], most) << "clamped to the content's end";
  // The top button lies above the tab area: it shrinks to nothing and cannot be clicked.
  std::vector<HitRegion> buttons = RegionsOf(ActionId::ChooseVisitor);
  ASSERT_EQ(buttons.size(), 2u);
  // A region that is scrolled out of view is kept in the list with both edges at the clip's edge,
  // so it has no height left to hit.
  EXPECT_FLOAT_EQ(buttons[0].top, top);
  EXPECT_FLOAT_EQ(buttons[0].bottom, top);
  EXPECT_EQ(KindAt(L + 30, 60), ActionId::ChooseTab) << "the tab bar still takes its clicks";

  // Half under the tab bar: clickable on its visible part only.
  UiState.tabScroll[0] = 16 + 15;
  // The offset of 31 uses up the 16 of padding above the content and then 15 of the button's 30
  // DIPs, so 15 remain in view.
  paint();
  buttons = RegionsOf(ActionId::ChooseVisitor);
  EXPECT_FLOAT_EQ(buttons[0].top, top);
  EXPECT_FLOAT_EQ(buttons[0].bottom, top + 15);

  // A short tab has no scroll bar and no offset; the long one keeps its offset.
  UiState.currentTab = 2;
  // The short content is 200 plus 32, well under the 643 visible, so its largest offset is 0 and
  // the 50 must go.
  UiState.tabScroll[2] = 50;
  paint();  // still measured with the long tab's height
  paint();
  EXPECT_FLOAT_EQ(UiState.tabScroll[2], 0);
  EXPECT_EQ(Pixel(W - 4, top + 5), 0x1E1E1Eu) << "no scroll bar";
  UiState.currentTab = 0;
  paint();
  paint();
  // The first paint after the switch back still has the short tab's height, and this checks that
  // it does not wipe the stored offset.
  EXPECT_FLOAT_EQ(UiState.tabScroll[0], 31);
  EXPECT_NE(Pixel(W - 4, top + 30), 0x1E1E1Eu) << "the scroll bar's thumb near the top";
}

TEST_F(BandsPaint, WearSlotsShowOnlyForAFaceThatWearsItems) {
  constexpr float W = 1300, H = 740, L = W - 421;
  float seenStart = 0;
  PanelServices services;
  // The start handed to the tab is kept in a local, so this function may run only while the test's
  // body does; TearDown takes the services away.
  services.drawWearTab = [&](float& y, float start) {
    seenStart = start;
    y += 10;
  };
  SetPanelServices(services);
  UiState.currentTab = 1;
  UiChoices.faceKind = Murrel;
  UiChoices.wearItems[2] = "aviators";
  DrawSidePanel(W, H, L);
  std::vector<HitRegion> slots = RegionsOf(ActionId::WearSection);
  ASSERT_EQ(slots.size(), 4u);
  // Four cells share the panel's 388 DIPs with three gaps of 6, so each is 92.5 wide and the last
  // starts 295.5 from the panel's left.
  const float cell = (388.0f - 18) / 4;
  EXPECT_NEAR(slots[3].left, L + 17 + 3 * (cell + 6), 0.01);
  EXPECT_FLOAT_EQ(seenStart, 134 + 1 + 16);

  HitRegions.clear();
  UiChoices.faceKind = Kitten;
  DrawSidePanel(W, H, L);
  EXPECT_TRUE(RegionsOf(ActionId::WearSection).empty());
  EXPECT_FLOAT_EQ(seenStart, 96 + 1 + 16) << "38 DIPs higher without the slot buttons";
}

// ---------------------------------------------------------------------------------------
// Controls under the preview.

TEST_F(BandsPaint, PanelHeightsFollowTheCutOutTheSubTabAndTheColumn) {
  struct Case {
    bool cutOut, green;
    int tab;
    float column;
    float height;
  };
  // The second sub-tab is 238 high whatever the rest says. On the first one with a cut-out, the
  // column decides: at 557 the parts stack to 336, at 558 they fit side by side in 200. A green
  // screen makes the wide form 260.
  for (const Case& c : {Case{false, false, 1, 300, 238}, Case{true, true, 1, 900, 238},
                        Case{false, false, 0, 377, 282}, Case{true, false, 0, 557, 128 + 144 + 64},
                        Case{true, false, 0, 558, 136 + 64}, Case{true, true, 0, 900, 196 + 64},
                        Case{false, false, 2, 900, 136 + 64}}) {
    SCOPED_TRACE(testing::Message() << c.cutOut << c.green << c.tab << " " << c.column);
    UiChoices.greenScreen = c.green;
    UiState.controlsTab = c.tab;
    EXPECT_FLOAT_EQ(VideoPanelHeight(c.cutOut, c.column), c.height);
  }
  EXPECT_FLOAT_EQ(AudioPanelHeight(false, false), 316);
  // The two flags together add 218 to the height of 316.
  EXPECT_FLOAT_EQ(AudioPanelHeight(true, true), 316 + 106 + 112);
}

TEST_F(BandsPaint, SourceChipsShortenLongNamesAndLeaveOutWhatDoesNotFit) {
  const std::string name24(24, 'a'), name25(25, 'a');
  // The row starts at x 100 and may reach 2000, so there is room for both chips; drawing one moves
  // x on by its width and a gap of 8.
  SourceRowLayout row{100, 2000, 10};
  DrawSourceChip(row, "\uE8B2", name24, false, ActionId::SourceRow, 0, false);
  EXPECT_NEAR(row.x, 100 + TextWidth(name24, BodyFormat, 400) + 46 + 8, 0.01) << "24 characters show whole";
  const float before = row.x;
  DrawSourceChip(row, "\uE8B2", name25, false, ActionId::SourceRow, 1, true);
  // A name of 25 characters is cut to 23 and an ellipsis, 24 in all. The additional 22 is the room
  // for the close glyph.
  EXPECT_NEAR(row.x - before, TextWidth(std::string(23, 'a') + "\u2026", BodyFormat, 400) + 46 + 22 + 8, 0.01);

  // The close glyph wins over its chip.
  const HitRegion chip = RegionsOf(ActionId::SourceRow).back();
  const HitRegion close = RegionsOf(ActionId::RemoveSourceRow).back();
  EXPECT_EQ(close.index, 1);
  // The close glyph's region lies inside the chip's, so this point is in both and the lookup has
  // to prefer the close one; otherwise the click would choose the source.
  EXPECT_EQ(KindAt((close.left + close.right) / 2, (close.top + close.bottom) / 2), ActionId::RemoveSourceRow);
  EXPECT_EQ(KindAt(chip.left + 5, chip.top + 14), ActionId::SourceRow);

  // A full row: a chip that does not fit is neither drawn nor clickable, and x stays.
  SourceRowLayout full{100, 180, 60};
  // Only 80 DIPs are left in this row, less than the label with its padding of 46 takes.
  DrawSourceChip(full, "\uE710", "Add video", false, ActionId::AddVideoFile, 0, false);
  EXPECT_FLOAT_EQ(full.x, 100);
  EXPECT_TRUE(RegionsOf(ActionId::AddVideoFile).empty());
}

TEST_F(BandsPaint, DevicePickersShortenTheCameraNameUntilTheyFit) {
  const std::string camera = "Integrated Camera of the Conference Room Display";
  // Repeats the drawing's own sum: the shortened name, two spaces and the arrow, then 44 of
  // padding.
  const auto chipWidth = [](const std::string& label, int n) {
    return TextWidth(ShortenText(label, n) + "  \u25BE", BodyFormat, 600) + 44;
  };
  struct Case {
    float L;
  };
  for (const float L : {1600.0f, 700.0f, 560.0f}) {
    SCOPED_TRACE(L);
    HitRegions.clear();
    DrawControlsUnderPreview(500, L, SourceRunning, camera);
    // What is left for both pickers and the meter: from 10 DIPs after the unattended button to 26
    // before the right edge. The button's place comes from the drawing just made, so this must
    // follow it.
    const float room = L - 26 - (Bands.unattendedButton.right + 10);
    // Both names are shortened to the same length, which starts at 26 and goes down in steps of
    // two until the chips and the fixed parts fit. It stops at 8 even if they still do not.
    int n = 26;
    while (n > 8 && chipWidth(camera, n) + 8 + 1 + chipWidth("Microphone", n) + 76 > room) n -= 2;
    EXPECT_NEAR(Bands.cameraChip.Width(), chipWidth(camera, n), 0.01) << n;
    EXPECT_NEAR(Bands.micChip.Width(), chipWidth("Microphone", n), 0.01);
    EXPECT_FLOAT_EQ(Bands.cameraChip.top, 502);
  }
  // Without the meter's thread the track shows no bar.
  const uint32_t track = Pixel(Bands.micChip.right + 8 + 2, 500 + 17);
  // Compares the blue byte with the green one; they are equal in a grey and differ in a coloured
  // level.
  EXPECT_EQ(track & 0xFF, (track >> 8) & 0xFF) << std::hex << track << ": grey, not a level's colour";
}

TEST_F(BandsPaint, VideoFileRowDropsTheVolumeOnANarrowAreaAndTheTrackWhenTooShort) {
  UiState.fileSourceActive = true;
  struct Case {
    float L;
    int sliders;
  };
  // Above 592 DIPs the volume has a slider; at 592 it has none; a very narrow area has no track.
  for (const Case& c : {Case{593, 2}, Case{592, 1}, Case{180, 0}}) {
    SCOPED_TRACE(c.L);
    HitRegions.clear();
    // The bindings add up over the draws, so they are emptied for the count to be this case's
    // alone.
    SliderBindings.clear();
    DrawControlsUnderPreview(500, c.L, SourceRunning, "");
    EXPECT_EQ(SliderCount(), c.sliders);
    // The play button stays in all three widths, even where the track is gone.
    ASSERT_EQ(RegionsOf(ActionId::PlayPauseFile).size(), 1u);
  }
  EXPECT_FLOAT_EQ(Bands.filePositionFraction, 0) << "a file without a duration shows the slider at 0";
}

TEST_F(BandsPaint, SourcesRowHasTheCameraEachPlayedFileOnceAndAddVideo) {
  PlayVideoFile("/home/me/Videos/holiday.2024.mp4");
  PlayVideoFile("/home/me/Videos/.intro");
  PlayVideoFile("/home/me/Videos/holiday.2024.mp4");
  ASSERT_TRUE(SourcesRowShows());
  DrawControlsUnderPreview(500, 1200, SourceRunning, "");
  // The camera's chip carries the index -1 and the files count from 0, so a click can tell them
  // apart without a second action.
  std::vector<int32_t> chips;
  for (const HitRegion& r : RegionsOf(ActionId::SourceRow)) chips.push_back(r.index);
  EXPECT_EQ(chips, (std::vector<int32_t>{-1, 0, 1})) << "the camera, then the files oldest first";
  EXPECT_EQ(RegionsOf(ActionId::RemoveSourceRow).size(), 2u) << "only the files can be removed";
  EXPECT_EQ(RegionsOf(ActionId::AddVideoFile).size(), 1u);
  // The file that plays is the chip in the accent's tint; the camera's is not.
  const HitRegion playing = RegionsOf(ActionId::SourceRow)[1], camera = RegionsOf(ActionId::SourceRow)[0];
  // The file played last is the one opened first, and it is still the first file chip: playing it
  // again neither adds a chip nor moves it to the end.
  EXPECT_NE(Pixel(playing.left + 4, playing.top + 14), Pixel(camera.left + 4, camera.top + 14));
  while (!RecentSourceFiles().empty()) RemoveRecentVideoFile(0);
  EXPECT_FALSE(SourcesRowShows());
}

// ---------------------------------------------------------------------------------------
// Cards.

TEST_F(BandsPaint, LiveCardStaysInsideTheLeftAreaAndItsButtonsFollowTheRecording) {
  UiState.livePanelOpen = true;
  constexpr float L = 879;
  struct Case {
    float buttonLeft;
    float cardLeft;
  };
  // The card's left edge is the button's, held between 16 and L - 416 so that 400 DIPs and a
  // margin of 16 fit: 4 becomes 16, 200 stays, 800 becomes 463.
  for (const Case& c : {Case{4, 16}, Case{200, 200}, Case{800, L - 416}}) {
    SCOPED_TRACE(c.buttonLeft);
    HitRegions.clear();
    Bands.liveButton = MakeRect(c.buttonLeft, 400, 90, 34);
    DrawPopoverCards(L, false);
    const std::vector<HitRegion> card = RegionsOf(ActionId::AbsorbClick);
    ASSERT_EQ(card.size(), 1u);
    EXPECT_FLOAT_EQ(card[0].left, c.cardLeft);
    // The button ends at 434 and the card starts 10 below it.
    EXPECT_FLOAT_EQ(card[0].top, 444);
    EXPECT_FLOAT_EQ(card[0].right - card[0].left, 400);
  }
  EXPECT_EQ(RegionsOf(ActionId::LiveService).size(), 4u);
  EXPECT_EQ(RegionsOf(ActionId::GoLive).at(0).index, 0) << "no picture to stream";
  EXPECT_EQ(RegionsOf(ActionId::ToggleVertical).size(), 1u);
  EXPECT_FLOAT_EQ(Bands.streamKeyField.top, Bands.serverField.top + 44);

  HitRegions.clear();
  // A recording is running from here on, and the picture is running too, which turns the index of
  // the Go Live button from 0 to 1.
  UiRecordingSince = 1;
  DrawPopoverCards(L, true);
  EXPECT_TRUE(RegionsOf(ActionId::ToggleVertical).empty()) << "Vertical does not react during a recording";
  EXPECT_EQ(RegionsOf(ActionId::GoLive).at(0).index, 1);
}

TEST_F(BandsPaint, PhoneCardWithoutItsPageIsTheTextAndAStatusLineHigh) {
  UiState.phonePageOpen = true;
  // The card lines its right side up with the button's. This button ends at 158, so the card would
  // start left of the window and is pushed to 16.
  Bands.phoneButton = MakeRect(120, 17, 38, 30);
  DrawPopoverCards(879, true);
  const HitRegion card = RegionsOf(ActionId::AbsorbClick).at(0);
  const float h = MeasureText(
                      "Switch faces and scenes from your phone. Scan this with your phone's camera. You only do it once "
                      "per phone.",
                      BodyFormat, true, 288)
                      .height;
  EXPECT_FLOAT_EQ(card.bottom - card.top, h + 96);
  EXPECT_FLOAT_EQ(card.left, 16) << "kept inside the window's left edge";
  EXPECT_FLOAT_EQ(card.top, 17 + 30 + 8);

  // With the remote's page plugged in, the card takes its height and it draws inside.
  gfx::Rect drawnIn;
  PhoneRemoteHooks hooks;
  hooks.phonePageHeight = [] { return 400.0f; };
  // The rectangle is kept by reference so the test can see where the card let the page draw. The
  // button ends at 650, which puts the left edge at 330 without any clamping.
  hooks.drawPhonePage = [&](const gfx::Rect& inside) { drawnIn = inside; };
  SetPhoneRemoteHooks(hooks);
  Bands.phoneButton = MakeRect(500, 17, 150, 30);
  DrawPopoverCards(879, true);
  EXPECT_FLOAT_EQ(drawnIn.left, 650 - 320);
  EXPECT_FLOAT_EQ(drawnIn.Height(), 400);
}

TEST_F(BandsPaint, UnattendedCardOffersGoingUnattendedOnlyWithALoopAndNoCountdown) {
  UiState.unattendedPageOpen = true;
  Bands.unattendedButton = MakeRect(300, 650, 110, 34);
  // Set by hand, as no side panel is drawn in this test. The card borrows the panel's column
  // globals for its own rows, and anything drawn after it would be misplaced if they were not
  // restored.
  PanelX = 896;
  struct Case {
    bool saved;
    int countdown;
    bool record, go;
  };
  // A saved loop is needed to go unattended, and a running countdown takes both buttons away while
  // the loop lengths stay.
  for (const Case& c : {Case{false, 0, true, false}, Case{true, 0, true, true}, Case{true, 3, false, false}}) {
    SCOPED_TRACE(testing::Message() << c.saved << c.countdown);
    HitRegions.clear();
    Bands.loopSaved = c.saved;
    Bands.loopFileTime = std::time(nullptr);
    UiState.loopCountdown = c.countdown;
    DrawPopoverCards(879, true);
    EXPECT_EQ(RegionsOf(ActionId::RecordLoop).size(), c.record ? 1u : 0u);
    EXPECT_EQ(RegionsOf(ActionId::GoUnattended).size(), c.go ? 1u : 0u);
    EXPECT_EQ(RegionsOf(ActionId::LoopLength).size(), 4u) << "the loop lengths";
    const HitRegion card = RegionsOf(ActionId::AbsorbClick).at(0);
    // The bottom is fixed at 642, 8 above the button, so a card with more rows grows upwards.
    EXPECT_FLOAT_EQ(card.bottom, 650 - 8) << "the card stands on its button";
    EXPECT_FLOAT_EQ(PanelX, 896) << "the panel's columns are put back";
  }
  UiState.unattendedSince = 1;
  HitRegions.clear();
  DrawPopoverCards(879, true);
  EXPECT_TRUE(RegionsOf(ActionId::AbsorbClick).empty()) << "never drawn while unattended";
}

TEST_F(BandsPaint, LoopDateSaysTodayOrTheDay) {
  bool today = true;
  EXPECT_EQ(LoopDateText(std::time(nullptr), today).rfind("today at ", 0), 0u);
  EXPECT_TRUE(today);
  // Three days back is clear of midnight and of a clock change. The flag goes in as true, so
  // finding it false shows that the call wrote it.
  const std::string day = LoopDateText(std::time(nullptr) - 3 * 86400, today);
  EXPECT_FALSE(today);
  EXPECT_EQ(day.find("today"), std::string::npos);
  EXPECT_NE(day.find(", "), std::string::npos) << day;
}

// ---------------------------------------------------------------------------------------
// Pages.

TEST_F(BandsPaint, SetupPageNarrowsWithTheWindowAndAbsorbsClicks) {
  UiState.welcomeShowing = true;
  // A camera that is ready: the page has the width of a card without commands.
  vcam::CameraStatus ready;
  // The setup record is a global that SetUp does not reset, so the test fills it here and puts it
  // back at the end.
  ready.state = vcam::CameraState::Ready;
  CameraSetup.read = true;
  CameraSetup.text = CameraStateTextFor(ready, {}, "");
  PushHitRegion(MakeRect(0, 0, 100, 100), ActionId::ToggleRecording, 0);  // something under the page
  DrawFullWindowPages(560, 400);
  // The record button was pushed first at this very place; the page's own region, pushed later,
  // has to win.
  EXPECT_EQ(KindAt(50, 50), ActionId::AbsorbClick);
  const HitRegion start = RegionsOf(ActionId::StartUsing).at(0);
  // 560 less 40 gives a card of 520 from 20 to 540, and the button ends 28 inside it, at 512.
  EXPECT_NEAR(start.right, (560 - 520) / 2.0f + 520 - 28, 0.01) << "card width W - 40";
  EXPECT_GE(start.top, 10);

  // Call apps that run add their note to the third step.
  HitRegions.clear();
  DrawFullWindowPages(1300, 900);
  const float without = RegionsOf(ActionId::StartUsing).at(0).top;
  HitRegions.clear();
  UiState.cameraAppsWarning = "Zoom is open: quit and reopen it so the new camera shows up.";
  DrawFullWindowPages(1300, 900);
  const float note = MeasureText(UiState.cameraAppsWarning, BodySemiboldFormat, true, 560 - 56 - 80).height;
  // The card is taller by the note and 6 DIPs. Being centred, it gives half of that above and half
  // below, so the button at its bottom moves down by half only.
  EXPECT_NEAR(RegionsOf(ActionId::StartUsing).at(0).top - without, (note + 6) / 2, 0.01)
      << "the card grows and stays centred";
  CameraSetup = CameraSetupRecord{};
}

TEST_F(BandsPaint, UpdatePageShowsASliverBeforeTheDownloadStartsAndTakesEveryClick) {
  // Like the camera's record, the update's progress is not reset by SetUp. The state is put back
  // to 0 at the end, or this page would cover the pages of later tests.
  UpdateProgress.state = 1;
  UpdateProgress.version = "0.3.99";
  UpdateProgress.fraction = 0;
  UiState.welcomeShowing = true;
  DrawFullWindowPages(1300, 740);
  for (const gfx::Point at : {gfx::Point{5, 5}, gfx::Point{650, 370}, gfx::Point{1290, 730}})
    EXPECT_EQ(KindAt(at.x, at.y), ActionId::AbsorbClick) << "even the set-up page's button is covered";
  const float h = MeasureText("Quillvane keeps working while the update downloads.", BodyFormat, true, 416).height;
  // The card is 460 wide and centred, its left at 420, and the bar starts 22 inside it and 60
  // below its top. The bar is 416 long, so 2% is about 8 DIPs: the sample at 4 is filled, the one
  // at 12 is not.
  const float x = (1300 - 460) / 2.0f, p = (740 - (h + 130)) / 2 + 60;
  EXPECT_EQ(Pixel(x + 22 + 4, p + 4), 0xF0A83Bu) << "2% of the bar is filled";
  EXPECT_NE(Pixel(x + 22 + 12, p + 4), 0xF0A83Bu);
  UpdateProgress.state = 0;
}

// ---------------------------------------------------------------------------------------
// The whole window.

namespace {

// Opens the real main window on an offscreen toolkit at scale 1, so a paint runs through all the
// bands in their order and also moves the edit boxes, which the tests that draw one band alone do
// not reach.
class BandsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    toolkit_ = ui::Toolkit::CreateOffscreen(1);
    ASSERT_TRUE(OpenMainWindow(*toolkit_));
    // The window belongs to the toolkit; this pointer is good only as long as toolkit_ lives.
    window_ = toolkit_->Windows().at(0);
    UiState.welcomeShowing = false;  // a first start's set-up page would cover everything
  }
  // The pages are global flags and would still be open for the next test. The window is closed
  // while the toolkit still exists, since the members are destroyed after TearDown.
  void TearDown() override {
    UiState.livePanelOpen = UiState.settingsPageOpen = UiState.welcomeShowing = false;
    CloseMainWindow();
  }
  // Keeps the window's picture in the build folder for a person to look at.
  void KeepPicture(const std::string& name) {
    // Paints before it copies, so a caller may change the state and call this at once without a
    // paint of its own.
    const gfx::Bitmap& picture = window_->PaintNow();
    std::vector<uint8_t> pixels(static_cast<size_t>(picture.Width()) * picture.Height() * 4);
    EXPECT_EQ(picture.CopyToMemory(pixels.data(), picture.Width() * 4), S_OK);
    std::ofstream file(std::filesystem::path(QV_BIN_DIR).parent_path() / "tests" / ("window_" + name + ".ppm"),
                       std::ios::binary);
    file << "P6\n" << picture.Width() << " " << picture.Height() << "\n255\n";
    // The picture's bytes lie in the order blue, green, red, alpha, and the PPM format wants red,
    // green, blue, so the first three are turned round and the alpha is left out.
    for (size_t i = 0; i < pixels.size(); i += 4) file << pixels[i + 2] << pixels[i + 1] << pixels[i];
  }
  std::unique_ptr<ui::OffscreenToolkit> toolkit_;
  ui::OffscreenWindow* window_ = nullptr;
};

}  // namespace

TEST_F(BandsWindow, PreviewMakesRoomForTheRowsUnderItAndTheBoxesFollowTheLiveCard) {
  window_->PaintNow();
  const float W = 1300, H = 740, L = W - 421;
  // 96 is where the top bar and the normal strip end: 12 plus 48 plus 36. The height of the
  // controls goes into the layout, so the preview gives way to the rows below it.
  const PreviewLayout expected = LayoutPreview(W, H, 96, false, false, ControlsRowHeight(L));
  EXPECT_FLOAT_EQ(UiState.previewRect.top, expected.preview.top);
  EXPECT_FLOAT_EQ(UiState.previewRect.Width(), expected.preview.Width());
  EXPECT_FLOAT_EQ(ControlsRowHeight(L), 316) << "the Audio panel is the taller here";
  EXPECT_EQ(FindHitRegion({30, UiState.previewRect.bottom + 16 + 17})->kind, ActionId::ToggleRecording)
      << "Record under the preview";
  KeepPicture("plain");

  // The Live card's two boxes lie over its fields while it is open; the key box hides what is typed.
  UiState.livePanelOpen = true;
  // The edit boxes are placed and shown by the paint, from the fields the card has just recorded
  // in Bands, so they are checked only after one. The same holds for hiding them below.
  window_->PaintNow();
  ASSERT_TRUE(ServerEdit && StreamKeyEdit);
  EXPECT_TRUE(ServerEdit->Visible());
  EXPECT_TRUE(StreamKeyEdit->Visible());
  int x, y, width, height;
  StreamKeyEdit->Bounds(x, y, width, height);
  // The box lies 8 in and 7 down inside the drawn field, cut to whole numbers because its bounds
  // are integers.
  EXPECT_EQ(x, static_cast<int>(Bands.streamKeyField.left + 8));
  EXPECT_EQ(y, static_cast<int>(Bands.streamKeyField.top + 7));
  KeepPicture("live_card");
  UiState.livePanelOpen = false;
  window_->PaintNow();
  EXPECT_FALSE(StreamKeyEdit->Visible());

  UiState.settingsPageOpen = true;
  KeepPicture("settings_card");
  UiState.settingsPageOpen = false;
  UiState.welcomeShowing = true;
  KeepPicture("setup_page");
}
