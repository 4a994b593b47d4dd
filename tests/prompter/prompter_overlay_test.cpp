// The teleprompter's overlay and Script tab painted offscreen, and the actions of its regions.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/base.h"
#include "prompter/prompter_window.h"
#include "tests/prompter/document_fixtures.h"
#include "ui/toolkit.h"

using namespace prompter;
namespace fs = std::filesystem;

namespace {

// Paints into a bitmap in memory and then looks at two results: the pixels, and the HitRegions the
// painting recorded. Both the drawing code and the actions work on globals, so SetUp puts these
// back to a known start before each test.
class Overlay : public ::testing::Test {
 protected:
  void SetUp() override {
    StartScriptStore("");
    Prompter() = PrompterState{};
    PrompterStatus().clear();
    // The text formats are global and outlast a test, so they are made once and then reused by the
    // tests after it.
    if (BodyFormat.Empty()) MakeTextFormats();
    target_ = gfx::Bitmap::Create(1100, 700);
    canvas_.SetTarget(target_);
    // The global borrows the fixture's canvas. TearDown sets it back to null before the canvas is
    // destroyed, so it is not left pointing at a dead object.
    UiGraphics.canvas = &canvas_;
    HitRegions.clear();
    SliderBindings.clear();
    HoveredRegion = {};
    DraggedSlider = -1;
    PanelX = 20;
    PanelWidth = 388;
  }
  void TearDown() override {
    UiGraphics.canvas = nullptr;
    StartScriptStore("");
  }
  // Paints the overlay over a grey preview; the canvas's picture afterwards.
  void PaintOverlay() {
    // Painting adds its regions to the list. Without clearing it, HasRegion could find a button
    // left from an earlier paint.
    HitRegions.clear();
    canvas_.BeginDraw();
    canvas_.Clear(gfx::Colour{0.5f, 0.5f, 0.5f, 1});
    DrawPrompterOverlay(canvas_, preview_);
    DrawPrompterControls(preview_);
    ASSERT_TRUE(Succeeded(canvas_.EndDraw()));
  }
  // The brightest green channel of an area of the picture.
  int Brightest(int left, int top, int right, int bottom) const {
    // Right and bottom are exclusive. A pixel takes 4 bytes in the order blue, green, red, alpha,
    // so offset 1 is green; rows are found by the stride, which may be wider than the pixels need.
    int best = 0;
    const uint8_t* data = target_.Data();
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) best = std::max<int>(best, data[y * target_.Stride() + 4 * x + 1]);
    return best;
  }
  // Points into the bitmap's own memory, so it must be read before the next paint changes the
  // picture. Index 0 is blue, 1 green and 2 red.
  const uint8_t* Pixel(int x, int y) const { return target_.Data() + y * target_.Stride() + 4 * x; }
  bool HasRegion(ActionId kind, int32_t index) const {
    return std::any_of(HitRegions.begin(), HitRegions.end(),
                       [&](const HitRegion& r) { return r.kind == kind && r.index == index; });
  }

  prompter_test::TestFolder userFolder_{"overlay"};
  const fs::path& home_ = userFolder_.Path();
  gfx::Bitmap target_;
  gfx::Canvas canvas_;
  gfx::Rect preview_{0, 0, 1000, 562.5f};
};

}  // namespace

TEST_F(Overlay, WithoutAScriptOnlyTheDimmingAndTheHintShow) {
  PaintOverlay();
  // Black at 0.42 leaves 0.58 of the grey: 127.5 * 0.58 is about 74. The tolerance of 3 takes up
  // rounding in the blending.
  EXPECT_NEAR(Pixel(500, 550)[1], 0.5 * 255 * 0.58, 3) << "black at 0.42 over the preview";
  // The reading line is at 0.3 of the preview's height, 168.75, so the strip from 160 to 180 lies
  // around it.
  EXPECT_GT(Brightest(70, 160, 600, 180), 150) << "the hint on the reading line";
  EXPECT_FALSE(HasRegion(ActionId::PrompterCommand, 2)) << "the dimmed buttons do nothing";
  EXPECT_FALSE(HasRegion(ActionId::PrompterCommand, 3));
  EXPECT_EQ(CurrentPrompterLayout(), nullptr);
}

