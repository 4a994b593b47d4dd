// Text bytes to text, and web pages and Markdown to the plain text a speaker reads aloud.
#include <glib.h>
#include <iconv.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "platform/core/core.h"
#include "prompter/internal.h"
#include "prompter/prompter.h"

namespace prompter {

// Loads files and turns their bytes into UTF-8 text, then strips markup. DecodeText works out the
// encoding from the bytes alone, while DecodeCodePage is told it. HtmlToText and MarkdownToText
// work on text already decoded: each drops its own marks as it gathers output, breaks lines
// generously, and leaves the surplus to TidyText at the end. CodePointAt is the shared way to step
// through characters, and nothing is kept between calls.
bool ReadFileBytesUpTo(const std::filesystem::path& path, uint64_t limit, std::string& bytes) {
  bytes.clear();
  std::error_code error;
  // Folders and devices are turned away here, and the error_code forms report a missing file as
  // false instead of throwing.
  if (!std::filesystem::is_regular_file(path, error)) return false;
  const uint64_t size = std::filesystem::file_size(path, error);
  // Checked before the buffer is sized, so an oversized file costs no memory. A file of exactly
  // the limit is accepted.
  if (error || size > limit) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.resize(size);
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  // A file that shrank after its size was taken counts as a failure, and the caller gets an empty
  // string, not half a script.
  if (static_cast<uint64_t>(in.gcount()) != size) {
    bytes.clear();
    return false;
  }
  return true;
}

bool ReadFileBytes(const std::filesystem::path& path, std::string& bytes) {
  return ReadFileBytesUpTo(path, MaxScriptFileBytes, bytes);
}

bool ReadLargeFileBytes(const std::filesystem::path& path, std::string& bytes) {
  return ReadFileBytesUpTo(path, MaxLargeScriptFileBytes, bytes);
}

// U+FFFD is neither letter nor digit, so a byte CodePointAt can't read separates words.
bool IsLetterOrDigit(char32_t c) { return c < 0x80 ? g_ascii_isalnum(static_cast<char>(c)) : g_unichar_isalnum(c); }

// Needs i below text.size(). Length is at least 1 even for broken input, which gives U+FFFD for a
// single byte, so a loop adding length moves on and can pick up again at the next good character.
char32_t CodePointAt(std::string_view text, size_t i, size_t& length) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  length = 1;
  if (lead < 0x80) return lead;
  size_t count = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (count == 0 || i + count > text.size()) return 0xFFFD;
  // The shift leaves just the payload bits of the lead byte. For E2 80 99 count is 3 and the mask
  // 0x0F, giving 2; the two bytes after it add six bits each and make 0x2019.
  char32_t c = lead & (0x7F >> count);
  for (size_t k = 1; k < count; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  length = count;
  return c;
}

// Steps back over continuation bytes to a possible lead byte and decodes forward from there.
// Returns 0 at the start of the text, which is no letter or digit.
char32_t CodePointBefore(std::string_view text, size_t i) {
  if (i == 0) return 0;
  size_t start = i - 1;
  while (start > 0 && i - start < 4 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
  size_t length = 0;
  const char32_t c = CodePointAt(text, start, length);
  // The character must end exactly at i; if it stops short, the byte before i is a stray one.
  return start + length == i ? c : 0xFFFD;
}

// Given a length, GLib also rejects text with a zero byte in it.
bool IsValidUtf8(std::string_view bytes) {
  return g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr) != 0;
}

std::string DecodeWindows1252(std::string_view bytes) {
  // 0x80..0x9F; the five codes the code page leaves free keep their own value, as Windows does.
  static constexpr std::array<char16_t, 32> high = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const uint8_t b = static_cast<uint8_t>(c);
    // Only 0x80 to 0x9F differ from Unicode's own numbering: 0x93 takes entry 19, the opening
    // quote 0x201C, while 0xE9 is already U+00E9.
    AppendUtf8(out, b >= 0x80 && b < 0xA0 ? high[b - 0x80] : b);
  }
  return out;
}

