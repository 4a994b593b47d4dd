// The window's toolkit and its main window on the offscreen toolkit: hit regions, sliders,
// widgets, the utilities' tables, the paint's layout at several sizes and scales, the
// window dump and the end of the window.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/ui/ui.h"
#include "ui/toolkit.h"
#include "ui/ui.h"
#include "ui/window_bands.h"
#include "ui/window_state.h"

namespace {

// Paints widgets on a bitmap through the toolkit, as the window's paint does.
class ToolkitPaint {
 public:
  // Widgets draw through globals, so region and slider lists, hover and drag are reset here;
  // otherwise counts and indices would carry over from the test before. The panel spans x 20 to
  // 408, from which the rows' expected positions follow.
  ToolkitPaint() {
    if (BodyFormat.Empty()) MakeTextFormats();
    target_ = gfx::Bitmap::Create(800, 600);
    canvas_.SetTarget(target_);
    UiGraphics.canvas = &canvas_;
    HitRegions.clear();
    SliderBindings.clear();
    HoveredRegion = {};
    DraggedSlider = -1;
    PanelX = 20;
    PanelWidth = 388;
  }
  // Runs before the members are destroyed, so the global never points at a canvas that has gone.
  ~ToolkitPaint() { UiGraphics.canvas = nullptr; }

 private:
  // Declared before canvas_, so that canvas_ is destroyed while its target still exists.
  gfx::Bitmap target_;
  gfx::Canvas canvas_;
};

}  // namespace

TEST(HitRegions, LastPushedWinsAndEdgesFollowHalfOpenRectangles) {
  ToolkitPaint paint;
  PushHitRegion({10, 10, 110, 40}, ActionId::Masculine, 0);    // a row
  // At x 85 both rectangles match and the later push decides. At x 100 the link no longer matches,
  // because a right edge is outside its rectangle, and the row under it answers.
  PushHitRegion({80, 15, 100, 35}, ActionId::ResetSlider, 3);  // its Reset link over it
  struct Case {
    gfx::Point at;
    ActionId kind;  // NoAction: nothing there
  };
  constexpr ActionId Row = ActionId::Masculine, Reset = ActionId::ResetSlider, Nothing = ActionId::NoAction;
  for (const Case& c :
       {Case{{50, 20}, Row}, Case{{85, 20}, Reset}, Case{{10, 10}, Row}, Case{{110, 20}, Nothing},
        Case{{50, 40}, Nothing}, Case{{100, 20}, Row}, Case{{9.99f, 20}, Nothing}, Case{{-5, -5}, Nothing}}) {
    const std::optional<HitRegion> found = FindHitRegion(c.at);
    // An empty result is turned into NoAction, so one comparison covers both hits and misses.
    EXPECT_EQ(found ? found->kind : Nothing, c.kind) << c.at.x << "," << c.at.y;
  }
  EXPECT_TRUE(PointInRect({0, 0, 10, 10}, 0, 0));
  EXPECT_FALSE(PointInRect({0, 0, 10, 10}, 10, 5));
  EXPECT_EQ(HitRegionCount(), 2);
}

// Each slider drawn adds a binding that points at the caller's variable, and its place in
// SliderBindings is its number. The slider too narrow to draw takes no number, so b's slider is
// still number 0.
TEST(Widgets, SlidersBindTheirVariablesAndNumberThemselvesInDrawingOrder) {
  ToolkitPaint paint;
  float a = 0.5f, b = 0.25f, c = -2.0f;
  DrawSlider(MakeRect(10, 10, 29, 20), &a, 0, 1, 0.5f, AccentColour);  // too narrow: nothing
  EXPECT_EQ(SliderCount(), 0);
  EXPECT_EQ(HitRegionCount(), 0);
  DrawSlider(MakeRect(10, 10, 200, 20), &b, 0, 1, 0.5f, AccentColour);
  float y = 100;
  DrawSliderWithReset(y, "\uE740", "Size", &c, "Small", "Large", 1, -5, 5, 0);
  // y is passed by reference and moves on by 60 in all, to where the next row would start.
  EXPECT_FLOAT_EQ(y, 100 + 5 + 24 + 31);
  ASSERT_EQ(SliderCount(), 2);
  EXPECT_EQ(SliderBindings[0].value, &b);
  EXPECT_TRUE(SliderBindings[1].negated);
  // The Reset link shows (the shown value 2 is not the default 0) and lies over the row.
  const std::optional<HitRegion> reset = FindHitRegion({PanelX + PanelWidth - 10, 110});
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->kind, ActionId::ResetSlider);
  // The link carries its slider's number, which says which binding a click resets.
  EXPECT_EQ(reset->index, 1);

  // Dragging: the far right end gives the maximum; a negated slider stores its negative.
  DragSliderTo(SliderBindings[0], 1000);
  // x 1000 lies far beyond the track, so this also shows that a drag is held to the slider's
  // range.
  EXPECT_FLOAT_EQ(b, 1);
  DragSliderTo(SliderBindings[1], SliderBindings[1].right);
  EXPECT_FLOAT_EQ(c, -5);
  ResetSlider(SliderBindings[1]);
  // Negating a default of 0 can give -0.0, which still compares equal to 0.
  EXPECT_FLOAT_EQ(c, 0);
}

