// The scripts: their folder and index, the current script and its words, the delayed save.
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/base.h"
#include "platform/ini/ini.h"
#include "prompter/internal.h"
#include "prompter/prompter.h"

namespace prompter {

namespace {

// Counted from the last edit, since each one arms the save anew: typing at 10.0 and 10.4 seconds
// is written from 11.0 on.
constexpr double ScriptSaveDelaySeconds = 0.6;
constexpr size_t ScriptNameBufferChars = 200;

// The one state behind all functions here. The words, spans and generation are derived from
// currentText, so whoever changes the text must call OnScriptTextChanged afterwards.
struct ScriptStore {
  std::vector<ScriptEntry> list;
  std::string currentId;
  std::string currentText;
  bool currentUnreadable = false;
  std::vector<WordSpan> spans;
  std::vector<std::string> words;
  uint64_t generation = 0;
  std::string status;
  double saveDueAt = 0;  // seconds of NowSeconds; 0 when no save is armed
  uint64_t lastIdTicks = 0;
};

ScriptStore& Store() {
  static ScriptStore store;
  return store;
}

std::filesystem::path IndexPath() {
  const std::filesystem::path folder = ScriptsFolder();
  return folder.empty() ? std::filesystem::path() : folder / "scripts.ini";
}

// The pointer leads into the list and is void after LoadScriptList, which rebuilds it.
const ScriptEntry* FindEntry(std::string_view id) {
  for (const ScriptEntry& entry : Store().list)
    if (entry.id == id) return &entry;
  return nullptr;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Writes the current text to its file, unless the file could not be read: an unread file
// is never replaced by the empty text shown for it.
void WriteCurrentScript() {
  ScriptStore& store = Store();
  if (store.currentId.empty() || store.currentUnreadable) return;
  WriteTextFileUtf8(ScriptFilePath(store.currentId), store.currentText);
}

}  // namespace

// Creates the folder on each call if needed, but only that last level. Without a settings path the
// result is empty, and the paths built from it are empty too.
std::filesystem::path ScriptsFolder() {
  const std::filesystem::path settings = SettingsFilePath();
  if (settings.empty()) return {};
  const std::filesystem::path folder = settings.parent_path() / "Scripts";
  std::error_code ignored;
  std::filesystem::create_directory(folder, ignored);
  return folder;
}

std::filesystem::path ScriptFilePath(std::string_view id) {
  const std::filesystem::path folder = ScriptsFolder();
  if (folder.empty() || id.empty()) return {};
  return folder / (std::string(id) + ".txt");
}

bool WriteTextFileUtf8(const std::filesystem::path& path, std::string_view text) {
  if (path.empty()) return false;
  return Succeeded(WriteWholeFile(path, text.data(), text.size()));
}

std::string MakeScriptId() {
  // 100-nanosecond ticks since 1601 (UTC); ticks already used, by this run or by a script on
  // disk, are passed over so that many scripts made at once each get their own.
  using namespace std::chrono;
  constexpr uint64_t TicksFrom1601To1970 = 116'444'736'000'000'000ULL;
  const uint64_t now =
      static_cast<uint64_t>(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100) +
      TicksFrom1601To1970;
  ScriptStore& store = Store();
  // Goes past the last ticks handed out even if the clock stands still or is set back.
  uint64_t ticks = std::max(now, store.lastIdTicks + 1);
  const std::vector<std::string> sections = ini::ReadSectionNames(IndexPath());
  while (true) {
    char id[24];
    std::snprintf(id, sizeof id, "p%08lX%08lX", static_cast<unsigned long>(ticks >> 32),
                  static_cast<unsigned long>(ticks & 0xFFFFFFFFu));
    std::error_code error;
    const bool listed = std::any_of(sections.begin(), sections.end(), [&](const std::string& s) {
      return g_ascii_strcasecmp(s.c_str(), id) == 0;
    });
    // Both places are checked because they can differ: a section may remain in the index after its
    // file has gone, and a file may have no section.
    if (!listed && !std::filesystem::exists(ScriptFilePath(id), error)) {
      store.lastIdTicks = ticks;
      return id;
    }
    ++ticks;
  }
}

const std::vector<ScriptEntry>& ScriptList() { return Store().list; }
const std::string& CurrentScriptId() { return Store().currentId; }
const std::string& CurrentScriptText() { return Store().currentText; }
bool CurrentScriptUnreadable() { return Store().currentUnreadable; }
const std::vector<WordSpan>& ScriptWordSpans() { return Store().spans; }
const std::vector<std::string>& ScriptWords() { return Store().words; }
uint64_t ScriptTextGeneration() { return Store().generation; }
// A reference that can be written to: other parts of the teleprompter set and clear the message
// through it.
std::string& PrompterStatus() { return Store().status; }

void LoadScriptList() {
  ScriptStore& store = Store();
  store.list.clear();
  const std::filesystem::path index = IndexPath();
  if (index.empty()) return;
  for (const std::string& id : ini::ReadSectionNames(index)) {
    std::error_code error;
    // An entry whose file is missing is left out of the list, though its section stays in the
    // index. Where the name is missing, the id stands in for it.
    if (!std::filesystem::exists(ScriptFilePath(id), error)) continue;
    store.list.push_back({id, ini::ReadString(index, id, "name", id, ScriptNameBufferChars)});
  }
}

bool HasScript(std::string_view id) { return FindEntry(id) != nullptr; }

void SelectScript(std::string_view id) {
  ScriptStore& store = Store();
  store.saveDueAt = 0;
  // The outgoing script is written while currentId and currentText still belong together, and
  // before the unreadable flag is reset. Done later, the old text could land in another script's
  // file or replace a file that was never read.
  WriteCurrentScript();
  store.currentUnreadable = false;
  if (!id.empty() && HasScript(id)) {
    store.currentId = std::string(id);
    std::string bytes;
    if (ReadFileBytes(ScriptFilePath(id), bytes)) {
      store.currentText = NormalizeLineBreaks(DecodeText(bytes));
    } else {
      store.currentText.clear();
      // Keeps WriteCurrentScript from writing the empty text over the file. An edit by the user
      // lifts this.
      store.currentUnreadable = true;
      store.status = "Couldn't read the file of " + FindEntry(id)->name + ".";
      Log("prompter: cannot read %s", ScriptFilePath(id).c_str());
    }
  } else {
    store.currentId.clear();
    store.currentText.clear();
  }
  if (ScriptEditorSink()) ScriptEditorSink()(store.currentText);
  // False, because the text has just come from the file or been cleared, so there is nothing to
  // save.
  OnScriptTextChanged(false);
  RewindPrompter();
}

bool AddScript(std::string_view name, std::string_view text) {
  ScriptStore& store = Store();
  const std::string id = MakeScriptId();
  if (!WriteTextFileUtf8(ScriptFilePath(id), text)) {
    store.status = "Couldn't save the script.";
    return false;
  }
  std::string shown(name);
  // A blank name is replaced by a number one above the list's length: with two scripts the new one
  // is "Script 3".
  if (TrimBlanks(shown).empty()) shown = "Script " + std::to_string(store.list.size() + 1);
  if (Failed(ini::WriteString(IndexPath(), id, "name", shown))) Log("prompter: the new script's name could not be saved");
  // The order matters: LoadScriptList takes only ids that have both a section and a file, and
  // SelectScript accepts only ids in that list.
  LoadScriptList();
  SelectScript(id);
  return true;
}

void RenameScriptTo(std::string_view id, std::string_view name) {
  const std::string_view trimmed = TrimBlanks(name);
  if (trimmed.empty() || IndexPath().empty()) return;
  if (Failed(ini::WriteString(IndexPath(), id, "name", trimmed))) Log("prompter: the script's new name could not be saved");
  LoadScriptList();
}

void RemoveScript(std::string_view id) {
  ScriptStore& store = Store();
  if (id == store.currentId) {
    // Typing of the last moment is dropped with the script.
    store.saveDueAt = 0;
    // Emptied before SelectScript runs below; otherwise its first step would write the old text
    // and bring the deleted file back.
    store.currentId.clear();
  }
  std::error_code ignored;
  const std::filesystem::path file = ScriptFilePath(id);
  if (!file.empty()) std::filesystem::remove(file, ignored);
  if (!IndexPath().empty() && Failed(ini::DeleteSection(IndexPath(), id)))
    Log("prompter: the removed script's name could not be taken out of the list");
  LoadScriptList();
  // Runs only when the current script was the one removed, or none was chosen. Removing another
  // one leaves the selection and the text alone.
  if (store.currentId.empty()) SelectScript(store.list.empty() ? std::string_view() : store.list.front().id);
}

void SetScriptTextFromEditor(std::string_view text) {
  ScriptStore& store = Store();
  store.currentText = std::string(text);
  // What the user types is theirs to keep, so the file may now be written.
  store.currentUnreadable = false;
  // The editor already holds this text, so it is not sent back through ScriptEditorSink as
  // SelectScript does.
  OnScriptTextChanged(true);
}

void OnScriptTextChanged(bool userEdit) {
  ScriptStore& store = Store();
  // The overlay's layout has this number in its key, so raising it makes the next paint or timer
  // step lay the text out again.
  ++store.generation;
  store.spans.clear();
  store.words.clear();
  SplitScriptWords(store.currentText, &store.spans, store.words);
  // Comes after the split, as the position in the script has to fit the new number of words.
  ClampPrompterToWords(static_cast<int32_t>(store.words.size()));
  if (userEdit && !store.currentId.empty()) store.saveDueAt = NowSeconds() + ScriptSaveDelaySeconds;
}

void SaveCurrentScript() {
  Store().saveDueAt = 0;
  WriteCurrentScript();
}

bool ScriptSavePending() { return Store().saveDueAt > 0; }

void RunDueScriptSave(double nowSeconds) {
  // Takes the time on the scale of NowSeconds. SaveCurrentScript disarms the save first, so each
  // arming leads to one write.
  if (Store().saveDueAt > 0 && nowSeconds >= Store().saveDueAt) SaveCurrentScript();
}

void StartScriptStore(std::string_view rememberedId) {
  LoadScriptList();
  // A remembered script that has lost its file is not in the list; the first script is chosen
  // then, or none when the list is empty.
  if (HasScript(rememberedId)) SelectScript(rememberedId);
  else SelectScript(ScriptList().empty() ? std::string_view() : ScriptList().front().id);
}

}  // namespace prompter