// Code pages of zero or below, and those iconv has no converter for, are read as Windows-1252, so
// the caller gets text in these cases too.
std::string DecodeCodePage(std::string_view bytes, int codePage) {
  if (codePage == 1252 || codePage <= 0) return DecodeWindows1252(bytes);
  if (codePage == 65001) return DecodeUtf8Bytes(bytes);
  const std::string name = "CP" + std::to_string(codePage);
  iconv_t converter = iconv_open("UTF-8", name.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return DecodeWindows1252(bytes);
  // Four bytes, the longest UTF-8 character, for each input byte; the unused end is cut off after
  // the conversion.
  std::string out(bytes.size() * 4 + 8, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* outAt = out.data();
  size_t outLeft = out.size();
  while (inLeft > 0) {
    // iconv moves both pointers and both counts past what it has converted, so after a failure
    // they stand at the byte that stopped it and the loop can carry on from the one after.
    if (iconv(converter, &in, &inLeft, &outAt, &outLeft) != static_cast<size_t>(-1)) break;
    // Only a bad sequence or one cut off by the end of the input is stepped over; other errors end
    // the conversion with what has been written so far.
    if (errno != EILSEQ && errno != EINVAL) break;
    // A byte the code page does not know stands for itself, as a replacement would hide it.
    if (outLeft < 3) break;
    const size_t before = out.size() - outLeft;
    std::string one;
    AppendUtf8(one, 0xFFFD);
    out.replace(before, one.size(), one);
    outAt += one.size();
    outLeft -= one.size();
    ++in;
    --inLeft;
  }
  iconv_close(converter);
  out.resize(out.size() - outLeft);
  return out;
}

std::string DecodeText(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE) {
    // Two bytes a unit, low byte first, after the two-byte mark. An odd last byte is dropped: 7
    // bytes give 2 units.
    std::u16string units((bytes.size() - 2) / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 + 2 * i]) |
                                       (static_cast<uint8_t>(bytes[3 + 2 * i]) << 8));
    return ToUtf8(units);
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (bytes.empty()) return {};
  // UTF-8 has to be tried first, since Windows-1252 accepts every byte and would turn C3 A9 into
  // two characters instead of one accented letter.
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return DecodeWindows1252(bytes);
}

// Unlike DecodeText, this stays with UTF-8 even when the bytes are not valid, because the caller
// already knows the encoding.
std::string DecodeUtf8Bytes(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return ToUtf8(FromUtf8(bytes));
}

std::string DecodeEntities(std::string_view text) {
  struct Named {
    std::string_view name;
    char32_t codePoint;
  };
  static constexpr Named names[] = {
      {"amp", '&'},       {"lt", '<'},        {"gt", '>'},        {"quot", '"'},      {"apos", '\''},
      {"nbsp", ' '},      {"mdash", 0x2014},  {"ndash", 0x2013},  {"hellip", 0x2026}, {"rsquo", 0x2019},
      {"lsquo", 0x2018},  {"rdquo", 0x201D},  {"ldquo", 0x201C},
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const size_t semicolon = text.find(';', i + 1);
    char32_t codePoint = 0;
    // The name may have at most nine characters, enough for "#x10FFFF". An ampersand in plain
    // prose with a semicolon far behind it is thus left alone, and the number below cannot
    // overflow.
    if (semicolon != std::string_view::npos && semicolon - i <= 10) {
      const std::string_view name = text.substr(i + 1, semicolon - i - 1);
      if (name.size() >= 2 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        uint64_t value = 0;
        for (size_t k = hex ? 2 : 1; k < name.size(); ++k) {
          const int digit = hex ? g_ascii_xdigit_value(name[k]) : g_ascii_digit_value(name[k]);
          if (digit < 0) break;
          value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
        }
        // A value no character has is no reference either: it would make text of nothing.
        if (value > 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF))
          codePoint = static_cast<char32_t>(value);
      } else {
        for (const Named& n : names)
          if (n.name == name) codePoint = n.codePoint;
      }
    }
    // Zero means nothing was recognised. Only the ampersand is written here; what follows it goes
    // through the loop as ordinary text.
    if (codePoint == 0) {
      out += '&';
      continue;
    }
    AppendUtf8(out, codePoint);
    // Continues after the semicolon, so the result is not decoded again: "&amp;lt;" gives "&lt;".
    i = semicolon;
  }
  return out;
}

