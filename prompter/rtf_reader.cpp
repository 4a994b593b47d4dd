// The plain text of an RTF document: groups, control words and symbols, \'hh bytes in the
// document's code page and \uN characters; tables, pictures, fields' instructions and the
// other destinations that hold no readable text are skipped.
#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/core/core.h"
#include "prompter/internal.h"
#include "prompter/prompter.h"

namespace prompter {

namespace {

// Destinations whose text is not part of the document's body.
bool IsSkippedDestination(std::string_view word) {
  // Compared exactly, and only with the first control word of a group; ControlWord makes that
  // check.
  static constexpr std::string_view skipped[] = {
      "fonttbl", "colortbl", "stylesheet", "info", "pict", "object", "header", "headerl", "headerr", "headerf",
      "footer", "footerl", "footerr", "footerf", "footnote", "fldinst", "themedata", "colorschememapping",
      "datastore", "latentstyles", "listtable", "listoverridetable", "rsidtbl", "generator", "xmlnstbl",
      "filetbl", "revtbl", "pgdsctbl", "mmathPr", "nonshppict", "bkmkstart", "bkmkend", "template",
      "operator", "author", "title", "subject", "keywords", "comment", "doccomm", "company", "falt",
      "panose", "atnid", "atnauthor", "annotation", "wgrffmtfilter", "passwordhash", "listtext"};
  for (const std::string_view s : skipped)
    if (s == word) return true;
  return false;
}

struct GroupState {
  bool skipping = false;
  int unicodeSkip = 1;  // \ucN: bytes that stand in for each \uN character
};

// Text waits in bytes_ or units_ until it can be decoded, and whatever adds to out_ flushes them
// first to keep the document's order. The reader holds only a view of the input and never resets
// its position, so use one reader per document while the bytes are alive.
class RtfReader {
 public:
  explicit RtfReader(std::string_view bytes) : rtf_(bytes) {}

  std::string Read() {
    std::vector<GroupState> groups{GroupState{}};
    size_t pendingSkip = 0;  // fallback bytes still to drop after a \uN
    bool firstInGroup = false;
    while (at_ < rtf_.size()) {
      const char c = rtf_[at_];
      if (c == '{') {
        FlushBytes();
        groups.push_back(groups.back());
        firstInGroup = true;
        // Fallback bytes do not reach across a group's edge, so what is still owed is forgotten
        // here and at '}'.
        pendingSkip = 0;
        ++at_;
        continue;
      }
      if (c == '}') {
        FlushBytes();
        // The bottom state is never popped, so groups.back() stays valid even with more '}' than
        // '{'.
        if (groups.size() > 1) groups.pop_back();
        pendingSkip = 0;
        ++at_;
        continue;
      }
      const bool startedGroup = firstInGroup;
      firstInGroup = false;
      GroupState& group = groups.back();
      if (c == '\\') {
        ++at_;
        if (at_ >= rtf_.size()) break;
        const char next = rtf_[at_];
        if (next == '\'') {
          // A byte of the document's code page, given as two hexadecimal digits.
          const int high = at_ + 1 < rtf_.size() ? g_ascii_xdigit_value(rtf_[at_ + 1]) : -1;
          const int low = at_ + 2 < rtf_.size() ? g_ascii_xdigit_value(rtf_[at_ + 2]) : -1;
          // Valid digits step over the quote and both of them. Otherwise only the quote is passed,
          // and what follows is read as ordinary input.
          at_ += high >= 0 && low >= 0 ? 3 : 1;
          if (high < 0 || low < 0) continue;
          if (pendingSkip > 0) {
            --pendingSkip;
            continue;
          }
          // \'e9 gives 14 * 16 + 9 = 233. Bytes are gathered rather than decoded one by one,
          // because in some code pages a character takes two.
          if (!group.skipping) bytes_ += static_cast<char>(high * 16 + low);
          continue;
        }
        if (!g_ascii_isalpha(next)) {
          ++at_;
          if (next == '*') {
            group.skipping = true;  // an optional destination this reader does not know
            continue;
          }
          if (pendingSkip > 0) {
            --pendingSkip;
            continue;
          }
          if (group.skipping) continue;
          // Symbols not listed here, such as the optional hyphen \-, add nothing.
          if (next == '~') Append(" ");
          else if (next == '_') Append("\u2011");
          else if (next == '\\' || next == '{' || next == '}') Append(std::string(1, next));
          else if (next == '\n' || next == '\r') Append("\r\n");
          continue;
        }
        std::string word;
        while (at_ < rtf_.size() && g_ascii_isalpha(rtf_[at_]) && word.size() < 32) word += rtf_[at_++];
        bool hasParameter = false;
        long parameter = 0;
        const size_t numberStart = at_;
        if (at_ < rtf_.size() && (rtf_[at_] == '-' || g_ascii_isdigit(rtf_[at_]))) {
          size_t end = at_ + 1;
          while (end < rtf_.size() && g_ascii_isdigit(rtf_[end]) && end - numberStart < 10) ++end;
          parameter = std::strtol(std::string(rtf_.substr(numberStart, end - numberStart)).c_str(), nullptr, 10);
          // A lone minus is not a number: "-" ends one past the start and gives false, "-5" ends
          // two past it and gives true.
          hasParameter = end > numberStart + (rtf_[at_] == '-' ? 1 : 0);
          at_ = end;
        }
        // One space ends a control word and belongs to it; a second one is text.
        if (at_ < rtf_.size() && rtf_[at_] == ' ') ++at_;
        ControlWord(word, hasParameter, parameter, group, startedGroup, pendingSkip);
        continue;
      }
      ++at_;
      // Raw line breaks in the file are no text and do not use up a fallback byte.
      if (c == '\r' || c == '\n') continue;
      if (pendingSkip > 0) {
        --pendingSkip;
        continue;
      }
      if (!group.skipping) bytes_ += c;
    }
    FlushBytes();
    return out_;
  }

