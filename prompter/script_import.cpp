// Import: each file becomes a script named after it, converted on a worker (PDF and old Word
// files take seconds, a large text file may too).
#include <thread>

#include "base/base.h"
#include "platform/core/core.h"
#include "platform/core/jobs.h"
#include "prompter/internal.h"
#include "prompter/prompter.h"

namespace prompter {

namespace {

constexpr char NoWordReader[] =
    "Old Word files (.doc) need catdoc on this computer. Save it as .docx, text or RTF in Word first.";
constexpr char UnreadableWordFile[] =
    "The old Word file (.doc) could not be read: it may be damaged. Save it as .docx, text or RTF in Word first.";

bool IsBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

ImportFileNames NamesOfImportFile(const std::filesystem::path& path) {
  ImportFileNames names;
  names.fileLabel = path.filename().string();
  if (names.fileLabel.empty()) names.fileLabel = path.string();
  const size_t dot = names.fileLabel.rfind('.');
  names.name = dot == std::string::npos ? names.fileLabel : names.fileLabel.substr(0, dot);
  if (dot != std::string::npos)
    for (const char c : std::string_view(names.fileLabel).substr(dot + 1))
      names.extension += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return names;
}

std::string ConvertScriptFile(const std::filesystem::path& path, std::string_view extension, std::string& detail) {
  detail.clear();
  if (extension == "pdf") return ReadPdfWithOcr(path, detail);
  if (extension == "doc") {
    std::string text;
    const WordFileResult result = ConvertWordFile(path, text);
    if (result == WordFileResult::Read) return DecodeText(text);
    detail = result == WordFileResult::NoReader ? NoWordReader : UnreadableWordFile;
    return {};
  }
  if (extension == "docx") return DocxToText(path);
  if (extension == "odt") return OdtToText(path);
  std::string bytes;
  if (!ReadFileBytes(path, bytes)) return {};
  if (extension == "rtf" || (bytes.size() > 4 && bytes.compare(0, 5, "{\\rtf") == 0)) return RtfToText(bytes);
  if (extension == "html" || extension == "htm") return HtmlToText(DecodeText(bytes));
  if (extension == "md" || extension == "markdown") return MarkdownToText(DecodeText(bytes));
  return DecodeText(bytes);
}

void AddImportedScript(const ScriptImportResult& result) {
  if (IsBlank(result.text)) {
    PrompterStatus() = "Couldn't read " + result.fileLabel + ".";
    if (!result.detail.empty()) PrompterStatus() += " " + result.detail;
    return;
  }
  PrompterStatus().clear();
  AddScript(result.name, NormalizeLineBreaks(result.text));
}

void ImportScript(const std::vector<std::filesystem::path>& paths, const ImportResultPoster& post) {
  if (paths.empty()) return;
  PrompterStatus() = "Reading " + NamesOfImportFile(paths.back()).fileLabel + "\u2026";
  // One worker converts the files in the order they were chosen and posts each result, so the
  // scripts come in that order and no conversion (a large Markdown file, a scanned PDF) holds
  // the UI thread. The worker owns each result until the post hands it over; a failed post
  // drops it.
  StartJob("script import", [paths, post] {
    for (const std::filesystem::path& path : paths) {
      const ImportFileNames names = NamesOfImportFile(path);
      auto result = std::make_unique<ScriptImportResult>();
      result->name = names.name;
      result->fileLabel = names.fileLabel;
      result->text = ConvertScriptFile(path, names.extension, result->detail);
      if (post) post(std::move(result));
    }
  });
}

std::string RunScriptTest(const std::filesystem::path& path, std::string_view extension, std::string& detail) {
  // The same conversions as an import of the file.
  return ConvertScriptFile(path, extension, detail);
}

int RunScriptTestMode(const std::filesystem::path& path) {
  const ImportFileNames names = NamesOfImportFile(path);
  std::string text, detail;
  const double start = NowMilliseconds();
  std::thread worker([&] { text = RunScriptTest(path, names.extension, detail); });
  worker.join();
  const auto elapsed = static_cast<unsigned long long>(NowMilliseconds() - start);
  const std::filesystem::path output = path.string() + ".out.txt";
  if (Failed(WriteWholeFile(output, text.data(), text.size()))) Log("script test: cannot write %s", output.c_str());
  Log("script test: %s -> %d characters in %llu ms %s", path.c_str(), static_cast<int>(Utf16Length(text)), elapsed,
      detail.c_str());
  return text.empty() ? 1 : 0;
}

}  // namespace prompter