// The region count tells what was drawn: a slider pushes one region for its track and a second one
// when its reset shows. The labelled slider needs a difference above 0.01 for that, while the
// other kind already shows Reset at 0.0002.
TEST(Widgets, ResetThresholdsAndRoomDifferBetweenTheTwoLabelledSliders) {
  ToolkitPaint paint;
  float value = 0.505f;
  DrawLabelledSlider("Volume", &value, "Quiet", "Loud", 10, 50, 400, 0.5f);  // 0.005 off: no reset glyph
  ASSERT_EQ(SliderCount(), 1);
  EXPECT_EQ(HitRegionCount(), 1);
  value = 0.52f;
  DrawLabelledSlider("Volume", &value, "Quiet", "Loud", 10, 100, 400, 0.5f);
  EXPECT_EQ(HitRegionCount(), 3) << "the reset glyph shows above 0.01";
  // The value is still 0.02 from its default, yet no reset glyph appears either: without a track
  // the call adds neither a slider nor a region.
  DrawLabelledSlider("Volume", &value, "Quiet", "Loud", 10, 150, 120, 0.5f);  // no room for a track
  EXPECT_EQ(SliderCount(), 2);
  EXPECT_EQ(HitRegionCount(), 3);

  float y = 200, shown = 0.00005f;
  DrawSliderWithReset(y, "\uE740", "Edge", &shown, "Soft", "Hard", 0, 0, 1, 0);
  EXPECT_EQ(HitRegionCount(), 4) << "0.00005 from the default: no Reset";
  shown = 0.0002f;
  DrawSliderWithReset(y, "\uE740", "Edge", &shown, "Soft", "Hard", 0, 0, 1, 0);
  EXPECT_EQ(HitRegionCount(), 6);
}