 private:
  void ControlWord(const std::string& word, bool hasParameter, long parameter, GroupState& group,
                   bool startedGroup, size_t& pendingSkip) {
    if (word == "ansicpg" && hasParameter) {
      // Bytes gathered so far must be decoded with the old code page before it changes.
      FlushBytes();
      codePage_ = static_cast<int>(parameter);
      return;
    }
    if (word == "uc" && hasParameter) {
      group.unicodeSkip = static_cast<int>(std::clamp(parameter, 0L, 8L));
      return;
    }
    if (word == "u" && hasParameter) {
      if (!group.skipping) {
        // Flushes only when bytes lie in between. An unconditional flush would also empty units_
        // and tear a high surrogate from the low one arriving now.
        if (!bytes_.empty()) FlushBytes();
        // A UTF-16 unit as a signed 16-bit number; a surrogate pair comes as two.
        const char16_t unit = static_cast<char16_t>(parameter < 0 ? parameter + 65536 : parameter);
        units_ += unit;
        if (unit < 0xD800 || unit > 0xDBFF) FlushUnits();
      }
      pendingSkip = static_cast<size_t>(group.unicodeSkip);
      return;
    }
    if (group.skipping) return;
    if (startedGroup && IsSkippedDestination(word)) {
      group.skipping = true;
      return;
    }
    if (word == "par" || word == "line" || word == "row" || word == "sect" || word == "page") Append("\r\n");
    else if (word == "tab" || word == "cell") Append("\t");
    else if (word == "emdash") Append("\u2014");
    else if (word == "endash") Append("\u2013");
    else if (word == "bullet") Append("\u2022");
    else if (word == "lquote") Append("\u2018");
    else if (word == "rquote") Append("\u2019");
    else if (word == "ldblquote") Append("\u201C");
    else if (word == "rdblquote") Append("\u201D");
    else if (word == "emspace" || word == "enspace" || word == "qmspace") Append(" ");
  }

  void Append(std::string_view text) {
    FlushBytes();
    out_ += text;
  }
  void FlushBytes() {
    FlushUnits();
    if (bytes_.empty()) return;
    out_ += DecodeCodePage(bytes_, codePage_);
    bytes_.clear();
  }
  void FlushUnits() {
    if (units_.empty()) return;
    out_ += ToUtf8(units_);
    units_.clear();
  }

  std::string_view rtf_;
  size_t at_ = 0;
  int codePage_ = 1252;
  std::string bytes_;     // code-page bytes not yet decoded
  std::u16string units_;  // a high surrogate waiting for its pair
  std::string out_;
};

}  // namespace

std::string RtfToText(std::string_view bytes) {
  // Input without this opening gives an empty string, and so does input shorter than five bytes.
  if (bytes.substr(0, 5) != "{\\rtf") return {};
  return RtfReader(bytes).Read();
}

}  // namespace prompter
