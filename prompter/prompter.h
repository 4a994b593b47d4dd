// The teleprompter: scripts kept as text files with their index, import from documents, the
// motion of the text past the reading line and its following of the speaker's voice.
//
// Text is UTF-8 throughout. Word spans and layout positions are byte offsets into the UTF-8
// text (the text layout's own indices); the length limits are counted in UTF-16 units.
//
// Thread: everything here runs on the UI thread, except the converters of "Documents", which
// are pure functions of their input and may run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace prompter {

// ---------------------------------------------------------------------------------------
// Documents: text decoding and conversion. Every converter returns an empty text on failure.

// A whole file of at most 64 MiB (ReadFileBytes) or less than 256 MiB (ReadLargeFileBytes).
// True when every byte was read; an empty file gives true and no bytes.
bool ReadFileBytes(const std::filesystem::path& path, std::string& bytes);
bool ReadLargeFileBytes(const std::filesystem::path& path, std::string& bytes);

// UTF-16 little-endian with its mark, else UTF-8 (mark skipped, bad sequences rejected),
// else the ANSI code page (Windows-1252).
std::string DecodeText(std::string_view bytes);
// UTF-8 with bad sequences replaced by U+FFFD; a leading mark is skipped.
std::string DecodeUtf8Bytes(std::string_view bytes);

std::string RtfToText(std::string_view bytes);
std::string HtmlToText(std::string_view text);
std::string MarkdownToText(std::string_view text);
std::string DecodeEntities(std::string_view text);
// At most one empty line in a row, no blanks before a line break, none at the start or end.
std::string TidyText(std::string_view text);

// The text of a .docx or .odt package (read in memory, never unpacked to disk).
std::string DocxToText(const std::filesystem::path& path);
std::string OdtToText(const std::filesystem::path& path);

// An old Word file through catdoc: Read with its text when catdoc ended well within 90 s,
// NoReader when catdoc could not be started, Unreadable when it ran and failed (a damaged or
// missing file, or one it took too long on).
enum class WordFileResult { Read, NoReader, Unreadable };
WordFileResult ConvertWordFile(const std::filesystem::path& path, std::string& text);
// The text of a PDF's first 300 pages; a page without text is read by text recognition.
// On failure the result is empty and `detail` says why when it can.
std::string ReadPdfWithOcr(const std::filesystem::path& path, std::string& detail);

// ---------------------------------------------------------------------------------------
// Words.

struct WordSpan {
  int32_t first = 0;   // byte offset of the word's first character
  int32_t length = 0;  // bytes
};

// Letters and digits of the text, ASCII capitals lower-cased; everything else dropped.
std::string NormalizeWord(std::string_view word);
// Appends the words of the text (apostrophes inside words kept) with their comparison forms;
// spans may be null when only the words are wanted.
void SplitScriptWords(std::string_view text, std::vector<WordSpan>* spans, std::vector<std::string>& words);
// Every CR LF, lone CR and lone LF becomes CR LF.
std::string NormalizeLineBreaks(std::string_view text);

// ---------------------------------------------------------------------------------------
// The script store: "Scripts/" beside settings.ini, one "<id>.txt" per script and the index
// "scripts.ini" ([id] name=display name) in the order scripts were added.

struct ScriptEntry {
  std::string id;
  std::string name;
};

std::filesystem::path ScriptsFolder();
std::filesystem::path ScriptFilePath(std::string_view id);
bool WriteTextFileUtf8(const std::filesystem::path& path, std::string_view text);

const std::vector<ScriptEntry>& ScriptList();
const std::string& CurrentScriptId();
const std::string& CurrentScriptText();
// The current script's file could not be read: it is shown empty and never written over
// until the user types in it.
bool CurrentScriptUnreadable();
const std::vector<WordSpan>& ScriptWordSpans();
const std::vector<std::string>& ScriptWords();
// Raised by one on every change of the current text.
uint64_t ScriptTextGeneration();
// The one-line notice of the Script tab ("Couldn't save the script.", an import's result).
std::string& PrompterStatus();

void LoadScriptList();
bool HasScript(std::string_view id);
void SelectScript(std::string_view id);
// Makes a script with the name (blank: "Script N") and the text and selects it. False when
// its file could not be written (PrompterStatus says so).
bool AddScript(std::string_view name, std::string_view text);
// Sets the display name; a blank name changes nothing.
void RenameScriptTo(std::string_view id, std::string_view name);
// Removes the script's file and index entry; the current script's removal selects the first.
void RemoveScript(std::string_view id);
// Where the program itself puts the current text into the editor (a script was selected);
// the editor's own change notice is not to count as the user's edit. Null: no editor.
using ScriptEditorText = void (*)(const std::string& text);
ScriptEditorText& ScriptEditorSink();
// The user changed the editor's text (whole new text).
void SetScriptTextFromEditor(std::string_view text);
// Rebuilds the words after a text change; a user edit arms the delayed save (600 ms).
void OnScriptTextChanged(bool userEdit);
// Writes the current text now (the delayed save, a switch of scripts, the window closing).
void SaveCurrentScript();
// The delayed save: true while one is armed; RunDueScriptSave saves when its time has come.
bool ScriptSavePending();
void RunDueScriptSave(double nowSeconds);
// Start-up: the list, then the script remembered in settings (else the first).
void StartScriptStore(std::string_view rememberedId);

