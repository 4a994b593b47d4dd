// The teleprompter's motion: word positions to scroll offsets through the laid-out lines, and
// the tick that plays at a set speed or glides after the voice on a critically damped spring.
#include <algorithm>
#include <cmath>

#include "platform/core/core.h"
#include "prompter/prompter.h"

namespace prompter {

namespace {

constexpr double HandScrollHoldSeconds = 0.6;
constexpr double MaxTickSeconds = 0.1;
constexpr double MaxRunAheadWords = 1.6;
constexpr double RunAheadSeconds = 1.2;
// The spring's smoothing time of 0.45 s.
constexpr double SpringOmega = 2.0 / 0.45;

double WordCount() { return static_cast<double>(ScriptWords().size()); }

// Does nothing unless following, so recognition is stopped once. A match time of 0 means "no
// match", which keeps the tick from running ahead.
void StopFollowing() {
  PrompterState& p = Prompter();
  if (!p.following) return;
  p.following = false;
  StopSpeechRecognition();
  p.lastMatchTime = 0;
}

}  // namespace

double NowSeconds() { return NowMilliseconds() / 1000.0; }

PrompterState& Prompter() {
  static PrompterState state;
  return state;
}

ScriptEditorText& ScriptEditorSink() {
  static ScriptEditorText sink = nullptr;
  return sink;
}

void ShowPrompter(bool show) {
  PrompterState& p = Prompter();
  p.showing = show;
  if (show) {
    // Zero makes the next tick take 1/60 s instead of counting the time spent hidden.
    p.lastTickTime = 0;
    return;
  }
  StopFollowing();
  p.playing = false;
}

void TogglePrompterPlay() {
  StopFollowing();
  Prompter().playing = !Prompter().playing;
}

// Playing and following are left as they are, so a playing script carries on from the top.
void RewindPrompter() {
  PrompterState& p = Prompter();
  p.matchedWord = -1;
  p.wordPosition = 0;
  p.lastMatchTime = 0;
  p.scrollOffset = 0;
  p.scrollVelocity = 0;
}

void SetWordPosition(double position) {
  PrompterState& p = Prompter();
  // Clamping would let a NaN through, so non-finite positions become 0 first.
  p.wordPosition = std::clamp(std::isfinite(position) ? position : 0.0, 0.0, WordCount());
  // The matched word is the last one already passed: position 5.7 gives word 4, and position 0
  // gives -1.
  p.matchedWord = static_cast<int32_t>(std::floor(p.wordPosition)) - 1;
  p.lastMatchTime = 0;
}

// Only lowers values. With no words left, the matched word becomes -1 and the position 0.
void ClampPrompterToWords(int32_t wordCount) {
  PrompterState& p = Prompter();
  if (p.matchedWord >= wordCount - 1) p.matchedWord = wordCount - 1;
  if (p.wordPosition >= wordCount) p.wordPosition = wordCount;
}

void ScrollPrompterBy(double dy, double now, const PrompterTextLayout* layout) {
  PrompterState& p = Prompter();
  p.scrollOffset = std::max(0.0, p.scrollOffset - dy);
  p.scrollVelocity = 0;
  // Holds the spring off for a moment so that it doesn't pull against the hand.
  p.holdUntil = now + HandScrollHoldSeconds;
  // Must follow the offset change, which the search reads; the spring then rests near where the
  // hand left the text.
  SetWordPosition(OffsetToWordPosition(layout));
}

// Goes from word to byte to line. The offset grows along a line as well as between lines, so the
// text creeps up while a line is read. Gives 0 when nothing is laid out.
double WordPositionToOffset(double position, const PrompterTextLayout* layout) {
  const std::vector<WordSpan>& spans = ScriptWordSpans();
  const std::string& text = CurrentScriptText();
  if (spans.empty() || !layout || layout->Lines().empty() || text.empty()) return 0;
  const int32_t count = static_cast<int32_t>(spans.size());
  const int32_t k = std::clamp(static_cast<int32_t>(std::floor(position)), 0, count - 1);
  const double f = std::clamp(position - k, 0.0, 1.0);
  const int32_t a = spans[k].first;
  // The span runs to the next word's start, so the gap between words is covered too. With starts
  // at bytes 20 and 26, half a word on is byte 23.
  const int32_t b = k + 1 < count ? spans[k + 1].first : spans[k].first + spans[k].length;
  int32_t c = std::min(a + static_cast<int32_t>((b - a) * f), static_cast<int32_t>(text.size()) - 1);
  // A byte inside a character stands for the character's start.
  while (c > 0 && (static_cast<uint8_t>(text[c]) & 0xC0) == 0x80) --c;
  const std::vector<PrompterLine>& lines = layout->Lines();
  const PrompterLine* line = &lines.front();
  for (const PrompterLine& l : lines) {
    // Relies on lines ordered by first byte; the last one starting at or before c holds it.
    if (l.firstByte > c) break;
    line = &l;
  }
  const double x = layout->LeadingEdgeX(c);
  const double width = line->endX - line->startX;
  const double along = width > 1 ? std::clamp((x - line->startX) / width, 0.0, 1.0) : 0.0;
  return line->top + line->height * along;
}

// Binary search for the last word whose offset is not past the scroll offset; it needs offsets
// that never fall from word to word. The result is a whole word.
double OffsetToWordPosition(const PrompterTextLayout* layout) {
  const int32_t count = static_cast<int32_t>(ScriptWords().size());
  if (count <= 1) return 0;
  const double offset = Prompter().scrollOffset;
  int32_t lo = 0, hi = count - 1;
  while (lo < hi) {
    // Rounds up so that lo = mid makes progress: with 3 and 4 left, rounding down would try 3
    // forever.
    const int32_t mid = (lo + hi + 1) / 2;
    if (offset >= WordPositionToOffset(mid, layout)) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

void PrompterTick(double now, const PrompterTextLayout* layout) {
  PrompterState& p = Prompter();
  // A stall of 2 s counts as 0.1 s, so the text doesn't leap.
  const double dt = p.lastTickTime > 0 ? std::min(MaxTickSeconds, now - p.lastTickTime) : 1.0 / 60.0;
  // Stored before the early returns, so idle or held time isn't added to a later step.
  p.lastTickTime = now;
  if (CurrentScriptText().empty() || !layout) return;
  p.endOffset = layout->Height();
  if (p.playing) {
    p.scrollOffset = std::min<double>(p.scrollOffset + p.playSpeed * dt, p.endOffset);
    // About four times a second the word position follows the text.
    if (std::floor(now * 4) != std::floor((now - dt) * 4)) SetWordPosition(OffsetToWordPosition(layout));
    return;
  }
  // Checked after playing, so a hand scroll delays the spring but not timed play.
  if (now <= p.holdUntil) return;
  double target = p.wordPosition;
  if (p.following && p.lastMatchTime > 0) {
    const double elapsed = now - p.lastMatchTime;
    // At 2.3 words per second the lead reaches its cap of 1.6 words after about 0.7 s, then waits
    // for the next match.
    const double ahead = std::min(MaxRunAheadWords, p.speechRate * std::min(elapsed, RunAheadSeconds));
    // With word 9 matched 0.5 s ago the target is 10 + 1.15 = 11.15; the maximum keeps it from
    // falling behind the word position.
    target = std::max(p.wordPosition, p.matchedWord + 1 + ahead);
  }
  const double targetOffset = WordPositionToOffset(target, layout);
  const double x = SpringOmega * dt;
  // Approximates exp(-x), about 0.929 for a 1/60 s step, and stays between 0 and 1 for longer
  // steps.
  const double decay = 1 / (1 + x + 0.48 * x * x + 0.235 * x * x * x);
  const double change = p.scrollOffset - targetOffset;
  // Uses the old velocity, so it comes before the update below. From rest and 100 away, one 1/60 s
  // step covers only about 0.25, a soft start.
  const double temp = (p.scrollVelocity + SpringOmega * change) * dt;
  p.scrollVelocity = (p.scrollVelocity - SpringOmega * temp) * decay;
  p.scrollOffset = targetOffset + (change + temp) * decay;
}

}  // namespace prompter
