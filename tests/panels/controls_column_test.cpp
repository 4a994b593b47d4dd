// The controls column and its pages on the offscreen main window: the Video card's heights
// and its column switch, its disabled options and menus, the Audio card on a private sound
// server, the crop box's maths, the ".window" thumbnails, the ".link" files, the window
// picker's clicks and the Presenter card's Flex button. Paints go beside the test programs as PNG files for a person to look at.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <cstring>
#include <fstream>

#include "engine/engine.h"
#include "tests/engine/engine_stand_in.h"
#include "library/library.h"
#include "media/media.h"
#include "platform/ini/ini.h"
#include "platform/picture/picture.h"
#include "tests/panels/main_window_fixture.h"
#include "tests/support/fake_audio.h"
#include "tests/support/private_home.h"
#include "tests/support/private_pulse.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/panels/controls_column.h"
#include "ui/panels/link_backgrounds.h"
#include "ui/panels/panels.h"
#include "ui/panels/window_picker.h"
#include "ui/toolkit.h"
#include "ui/ui.h"
#include "ui/window_bands.h"
#include "ui/window_state.h"

namespace fs = std::filesystem;

namespace {

class ControlsTest : public PrivateHomeTest {
 protected:
  void SetUp() override {
    PrivateHomeTest::SetUp();
    fs::create_directories(User() / "backgrounds");
    UiChoices = UiChoicesRecord{};
    UiState = UiStateRecord{};
    UiStatusText.clear();
    UiRecordingSince = 0;
    PresenterSlides = PresenterSlidesRecord{};
    RefreshBackgroundList();
    InstallPanels();
    toolkit_ = ui::Toolkit::CreateOffscreen(1);
    ASSERT_TRUE(OpenMainWindow(*toolkit_));
    window_ = toolkit_->Windows().at(0);
    window_->PaintNow();
  }
  void TearDown() override {
    CloseWindowPicker();
    CloseMainWindow();
    UiGraphics.canvas = nullptr;
    PrivateHomeTest::TearDown();
  }
  fs::path User() const { return home_ / ".local/share/Quillvane"; }

  // Paints through the draw function on a fresh list of regions; the picture is kept as
  // panels_<name>.png beside the tests, and given back as BGRA rows.
  template <typename Draw>
  std::vector<uint8_t> Paint(const char* name, int width, int height, Draw draw) {
    if (BodyFormat.Empty()) MakeTextFormats();
    (void)EnsureRenderTarget();
    gfx::Bitmap target = gfx::Bitmap::Create(width, height);
    gfx::Canvas canvas;
    canvas.SetTarget(target);
    canvas.BeginDraw();
    canvas.Clear(HexColour(0x1C1C1E));
    UiGraphics.canvas = &canvas;
    HitRegions.clear();
    SliderBindings.clear();
    draw();
    (void)canvas.EndDraw();
    UiGraphics.canvas = nullptr;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    EXPECT_EQ(target.CopyToMemory(pixels.data(), width * 4), S_OK);
    WritePngFile(fs::path(QV_BIN_DIR).parent_path() / "tests" / (std::string("panels_") + name + ".png"), pixels.data(),
                 width, height);
    return pixels;
  }
  static std::vector<HitRegion> Regions(ActionId kind) {
    std::vector<HitRegion> found;
    for (const HitRegion& r : HitRegions)
      if (r.kind == kind) found.push_back(r);
    return found;
  }
  template <typename Condition>
  bool RunUntil(const Condition& done) {
    return RunToolkitUntil(*toolkit_, done);
  }
  void Click(ActionId kind, int32_t index) { RunAction(HitRegion{0, 0, 0, 0, kind, index}); }
  std::string Setting(const char* section, const char* key) {
    return ini::ReadString(SettingsFilePath(), section, key, "", 300);
  }

