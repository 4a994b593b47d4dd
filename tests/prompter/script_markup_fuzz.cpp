// The script converters of text a user imports: the first byte picks RTF, a web page,
// Markdown or plain text bytes; the rest is the file. The words of each result are split as
// the teleprompter splits them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "prompter/prompter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string text;
  switch (data[0] % 4) {
    case 0: text = prompter::RtfToText(bytes); break;
    case 1: text = prompter::HtmlToText(prompter::DecodeText(bytes)); break;
    case 2: text = prompter::MarkdownToText(prompter::DecodeText(bytes)); break;
    default: text = prompter::DecodeText(bytes); break;
  }
  std::vector<prompter::WordSpan> spans;
  std::vector<std::string> words;
  prompter::SplitScriptWords(prompter::NormalizeLineBreaks(text), &spans, words);
  return 0;
}