// ---------------------------------------------------------------------------------------
// Motion: the text's place past the reading line, by time (playing), by hand (the wheel) or
// after the voice (following).

// Seconds of the monotonic clock.
double NowSeconds();

// One laid-out line of the script's text.
struct PrompterLine {
  int32_t firstByte = 0;
  float top = 0;
  float height = 0;
  float startX = 0;  // leading edge of its first character
  float endX = 0;    // trailing edge of its last character before the line break
};

// The laid-out text the motion maps through: its lines, where a character lies along its
// line, and its whole height. Made by the overlay's text layout (and by tests).
class PrompterTextLayout {
 public:
  virtual ~PrompterTextLayout() = default;
  virtual const std::vector<PrompterLine>& Lines() const = 0;
  // The x of the leading edge of the character at this byte.
  virtual float LeadingEdgeX(int32_t byte) const = 0;
  virtual float Height() const = 0;
};

struct PrompterState {
  bool showing = false;
  bool playing = false;
  bool following = false;
  double wordPosition = 0;  // in words, 0 .. word count
  int32_t matchedWord = -1;
  double lastMatchTime = 0;
  double speechRate = 2.3;  // words per second
  double scrollOffset = 0;  // DIPs the text moved up past the reading line
  double scrollVelocity = 0;
  double holdUntil = 0;
  double lastTickTime = 0;
  float endOffset = 0;
  float playSpeed = 40;  // DIPs per second, 10 .. 150
};
PrompterState& Prompter();

void RewindPrompter();
void SetWordPosition(double position);
void ScrollPrompterBy(double dy, double now, const PrompterTextLayout* layout);
// One step of motion at `now` over the layout (null: nothing laid out).
void PrompterTick(double now, const PrompterTextLayout* layout);
double WordPositionToOffset(double position, const PrompterTextLayout* layout);
double OffsetToWordPosition(const PrompterTextLayout* layout);
// After a text change: the matched word and the position stay within the words.
void ClampPrompterToWords(int32_t wordCount);

// Show or hide the teleprompter (hiding ends playing and following); play or pause (which
// ends following first).
void ShowPrompter(bool show);
void TogglePrompterPlay();

// ---------------------------------------------------------------------------------------
// Voice following.

// Comparison forms that name the same spoken word: equal; one a prefix of the other, both of
// at least 4 characters; or, both of at least 5, one edit apart.
bool WordsMatch(std::string_view a, std::string_view b);
// The common words that count little in an alignment.
bool IsStopWord(std::string_view word);
// A phrase the recogniser heard (final: finished; else still being spoken) moves the
// matched word when its last words align with the script just ahead.
void FollowHeardPhrase(bool finalPhrase, std::string_view text, double now);
void ResetHeardWords();

// Listens to the microphone (empty id: the default one); `notify` is called on the listening
// thread whenever heard phrases wait. Empty on success, else the text for the user.
std::string StartSpeechRecognition(const std::string& microphoneId, std::function<void()> notify);
void StopSpeechRecognition();
bool SpeechRecognitionRunning();
// Takes every waiting phrase and follows it (UI thread, after a notice).
void HandleSpeechEvents(double now);
// Turns following on (playing off, recognition started, its failure in PrompterStatus) or off.
void ToggleFollowVoice(const std::string& microphoneId, std::function<void()> notify);

// ---------------------------------------------------------------------------------------
// Import.

// Imports the files on one worker, in order: "Reading <last file>…" shows meanwhile, and each
// result is handed to `post` on the worker, which hands it to the UI thread (false when it
// could not: the result is dropped); AddImportedScript then makes it a script. UI thread.
struct ScriptImportResult {
  std::string name;
  std::string fileLabel;
  std::string text;
  std::string detail;
};
using ImportResultPoster = std::function<bool(std::unique_ptr<ScriptImportResult>)>;
void ImportScript(const std::vector<std::filesystem::path>& paths, const ImportResultPoster& post);
// A conversion becomes a script, or a notice when its text is blank.
void AddImportedScript(const ScriptImportResult& result);

// The "--script-test" conversion of one file, by its lower-cased extension, through the
// import's own conversions; detail gets a failure text.
std::string RunScriptTest(const std::filesystem::path& path, std::string_view extension, std::string& detail);
// The whole "--script-test" run: converts on a thread of its own, writes path + ".out.txt",
// logs the result; 0 when the text is not empty, else 1.
int RunScriptTestMode(const std::filesystem::path& path);

}  // namespace prompter