  std::unique_ptr<ui::OffscreenToolkit> toolkit_;
  ui::OffscreenWindow* window_ = nullptr;
};

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int32_t Le32(const std::vector<uint8_t>& bytes, size_t at) {
  int32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

}  // namespace

TEST_F(ControlsTest, TheCardsHeightsFollowTheirLayouts) {
  struct Case {
    int tab;
    bool cutOut, greenScreen;
    float width, height;
  };
  const Case cases[] = {
      {0, false, false, 558, 64 + 136},        // side by side: the taller of the hint and 136
      {0, false, false, 557, 64 + 74 + 144},   // the edge column below the first
      {0, true, false, 600, 64 + 136},         // the sliders (128) are shorter than the first column
      {0, true, true, 600, 64 + 196},          // green screen's cells and Strength
      {0, true, true, 500, 64 + 196 + 144},
      {1, true, true, 500, 64 + 174},          // the Presenter sub-tab
  };
  for (const Case& c : cases) {
    UiState.controlsTab = c.tab;
    UiChoices.greenScreen = c.greenScreen;
    EXPECT_FLOAT_EQ(VideoPanelHeight(c.cutOut, c.width), c.height) << c.tab << " " << c.cutOut << " " << c.width;
  }
  EXPECT_FLOAT_EQ(AudioPanelHeight(false, false), 316);
  EXPECT_FLOAT_EQ(AudioPanelHeight(true, false), 422);
  EXPECT_FLOAT_EQ(AudioPanelHeight(true, true), 534);
}

TEST_F(ControlsTest, TheEdgeColumnStandsBesideFrom558DipsAndBelowUnder) {
  UiChoices.greenScreen = true;
  const float top = 20, left = 10;
  for (const float width : {557.0f, 558.0f}) {
    Paint(width < 558 ? "video_narrow" : "video_wide", 600, 520,
          [&] { DrawVideoPanel({left, top, left + width, top + 480}, true); });
    const float x0 = left + 14, y1 = top + 12 + 40;
    ASSERT_EQ(Regions(ActionId::ToggleGreenScreen).size(), 1u) << "the green screen switch";
    const HitRegion greenSwitch = Regions(ActionId::ToggleGreenScreen)[0];
    ASSERT_EQ(Regions(ActionId::ScreenColour).size(), 3u) << "the screen colours, while green screen is on";
    ASSERT_EQ(SliderBindings.size(), 3u) << "Edge, Blend and Strength";
    if (width >= 558) {
      EXPECT_GT(SliderBindings[0].left, x0 + 310);
      EXPECT_FLOAT_EQ(Regions(ActionId::ScreenColour)[0].left, x0 + 310);
      EXPECT_LT(greenSwitch.top, y1 + 144);
    } else {
      EXPECT_LT(SliderBindings[0].left, x0 + 310);
      EXPECT_FLOAT_EQ(Regions(ActionId::ScreenColour)[0].left, x0);
      EXPECT_GT(greenSwitch.top, y1 + 144);
    }
  }
  // Green screen off keeps the colour for next time and shows no cells.
  UiChoices.screenColor = 2;
  UiChoices.greenScreen = false;
  Paint("video_no_key", 600, 520, [&] { DrawVideoPanel({left, top, left + 558, top + 480}, true); });
  EXPECT_TRUE(Regions(ActionId::ScreenColour).empty());
  EXPECT_EQ(SliderBindings.size(), 2u);
  EXPECT_EQ(UiChoices.screenColor, 2);
  // Without a background and without Floating head: the hint only.
  Paint("video_hint", 600, 520, [&] { DrawVideoPanel({left, top, left + 558, top + 480}, false); });
  EXPECT_TRUE(SliderBindings.empty());
  EXPECT_TRUE(Regions(ActionId::ToggleGreenScreen).empty());
  EXPECT_EQ(Regions(ActionId::ToggleMirror).size(), 1u) << "mirror is always there";
}

TEST_F(ControlsTest, AtTheSmallestWindowEveryControlStaysInsideTheVideoCard) {
  // The smallest window is 1180 DIPs wide: the side panel leaves L = 759, and the Video card
  // runs from 16 to L - 486.
  const float L = 1180 - 421, top = 10;
  for (const bool cutOut : {false, true}) {
    SCOPED_TRACE(cutOut ? "with the cut-out" : "without");
    UiChoices.greenScreen = cutOut;
    const float height = std::max(VideoPanelHeight(cutOut, L - 502), AudioPanelHeight(false, false));
    const gfx::Rect card{16, top, L - 486, top + height};
    Paint(cutOut ? "video_smallest_cut" : "video_smallest", 300, static_cast<int>(height) + 20,
          [&] { DrawVideoPanel(card, cutOut); });
    const float inner = card.right - 14;
    for (const ActionId kind : {ActionId::ShapeMenu, ActionId::CameraQualityMenu, ActionId::ToggleMirror,
                                ActionId::ToggleGreenScreen, ActionId::ScreenColour}) {
      for (const HitRegion& r : Regions(kind)) {
        EXPECT_LE(r.right, inner + 0.01f) << "kind " << ActionNumber(kind);
        EXPECT_LE(r.bottom, card.bottom) << "kind " << ActionNumber(kind);
      }
    }
    EXPECT_EQ(Regions(ActionId::ShapeMenu).size(), 1u);
    for (const SliderBinding& slider : SliderBindings) {
      EXPECT_LE(slider.right, inner + 0.01f);
      EXPECT_LE(slider.bottom, card.bottom);
    }
  }
  // The heading fits its column whole.
  EXPECT_LE(MeasureText("Cut-out edge", HeadingFormat, false, 1000).width, L - 486 - 16 - 28);
}

TEST_F(ControlsTest, ThePresenterCardsHintIsWholeOnTheSmallestAndTheUsualWindow) {
  UiState.controlsTab = 1;  // Presenter, with no slides yet
  for (const float windowWidth : {1180.0f, 1300.0f}) {
    SCOPED_TRACE(windowWidth);
    const float L = windowWidth - 421;
    const gfx::Rect card{16, 10, L - 486, 10 + VideoPanelHeight(false, L - 502)};
    const int width = static_cast<int>(card.right) + 20, height = static_cast<int>(card.bottom) + 20;
    const std::vector<uint8_t> pixels = Paint("presenter_hint", width, height, [&] { DrawVideoPanel(card, false); });
    // The hint's grey text under the Add tile: each of its lines, and how far right it reaches.
    const auto hintGrey = [&](int x, int y) {
      const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
      return p[2] > 0x70 && std::abs(p[2] - p[1]) < 12 && std::abs(p[1] - p[0]) < 12 && p[2] < 0xC0;
    };
    int lines = 0, right = 0;
    bool inLine = false;
    ASSERT_EQ(Regions(ActionId::AddSlidesMenu).size(), 1u) << "the Add tile";
    for (int y = static_cast<int>(Regions(ActionId::AddSlidesMenu)[0].bottom) + 2; y < static_cast<int>(card.bottom);
         ++y) {
      bool any = false;
      for (int x = static_cast<int>(card.left); x < static_cast<int>(card.right); ++x)
        if (hintGrey(x, y)) any = true, right = std::max(right, x);
      lines += any && !inLine;
      inLine = any;
    }
    const bool oneLineFits =
        MeasureText("Add the pictures, videos or windows you'll present, in order.", BodyFormat, false, 10000).width <=
        card.right - card.left - 28;
    EXPECT_EQ(lines, oneLineFits ? 1 : 2);
    EXPECT_LT(right, card.right - 14 - 2) << "the text runs to the card's inner edge: cut off";
  }
}

TEST_F(ControlsTest, OptionsAreLockedWhileRecordingOrWithoutTheCamera) {
  const gfx::Rect card{10, 10, 600, 400};
  Paint("video_free", 620, 420, [&] { DrawVideoPanel(card, false); });
  EXPECT_EQ(Regions(ActionId::ShapeMenu).size(), 1u);
  EXPECT_EQ(Regions(ActionId::CameraQualityMenu).size(), 1u);
  UiRecordingSince = 1;
  UiState.sourceTurnedOff = true;
  Paint("video_locked", 620, 420, [&] { DrawVideoPanel(card, false); });
  EXPECT_TRUE(Regions(ActionId::ShapeMenu).empty()) << "no shape change while recording";
  EXPECT_TRUE(Regions(ActionId::CameraQualityMenu).empty()) << "no camera quality without the camera";
  UiRecordingSince = 0;
  UiState.sourceTurnedOff = false;
  UiState.fileSourceActive = true;
  Paint("video_file", 620, 420, [&] { DrawVideoPanel(card, false); });
  EXPECT_EQ(Regions(ActionId::ShapeMenu).size(), 1u);
  EXPECT_TRUE(Regions(ActionId::CameraQualityMenu).empty()) << "no camera quality while a video file plays";
}

TEST_F(ControlsTest, SubTabsShapeMenuAndMirror) {
  // The Presenter cell is remembered at once.
  Click(ActionId::ControlsTab, 1);
  EXPECT_EQ(UiState.controlsTab, 1);
  EXPECT_EQ(Setting("quillvane", "controlsTab"), "1");
  Paint("video_presenter", 620, 420, [&] { DrawVideoPanel({10, 10, 600, 400}, true); });
  EXPECT_EQ(Regions(ActionId::TogglePresenter).size(), 1u) << "the presenter switch";
  EXPECT_EQ(Regions(ActionId::AddSlidesMenu).size(), 1u) << "the Add tile";
  EXPECT_TRUE(Regions(ActionId::MiniWindow).empty()) << "Mini window only with presenter on";
  Click(ActionId::ControlsTab, 0);
  EXPECT_EQ(Setting("quillvane", "controlsTab"), "0");

  Paint("video_tab", 620, 420, [&] { DrawVideoPanel({10, 10, 600, 400}, true); });
  // The marked entry (the shape in use) changes nothing.
  window_->QueueMenuChoice(1);
  Click(ActionId::ShapeMenu, 0);
  EXPECT_FALSE(UiChoices.verticalVideo);
  EXPECT_TRUE(UiStatusText.empty());
  ASSERT_FALSE(window_->ShownMenus().empty());
  EXPECT_TRUE(window_->ShownMenus().back()[0].checked);
  EXPECT_FALSE(window_->ShownMenus().back()[1].checked);
  window_->QueueMenuChoice(2);
  Click(ActionId::ShapeMenu, 0);
  EXPECT_TRUE(UiChoices.verticalVideo);
  EXPECT_EQ(UiStatusText.rfind("Vertical: recordings and streams are a tall video.", 0), 0u);
  window_->QueueMenuChoice(1);
  Click(ActionId::ShapeMenu, 0);
  EXPECT_FALSE(UiChoices.verticalVideo);
  EXPECT_EQ(UiStatusText, "Recordings are the wide picture again.");

  const bool mirrored = UiChoices.mirrorPreview;
  Click(ActionId::ToggleMirror, 0);
  EXPECT_EQ(UiChoices.mirrorPreview, !mirrored);
}

TEST(CameraQuality, LabelsByWidth) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "Auto"}, {640, "720p (lighter)"}, {1919, "720p (lighter)"}, {1920, "1080p"}, {3839, "1080p"}, {3840, "4K"}};
  for (const auto& [width, label] : cases) EXPECT_STREQ(CameraQualityLabel(width), label) << width;
}

