/*
 * Checks the functions that turn file bytes and markup into plain text, and the splitter that cuts
 * such text into words for matching. Bytes are decoded first, then entities, web pages, Markdown
 * and RTF each have a table of inputs with the exact text expected. The tests share no state, so
 * they can run in any order. One of them runs the Markdown reader on a second thread against a
 * deadline, to catch a reader whose time grows with the square of the input.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "prompter/internal.h"
#include "prompter/prompter.h"

using namespace prompter;

TEST(TextDecoding, ReadsUtf16Utf8AndAnsiBytes) {
  struct Case {
    std::string bytes;
    std::string text;
    const char* what;
  };
  // The UTF-16 rows give a length because a string built from the bare literal would stop at its
  // first zero byte. After the mark FF FE the low byte comes first: 3D D8 00 DE is D83D then DE00,
  // the pair for U+1F600. In the ANSI row 93 and 94 become curly quotes and 80 the euro sign, as
  // in code page 1252.
  const Case cases[] = {
      {std::string("\xFF\xFE\x41\x00", 4), "A", "UTF-16 with its mark"},
      {std::string("\xFF\xFE\x41\x00\x42", 5), "A", "an odd last byte is dropped"},
      {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80", "a surrogate pair"},
      {"\xEF\xBB\xBFh\xC3\xA9llo", "h\xC3\xA9llo", "UTF-8 loses its mark"},
      {"\xEF\xBB\xBF", "", "a mark alone"},
      {"caf\xE9 \x93quoted\x94 \x80", "caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x82\xAC",
       "bad UTF-8 reads as the ANSI code page"},
      {"", "", "nothing"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeText(c.bytes), c.text) << c.what;
  // Unlike DecodeText, this one does not fall back on the ANSI code page: FF becomes U+FFFD. The
  // literals are split because a hex escape would swallow the "b" after it.
  EXPECT_EQ(DecodeUtf8Bytes("\xEF\xBB\xBF" "a\xFF" "b"), "a\xEF\xBF\xBD" "b") << "bad bytes are replaced";
}

TEST(TextDecoding, EntitiesAreDecodedOnce) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The output is not scanned again, so "&amp;lt;" stops at "&lt;". Names are matched by case,
  // which leaves "&AMP;" alone, though the x of a hex number may be either case. Numbers that are
  // no character, such as 0, the lone surrogate D800 and 110000, past the last code point 10FFFF,
  // stay as written.
  const Case cases[] = {
      {"&amp;lt;", "&lt;"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#65;&#X42;&#x63;", "ABc"},
      {"&bogus; &#0; a & b", "&bogus; &#0; a & b"},
      {"&amp no semicolon within ten characters;", "&amp no semicolon within ten characters;"},
      {"&AMP;", "&AMP;"},
      {"&nbsp;&mdash;&ndash;&hellip;&rsquo;&lsquo;&rdquo;&ldquo;&quot;&apos;&gt;",
       " \u2014\u2013\u2026\u2019\u2018\u201D\u201C\"'>"},
      {"&#xD800; &#x110000;", "&#xD800; &#x110000;"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeEntities(c.in), c.out) << c.in;
}

TEST(TextDecoding, TidyKeepsAtMostOneEmptyLine) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Runs of spaces and no-break spaces shrink to one space, but a tab inside a line is kept.
  // Blanks at either end of a line go, as do empty lines at the start and end of the text.
  const Case cases[] = {
      {"one\n\n\n\ntwo", "one\n\ntwo"},
      {"one \t\ntwo", "one\ntwo"},
      {"\n\n  lead", "lead"},
      {"a   b\xC2\xA0\xC2\xA0" "c", "a b c"},
      {"line\r\n  next  \n\n", "line\nnext"},
      {"a\tb", "a\tb"},
  };
  for (const Case& c : cases) EXPECT_EQ(TidyText(c.in), c.out) << c.in;
}

TEST(TextConversion, WebPagesGiveTheirReadableText) {
  struct Case {
    const char* html;
    const char* text;
    const char* what;
  };
  // Only markup breaks lines: br gives one break, while paragraphs and list items are set apart by
  // an empty line. A line break in the source counts as a space, hence "and more".
  const Case cases[] = {
      {"<html><head><title>T</title><style>p{}</style></head><body><script>x()</script>Hi</body></html>", "Hi",
       "script, style, head and title are dropped"},
      {"one<br>two<br/>three", "one\ntwo\nthree", "br breaks a line"},
      {"<p>one</p><p>two</p>", "one\n\ntwo", "paragraphs"},
      {"before<!-- never closed <p>after", "before", "an unclosed comment drops the rest"},
      {"<P CLASS=x>Fish &amp; chips</P>\tand\nmore", "Fish & chips\n\nand more", "names in any case, entities"},
      {"<ul><li>a</li><li>b</li></ul>", "a\n\nb", "list items"},
  };
  for (const Case& c : cases) EXPECT_EQ(HtmlToText(c.html), c.text) << c.what;
  // The second argument is the index of the '<'. The '>' sits at index 5, and end is one past it,
  // so reading goes on at the "y".
  const TagInfo tag = ParseTag("x<BR/>y", 1);
  EXPECT_EQ(tag.name, "br");
  EXPECT_TRUE(tag.selfClosing);
  EXPECT_FALSE(tag.closing);
  EXPECT_EQ(tag.end, 6u);
  EXPECT_EQ(ParseTag("</p", 0).end, 3u) << "no '>' ends the tag at the text's end";
}

TEST(TextConversion, MarkdownGivesWhatIsReadAloud) {
  struct Case {
    const char* markdown;
    const char* text;
    const char* what;
  };
  // An address runs to the next ')', whatever lies between: in the last row it is "x [b](y", which
  // leaves only "a". Where no ')' follows, as in "[c](y", the brackets stay as text.
  const Case cases[] = {
      {"## Title here", "Title here", "a heading"},
      {"####### seven", "####### seven", "seven marks are no heading"},
      {"3. Third item", "Third item", "a numbered item"},
      {"- [x] Done task", "Done task", "a ticked task"},
      {"**bold** snake_case _em_", "bold snake_case em", "emphasis marks go, an inner underscore stays"},
      {"See [the site](http://x.y) and ![a cat](cat.png)", "See the site and a cat", "links and images"},
      {"before\n```\ncode()\n```\nafter", "before\nafter", "a fenced block goes with its fences"},
      {"one\n***\ntwo", "one\n\ntwo", "a rule is an empty line"},
      {"> quoted\r\n>> deeper", "quoted\ndeeper", "block quotes"},
      {"\\*literal\\* [not a link]", "*literal* [not a link]", "escapes and lone brackets"},
      {"~~~\nhidden\n~~~", "", "tilde fences"},
      {"[a] [b](x) [c](y", "[a] b [c](y", "a lone bracket, then a link, then one left open"},
      {"[a](x [b](y)", "a", "a link whose address runs into the next"},
  };
  for (const Case& c : cases) EXPECT_EQ(MarkdownToText(c.markdown), c.text) << c.what;
}

TEST(TextConversion, MarkdownOfMegabytesOfOpenBracketsIsReadInOnePass) {
  // Each '[' or "[](" looks ahead for its ']' or ')'; looked for afresh each time, 3 MB of
  // them took over a minute, read in one pass well under a second. So a conversion that
  // has not ended in 20 s reads the text again and again.
  struct Case {
    std::string markdown;
    std::string text;
    const char* what;
  };
  constexpr size_t Size = 3 << 20;
  // "[a](" is four bytes and Size a multiple of four, so the built text is exactly Size long. In
  // the last row only the final '[' meets the ']', forming a link with an empty label that
  // vanishes, so Size - 1 brackets remain.
  const Case cases[] = {
      {std::string(Size, '['), std::string(Size, '['), "brackets never closed"},
      {[] {
         std::string text;
         while (text.size() < Size) text += "[a](";
         return text;
       }(),
       [] {
         std::string text;
         while (text.size() < Size) text += "[a](";
         return text;
       }(),
       "links never ended"},
      {std::string(Size, '[') + "](x)", std::string(Size - 1, '['), "one link after them all"},
  };
  for (const Case& c : cases) {
    // The async policy is needed because a deferred task would never report ready. The task
    // borrows c by reference, which holds because the future from std::async waits for its task
    // when destroyed, even if the ASSERT returns early.
    std::future<std::string> text = std::async(std::launch::async, [&] { return MarkdownToText(c.markdown); });
    ASSERT_EQ(text.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.what << " is read more than once";
    EXPECT_EQ(text.get(), c.text) << c.what;
  }
}

TEST(TextConversion, RtfGivesItsBodyText) {
  struct Case {
    const char* rtf;
    const char* text;
    const char* what;
  };
  const Case cases[] = {
      {"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}\\f0 Hello\\par World}",
       "Hello\r\nWorld", "tables are skipped, \\par breaks"},
      {"{\\rtf1\\ansi\\ansicpg1252 caf\\'e9 \\'93q\\'94}", "caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D", "code-page bytes"},
      {"{\\rtf1 \\u8212?\\u-10179?\\u-8704?}", "\xE2\x80\x94\xF0\x9F\x98\x80", "\\u with its fallback"},
      {"{\\rtf1 \\uc2\\u233XYz}", "\xC3\xA9z", "\\uc2 drops two fallback bytes"},
      {"{\\rtf1 a{\\*\\unknown hidden}b\\tab c\\{\\}\\\\}", "ab\tc{}\\", "optional destinations, symbols"},
      {"{\\rtf1{\\info{\\title T}}{\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt shown}}}", "shown",
       "fields show their result"},
      {"{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0}", "\xD0\x9F\xD1\x80", "another code page"},
      {"not rtf", "", "no header"},
      {"{\\rtf1 unclosed {{{", "unclosed ", "an unclosed group ends the text"},
  };
  for (const Case& c : cases) EXPECT_EQ(RtfToText(c.rtf), c.text) << c.what;
}

TEST(ScriptWords, SplitsAtPunctuationAndKeepsInnerApostrophes) {
  const std::string text = "Don\u2019t stop \u2014 it's 9:30, OK?";
  std::vector<WordSpan> spans;
  std::vector<std::string> words;
  // Spans and words run in parallel: words[i] is the lowered form without apostrophes, spans[i]
  // the bytes it came from.
  SplitScriptWords(text, &spans, words);
  EXPECT_EQ(words, (std::vector<std::string>{"dont", "stop", "its", "9", "30", "ok"}));
  std::vector<std::string> covered;
  for (const WordSpan& s : spans) covered.push_back(text.substr(s.first, s.length));
  EXPECT_EQ(covered, (std::vector<std::string>{"Don\u2019t", "stop", "it's", "9", "30", "OK"}));

  words.clear();
  // Null is accepted for the spans when only the words are wanted.
  SplitScriptWords("the dogs' bowls \xC3\x89T\xC3\x89 self-made", nullptr, words);
  EXPECT_EQ(words, (std::vector<std::string>{"the", "dogs", "bowls", "\xC3\x89t\xC3\x89", "self", "made"}))
      << "a trailing apostrophe ends the word; only ASCII capitals are lowered";
  // CR LF counts as one break, but LF CR as two, which is why "d" is followed by two.
  EXPECT_EQ(NormalizeLineBreaks("a\nb\rc\r\nd\n\r"), "a\r\nb\r\nc\r\nd\r\n\r\n");
}
