/*
 * Checks how heard phrases move the position in a script. Most tests load a script, feed phrases
 * to FollowHeardPhrase with made-up times, and read the matched word, word position and speech
 * rate back from Prompter(). That state outlives a test, so the fixture resets it and the table
 * loops set it again for each row. The last two tests go through ToggleFollowVoice with a fake
 * audio system: one plays a synthesized sentence through recognition and on to the overlay's
 * scrolling, the other offers no microphone.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "prompter/prompter.h"
#include "prompter/prompter_window.h"
#include "tests/prompter/document_fixtures.h"
#include "tests/support/fake_audio.h"
#include "ui/toolkit.h"

using namespace prompter;
namespace fs = std::filesystem;

TEST(WordsMatch, PrefixesAndNearSpellingsOfLongerWords) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  };
  // A prefix counts only from four characters up: "walk" matches "walking", but "cat" does not
  // match "cats". One changed letter is forgiven in "house" and "horse", while "planet" and
  // "plans" are two edits apart. Length has to be counted in characters, or the five bytes of the
  // accented word would pass as a long prefix.
  const Case cases[] = {
      {"walk", "walking", true},  {"cat", "cats", false},     {"house", "horse", true}, {"about", "abort", true},
      {"planet", "plans", false}, {"same", "same", true},      {"the", "then", false},   {"river", "rivers", true},
      {"\xC3\xA9t\xC3\xA9s", "\xC3\xA9t\xC3\xA9", false},  // three characters, though five bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WordsMatch(c.a, c.b), c.match) << c.a << " " << c.b;
    EXPECT_EQ(WordsMatch(c.b, c.a), c.match) << "symmetric: " << c.a << " " << c.b;
  }
  // Stop words are looked up without apostrophes, the form SplitScriptWords gives.
  EXPECT_TRUE(IsStopWord("dont"));
  EXPECT_TRUE(IsStopWord("im"));
  EXPECT_FALSE(IsStopWord("river"));
}

namespace {

class Following : public ::testing::Test {
 protected:
  void SetUp() override {
    StartScriptStore("");
    Prompter() = PrompterState{};
    // The heard words are kept outside PrompterState, so assigning a fresh state does not clear
    // them.
    ResetHeardWords();
  }
  void TearDown() override {
    // Also reached when a test ends early at a failed ASSERT, so recognition does not run on into
    // the next test.
    StopSpeechRecognition();
    StartScriptStore("");
  }
  void Script(const std::string& text) {
    ASSERT_TRUE(AddScript("Follow", text));
    // Set directly, so that phrases can be matched without opening a microphone.
    Prompter().following = true;
  }
  prompter_test::TestFolder userFolder_{"follow"};
  // Initialized from userFolder_, so it has to stay declared below it.
  const fs::path& home_ = userFolder_.Path();
};

}  // namespace

TEST_F(Following, TheNeededScoreGrowsWithTheDistanceAhead) {
  // 21 words, the stop words "the" and "and" at 4 and 5.
  Script("alpha bravo charlie delta the and echo foxtrot golf hotel india juliet kilo lima mike november "
         "oscar papa quebec romeo sierra");
  struct Case {
    int32_t matched;
    const char* heard;
    int32_t expected;
    const char* what;
  };
  // An expected value equal to matched means the phrase was refused. The two "the and" rows mark
  // the limit for a score of 0.6: "and" is word 5, so from word 3 it is two ahead and accepted,
  // from word 2 three ahead and refused. Further off, one more content word makes the difference,
  // as with "echo foxtrot" against "foxtrot".
  const Case cases[] = {
      {-1, "bravo", 1, "two ahead: one word is enough"},
      {0, "foxtrot", 0, "seven ahead needs 1.6"},
      {0, "echo foxtrot", 7, "two content words in order are enough at seven ahead"},
      {2, "the and", 2, "two stop words score 0.6: not enough 3 ahead"},
      {3, "the and", 5, "two stop words, 2 ahead"},
      {0, "papa quebec", 0, "seventeen ahead needs 2.6"},
      {0, "oscar papa quebec", 18, "three content words reach 2.6"},
  };
  for (const Case& c : cases) {
    Prompter().matchedWord = c.matched;
    Prompter().lastMatchTime = 0;
    // Needed for each row: "the and" comes twice running, and a repeated phrase moves nothing
    // while the earlier one is remembered.
    ResetHeardWords();
    FollowHeardPhrase(false, c.heard, 10.0);
    EXPECT_EQ(Prompter().matchedWord, c.expected) << c.what;
  }
  Prompter().matchedWord = -1;
  ResetHeardWords();
  FollowHeardPhrase(false, "sierra", 10.0);
  EXPECT_EQ(Prompter().matchedWord, -1) << "one word is not enough 21 ahead";
}

TEST_F(Following, EqualScoresChooseTheNearerPlaceAndRepeatsMoveOnce) {
  // "walk home" fits at words 4 and 5 and again at 7 and 8.
  Script("go home now then walk home then walk home");
  Prompter().matchedWord = 2;
  FollowHeardPhrase(false, "walk home", 10.0);
  EXPECT_EQ(Prompter().matchedWord, 5) << "the nearer of two equal alignments";
  // The position is the next word to be spoken, one past the match.
  EXPECT_EQ(Prompter().wordPosition, 6);
  // Put back by hand so that a second move would show. The heard words are deliberately not reset
  // here, since remembering them is what is tested.
  Prompter().matchedWord = 2;
  FollowHeardPhrase(false, "walk home", 10.5);
  EXPECT_EQ(Prompter().matchedWord, 2) << "the same tail again moves nothing";
  FollowHeardPhrase(true, "walk home", 10.6);
  EXPECT_EQ(Prompter().matchedWord, 2) << "a final phrase equal to the hypothesis before it moves nothing";
}

TEST_F(Following, TheSpeechRateFollowsTheMatchesPace) {
  std::string text;
  // Any two of these words differ in more than one character, so the tolerance for near spellings
  // cannot match the wrong one.
  for (int i = 0; i < 30; ++i) text += "word" + std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i) + " ";
  Script(text);
  const std::vector<std::string>& words = ScriptWords();
  // There is no earlier match to measure a pace from, so the rate keeps its starting 2.3.
  FollowHeardPhrase(true, words[0], 100.0);
  EXPECT_EQ(Prompter().matchedWord, 0);
  EXPECT_DOUBLE_EQ(Prompter().speechRate, 2.3) << "the first match leaves the rate";
  // From word 0 to word 10 in one second is 10 words a second, held at 5. A quarter of the way
  // from 2.3 to 5 gives 2.975.
  FollowHeardPhrase(true, words[8] + " " + words[9] + " " + words[10], 101.0);
  EXPECT_EQ(Prompter().matchedWord, 10);
  EXPECT_DOUBLE_EQ(Prompter().speechRate, 2.3 + (5 - 2.3) * 0.25) << "10 words in 1 s: a quarter of the way to 5";
}

TEST_F(Following, TheSearchEndsSixtyWordsAheadAndTheRateMovesOnlyOnAFreshPace) {
  // 130 different words: "w0a" ... with no two alike.
  std::string text;
  for (int i = 0; i < 130; ++i) text += "w" + std::to_string(i) + std::string(1, static_cast<char>('a' + i % 26)) + " ";
  Script(text);
  const std::vector<std::string>& words = ScriptWords();
  // A three-word phrase ending on the given word, which must be at least 2. It is strong enough to
  // be accepted 60 ahead, so a refusal at 61 comes from the window and not from the score.
  const auto heard = [&](int last) { return words[last - 2] + " " + words[last - 1] + " " + words[last]; };
  struct Case {
    int32_t matched;
    int last;  // the script word the heard phrase ends on
    int32_t expected;
    const char* what;
  };
  const Case places[] = {
      {10, 70, 70, "60 ahead is the last place tried"},
      {10, 71, 10, "61 ahead is never chosen"},
      {-1, 59, 59, "from the start, word 59 is 60 ahead"},
      {-1, 60, -1, "and word 60 is past the window"},
  };
  for (const Case& c : places) {
    Prompter().matchedWord = c.matched;
    Prompter().lastMatchTime = 0;
    ResetHeardWords();
    FollowHeardPhrase(false, heard(c.last), 10.0);
    EXPECT_EQ(Prompter().matchedWord, c.expected) << c.what;
  }

  struct Pace {
    int last;      // the script word the phrase ends on, after the match at word 20
    double since;  // seconds after the last match
    double rate;   // the voice rate before
    double expected;
    const char* what;
  };
  // Pace is words moved over seconds passed, starting from word 20. Row one: 3 / 2.5 is 1.2, so
  // 2.3 falls to 2.025. Row two: 2 / 2.9 is about 0.69, raised to the floor of 0.8, so 1.0 falls
  // to 0.95. The last two rows sit on or outside the limits of the usable time span, and 3.0
  // itself is already too long.
  const Pace paces[] = {
      {23, 2.5, 2.3, 2.3 + (1.2 - 2.3) * 0.25, "3 words in 2.5 s is 1.2 a second: the rate moves a quarter of the way"},
      {22, 2.9, 1.0, 1.0 + (0.8 - 1.0) * 0.25, "2 words in 2.9 s is held at 0.8 words a second"},
      {23, 3.0, 2.3, 2.3, "3 s or more since the last match leaves the rate"},
      {23, 0.04, 2.3, 2.3, "so does a match within 0.05 s"},
  };
  for (const Pace& p : paces) {
    Prompter().matchedWord = 20;
    Prompter().lastMatchTime = 100.0;
    Prompter().speechRate = p.rate;
    ResetHeardWords();
    FollowHeardPhrase(false, heard(p.last), 100.0 + p.since);
    EXPECT_EQ(Prompter().matchedWord, p.last) << p.what;
    // The time of the match is stored even when the rate is left alone, so the next pace is
    // measured from here.
    EXPECT_DOUBLE_EQ(Prompter().lastMatchTime, 100.0 + p.since) << p.what;
    EXPECT_NEAR(Prompter().speechRate, p.expected, 1e-9) << p.what;
  }
}

TEST_F(Following, AnEmptyScriptOrAnUnknownPhraseMovesNothing) {
  // No script has been loaded yet, so there are no words to search.
  FollowHeardPhrase(true, "hello there", 1.0);
  EXPECT_EQ(Prompter().matchedWord, -1);
  Script("some words of a script");
  FollowHeardPhrase(true, "nothing alike", 1.0);
  EXPECT_EQ(Prompter().matchedWord, -1);
  EXPECT_EQ(Prompter().wordPosition, 0);
}

namespace {

// 16-bit mono WAV samples as -1..1 and the rate; empty when the file is not such a WAV.
std::vector<float> ReadWav(const fs::path& path, int32_t& rate) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples;
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) return samples;
  // The sample rate stands at byte 24 when the format chunk comes first. It is written only past
  // the check above, so the caller's value survives a file that is not a WAV.
  std::memcpy(&rate, bytes.data() + 24, 4);
  // Chunks begin after the 12 bytes of "RIFF", size and "WAVE". Each has a four-letter name and a
  // four-byte size before its content, and those before "data" are stepped over.
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) {
      // A size larger than the rest of the file is cut to the bytes present, then halved because a
      // sample takes two bytes.
      const size_t count = std::min<size_t>(size, bytes.size() - at - 8) / 2;
      for (size_t i = 0; i < count; ++i) {
        int16_t v;
        std::memcpy(&v, bytes.data() + at + 8 + 2 * i, 2);
        samples.push_back(v / 32768.0f);
      }
      break;
    }
    at += 8 + size;
  }
  return samples;
}

}  // namespace

TEST_F(Following, ASpokenSentenceMovesTheTeleprompterToItsWords) {
  const fs::path wav = home_ / "spoken.wav";
  const std::string said = "welcome to the show tonight we talk about rivers and mountains";
  // A non-zero status covers a missing program as well as a failed one. In CI that fails the test,
  // so the check cannot silently drop out there; elsewhere it is skipped.
  if (std::system(("espeak-ng -s 130 -w " + wav.string() + " '" + said + "' 2>/dev/null").c_str()) != 0) {
    if (getenv("CI")) FAIL() << "espeak-ng is missing";
    GTEST_SKIP() << "espeak-ng is missing";
  }
  int32_t rate = 0;
  std::vector<float> samples = ReadWav(wav, rate);
  ASSERT_FALSE(samples.empty());
  // Half a second of silence before the first word.
  samples.insert(samples.begin(), rate / 2, 0.0f);
  samples.insert(samples.end(), rate * 2, 0.0f);  // silence after: the phrase ends

  audiotest::FakeAudioSystem sound;
  audiotest::FakeDevice microphone;
  microphone.device = {"spoken", "Spoken words"};
  microphone.format = {audio::SampleType::Integer, 16, 1, rate};
  microphone.samples = samples;
  microphone.realTime = false;
  sound.AddDevice(audio::Direction::Capture, microphone);
  audio::UseSystem(&sound);

  Script("Good evening and welcome to the show. Tonight we talk about rivers and mountains, "
         "and the people who live beside them. Our first guest has walked the length of the river.");
  // Script() switched following on, and the toggle below would then turn it off.
  Prompter().following = false;
  // Atomic, so the count holds even if the notice arrives on another thread.
  std::atomic<int> notices{0};
  ToggleFollowVoice("", [&] { ++notices; });
  ASSERT_TRUE(Prompter().following) << PrompterStatus();
  EXPECT_EQ(PrompterStatus(), "");
  // Recognition runs faster than the sound lasts; give it a generous deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // No window is running here, so the loop has to hand on the recognized speech itself. It stops
  // at word 10, "about", which leaves room for the last few words to be misheard.
  while (Prompter().matchedWord < 10 && std::chrono::steady_clock::now() < deadline) {
    HandleSpeechEvents(NowSeconds());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The second toggle switches following off, and only then is the fake system detached, before it
  // goes out of scope.
  ToggleFollowVoice("", nullptr);
  audio::UseSystem(nullptr);
  // The overlay's text glides to the words after the last one heard.
  gfx::Bitmap picture = gfx::Bitmap::Create(1000, 600);
  gfx::Canvas canvas;
  canvas.SetTarget(picture);
  UiGraphics.canvas = &canvas;
  // The formats are shared, so they are made only if nothing has made them yet.
  if (BodyFormat.Empty()) MakeTextFormats();
  canvas.BeginDraw();
  // Drawing comes before CurrentPrompterLayout(), which is expected to hold a layout afterwards.
  DrawPrompterOverlay(canvas, {0, 0, 1000, 562.5f});
  EXPECT_EQ(canvas.EndDraw(), S_OK);
  UiGraphics.canvas = nullptr;
  const PrompterTextLayout* layout = CurrentPrompterLayout();
  ASSERT_NE(layout, nullptr);
  // Four seconds of made-up time in 15 ms steps, enough for the glide to settle. No more speech is
  // handled, so the target stays still.
  for (double t = 100; t < 104; t += 0.015) PrompterTick(t, layout);
  EXPECT_GT(Prompter().scrollOffset, 0);
  EXPECT_NEAR(Prompter().scrollOffset, WordPositionToOffset(Prompter().wordPosition, layout), 0.5);
  EXPECT_GT(notices.load(), 0);
  EXPECT_GE(Prompter().matchedWord, 10) << "the words up to \"mountains\" (word 13) were spoken";
  // Nothing after "mountains" was said, so going past word 13 would be a false match.
  EXPECT_LE(Prompter().matchedWord, 13);
  EXPECT_FALSE(Prompter().following);
  EXPECT_FALSE(SpeechRecognitionRunning());
}

TEST_F(Following, NoMicrophoneSaysSoAndStaysOff) {
  audiotest::FakeAudioSystem sound;
  audio::UseSystem(&sound);
  // With a script loaded, the lack of a microphone is what stops following.
  Script("a script");
  Prompter().following = false;
  ToggleFollowVoice("", nullptr);
  audio::UseSystem(nullptr);
  EXPECT_FALSE(Prompter().following);
  EXPECT_EQ(PrompterStatus(), "No microphone found.");
}