TEST(CropBox, PressesGrabTheEdgesNearThem) {
  // A 600 × 300 picture: 12 DIPs are 0.02 across and 0.04 down.
  const CropRect box{0.2f, 0.2f, 0.5f, 0.5f};
  const float tx = 12.0f / 600, ty = 12.0f / 300;
  struct Case {
    float fx, fy;
    int32_t mode;
  };
  const Case cases[] = {
      {0.2f - 10.0f / 600, 0.45f, CropLeftEdge},             // 10 DIPs left of the left edge
      {0.7f + 0.01f, 0.45f, CropRightEdge},
      {0.45f, 0.2f + 0.03f, CropTopEdge},
      {0.45f, 0.7f - 0.03f, CropBottomEdge},
      {0.21f, 0.19f, CropLeftEdge + CropTopEdge},             // the corner
      {0.45f, 0.45f, 0},                                      // inside: the box moves
      {0.95f, 0.05f, 0},                                      // outside, far from the edges: moves too
  };
  for (const Case& c : cases) EXPECT_EQ(CropDragModeAt(box, c.fx, c.fy, tx, ty), c.mode) << c.fx << ", " << c.fy;
}

TEST(CropBox, DragsStayInsideThePictureAndKeepAMinimum) {
  const CropRect box{0.2f, 0.2f, 0.5f, 0.5f};
  struct Case {
    int32_t mode;
    float dx, dy;
    CropRect expected;
  };
  const Case cases[] = {
      {0, 0.1f, -0.1f, {0.3f, 0.1f, 0.5f, 0.5f}},
      {0, 0.9f, 0.9f, {0.5f, 0.5f, 0.5f, 0.5f}},            // held at the far borders, same size
      {0, -0.9f, -0.9f, {0, 0, 0.5f, 0.5f}},
      {CropLeftEdge, 0.9f, 0, {0.65f, 0.2f, 0.05f, 0.5f}},  // stops 0.05 short of the right edge
      {CropLeftEdge, -0.5f, 0, {0, 0.2f, 0.7f, 0.5f}},
      {CropRightEdge, -0.9f, 0, {0.2f, 0.2f, 0.05f, 0.5f}},
      {CropTopEdge, 0, 0.9f, {0.2f, 0.65f, 0.5f, 0.05f}},
      {CropBottomEdge, 0, 0.9f, {0.2f, 0.2f, 0.5f, 0.8f}},
      {CropLeftEdge + CropTopEdge, -0.1f, -0.1f, {0.1f, 0.1f, 0.6f, 0.6f}},
  };
  for (const Case& c : cases) {
    const CropRect got = DragCropBox(box, c.mode, c.dx, c.dy);
    EXPECT_NEAR(got.x, c.expected.x, 1e-5) << c.mode;
    EXPECT_NEAR(got.y, c.expected.y, 1e-5) << c.mode;
    EXPECT_NEAR(got.w, c.expected.w, 1e-5) << c.mode;
    EXPECT_NEAR(got.h, c.expected.h, 1e-5) << c.mode;
  }
}