// Runs of spaces become one, lines neither start nor end with a space, and at most one empty line
// stays between two lines. Nothing blank is left at either end.
std::string TidyText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int lineBreaks = 0;
  const auto endsWithBlank = [&] { return !out.empty() && (out.back() == ' ' || out.back() == '\n'); };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') continue;
    if (c == '\n') {
      while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
      ++lineBreaks;
      // The count goes back to zero only when something visible or a kept space is written, so
      // "a", four breaks and "b" come out with two breaks between them, even if the empty lines
      // held spaces.
      if (!out.empty() && lineBreaks <= 2) out += '\n';
      continue;
    }
    const bool noBreakSpace = c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0';
    if (c == ' ' || noBreakSpace) {
      if (noBreakSpace) ++i;
      if (!out.empty() && !endsWithBlank()) {
        out += ' ';
        lineBreaks = 0;
      }
      continue;
    }
    out += c;
    lineBreaks = 0;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Expects a '<' at the given position. The end is past it in every case, so callers always
// advance; a tag that is never closed takes the rest of the text.
TagInfo ParseTag(std::string_view text, size_t at) {
  TagInfo tag;
  const size_t close = text.find('>', at);
  tag.end = close == std::string_view::npos ? text.size() : close + 1;
  size_t i = at + 1;
  if (i < text.size() && text[i] == '/') {
    tag.closing = true;
    ++i;
  }
  while (i < text.size() && text[i] != '>' && text[i] != '/' && !g_ascii_isspace(text[i]))
    tag.name += g_ascii_tolower(text[i++]);
  tag.selfClosing = close != std::string_view::npos && close > at && text[close - 1] == '/';
  return tag;
}

namespace {

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  for (const std::string_view n : names)
    if (n == name) return true;
  return false;
}

}  // namespace

std::string HtmlToText(std::string_view text) {
  std::string out;
  // Name of the element whose content is being dropped, empty when text is kept. Only the closing
  // tag of that name ends it, so a title inside a head changes nothing.
  std::string skipping;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '<') {
      // Comes before ParseTag, which would end a comment at the first '>' inside it.
      if (text.substr(i, 4) == "<!--") {
        const size_t end = text.find("-->", i + 4);
        i = end == std::string_view::npos ? text.size() : end + 3;
        continue;
      }
      const TagInfo tag = ParseTag(text, i);
      i = tag.end;
      if (!skipping.empty()) {
        if (tag.closing && tag.name == skipping) skipping.clear();
      } else if (!tag.closing && !tag.selfClosing && IsOneOf(tag.name, {"script", "style", "head", "title"})) {
        skipping = tag.name;
      } else if (tag.name == "br") {
        out += '\n';
      } else if (IsOneOf(tag.name, {"p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "li", "tr", "blockquote",
                                    "section", "article", "pre", "ul", "ol", "table"})) {
        // Opening and closing tags both add breaks. "<p>A</p><p>B</p>" has four between A and B,
        // which TidyText brings down to two.
        out += "\n\n";
      }
      continue;
    }
    size_t next = text.find('<', i);
    if (next == std::string_view::npos) next = text.size();
    if (skipping.empty()) {
      std::string run(text.substr(i, next - i));
      for (char& c : run)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
      // Decoded only after the tags are split off and the source's own breaks are blanked, so
      // "&lt;b&gt;" is read as text and not as a tag.
      out += DecodeEntities(run);
    }
    i = next;
  }
  return TidyText(out);
}

