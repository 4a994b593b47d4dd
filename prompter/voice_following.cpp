// Voice following: the last heard words aligned with the script just ahead of the last match,
// by a weighted longest common subsequence in which common words count little.
#include <glib.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "prompter/internal.h"
#include "prompter/prompter.h"

namespace prompter {

namespace {

// Moves the reading position to where the speaker is in the script. FollowHeardPhrase joins the
// words kept from finished phrases with the new ones, takes the last few as a tail, and tries the
// script words ahead that match the tail's last word. AlignmentScore rates each place, and a
// farther one needs a higher score. The heard words are kept between calls until ResetHeardWords,
// while the position and speech rate live in the prompter's state.
constexpr size_t TailWords = 6;
constexpr int32_t SearchAheadWords = 60;
constexpr double StopWordWeight = 0.3;
constexpr double DistancePenalty = 0.03;

struct FollowWords {
  // At most TailWords of them. Words of a phrase still in progress stay out, as its next
  // hypothesis may change them.
  std::vector<std::string> heard;     // the last words of finished phrases
  std::vector<std::string> lastTail;  // the tail aligned last
};

FollowWords& Follow() {
  static FollowWords words;
  return words;
}

std::u32string CodePoints(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    size_t length = 0;
    out += CodePointAt(text, i, length);
    i += length;
  }
  return out;
}

// Keeps one row of the table; diagonal holds the value that the step before has just overwritten.
size_t EditDistance(const std::u32string& a, const std::u32string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Both ends of the script range are included, and the caller keeps them within the script.
double AlignmentScore(const std::vector<std::string>& tail, const std::vector<std::string>& script, int32_t first,
                      int32_t last) {
  const size_t n = tail.size(), m = static_cast<size_t>(last - first + 1);
  std::vector<double> table((n + 1) * (m + 1), 0.0);
  const auto at = [&](size_t t, size_t w) -> double& { return table[t * (m + 1) + w]; };
  for (size_t t = 1; t <= n; ++t)
    for (size_t w = 1; w <= m; ++w) {
      const std::string& word = script[first + w - 1];
      if (WordsMatch(tail[t - 1], word)) at(t, w) = at(t - 1, w - 1) + (IsStopWord(word) ? StopWordWeight : 1.0);
      else at(t, w) = std::max(at(t - 1, w), at(t, w - 1));
    }
  return at(n, m);
}

}  // namespace

// Expects normalised words, hence "dont" and "im" without apostrophes.
bool IsStopWord(std::string_view word) {
  static const std::unordered_set<std::string_view> stopWords = {
      "a",    "an",   "the",  "i",    "im",   "you",  "we",    "he",     "she",   "it",    "its",
      "they", "is",   "are",  "was",  "be",   "to",   "of",    "and",    "or",    "but",   "so",
      "in",   "on",   "at",   "for",  "with", "that", "this",  "what",   "one",   "my",    "me",
      "your", "our",  "do",   "dont", "just", "about", "if",   "not",    "no",    "yes",   "um",
      "uh",   "like", "know", "can",  "will", "have", "has",   "all",    "up",    "out",   "there",
      "here", "then", "now",  "how",  "really", "very", "get", "go",     "right"};
  return stopWords.contains(word);
}

bool WordsMatch(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const std::u32string x = CodePoints(a), y = CodePoints(b);
  // Lengths are in characters, not bytes. "read" matches "reading", but "cat" is too short to
  // match "cats".
  if (x.size() >= 4 && y.size() >= 4 && (x.starts_with(y) || y.starts_with(x))) return true;
  // One edit is forgiven in longer words, as in "color" and "colour".
  return x.size() >= 5 && y.size() >= 5 && EditDistance(x, y) < 2;
}

void ResetHeardWords() {
  Follow().heard.clear();
  Follow().lastTail.clear();
}

void FollowHeardPhrase(bool finalPhrase, std::string_view text, double now) {
  FollowWords& follow = Follow();
  std::vector<std::string> tail = follow.heard;
  SplitScriptWords(text, nullptr, tail);
  if (tail.size() > TailWords) tail.erase(tail.begin(), tail.end() - TailWords);
  // Stored before the early return below, since a final phrase often repeats its last hypothesis
  // and would otherwise be lost.
  if (finalPhrase) follow.heard = tail;
  // The same words heard again must not move the position on to a later repeat in the script.
  if (tail.empty() || tail == follow.lastTail) return;
  follow.lastTail = tail;

  const std::vector<std::string>& script = ScriptWords();
  const int32_t count = static_cast<int32_t>(script.size());
  if (count == 0) return;
  PrompterState& p = Prompter();
  const int32_t matched = p.matchedWord;
  const int32_t first = matched + 1, last = std::min(matched + SearchAheadWords, count - 1);
  const int32_t tailLength = static_cast<int32_t>(tail.size());
  int32_t best = -1;
  double bestScore = 0;
  for (int32_t i = first; i <= last; ++i) {
    if (!WordsMatch(script[i], tail.back())) continue;
    const double score = AlignmentScore(tail, script, std::max(0, i - tailLength - 2), i);
    const int32_t distance = i - matched;
    // One common word is enough for the next two places. Up to 12 words ahead two distinctive
    // words will do, with a score of 2.0, and beyond that it takes about three.
    const double needed = distance <= 2 ? 0.3 : distance <= 12 ? 1.6 : 2.6;
    if (score < needed) continue;
    // A nearer place wins unless the farther one fits clearly better: 3.0 at distance 30 becomes
    // 2.1 and still beats 2.0 at distance 3, which becomes 1.91.
    const double adjusted = score - DistancePenalty * distance;
    if (best < 0 || adjusted > bestScore) {
      best = i;
      bestScore = adjusted;
    }
  }
  if (best < 0) return;
  if (p.lastMatchTime > 0 && best > matched) {
    const double since = now - p.lastMatchTime;
    // Very short gaps would give wild rates, and long ones are more likely pauses than slow
    // speech.
    if (since > 0.05 && since < 3) {
      const double rate = std::clamp((best - matched) / since, 0.8, 5.0);
      // Moves a quarter of the way: from 3 words a second, a measured 2 gives 2.75.
      p.speechRate += (rate - p.speechRate) * 0.25;
    }
  }
  p.matchedWord = best;
  p.lastMatchTime = now;
  // The position never goes back here, even if it has already run past the match.
  p.wordPosition = std::max(p.wordPosition, static_cast<double>(best + 1));
}

}  // namespace prompter