TEST(CropBox, BrowserBarAndGrid) {
  EXPECT_NEAR(BrowserBarCrop(87, 144, 1080), 87.0 * 144 / 96 / 1080, 1e-5);
  EXPECT_NEAR(BrowserBarCrop(87, 144, 1080), 0.121, 0.001);
  EXPECT_FLOAT_EQ(BrowserBarCrop(87, 96, 100), 0.5f) << "never more than half the window";
  EXPECT_FLOAT_EQ(BrowserBarCrop(87, 96, 0), 0) << "no window height known";
  const PickerGrid wide = PickerGridFor(640);
  EXPECT_EQ(wide.columns, 3);
  EXPECT_NEAR(wide.tileWidth, 205.333, 0.001);
  const PickerGrid narrow = PickerGridFor(150);
  EXPECT_EQ(narrow.columns, 1);
  EXPECT_FLOAT_EQ(narrow.tileWidth, 150);
}

TEST(WindowThumbnail, IsAtMost240WideNearestNeighbourTopDown) {
  const fs::path folder = fs::temp_directory_path() / ("qv-window-thumb-" + std::to_string(getpid()));
  fs::create_directories(folder);
  // A 360 × 203 picture whose pixel holds its own column and row.
  const int32_t width = 360, height = 203;
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(x >> 8);
      p[2] = static_cast<uint8_t>(y);
      p[3] = 255;
    }
  const fs::path file = folder / "window_1.window.bmp";
  ASSERT_TRUE(WriteWindowThumbnail(file, pixels, width, height));
  const std::vector<uint8_t> bytes = ReadBytes(file);
  const int32_t w = 240, h = 203 * 240 / 360;  // 135
  ASSERT_EQ(bytes.size(), 54u + static_cast<size_t>(w) * h * 4);
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[1], 'M');
  EXPECT_EQ(Le32(bytes, 2), 54 + w * h * 4);
  EXPECT_EQ(Le32(bytes, 10), 54);
  EXPECT_EQ(Le32(bytes, 14), 40);
  EXPECT_EQ(Le32(bytes, 18), w);
  EXPECT_EQ(Le32(bytes, 22), -h) << "rows top to bottom";
  EXPECT_EQ(bytes[28], 32);
  EXPECT_EQ(Le32(bytes, 30), 0);
  // Target (c, r) is source (c × 360 / 240, r × 203 / 135).
  for (const auto& [c, r] : {std::pair{0, 0}, {239, 134}, {100, 70}}) {
    const uint8_t* p = &bytes[54 + (static_cast<size_t>(r) * w + c) * 4];
    EXPECT_EQ(p[0] + 256 * p[1], c * 360 / 240) << c;
    EXPECT_EQ(p[2], r * 203 / 135) << r;
  }
  // A narrow picture keeps its size; an empty one writes nothing.
  ASSERT_TRUE(WriteWindowThumbnail(folder / "small.bmp", std::vector<uint8_t>(100 * 50 * 4, 7), 100, 50));
  EXPECT_EQ(Le32(ReadBytes(folder / "small.bmp"), 18), 100);
  EXPECT_FALSE(WriteWindowThumbnail(folder / "none.bmp", {}, 0, 0));
  EXPECT_FALSE(fs::exists(folder / "none.bmp"));
  fs::remove_all(folder);
}