TEST(Widgets, ButtonsTogglesChoiceRowsAndOptionPairsPushWhatTheyShould) {
  ToolkitPaint paint;
  // A last argument of 0 sizes the button to its label: the text's width plus 48. The return value
  // is the right edge, so a fixed width of 120 from x 10 gives 130.
  const float right = DrawButton("\uE713", "Settings", ActionId::ToggleSettingsPage, 0, 10, 10, 30, 0);
  EXPECT_NEAR(right - 10, MeasureText("Settings", BodyFormat, false, 600).width + 24 + 24, 0.01);
  EXPECT_FLOAT_EQ(DrawButton("", "Fixed", ActionId::ChooseTab, 0, 10, 50, 30, 120), 130);
  DrawToggle(true, ActionId::ToggleFloatingHead, false, 10, 100);  // disabled: not clickable
  // These two regions are the buttons above; the disabled toggle added none.
  EXPECT_EQ(HitRegionCount(), 2);
  DrawToggle(true, ActionId::ToggleFloatingHead, true, 10, 100);
  EXPECT_EQ(HitRegions.back().kind, ActionId::ToggleFloatingHead);
  EXPECT_FLOAT_EQ(HitRegions.back().right - HitRegions.back().left, 40);

  DrawOptionPair("Auto", ActionId::CameraQualityMenu, false, 10, 150, 100);
  EXPECT_EQ(HitRegionCount(), 3) << "a disabled drop-down is not clickable";
  // The drop-down starts at y 150 and is 26 high.
  EXPECT_FLOAT_EQ(DrawOptionPair("Auto", ActionId::CameraQualityMenu, true, 10, 150, 100).bottom, 176);

  float y = 200;
  // Later counts are taken relative to this one, so they don't depend on how many widgets were
  // drawn above.
  const int before = HitRegionCount();
  DrawChoiceRow(y, {}, 0, -1, ActionId::ChooseVisitor);
  EXPECT_FLOAT_EQ(y, 236) << "an empty row still advances";
  EXPECT_EQ(HitRegionCount(), before);
  DrawChoiceRow(y, {"Off", "Low", "High"}, 3, -1, ActionId::ChooseVisitor);
  ASSERT_EQ(HitRegionCount(), before + 3);
  EXPECT_EQ(HitRegions.back().index, 2);
  // The choices share the panel's width equally: the third starts at 20 + 2 * 388 / 3, about
  // 278.67.
  EXPECT_FLOAT_EQ(HitRegions.back().left, PanelX + 2 * PanelWidth / 3);

  y = 300;
  DrawToggleRow(y, "Mirror", true, ActionId::Masculine, GreenColour);
  EXPECT_FLOAT_EQ(y, 332);
  EXPECT_FLOAT_EQ(HitRegions.back().left, PanelX) << "the label is clickable too";
  y = 400;
  DrawSeparator(y);
  EXPECT_FLOAT_EQ(y, 419);
}