namespace {

// The inline rules of one Markdown line: escapes, links and images, emphasis marks.
void AppendMarkdownInline(std::string_view line, std::string& out) {
  // The next ']' and ')' found so far, each searched for again only once passed, so a line of
  // many '[' and no ']' is read in one pass.
  size_t nextClose = 0, nextEnd = 0;
  const auto findFrom = [&](size_t& known, char c, size_t from) {
    // Once a search finds nothing the answer stays, as a later start can't find more.
    if (known != std::string_view::npos && known < from) known = line.find(c, from);
    return known;
  };
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      out += line[++i];
      continue;
    }
    const bool image = c == '!' && i + 1 < line.size() && line[i + 1] == '[';
    if (c == '[' || image) {
      const size_t open = image ? i + 1 : i;
      const size_t close = findFrom(nextClose, ']', open + 1);
      // Only a ']' with '(' right after it makes a link: "[a](b)" gives "a", while "[pause] now"
      // keeps its brackets.
      if (close != std::string_view::npos && close + 1 < line.size() && line[close + 1] == '(') {
        const size_t end = findFrom(nextEnd, ')', close + 2);
        if (end != std::string_view::npos) {
          out += line.substr(open + 1, close - open - 1);
          i = end;
          continue;
        }
      }
      out += c;
      continue;
    }
    if (c == '*' || c == '`' || c == '~') continue;
    if (c == '_') {
      size_t length = 0;
      // An underscore with a letter or digit on both sides belongs to a name such as "file_name";
      // elsewhere it is an emphasis mark and goes.
      const bool between = i > 0 && i + 1 < line.size() && IsLetterOrDigit(CodePointBefore(line, i)) &&
                           IsLetterOrDigit(CodePointAt(line, i + 1, length));
      if (!between) continue;
    }
    out += c;
  }
}

}  // namespace

std::string MarkdownToText(std::string_view text) {
  std::string out;
  bool fenced = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::string_view rest = line.substr(i);
    // Tested before the other line rules, so that nothing inside a fence is read as Markdown. The
    // fence lines and all between them are left out.
    if (rest.size() >= 3 && (rest.substr(0, 3) == "```" || rest.substr(0, 3) == "~~~")) {
      fenced = !fenced;
      if (last) break;
      continue;
    }
    if (fenced) {
      if (last) break;
      continue;
    }
    int marks = 0;
    bool onlyMarks = !rest.empty();
    for (const char c : rest) {
      if (c == '-' || c == '*' || c == '_') ++marks;
      else if (c != ' ') onlyMarks = false;
    }
    // Must precede the list rule, which would take "- - -" for a bullet and leave the other dashes
    // as text.
    if (onlyMarks && marks >= 3) {
      out += '\n';
      if (last) break;
      continue;
    }
    // The marks are peeled from the outside in: quote, heading, list, then check box. "> - [x]
    // Done" ends up as "Done".
    while (!rest.empty() && rest[0] == '>') {
      rest.remove_prefix(1);
      while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
    }
    size_t hashes = 0;
    while (hashes < rest.size() && rest[hashes] == '#') ++hashes;
    // Without a space after the marks it is no heading, so "#1 tip" keeps its sign.
    if (hashes >= 1 && hashes <= 6 && (hashes == rest.size() || rest[hashes] == ' ')) {
      rest.remove_prefix(hashes);
      while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
    }
    if (rest.size() >= 2 && (rest[0] == '-' || rest[0] == '*' || rest[0] == '+') && rest[1] == ' ') {
      rest.remove_prefix(2);
    } else {
      size_t digits = 0;
      while (digits < rest.size() && g_ascii_isdigit(rest[digits])) ++digits;
      // The space is required, so "12. Open" loses four characters but "3.5 million" stays whole.
      if (digits > 0 && digits + 1 < rest.size() && (rest[digits] == '.' || rest[digits] == ')') &&
          rest[digits + 1] == ' ')
        rest.remove_prefix(digits + 2);
    }
    if (rest.substr(0, 4) == "[ ] " || rest.substr(0, 4) == "[x] " || rest.substr(0, 4) == "[X] ")
      rest.remove_prefix(4);
    AppendMarkdownInline(rest, out);
    out += '\n';
    if (last) break;
  }
  return TidyText(out);
}

}  // namespace prompter