TEST(LinkFiles, TwoLinksOfOneSecondGetFilesOfTheirOwn) {
  const fs::path folder = fs::temp_directory_path() / ("qv-link-files-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string first = SaveLinkFile(folder, "https://youtu.be/aaaaaaaaaaa", 1700000000);
  const std::string second = SaveLinkFile(folder, "  https://youtu.be/bbbbbbbbbbb  ", 1700000000);
  EXPECT_EQ(first, "youtube_1700000000.link");
  EXPECT_NE(second, first);
  EXPECT_TRUE(IsLinkBackground(second));
  EXPECT_EQ(ReadLinkFile(folder / first), "https://youtu.be/aaaaaaaaaaa");
  EXPECT_EQ(ReadLinkFile(folder / second), "  https://youtu.be/bbbbbbbbbbb  ") << "stored as typed, blanks kept";
  // Only the first 399 bytes are read; a missing file reads as nothing.
  std::ofstream(folder / "long.link", std::ios::binary) << std::string(500, 'x');
  EXPECT_EQ(ReadLinkFile(folder / "long.link").size(), 399u);
  EXPECT_EQ(ReadLinkFile(folder / "missing.link"), "");
  EXPECT_EQ(SaveLinkFile(folder / "no-such-folder", "https://youtu.be/aaaaaaaaaaa", 1), "");
  fs::remove_all(folder);
}

TEST_F(ControlsTest, AddingALinkChecksItAndMakesItTheBackground) {
  UiChoices.filtersOn = false;  // no player in this test
  window_->QueuePromptAnswer({true, "not a link"});
  Click(ActionId::AddYouTubeLink, 0);
  EXPECT_EQ(UiStatusText, "That isn't a YouTube video link.");
  EXPECT_EQ(UiChoices.backgroundId, "none");
  ASSERT_FALSE(window_->ShownPrompts().empty());
  EXPECT_EQ(window_->ShownPrompts().back().title, "Play a YouTube video as your background: paste its link");
  EXPECT_EQ(window_->ShownPrompts().back().okCaption, "Add");

  window_->QueuePromptAnswer({true, "https://www.youtube.com/watch?v=dQw4w9WgXcQ"});
  Click(ActionId::AddYouTubeLink, 0);
  ASSERT_TRUE(IsLinkBackground(UiChoices.backgroundId)) << UiChoices.backgroundId;
  EXPECT_EQ(ReadLinkFile(User() / "backgrounds" / UiChoices.backgroundId), "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  const std::vector<std::string>& list = BackgroundList();
  EXPECT_NE(std::find(list.begin(), list.end(), UiChoices.backgroundId), list.end());
  EXPECT_EQ(Setting("background", "selected"), UiChoices.backgroundId);
}

TEST_F(ControlsTest, ABrokenLinkSaysSoAndStartsNoPlayer) {
  std::ofstream(User() / "backgrounds" / "youtube_1.link", std::ios::binary) << "no video here";
  RefreshBackgroundList();
  UiChoices.filtersOn = true;
  UiChoices.backgroundId = "youtube_1.link";
  CommitChoices(false);
  EXPECT_EQ(UiStatusText, "That isn't a YouTube video link.");
  EXPECT_EQ(ServedLinkBackground(), "youtube_1.link");
  // The once-a-second upkeep keeps that text: no player's old state replaces it.
  UiStatusText = "That isn't a YouTube video link.";
  for (int i = 0; i < 3; ++i) CallPanel(Panels().updateWebBackgroundStatus, "UpdateWebBackgroundStatus");
  EXPECT_EQ(UiStatusText, "That isn't a YouTube video link.");
  UiChoices.backgroundId = "none";
  CommitChoices(false);
  EXPECT_EQ(ServedLinkBackground(), "");
}

TEST_F(ControlsTest, AudioPanelRowsFollowTheirSounds) {
  const gfx::Rect card{10, 10, 470, 560};
  UiChoices.autoLevel = 0.5f;
  Paint("audio_plain", 480, 580, [&] { DrawAudioPanel(card, false, false, false); });
  // Without a video file or a background sound, the Video and Background rows are dimmed and
  // their hear/send buttons push nothing; no clip: the Add button.
  EXPECT_TRUE(Regions(ActionId::HearTrack).empty());
  EXPECT_TRUE(Regions(ActionId::SendTrack).empty());
  EXPECT_EQ(Regions(ActionId::AddClipFile).size(), 1u);
  EXPECT_EQ(Regions(ActionId::OutputMenu).size(), 1u);
  EXPECT_EQ(Regions(ActionId::VoiceMode).size(), 5u) << "the voice presets";
  EXPECT_EQ(SliderBindings.size(), 2u) << "only the live rows have sliders: mic and auto level";
  Paint("audio_video", 480, 580, [&] { DrawAudioPanel(card, false, true, true); });
  const std::vector<HitRegion> hear = Regions(ActionId::HearTrack);
  ASSERT_EQ(hear.size(), 1u);
  EXPECT_EQ(hear[0].index, 0) << "the video file's track";
  EXPECT_EQ(SliderBindings.size(), 3u + 5u) << "the video volume and the five custom voice sliders";

  // Hear flips the mix's atomic flag and is written.
  soundmix::GetMixState().hear[0] = true;
  Click(ActionId::HearTrack, 0);
  EXPECT_FALSE(soundmix::GetMixState().hear[0].load());
  EXPECT_EQ(Setting("quillvane", "videoHear"), "0");
  Click(ActionId::HearTrack, 7);  // an index out of range is clamped, never past the tracks
  EXPECT_EQ(Setting("quillvane", "bgHear"), "0");
  soundmix::GetMixState().hear[0] = true;
  soundmix::GetMixState().hear[2] = true;

  // A preset cell picks the voice; dragging a slider would make it Custom (the slider code).
  Click(ActionId::VoiceMode, 1);
  EXPECT_EQ(VoiceMode(), 1);
  Click(ActionId::VoiceMode, 9);
  EXPECT_EQ(VoiceMode(), 4);
  VoiceMode() = 0;
  ApplyVoice(false);
}

// A voice test that could not open the sound shows its text whole beside the title: as many
// of its orange pixels as the same text drawn with room to spare.
TEST_F(ControlsTest, AFailedVoiceTestsTextIsWholeBesideTheTitle) {
  audiotest::FakeAudioSystem nothing;  // no microphone, no speakers
  audio::UseSystem(&nothing);
  StartVoiceTest("");
  ASSERT_TRUE(RunUntil([] { return VoiceTestRunning() == 0; }));
  audio::UseSystem(nullptr);
  ASSERT_TRUE(VoiceTestFailed());
  // The orange pixels (the accent colour too) of a picture `stride` pixels wide, in a box:
  // their count and the rows from the first to the last that has one.
  struct Orange {
    int count = 0, first = -1, last = -1;
  };
  const auto orange = [](const std::vector<uint8_t>& pixels, int stride, const gfx::Rect& box) {
    Orange found;
    for (int y = static_cast<int>(box.top); y < static_cast<int>(box.bottom); ++y)
      for (int x = static_cast<int>(box.left); x < static_cast<int>(box.right); ++x) {
        const uint8_t* p = &pixels[(static_cast<size_t>(y) * stride + x) * 4];
        if (p[2] > 0xB0 && p[1] > 0x60 && p[1] < 0xC0 && p[0] < 0x50) {
          ++found.count;
          if (found.first < 0) found.first = y;
          found.last = y;
        }
      }
    return found;
  };
  // The Audio card as the usual window gives it (1300 DIPs wide).
  const float L = 1300 - 421;
  const gfx::Rect card{L - 476, 10, L - 16, 10 + AudioPanelHeight(false, false)};
  const int stride = static_cast<int>(card.right) + 10;
  const std::vector<uint8_t> panel = Paint("audio_voice_failed", stride, static_cast<int>(card.bottom) + 10,
                                           [&] { DrawAudioPanel(card, false, false, false); });
  ASSERT_EQ(Regions(ActionId::VoiceTest).size(), 1u);
  const HitRegion button = Regions(ActionId::VoiceTest)[0];
  const float x0 = card.left + 14 + 150, width = button.left - 8 - x0;
  // Between the separator above the row and the preset cells under it.
  const gfx::Rect row{x0 - 1, button.top - 8, button.left - 2, button.top + 30};
  const std::vector<uint8_t> whole = Paint("voice_failed_text", 600, 200, [&] {
    DrawTextInRect(VoiceTestFailureText, SmallFormat, {10, 10, 10 + width, 190}, HexColour(0xFF9F0A), 0, true);
  });
  const Orange all = orange(whole, 600, {0, 0, 600, 200}), shown = orange(panel, stride, row);
  ASSERT_GT(all.count, 100);
  EXPECT_GE(shown.count, all.count * 99 / 100) << "the text is cut off";
  EXPECT_EQ(shown.last - shown.first, all.last - all.first) << "the text is cut off";
}

TEST_F(ControlsTest, OutputMenuListsTheSoundServersOutputs) {
  audiotest::PrivatePulse pulse;
  if (!pulse.Running()) GTEST_SKIP() << pulse.SkipReason();
  ASSERT_TRUE(pulse.Pactl("load-module module-null-sink sink_name=qvheadset sink_properties=device.description=Headset"));
  soundmix::SetOutputDevice("");
  UiChoices.audioOutputs.clear();
  Paint("audio_outputs", 480, 580, [&] { DrawAudioPanel({10, 10, 470, 560}, false, false, false); });
  window_->QueueMenuChoice(3);  // the second output
  Click(ActionId::OutputMenu, 0);
  ASSERT_FALSE(window_->ShownMenus().empty());
  const std::vector<ui::MenuEntry>& menu = window_->ShownMenus().back();
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].label, "System default");
  EXPECT_TRUE(menu[0].checked) << "no output chosen yet";
  ASSERT_EQ(UiChoices.audioOutputs.size(), 2u);
  EXPECT_EQ(soundmix::GetOutputDevice(), UiChoices.audioOutputs[1].id);
  EXPECT_EQ(Setting("quillvane", "hearOn"), UiChoices.audioOutputs[1].id);
  // A stored output that is gone reads "System default", marked.
  soundmix::SetOutputDevice("gone.monitor");
  Click(ActionId::OutputMenu, 0);
  EXPECT_TRUE(window_->ShownMenus().back()[0].checked);
  soundmix::SetOutputDevice("");
}