TEST_F(Overlay, TheTextStartsAtTheReadingLineAndReadWordsAreDimmed) {
  ASSERT_TRUE(AddScript("Show", "Hello everyone and welcome to the show. Tonight we talk about rivers."));
  PaintOverlay();
  const int readingLine = static_cast<int>(0.3f * preview_.Height());
  const int textLeft = 70;  // the margin of a 1000 wide preview
  EXPECT_GT(Brightest(textLeft, readingLine, textLeft + 100, readingLine + 40), 240) << "the first word in white";
  // The dimmed preview has a green value of about 74. A limit of 140 lets that through but would
  // catch white text in the strip.
  EXPECT_LT(Brightest(textLeft, readingLine - 60, 900, readingLine - 5), 140) << "nothing above the reading line";
  // Column 6 is in the margin, well left of the text at 70. High red together with low blue rules
  // out the grey of the preview as well as white text.
  const uint8_t* marker = Pixel(6, readingLine);
  EXPECT_GT(marker[2], 200) << "the accent marker (red channel)";
  EXPECT_LT(marker[0], 120);
  EXPECT_TRUE(HasRegion(ActionId::PrompterCommand, 2));
  EXPECT_TRUE(HasRegion(ActionId::PrompterCommand, 3));
  // The picture, for a person to look at after a run.
  WritePngFile(fs::path(QV_BIN_DIR).parent_path() / "tests" / "prompter_overlay.png", target_.Data(), target_.Width(),
               target_.Height());

  // Setting the index by hand stands in for the recogniser: words up to and including this index
  // count as read.
  Prompter().matchedWord = 0;  // "Hello" was heard
  PaintOverlay();
  // At 8 DIPs a letter the strip for the five letters of "Hello" is 40 wide, which keeps the next
  // word, still white, out of the measurement.
  const int spanEnd = ScriptWordSpans()[0].length;
  EXPECT_LT(Brightest(textLeft, readingLine, textLeft + 8 * spanEnd, readingLine + 40), 200) << "Hello is dimmed";
  EXPECT_GT(Brightest(textLeft + 200, readingLine, textLeft + 500, readingLine + 40), 240) << "the rest stays white";
  // Rewinding sets the matched word back to -1, so no word counts as read in the next paint.
  RewindPrompter();
  PaintOverlay();
  EXPECT_GT(Brightest(textLeft, readingLine, textLeft + 60, readingLine + 40), 240) << "rewinding removes the dimming";

  // The layout maps the words down its lines: the last word lies below the first.
  const PrompterTextLayout* layout = CurrentPrompterLayout();
  ASSERT_NE(layout, nullptr);
  EXPECT_GT(WordPositionToOffset(static_cast<double>(ScriptWords().size()) - 1, layout), 0);
}

