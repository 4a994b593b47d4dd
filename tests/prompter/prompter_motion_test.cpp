/*
 * Drives the teleprompter's scrolling with tick times passed in by hand, so no test waits for a
 * real clock. The layout is a fake with round numbers, which lets the expected offsets be worked
 * out on paper. The state is a global reached through Prompter(), and the script store supplies
 * the words, so SetUp first starts the store, then adds a script and last puts fresh state in
 * place. A tick or a hand scroll then changes the offset, and the checks compare it with what
 * WordPositionToOffset gives for a word.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "prompter/prompter.h"
#include "tests/prompter/document_fixtures.h"

using namespace prompter;
namespace fs = std::filesystem;

namespace {

// Lines of a fixed number of bytes, 10 DIPs a byte wide and 40 high.
class FakeLayout : public PrompterTextLayout {
 public:
  // The last line is cut at the text's end. For 100 bytes in lines of 20 this gives five lines,
  // with tops at 0, 40, 80, 120 and 160, and each is 200 DIPs wide.
  FakeLayout(int32_t textBytes, int32_t lineBytes) : lineBytes_(lineBytes) {
    for (int32_t first = 0; first < textBytes; first += lineBytes) {
      const int32_t last = std::min(textBytes, first + lineBytes) - 1;
      lines_.push_back({first, static_cast<float>(lines_.size() * 40), 40, 0, (last - first + 1) * 10.0f});
    }
  }
  const std::vector<PrompterLine>& Lines() const override { return lines_; }
  float LeadingEdgeX(int32_t byte) const override { return (byte % lineBytes_) * 10.0f; }
  float Height() const override { return lines_.size() * 40.0f; }

 private:
  int32_t lineBytes_;
  std::vector<PrompterLine> lines_;
};

class Motion : public ::testing::Test {
 protected:
  void SetUp() override {
    StartScriptStore("");
    // 20 words of four letters and a space: 100 bytes, lines of 20 bytes (four words).
    std::string text;
    for (int i = 0; i < 20; ++i) text += "word ";
    ASSERT_TRUE(AddScript("Motion", text));
    Prompter() = PrompterState{};
  }
  void TearDown() override {
    StartScriptStore("");
  }
  // The two sizes must agree with the script that SetUp adds: 20 words of 5 bytes make the 100
  // bytes, and 20 bytes make a line of four words.
  FakeLayout layout_{100, 20};
  prompter_test::TestFolder userFolder_{"motion"};
  const fs::path& home_ = userFolder_.Path();
};

}  // namespace

TEST_F(Motion, PositionsMapDownThroughTheLines) {
  EXPECT_DOUBLE_EQ(WordPositionToOffset(0, &layout_), 0);
  EXPECT_DOUBLE_EQ(WordPositionToOffset(2, &layout_), 20) << "halfway along the first line";
  EXPECT_DOUBLE_EQ(WordPositionToOffset(4, &layout_), 40) << "the second line's start";
  // A fraction runs over the word's letters and leaves out the blank after it. Word 1 covers x 50
  // to 90, so its half is x 70, and 70 of the line's 200 DIPs is that share of its height of 40.
  EXPECT_DOUBLE_EQ(WordPositionToOffset(1.5, &layout_), 40 * (70.0 / 200));
  EXPECT_DOUBLE_EQ(WordPositionToOffset(99, &layout_), WordPositionToOffset(20, &layout_)) << "clamped";
  EXPECT_DOUBLE_EQ(WordPositionToOffset(3, nullptr), 0) << "no layout maps to 0";
  // Offset 41 is 1 into the second line, a fortieth of its height, so the place along the line is
  // x 5, inside word 4.
  Prompter().scrollOffset = 41;
  EXPECT_EQ(OffsetToWordPosition(&layout_), 4);
}

TEST_F(Motion, PlayingMovesAtItsSpeedAndStopsAtTheEnd) {
  PrompterState& p = Prompter();
  p.playing = true;
  PrompterTick(100.0, &layout_);
  EXPECT_NEAR(p.scrollOffset, 40.0 / 60, 1e-9) << "the first tick counts 1/60 s";
  PrompterTick(100.5, &layout_);
  EXPECT_NEAR(p.scrollOffset, 40.0 / 60 + 4, 1e-9) << "a long pause counts at most 0.1 s";
  // Steps of 0.015 s stay below the 0.1 s limit, so their time counts in full. At 40 DIPs a second
  // the 9.4 s would cover 376, well past the end at 200.
  for (double t = 100.6; t < 110; t += 0.015) PrompterTick(t, &layout_);
  EXPECT_DOUBLE_EQ(p.scrollOffset, 200) << "the end offset";
  EXPECT_TRUE(p.playing);
  EXPECT_GE(p.wordPosition, 19) << "the word position keeps up with the text";
}

TEST_F(Motion, AHandScrollHoldsThenGlidesToItsWord) {
  PrompterState& p = Prompter();
  p.scrollOffset = 30;
  // A positive amount moves back towards the start: 30 - 48 would be -18, which is held at 0. A
  // negative one moves on, so -10 below takes 45 to 55.
  ScrollPrompterBy(48, 10.0, &layout_);
  EXPECT_EQ(p.scrollOffset, 0) << "never above the start";
  p.scrollOffset = 45;
  ScrollPrompterBy(-10, 10.0, &layout_);
  EXPECT_EQ(p.scrollOffset, 55);
  // Offset 55 is 15 into the second line, 15/40 of 200 DIPs, so x 75. That is within word 5, at x
  // 50 to 90, and the word before it counts as the last one matched.
  EXPECT_EQ(p.wordPosition, 5);
  EXPECT_EQ(p.matchedWord, 4);
  PrompterTick(10.3, &layout_);
  EXPECT_EQ(p.scrollOffset, 55) << "held for 0.6 s";
  // The ticks start just after the hold of 0.6 s has run out. Word 5 starts at x 50 of the second
  // line, so the text glides from 55 back to 40 + 40 * 50 / 200 = 50.
  for (double t = 10.61; t < 14; t += 0.015) PrompterTick(t, &layout_);
  EXPECT_NEAR(p.scrollOffset, WordPositionToOffset(5, &layout_), 0.01);
}

TEST_F(Motion, FollowingRunsAheadOfTheLastMatchAtTheSpeechRate) {
  struct Case {
    double rate;
    double ahead;
  };
  // The expected lead is 1.2 times the rate, but at most 1.6 words: 2.3 would give 2.76 and is cut
  // to 1.6, while 0.8 gives 0.96.
  for (const Case c : {Case{2.3, 1.6}, Case{1.0, 1.2}, Case{0.8, 0.96}}) {
    PrompterState& p = Prompter();
    // Fresh state for each rate, so that the offset reached in the case before cannot help this
    // one to its target.
    p = PrompterState{};
    p.following = true;
    p.speechRate = c.rate;
    p.matchedWord = 3;
    p.wordPosition = 4;
    p.lastMatchTime = 50;
    for (double t = 52; t < 60; t += 0.015) PrompterTick(t, &layout_);
    EXPECT_NEAR(p.scrollOffset, WordPositionToOffset(3 + 1 + c.ahead, &layout_), 0.01) << c.rate;
  }
}

TEST_F(Motion, PositionsAreClampedAndRewindResets) {
  // The highest position is the word count, 20, which stands for the end of the text. The matched
  // word is kept one below the position, so position 0 leaves it at -1, for nothing read yet.
  SetWordPosition(99);
  EXPECT_EQ(Prompter().wordPosition, 20);
  SetWordPosition(-3);
  EXPECT_EQ(Prompter().wordPosition, 0);
  EXPECT_EQ(Prompter().matchedWord, -1);
  Prompter().scrollOffset = 7;
  Prompter().scrollVelocity = 3;
  Prompter().matchedWord = 5;
  RewindPrompter();
  EXPECT_EQ(Prompter().scrollOffset, 0);
  EXPECT_EQ(Prompter().scrollVelocity, 0);
  EXPECT_EQ(Prompter().matchedWord, -1);
  SetWordPosition(18);
  SetScriptTextFromEditor("only three words");
  EXPECT_EQ(Prompter().wordPosition, 3) << "a shorter text clamps the position";
  EXPECT_EQ(Prompter().matchedWord, 2);
}