TEST_F(ControlsTest, PickerPagesCoverTheWindowAndTakeTheKeys) {
  // Without an X server to ask, the choose step lists nothing and says so.
  unsetenv("DISPLAY");
  OpenWindowPicker(0);
  EXPECT_EQ(WindowPickerStep(), 1);
  Paint("picker_empty", 900, 700, [&] { CallPanel(Panels().drawWindowPicker, "DrawWindowPicker", 900.0f, 700.0f); });
  EXPECT_EQ(Regions(ActionId::AbsorbClick).size(), 1u);
  EXPECT_EQ(Regions(ActionId::PickerCancel).size(), 1u) << "Cancel only";
  EXPECT_TRUE(Regions(ActionId::PickerTile).empty());
  // Keys go to the page: Enter does nothing in the choose step, Escape closes.
  EXPECT_TRUE(window_->PressKey(ui::KeyReturn));
  EXPECT_EQ(WindowPickerStep(), 1);
  EXPECT_TRUE(window_->PressKey('A'));
  EXPECT_TRUE(window_->PressKey(ui::KeyEscape));
  EXPECT_EQ(WindowPickerStep(), 0);

  // A ".window" file that does not read opens nothing.
  std::ofstream(User() / "backgrounds" / "window_1.window") << "{}";
  EditWindowBackground("window_1.window");
  EXPECT_EQ(WindowPickerStep(), 0);

  // The crop step of a window that is not there: the box can still be set and saved.
  winbg::WindowTarget target;
  target.exe = "chrome";
  target.app = "Chrome";
  target.title = "Gone";
  ASSERT_TRUE(winbg::WriteWindowFile(User() / "backgrounds" / "window_2.window", target));
  RefreshBackgroundList();
  EditWindowBackground("window_2.window");
  ASSERT_EQ(WindowPickerStep(), 2);
  EXPECT_TRUE(window_->PressKey(ui::KeyEscape));
  EXPECT_EQ(WindowPickerStep(), 0);
  EditWindowBackground("window_2.window");
  ASSERT_TRUE(RunUntil([] { return WindowPickerWorkDone(); }));
  Paint("picker_crop_gone", 900, 700, [&] { CallPanel(Panels().drawWindowPicker, "DrawWindowPicker", 900.0f, 700.0f); });
  ASSERT_EQ(Regions(ActionId::PickerHideBar).size(), 1u) << "a browser offers to hide its bar";
  Panels().windowPickerClick(ActionId::PickerHideBar, 0, 0, 0);
  EXPECT_EQ(CurrentCropBox(), CropRect{}) << "no window height known: nothing changes";
  // A drag from the left edge of the frame's picture.
  const HitRegion frame = Regions(ActionId::PickerFrame).at(0);
  const float middle = (frame.top + frame.bottom) / 2;
  Panels().windowPickerClick(ActionId::PickerFrame, 0, frame.left + 1, middle);
  ASSERT_TRUE(Panels().windowPickerPointerMove(frame.left + (frame.right - frame.left) * 0.3f, middle));
  ASSERT_TRUE(Panels().windowPickerPointerUp());
  EXPECT_NEAR(CurrentCropBox().x, 0.3f, 0.02f);
  EXPECT_TRUE(window_->PressKey(ui::KeyReturn));
  EXPECT_EQ(WindowPickerStep(), 0);
  winbg::WindowTarget saved;
  ASSERT_TRUE(winbg::ReadWindowFile(User() / "backgrounds" / "window_2.window", saved));
  EXPECT_TRUE(saved.crop);
  EXPECT_NEAR(saved.cropX, 0.3f, 0.02f);
}

