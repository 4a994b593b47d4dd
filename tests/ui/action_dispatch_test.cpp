// The dispatcher's table: which ids have a handler of their own, and that an id keeps the
// first handler it was given.
#include <gtest/gtest.h>

#include <set>

#include "ui/action_table.h"

namespace {

Ending Commits(const HitRegion&) { return Ending::Commit; }
Ending Repaints(const HitRegion&) { return Ending::Repaint; }

}  // namespace

// An id left out of its area's file would quietly become "commit and nothing else", which is
// what a phone's unknown id does: every id with work of its own must be in the table.
TEST(ActionDispatch, EveryActionWithWorkOfItsOwnHasAHandler) {
  // Only commit: a slider's track and the cards that absorb clicks, numbers no action has,
  // and the ids of the cut tool and window picker pages, which handle them while open.
  std::set<int32_t> commitOnly = {9, 12, 76};
  for (int32_t n = 119; n <= 127; ++n) commitOnly.insert(n);
  for (int32_t n = 129; n <= 135; ++n) commitOnly.insert(n);
  for (int32_t n = 138; n <= 143; ++n) commitOnly.insert(n);
  // The controls column's rows, run by the panels' own hook.
  const std::set<int32_t> controlsColumn = {102, 106, 107, 109, 110};
  for (int32_t n = ActionNumber(FirstAction); n <= ActionNumber(LastAction); ++n) {
    const bool handled = WindowActions().Find(ActionFromNumber(n)) != nullptr;
    EXPECT_EQ(handled, !commitOnly.contains(n) && !controlsColumn.contains(n)) << "action " << n;
  }
  for (const int32_t n : {0, -1, 157, 201})
    EXPECT_EQ(WindowActions().Find(ActionFromNumber(n)), nullptr) << "outside the table: " << n;
}

TEST(ActionDispatch, AnIdKeepsItsFirstHandlerAndOutsideIdsAreRefused) {
  ActionTable table;
  table.Add(ActionId::Undo, Commits);
  table.Add(ActionId::Undo, Repaints);
  EXPECT_EQ(table.Find(ActionId::Undo), &Commits);
  table.Add(ActionId::CopyCommand, Commits);
  table.Add(ActionFromNumber(-3), Commits);
  EXPECT_EQ(table.Find(ActionId::CopyCommand), nullptr);
  EXPECT_EQ(table.Find(ActionFromNumber(-3)), nullptr);
  EXPECT_EQ(table.Find(ActionId::Redo), nullptr);
}
