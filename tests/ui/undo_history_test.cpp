// The undo history of placements on a clock of the test's own: coalesced wheel steps, the
// 60-step cap, redo, removed items put back, and fits put back only onto their own item.
#include <gtest/gtest.h>

#include "ui/choices.h"
#include "ui/ui.h"

namespace {

class UndoHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    UiChoices = UiChoicesRecord{};
    UiChoices.faceKind = MyFace;
    SaveSuppressed = true;  // the history is in memory; nothing here is the user's
    ClearUndoHistory();
    UndoClock = [this] { return now_; };
    UiStatusText.clear();
  }
  void TearDown() override {
    SaveSuppressed = false;
    ClearUndoHistory();
  }
  // A wheel step on the face: a coalesced push, then the change.
  void WheelStep(float scale) {
    PushUndo(true, false);
    UiChoices.faceFit.scale = scale;
  }

  uint64_t now_ = 10000;
};

TEST_F(UndoHistory, WheelStepsCloseTogetherMakeOneStep) {
  WheelStep(1.1f);
  now_ += 300;
  WheelStep(1.2f);
  EXPECT_EQ(UndoSteps().size(), 1u);
  now_ += 800;
  WheelStep(1.3f);
  EXPECT_EQ(UndoSteps().size(), 2u);
  Undo();
  EXPECT_EQ(UiChoices.faceFit.scale, 1.2f);
  EXPECT_EQ(UiStatusText, "Undone.");
  Undo();
  EXPECT_EQ(UiChoices.faceFit.scale, 1.0f);
  // A run of wheel steps keeps joining while each is close to the one before.
  now_ += 800;
  WheelStep(2.0f);
  for (int i = 0; i < 4; ++i) {
    now_ += 600;
    WheelStep(3.0f + i);
  }
  EXPECT_EQ(UndoSteps().size(), 1u);
}

TEST_F(UndoHistory, AStepThatChangesNothingIsDroppedAndAnEmptyHistoryDoesNothing) {
  PushUndo(false, false);  // a drag let go where it began
  Undo();
  EXPECT_EQ(UiStatusText, "") << "nothing to undo shows nothing";
  EXPECT_TRUE(UndoSteps().empty());

  UiChoices.subjectFit = ItemFit{0.5f, 0.1f, 0, 0};
  PushUndo(false, false);
  UiChoices.subjectFit = ItemFit{0.6f, 0.2f, 0, 0};
  PushUndo(false, false);  // released without moving
  EXPECT_TRUE(UndoAvailable());
  Undo();
  EXPECT_EQ(UiChoices.subjectFit, (ItemFit{0.5f, 0.1f, 0, 0})) << "the step equal to the present was skipped";
}

TEST_F(UndoHistory, SixtyStepsAreKeptAndRedoFollowsUndo) {
  for (int i = 1; i <= 61; ++i) {
    PushUndo(false, false);
    UiChoices.subjectFit.x = i * 0.01f;
  }
  EXPECT_EQ(UndoSteps().size(), 60u);
  for (int i = 0; i < 60; ++i) Undo();
  EXPECT_FLOAT_EQ(UiChoices.subjectFit.x, 0.01f) << "the state of the second recorded step";
  UiStatusText.clear();
  Undo();
  EXPECT_EQ(UiStatusText, "");
  Redo();
  EXPECT_FLOAT_EQ(UiChoices.subjectFit.x, 0.02f);
  EXPECT_EQ(UiStatusText, "Redone.");
  // A new change empties the redo stack, and so does a push equal to the last step.
  EXPECT_FALSE(RedoSteps().empty());
  PushUndo(false, false);
  EXPECT_TRUE(RedoSteps().empty());
  ClearUndoHistory();
  UiChoices.subjectFit.x = 0.1f;
  PushUndo(false, false);
  UiChoices.subjectFit.x = 0.2f;
  PushUndo(false, false);
  UiChoices.subjectFit.x = 0.3f;
  Undo();
  ASSERT_FALSE(RedoSteps().empty());
  ASSERT_EQ(UndoSteps().size(), 1u);
  UiChoices.subjectFit.x = 0.1f;
  PushUndo(false, false);
  EXPECT_EQ(UndoSteps().size(), 1u) << "equal to the last step";
  EXPECT_TRUE(RedoSteps().empty());
}