TEST_F(ControlsTest, PresenterPanelShowsTheSlidesThatFitAndTheOneShowing) {
  const fs::path folder = User() / "backgrounds";
  for (int i = 1; i <= 6; ++i) std::ofstream(folder / ("slide" + std::to_string(i) + ".png")) << "x";
  winbg::WindowTarget target;
  target.exe = "notesapp";
  target.app = "Notes";
  ASSERT_TRUE(winbg::WriteWindowFile(folder / "window_5.window", target));
  std::ofstream(folder / "window_6.window") << "not json";
  RefreshBackgroundList();
  PresenterSlides.slides = {"window_5.window", "slide1.png", "slide2.png", "slide3.png",
                            "slide4.png",      "slide5.png", "slide6.png", "window_6.window"};
  UiState.controlsTab = 1;
  UiPresenterMode = true;
  UiChoices.faceKind = Murrel;
  UiChoices.backgroundId = "window_5.window";
  const gfx::Rect card{10, 10, 610, 330};
  Paint("presenter_window", 620, 340, [&] { DrawVideoPanel(card, true); });
  // A card 572 DIPs inside: the Add tile and five slide tiles fit; the rest get no tile.
  EXPECT_EQ(Regions(ActionId::ShowSlide).size(), 5u);
  EXPECT_EQ(Regions(ActionId::MiniWindow).size(), 1u) << "Mini window with presenter on";
  EXPECT_EQ(Regions(ActionId::TogglePointingArms).size(), 1u) << "a face can have pointing arms";
  EXPECT_EQ(Regions(ActionId::EditWindowBackground).size(), 1u) << "the window slide showing has its Crop button";

  // A window slide whose file does not read still shows, as "a window", with Crop.
  UiChoices.backgroundId = "window_6.window";
  Paint("presenter_unreadable_window", 620, 340, [&] { DrawVideoPanel(card, true); });
  EXPECT_EQ(Regions(ActionId::EditWindowBackground).size(), 1u);

  // Beast Mode murrel has arms of his own: no Pointing arms check.
  UiChoices.faceKind = Animal;
  UiChoices.animalFace = "beastmurrel";
  UiChoices.backgroundId = "slide1.png";
  Paint("presenter_beast", 620, 340, [&] { DrawVideoPanel(card, true); });
  EXPECT_TRUE(Regions(ActionId::TogglePointingArms).empty());
  EXPECT_TRUE(Regions(ActionId::EditWindowBackground).empty()) << "a picture slide has no Crop button";
  UiPresenterMode = false;
  Paint("presenter_off", 620, 340, [&] { DrawVideoPanel(card, true); });
  EXPECT_TRUE(Regions(ActionId::MiniWindow).empty());
  EXPECT_TRUE(Regions(ActionId::TogglePointingArms).empty());
  EXPECT_EQ(Regions(ActionId::TogglePresenter).size(), 1u);
}

