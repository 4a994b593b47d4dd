// Words of a script and of what was heard, in the form both are compared in.
#include "platform/core/core.h"
#include "prompter/internal.h"
#include "prompter/prompter.h"

namespace prompter {

// Cuts text into words that can be compared whatever their case or punctuation. SplitScriptWords
// finds each run of letters and digits, lets inner apostrophes through, and hands the run to
// NormalizeWord, which lowers ASCII capitals and drops the rest, so "Don't" becomes "dont".
// NormalizeLineBreaks stands apart and gives text a single form of line break.
std::string NormalizeWord(std::string_view word) {
  std::string out;
  for (size_t i = 0; i < word.size();) {
    size_t length = 0;
    const char32_t c = CodePointAt(word, i, length);
    if (IsLetterOrDigit(c)) {
      if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
      else out.append(word.substr(i, length));
    }
    i += length;
  }
  return out;
}

void SplitScriptWords(std::string_view text, std::vector<WordSpan>* spans, std::vector<std::string>& words) {
  size_t i = 0;
  while (i < text.size()) {
    size_t length = 0;
    if (!IsLetterOrDigit(CodePointAt(text, i, length))) {
      i += length;
      continue;
    }
    size_t j = i;
    while (j < text.size()) {
      const char32_t c = CodePointAt(text, j, length);
      if (IsLetterOrDigit(c)) {
        j += length;
        continue;
      }
      // An apostrophe stays inside a word only with a letter or digit right after it.
      size_t nextLength = 0;
      if ((c == U'\'' || c == U'\u2019') && j + length < text.size() &&
          IsLetterOrDigit(CodePointAt(text, j + length, nextLength))) {
        j += length;
        continue;
      }
      break;
    }
    std::string word = NormalizeWord(text.substr(i, j - i));
    if (!word.empty()) {
      // Byte offset and length in the original text, not in the normalised word. Pushed together
      // with the word, so both lists grow in step.
      if (spans) spans->push_back({static_cast<int32_t>(i), static_cast<int32_t>(j - i)});
      words.push_back(std::move(word));
    }
    i = j;
  }
}

std::string NormalizeLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      // The pair is taken as one break, otherwise "\r\n" would come out as two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace prompter