TEST_F(UndoHistory, ARemovedHatComesBackWithItsFitAndAFitGoesOnlyOntoItsOwnItem) {
  UiChoices.wearItems[1] = "cap";
  UiChoices.wearFits[1] = ItemFit{1.5f, 0.1f, 0, 0};
  UiChoices.selectedPreviewObject = 2;
  ASSERT_TRUE(RemoveSelectedObject());
  EXPECT_EQ(UiChoices.wearItems[1], "");
  EXPECT_EQ(UiChoices.selectedPreviewObject, -1);
  Undo();
  EXPECT_EQ(UiChoices.wearItems[1], "cap");
  EXPECT_EQ(UiChoices.wearFits[1], (ItemFit{1.5f, 0.1f, 0, 0}));

  // The step recorded with the cap, applied while another hat is worn: the new hat stays and
  // keeps its own fit.
  UndoSnapshot withCap = CaptureUndoSnapshot();
  withCap.restoreRemoved = true;
  UiChoices.wearItems[1] = "crown";
  UiChoices.wearFits[1] = ItemFit{0.7f, 0, 0, 0};
  ApplyUndoSnapshot(withCap);
  EXPECT_EQ(UiChoices.wearItems[1], "crown");
  EXPECT_EQ(UiChoices.wearFits[1], (ItemFit{0.7f, 0, 0, 0}));

  // A torso switched in between keeps its fit too; the subject fit comes back regardless.
  UiChoices.torso = "suit";
  UiChoices.torsoFit = ItemFit{2, 0, 0, 0};
  PushUndo(false, false);
  UiChoices.torso = "robe";
  UiChoices.torsoFit = ItemFit{0.5f, 0, 0, 0};
  UiChoices.subjectFit = ItemFit{0.4f, 0, 0, 0};
  Undo();
  EXPECT_EQ(UiChoices.torso, "robe");
  EXPECT_EQ(UiChoices.torsoFit, (ItemFit{0.5f, 0, 0, 0}));
  EXPECT_EQ(UiChoices.subjectFit, ItemFit{});
}

TEST_F(UndoHistory, ARemovedPropComesBackInItsPlaceAndTheSelectionStaysCleared) {
  UiChoices.placedProps = {PropPlacement{"robot", -0.3f}, PropPlacement{"dog", 0.0f}, PropPlacement{"plant", 0.3f}};
  const std::vector<PropPlacement> room = UiChoices.placedProps;
  UiChoices.selectedPreviewObject = 101;
  ASSERT_TRUE(RemoveSelectedObject());
  ASSERT_EQ(UiChoices.placedProps.size(), 2u);
  EXPECT_EQ(UiChoices.placedProps[1].name, "plant");
  Undo();
  EXPECT_EQ(UiChoices.placedProps, room);
  EXPECT_EQ(UiChoices.selectedPreviewObject, -1);

  // A prop's walk phase is not where it stands.
  const UndoSnapshot before = CaptureUndoSnapshot();
  UiChoices.placedProps[0].start = 9;
  EXPECT_TRUE(SnapshotsEqual(before, CaptureUndoSnapshot()));
  UiChoices.placedProps[0].walk = 1;
  EXPECT_FALSE(SnapshotsEqual(before, CaptureUndoSnapshot()));
}

TEST_F(UndoHistory, NothingToRemoveRecordsNothing) {
  for (int id : {0, 7, -1, 3, 5, 6, 100}) {
    SCOPED_TRACE(id);
    UiChoices.selectedPreviewObject = id;
    EXPECT_FALSE(RemoveSelectedObject());
  }
  EXPECT_TRUE(UndoSteps().empty());
  UiChoices.visitor = "bird";
  UiChoices.visitorFit = ItemFit{0.5f, 0, 0, 0};
  UiChoices.selectedPreviewObject = 6;
  ASSERT_TRUE(RemoveSelectedObject());
  EXPECT_EQ(UiChoices.visitorFit, ItemFit{});
  Undo();
  EXPECT_EQ(UiChoices.visitor, "bird");
  EXPECT_EQ(UiChoices.visitorFit, (ItemFit{0.5f, 0, 0, 0}));
}

}  // namespace