TEST_F(ControlsTest, TheFlexButtonShowsWithPresenterOnForATorsoThatCanFlex) {
  UiState.controlsTab = 1;
  UiChoices.faceKind = MyFace;  // no arms: only Flex can move the row down
  const gfx::Rect card{10, 10, 610, 330};
  struct FlexCase {
    bool presenter, torsoFlexes;
  };
  for (const FlexCase c : {FlexCase{true, true}, FlexCase{true, false}, FlexCase{false, true}}) {
    SCOPED_TRACE(std::to_string(c.presenter) + std::to_string(c.torsoFlexes));
    UiPresenterMode = c.presenter;
    qvtest::PublishTorsoHasFlex(c.torsoFlexes);  // as the engine's torso loader publishes it
    Paint(!c.presenter ? "presenter_off_flex" : c.torsoFlexes ? "presenter_flex" : "presenter_no_flex", 620, 340, [&] { DrawVideoPanel(card, true); });
    EXPECT_TRUE(Regions(ActionId::TogglePointingArms).empty()) << "no pointing arms for the own face";
    const std::vector<HitRegion> flex = Regions(ActionId::Flex);
    if (!(c.presenter && c.torsoFlexes)) {
      EXPECT_TRUE(flex.empty());
      continue;
    }
    ASSERT_EQ(flex.size(), 1u);
    EXPECT_EQ(flex[0].index, 0);
    // The button starts a second line under the title and its Mini window button.
    const std::vector<HitRegion> mini = Regions(ActionId::MiniWindow);
    ASSERT_EQ(mini.size(), 1u);
    EXPECT_GE(flex[0].top, mini[0].bottom);
    EXPECT_LT(flex[0].left, mini[0].left);

    qvtest::TakeFlexRequest();
    Click(flex[0].kind, flex[0].index);
    EXPECT_TRUE(qvtest::TakeFlexRequest()) << "the click asks the body for its move";
  }
  qvtest::PublishTorsoHasFlex(false);
  UiPresenterMode = false;
}