TEST(Utilities, SizesTimesShortenedAndJoinedTexts) {
  // Units are decimal and chosen before rounding: 999'500 is still below a million, so it stays in
  // KB and rounds up to 1000. Negative sizes are written as plain bytes.
  const std::pair<int64_t, const char*> sizes[] = {
      {999, "999 bytes"},  {1000, "1 KB"},      {1499, "1 KB"},     {1500, "2 KB"},         {999'499, "999 KB"},
      {999'500, "1000 KB"}, {1'000'000, "1.0 MB"}, {1'234'567'890, "1.23 GB"}, {-5, "-5 bytes"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(FormatByteSize(bytes), text) << bytes;
  // Seconds are cut, not rounded, minutes run on past 59 without an hours part, and negative times
  // show as zero.
  const std::pair<double, const char*> times[] = {{0, "0:00"}, {59.9, "0:59"}, {61, "1:01"}, {3600, "60:00"}, {-3, "0:00"}};
  for (const auto& [seconds, text] : times) EXPECT_EQ(FormatMinutesSeconds(seconds), text) << seconds;
  EXPECT_EQ(ShortenText("abcde", 5), "abcde");
  // The ellipsis counts towards the limit, so a limit of 5 leaves four letters of the text.
  EXPECT_EQ(ShortenText("abcdefghijk", 5), "abcd\u2026");
  EXPECT_EQ(ShortenText("ab", 0), "\u2026") << "n counts as 1: only the ellipsis fits";
  EXPECT_EQ(JoinTexts({}), "");
  EXPECT_EQ(JoinTexts({"a", "b"}), "a, b");
  EXPECT_EQ(JoinTexts({"", "b"}), "b");
  // An empty text at the start brings no separator, but one after other text does.
  EXPECT_EQ(JoinTexts({"a", "", "c"}), "a, , c");
  EXPECT_EQ(YourComputerLabel(), "Your computer");
}

// Process names are matched whole and without regard to case, with or without ".exe" for Slack.
// Two names for the same app give one mention, and the wording changes from singular to plural
// with the number of apps, not of processes.
TEST(StartUp, CameraAppsHintNamesEachAppOnceInTheOrderMet) {
  const std::string one = " is open: quit and reopen it so the new camera shows up.";
  const std::string many = " are open: quit and reopen them so the new camera shows up.";
  EXPECT_EQ(CameraAppsWarningFor({"ms-teams.exe", "teams.exe"}), "Teams" + one);
  EXPECT_EQ(CameraAppsWarningFor({"ZOOM.EXE"}), "Zoom" + one);
  // With no known app among the names the hint is empty.
  EXPECT_EQ(CameraAppsWarningFor({"zoomer.exe", "bash"}), "");
  EXPECT_EQ(CameraAppsWarningFor({"zoom.exe", "chrome.exe"}), "Zoom and Chrome" + many);
  EXPECT_EQ(CameraAppsWarningFor({"zoom.exe", "chrome.exe", "teams.exe", "slack"}),
            "Zoom, Chrome, Teams, and Slack" + many);
}

TEST(StartUp, UnattendedDotIsASoftRedOrangeDisc) {
  const gfx::Bitmap icon = MakeUnattendedDotIcon();
  ASSERT_EQ(icon.Width(), 32);
  // The pixel at column 16 of row 16, four bytes to a pixel in the order blue, green, red, alpha.
  // Rows are stepped by Stride(), since a row may take more bytes than its pixels need.
  const uint8_t* centre = icon.Data() + 16 * icon.Stride() + 16 * 4;
  EXPECT_EQ(centre[3], 255);
  EXPECT_EQ(centre[2], 214);
  EXPECT_EQ(centre[1], 51);
  EXPECT_EQ(centre[0], 33);
  EXPECT_EQ(icon.Data()[3], 0) << "the corner is clear";
}

// ---------------------------------------------------------------------------------------
// The main window on the offscreen toolkit.

namespace {

// Opening is left to each test instead of SetUp, because the scale differs and one test opens the
// window twice. A toolkit_ that is set tells TearDown to close the window, so a test that closes
// it early and wants no second close resets toolkit_ too. The toolkit itself is destroyed after
// TearDown, once the window has closed.
class OffscreenMainWindow : public ::testing::Test {
 protected:
  void Open(float scale) {
    toolkit_ = ui::Toolkit::CreateOffscreen(scale);
    ASSERT_TRUE(OpenMainWindow(*toolkit_));
    window_ = toolkit_->Windows().at(0);
    UiState.welcomeShowing = false;  // a first start's set-up page would cover the window
  }
  void TearDown() override {
    if (toolkit_) CloseMainWindow();
  }
  std::unique_ptr<ui::OffscreenToolkit> toolkit_;
  ui::OffscreenWindow* window_ = nullptr;
};

}  // namespace

TEST_F(OffscreenMainWindow, OpensAt1300By740DipsOnEveryScale) {
  for (const float scale : {1.0f, 1.5f}) {
    SCOPED_TRACE(scale);
    Open(scale);
    const gfx::Bitmap& picture = window_->PaintNow();
    EXPECT_EQ(picture.Width(), static_cast<int>(1300 * scale));
    // At scale 1.5 the picture is 1950 by 1110 pixels.
    EXPECT_EQ(picture.Height(), static_cast<int>(740 * scale));
    // The minimum is a whole number of pixels, so it is compared after scaling: 1180 * 1.5 gives
    // 1770.
    EXPECT_FLOAT_EQ(window_->MinimumWidthDips() * scale, static_cast<int>(1180 * scale));
    // The preview's place is the same in DIPs at every scale: under the top bar and the
    // status strip, with the Video and Audio panels' row (316 high here) under it.
    const PreviewLayout expected = LayoutPreview(1300, 740, 96, false, false, 316);
    EXPECT_NEAR(UiState.previewRect.left, expected.preview.left, 0.01);
    EXPECT_NEAR(UiState.previewRect.top, 112, 0.01);
    EXPECT_NEAR(UiState.previewRect.Width(), expected.preview.Width(), 0.01);
    EXPECT_NEAR(UiState.previewRect.Height(), expected.preview.Width() * 9 / 16.0, 0.01);
    // The window's ground and the preview's ground at their places.
    const auto pixel = [&](float x, float y) {
      uint32_t p;
      std::memcpy(&p, picture.Data() + static_cast<int>(y * scale) * picture.Stride() + static_cast<int>(x * scale) * 4, 4);
      return p & 0xFFFFFF;
    };
    EXPECT_EQ(pixel(5, 300), 0x1E1E1Eu);
    EXPECT_EQ(pixel(expected.preview.left + 14, 130), 0x0B0B0Du);
    // Both go before the next scale opens its own toolkit, and after the last round TearDown finds
    // nothing left to close.
    CloseMainWindow();
    toolkit_.reset();
  }
}

TEST_F(OffscreenMainWindow, PreviewKeepsItsShapeAndMinimumAtOtherSizes) {
  struct Case {
    float width, height;
    float previewWidth;
  };
  Open(1);
  for (const Case& c : {Case{1180, 560, 0}, Case{1920, 1080, 0}, Case{400, 300, 0}}) {
    SCOPED_TRACE(c.width);
    window_->Resize(c.width, c.height);
    window_->PaintNow();
    // The size is read back because the window may refuse the one asked for, as with 400 by 300.
    // At scale 1 pixels and DIPs are the same.
    const float W = window_->PixelWidth(), H = window_->PixelHeight();
    const PreviewLayout expected = LayoutPreview(W, H, 96, false, false, ControlsRowHeight(W - 421));
    EXPECT_FLOAT_EQ(UiState.previewRect.left, expected.preview.left);
    // The 16:9 shape, multiplied out to avoid a division.
    EXPECT_NEAR(UiState.previewRect.Width() * 9, UiState.previewRect.Height() * 16, 0.01);
    if (c.previewWidth > 0) EXPECT_FLOAT_EQ(UiState.previewRect.Width(), c.previewWidth);
    else EXPECT_LE(UiState.previewRect.right, W - 421 - 16 + 0.01);
  }
  // This relies on the loop ending with the 400-wide case, which the window has to widen.
  EXPECT_GE(window_->PixelWidth(), 1180) << "the minimum size holds";

  // A left area too narrow for the preview keeps its 200-DIP minimum and overlaps its sides.
  const PreviewLayout narrow = LayoutPreview(600, 300, 96, false, false, 0);
  // 600 - 421 leaves 179 DIPs, less than the minimum of 200; the height follows from the shape as
  // 200 * 9 / 16.
  EXPECT_FLOAT_EQ(narrow.preview.Width(), 200);
  EXPECT_FLOAT_EQ(narrow.preview.Height(), 112.5f);
  EXPECT_LT(narrow.preview.left, 16) << "centred over the too-narrow area";
  // The two optional rows take 72 DIPs of the preview's height between them.
  const PreviewLayout tall = LayoutPreview(2400, 900, 96, false, false, 0);
  const PreviewLayout rows = LayoutPreview(2400, 900, 96, true, true, 0);
  EXPECT_NEAR(tall.preview.Height() - rows.preview.Height(), 72, 0.01);
}

TEST_F(OffscreenMainWindow, RecordButtonAnswersThePointer) {
  Open(1);
  window_->PaintNow();
  // The button lies in the row below the preview, so its place is worked out from previewRect.
  // That rectangle and the hit regions are set by painting, which is why PaintNow comes first.
  const gfx::Point onRecord{30, UiState.previewRect.bottom + 16 + 17};
  const std::optional<HitRegion> region = FindHitRegion(onRecord);
  ASSERT_TRUE(region);
  EXPECT_EQ(region->kind, ActionId::ToggleRecording);
  window_->MovePointer(onRecord);
  EXPECT_EQ(window_->CurrentCursor(), ui::Cursor::Hand);
  // Hover is remembered as an action and its index, not as a position.
  EXPECT_EQ(HoveredRegion, (RegionKey{ActionId::ToggleRecording, 0}));
  window_->MovePointer({5, 5});
  EXPECT_EQ(window_->CurrentCursor(), ui::Cursor::Arrow);
}

TEST_F(OffscreenMainWindow, WindowDumpWritesWhatTheWindowShows) {
  Open(1);
  // The process number keeps test runs at the same time out of each other's folder.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("qv-dump-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  UiGraphics.windowDumpPrefix = folder / "window";
  // A number other than 0 asks the next paint for a dump; the paint sets it back to 0, so one
  // request writes one file.
  UiGraphics.windowDumpRequest = -3;
  const gfx::Bitmap& picture = window_->PaintNow();
  EXPECT_EQ(UiGraphics.windowDumpRequest, 0);
  std::ifstream file(folder / "window_-3.bmp", std::ios::binary);
  ASSERT_TRUE(file) << "the dump's name carries its number with the minus sign";
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A bitmap file has 14 bytes of file header and 40 of picture header before the pixels, here
  // 3,848,000 bytes of them.
  ASSERT_EQ(bytes.size(), 54u + 1300 * 740 * 4);
  int32_t width, height;
  // Width and height stand at bytes 18 and 22 of the file. A negative height marks rows stored
  // from the top down.
  std::memcpy(&width, &bytes[18], 4);
  std::memcpy(&height, &bytes[22], 4);
  EXPECT_EQ(width, 1300);
  EXPECT_EQ(height, -740) << "rows top to bottom";
  EXPECT_EQ(bytes[0], 'B');
  std::vector<uint8_t> shown(1300 * 740 * 4);
  // Copied with rows of exactly 1300 * 4 bytes, as in the file, so that the two can be compared
  // byte for byte whatever the bitmap's own stride.
  EXPECT_EQ(picture.CopyToMemory(shown.data(), 1300 * 4), S_OK);
  EXPECT_TRUE(std::equal(shown.begin(), shown.end(), bytes.begin() + 54));
  // Kept beside the test's output for a person to look at.
  if (const char* keep = std::getenv("QV_KEEP_WINDOW_DUMP")) std::filesystem::copy_file(folder / "window_-3.bmp", keep, std::filesystem::copy_options::overwrite_existing);
  // UiGraphics is global and outlives this test, so the prefix must not go on naming a folder
  // about to be removed.
  UiGraphics.windowDumpPrefix.clear();
  std::filesystem::remove_all(folder);
}

TEST_F(OffscreenMainWindow, ClosingStopsTheNoticesAndEndsTheLoop) {
  Open(1);
  // Taken while the window is open, since the post below needs the handle of a window that has
  // gone.
  const ui::WindowHandle handle = MainWindow->Handle();
  window_->RequestClose();
  EXPECT_TRUE(toolkit_->QuitRequested());
  EXPECT_EQ(toolkit_->QuitCode(), 0);
  EXPECT_FALSE(ui::PostAppMessage(handle, MsgEngineNotify)) << "nothing reaches a window that has gone";
  // There is no result to check: the call passes by returning normally.
  RaiseMainWindow();  // a second start after the window went finds nobody to raise
}

TEST_F(OffscreenMainWindow, DroppedFilesOutsideTheScriptTabSayWhereToDropThem) {
  Open(1);
  // Cleared first, so the text checked below can only come from the drop.
  UiStatusText.clear();
  window_->DropFiles({"/tmp/notes.txt"});
  EXPECT_EQ(UiStatusText, "To import a script, drop it on the Script tab.");
}

TEST_F(OffscreenMainWindow, PromptGoesThroughTheWindow) {
  Open(1);
  std::string text = "https://example.com/watch";
  // The answer is queued beforehand, because AskForText returns only once its prompt has been
  // answered.
  window_->QueuePromptAnswer({true, std::string(250, 'x')});
  EXPECT_TRUE(AskForText("Play a YouTube video as your background: paste its link", "Add", text));
  ASSERT_EQ(window_->ShownPrompts().size(), 1u);
  EXPECT_EQ(window_->ShownPrompts()[0].text, "https://example.com/watch") << "shown pre-filled";
  // The variable that pre-fills the box also receives the answer: 250 letters go in and 199 come
  // back.
  EXPECT_EQ(text, std::string(199, 'x')) << "a long text comes back cut to 199 units";
  window_->QueuePromptAnswer({true, ""});
  EXPECT_TRUE(AskForText("Rename script", "Rename", text));
  EXPECT_EQ(text, "") << "OK on an empty box gives an empty text";
  text = "kept";
  window_->QueuePromptAnswer({false, "typed"});
  EXPECT_FALSE(AskForText("Rename script", "Rename", text));
  EXPECT_EQ(text, "kept") << "cancel leaves the text";
  // Closed early to try a prompt with no window; resetting toolkit_ keeps TearDown from closing it
  // again.
  CloseMainWindow();
  toolkit_.reset();
  std::string unchanged = "kept";
  EXPECT_FALSE(AskForText("Rename script", "Rename", unchanged)) << "no window: cancelled";
  EXPECT_EQ(unchanged, "kept");
}