TEST_F(Overlay, TheScriptTabRecordsItsRegionsAndTheActionsRunThem) {
  float y = 10;
  DrawScriptTab(y);
  EXPECT_TRUE(HasRegion(ActionId::PrompterCommand, 0));
  EXPECT_FALSE(HasRegion(ActionId::PrompterCommand, 1)) << "Follow needs a script";
  EXPECT_TRUE(HasRegion(ActionId::PrompterCommand, 5));
  EXPECT_TRUE(HasRegion(ActionId::PrompterCommand, 6));
  EXPECT_FALSE(HasRegion(ActionId::PrompterCommand, 7));
  // The sliders are recorded with or without a script, unlike Follow and Rename, which need one.
  EXPECT_EQ(SliderCount(), 3);
  EXPECT_EQ(ScriptEditorRect().Height(), 0);

  auto toolkit = ui::Toolkit::CreateOffscreen();
  // The window needs an object for its events, but nothing here is painted through it. It is
  // declared before the window and so outlives it.
  struct NoEvents : ui::WindowEvents {
    void Paint(gfx::Canvas&, const ui::PaintInfo&) override {}
  } events;
  std::unique_ptr<ui::Window> window = toolkit->CreateWindow({}, events);
  // The same window seen as its offscreen type, which can be given answers in advance for the
  // questions an action asks.
  ui::OffscreenWindow* offscreen = toolkit->Windows().at(0);
  bool timer = false;
  PrompterWindowLinks links;
  links.window = window.get();
  // Keeps the last request to run or stop the timer, so the test can see what an action asked for
  // without a real timer.
  links.runTimer = [&](bool on) { timer = on; };

  EXPECT_TRUE(RunPrompterAction(ActionId::PrompterCommand, 6, links));
  EXPECT_TRUE(RunPrompterAction(ActionId::PrompterCommand, 6, links));
  ASSERT_EQ(ScriptList().size(), 2u);
  EXPECT_EQ(ScriptList()[1].name, "Script 2");
  EXPECT_TRUE(RunPrompterAction(ActionId::ChooseScript, 0, links));
  EXPECT_EQ(CurrentScriptId(), ScriptList()[0].id);
  // The answer has to be queued before the action runs, because the action asks its question while
  // it runs. The blanks around the name are there to be trimmed.
  offscreen->QueuePromptAnswer({true, "  Opening  "});
  RunPrompterAction(ActionId::PrompterCommand, 7, links);
  EXPECT_EQ(ScriptList()[0].name, "Opening");
  offscreen->QueueYesNo(false);
  RunPrompterAction(ActionId::PrompterCommand, 8, links);
  EXPECT_EQ(ScriptList().size(), 2u) << "cancelled";
  offscreen->QueueYesNo(true);
  RunPrompterAction(ActionId::PrompterCommand, 8, links);
  ASSERT_EQ(ScriptList().size(), 1u);
  // The first script was the current one, so after its removal the one that is left must take its
  // place.
  EXPECT_EQ(CurrentScriptId(), ScriptList()[0].id);

  RunPrompterAction(ActionId::PrompterCommand, 2, links);
  EXPECT_TRUE(Prompter().showing) << "play shows the teleprompter";
  EXPECT_TRUE(Prompter().playing);
  EXPECT_TRUE(timer);
  RunPrompterAction(ActionId::PrompterCommand, 4, links);
  EXPECT_FALSE(Prompter().showing);
  EXPECT_FALSE(Prompter().playing);
  EXPECT_FALSE(timer);
  // The index is limited to the last font: 7 becomes 3.
  RunPrompterAction(ActionId::PrompterFont, 7, links);
  EXPECT_EQ(Look().font, 3);
  // The return value tells the caller whether the action was one of the teleprompter's, so a kind
  // it does not know must give false and not just do nothing.
  EXPECT_FALSE(RunPrompterAction(ActionId::ToggleRecording, 0, links)) << "not the teleprompter's";

  // Both lists still hold what the first drawing recorded, and the checks below must see only the
  // second.
  HitRegions.clear();
  SliderBindings.clear();
  y = 10;
  DrawScriptTab(y);
  EXPECT_TRUE(HasRegion(ActionId::PrompterCommand, 1));
  EXPECT_TRUE(HasRegion(ActionId::PrompterCommand, 8));
  EXPECT_TRUE(HasRegion(ActionId::ChooseScript, 0));
  EXPECT_EQ(ScriptEditorRect().Height(), 200);
  std::unique_ptr<ui::TextBox> edit = window->CreateTextBox({});
  PlaceScriptEdit(edit.get(), true, 0, 1);
  EXPECT_TRUE(edit->Visible());
  // The third argument is how far the panel is scrolled. One more than the frame's top puts the
  // frame 1 above the panel's top edge, which is enough to hide the text box.
  PlaceScriptEdit(edit.get(), true, ScriptEditorRect().top + 1, 1);
  EXPECT_FALSE(edit->Visible()) << "scrolled above the panel's top";
}
