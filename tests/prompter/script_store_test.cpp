/*
 * Checks how scripts are kept: one text file for each script and an index, scripts.ini, with a
 * section for each id. The store is global, so the fixture restarts it around each test, within a
 * user folder made for that test. Typed text stays in memory until a pause, a switch to another
 * script or an explicit save writes it. Imports take two steps: a worker reads the files and posts
 * results, and AddImportedScript turns these into scripts on the test's own thread. Most checks
 * therefore compare the list in memory with the files on disk.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/ini/ini.h"
#include "prompter/internal.h"
#include "prompter/prompter.h"
#include "tests/prompter/document_fixtures.h"

using namespace prompter;
namespace fs = std::filesystem;

namespace {

// A user folder of its own for each test, through XDG_DATA_HOME.
class ScriptStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PrompterStatus().clear();
    StartScriptStore("");
  }
  void TearDown() override {
    StartScriptStore("");
  }
  // The index lies beside the script files. Its path is asked for anew at each call, so it follows
  // the current user folder.
  static fs::path Index() { return ScriptsFolder() / "scripts.ini"; }
  static std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const ScriptEntry& e : ScriptList()) names.push_back(e.name);
    return names;
  }
  // Imports the files as the window does: the results come through the post from the worker
  // and become scripts in the order they come, here on the test's thread. Nothing is added
  // before the worker posts.
  static void ImportAndAdd(const std::vector<fs::path>& files) {
    // The worker calls the lambda below on its own thread while this thread looks at the list, so
    // both take the lock. The lambda refers to these locals, which is why the function waits for
    // all the results before it returns.
    std::mutex mutex;
    std::vector<std::unique_ptr<ScriptImportResult>> posted;
    const size_t before = ScriptList().size();
    ImportScript(files, [&](std::unique_ptr<ScriptImportResult> result) {
      std::lock_guard lock(mutex);
      posted.push_back(std::move(result));
      return true;
    });
    // A notice is set for each file in turn before ImportScript returns, so the last file's name
    // is the one left showing.
    EXPECT_EQ(PrompterStatus(), "Reading " + files.back().filename().string() + "\u2026");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      {
        std::lock_guard lock(mutex);
        // The lock covers just the look at the list and is released before the sleep; held any
        // longer, it would keep the worker from posting.
        if (posted.size() == files.size() || std::chrono::steady_clock::now() > deadline) break;
        EXPECT_EQ(ScriptList().size(), before) << "the calling thread converts nothing";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard lock(mutex);
    // Ends this helper alone, not the test that called it, so the caller's own checks still run
    // after a timeout.
    ASSERT_EQ(posted.size(), files.size());
    for (const auto& result : posted) AddImportedScript(*result);
  }
  prompter_test::TestFolder userFolder_{"scripts"};
  // Refers to the path inside userFolder_, so it must be declared after it.
  const fs::path& home_ = userFolder_.Path();
};

}  // namespace

TEST_F(ScriptStoreTest, AnEmptyFolderHasNoScripts) {
  EXPECT_TRUE(ScriptList().empty());
  EXPECT_EQ(CurrentScriptId(), "");
  EXPECT_EQ(ScriptsFolder(), home_ / "Quillvane" / "Scripts");
  EXPECT_TRUE(fs::is_directory(ScriptsFolder()));
}

TEST_F(ScriptStoreTest, NewScriptsAreNumberedSavedAndSelected) {
  ASSERT_TRUE(AddScript("First", "one"));
  ASSERT_TRUE(AddScript("Second", "two"));
  // A script without a name is called after its place in the list: two are there already, so it
  // becomes "Script 3". A name of blanks counts as none and gets the same treatment.
  ASSERT_TRUE(AddScript("", ""));
  const std::string third = CurrentScriptId();
  SetScriptTextFromEditor("typed");
  EXPECT_TRUE(ScriptSavePending());
  ASSERT_TRUE(AddScript(" \t ", ""));
  EXPECT_EQ(Names(), (std::vector<std::string>{"First", "Second", "Script 3", "Script 4"}));
  // The text was still waiting for its pause when the next script was added. Without a save at the
  // switch it would be lost, as the new script's text takes its place.
  EXPECT_EQ(prompter_test::ReadFile(ScriptFilePath(third)), "typed") << "switching scripts writes the typing at once";
  EXPECT_EQ(CurrentScriptId(), ScriptList().back().id);
  ASSERT_TRUE(AddScript(" lead", "x"));
  EXPECT_NE(prompter_test::ReadFile(Index()).find("name= lead\n"), std::string::npos) << "a name is stored with its blanks";
  for (const ScriptEntry& e : ScriptList()) {
    // An id is the letter p and 16 hexadecimal digits in capitals, 17 characters in all. It names
    // both the index section and the script's file.
    EXPECT_EQ(e.id.size(), 17u);
    EXPECT_EQ(e.id[0], 'p');
    EXPECT_EQ(e.id.find_first_not_of("0123456789ABCDEF", 1), std::string::npos) << e.id;
  }
}

TEST_F(ScriptStoreTest, ManyScriptsMadeAtOnceGetIdsOfTheirOwn) {
  // The loop runs so fast that ids taken from the time alone could repeat.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(AddScript("s" + std::to_string(i), "text"));
  std::set<std::string> ids;
  for (const ScriptEntry& e : ScriptList()) ids.insert(e.id);
  EXPECT_EQ(ids.size(), 50u);
  // Two scripts with one id would share a section, so the index must have 50 as well.
  EXPECT_EQ(ini::ReadSectionNames(Index()).size(), 50u);
}

TEST_F(ScriptStoreTest, TypingIsSavedOnlyAfterAPause) {
  ASSERT_TRUE(AddScript("Talk", "start"));
  SetScriptTextFromEditor("start and more");
  const double now = NowSeconds();
  // The time is an argument, so the test can look ahead without sleeping. 0.3 s is short of the
  // wait of 0.6 s, and the file must still hold the old text.
  RunDueScriptSave(now + 0.3);
  EXPECT_EQ(prompter_test::ReadFile(ScriptFilePath(CurrentScriptId())), "start");
  SetScriptTextFromEditor("start and more words");
  RunDueScriptSave(now + 0.5);
  EXPECT_EQ(prompter_test::ReadFile(ScriptFilePath(CurrentScriptId())), "start") << "each keystroke restarts the wait";
  // Counts from a new reading of the clock, taken after the last edit, so 0.61 s is surely past
  // the wait.
  RunDueScriptSave(NowSeconds() + 0.61);
  EXPECT_EQ(prompter_test::ReadFile(ScriptFilePath(CurrentScriptId())), "start and more words");
  EXPECT_FALSE(ScriptSavePending());
  EXPECT_EQ(ScriptWords().size(), 4u);
}

TEST_F(ScriptStoreTest, RenamesTrimAndBlankNamesChangeNothing) {
  ASSERT_TRUE(AddScript("Old", ""));
  const std::string id = CurrentScriptId();
  RenameScriptTo(id, "  New name\t");
  EXPECT_EQ(Names(), std::vector<std::string>{"New name"});
  // Nothing is left after trimming, and the old name has to stay. Adding a script is different:
  // there a blank name is replaced by a number.
  RenameScriptTo(id, " \t ");
  EXPECT_EQ(Names(), std::vector<std::string>{"New name"});
  EXPECT_EQ(CurrentScriptId(), id) << "renaming keeps the id";
}

TEST_F(ScriptStoreTest, RemovingTheCurrentScriptSelectsTheFirst) {
  ASSERT_TRUE(AddScript("A", "a"));
  const std::string a = CurrentScriptId();
  ASSERT_TRUE(AddScript("B", "b"));
  const std::string b = CurrentScriptId();
  ASSERT_TRUE(AddScript("C", "c"));
  const std::string c = CurrentScriptId();
  // C was added last and is current, so removing A must not change the selection.
  RemoveScript(a);
  EXPECT_EQ(CurrentScriptId(), c) << "another script's removal keeps the current one";
  RemoveScript(c);
  EXPECT_EQ(CurrentScriptId(), b);
  EXPECT_FALSE(fs::exists(ScriptFilePath(c)));
  // Removal takes away the index section as well as the file; a section left behind would be read
  // again at the next start.
  EXPECT_EQ(ini::ReadSectionNames(Index()), std::vector<std::string>{b});
  RemoveScript(b);
  EXPECT_EQ(CurrentScriptId(), "");
  EXPECT_EQ(CurrentScriptText(), "");
}

TEST_F(ScriptStoreTest, FilesOfOtherEncodingsLoadAndAreWrittenBackAsUtf8) {
  ASSERT_TRUE(AddScript("Wide", ""));
  const std::string wide = CurrentScriptId();
  ASSERT_TRUE(AddScript("Ansi", ""));
  const std::string ansi = CurrentScriptId();
  // A third script becomes current, so neither of the two files written below is the one in
  // memory, and selecting them has to read the disk.
  ASSERT_TRUE(AddScript("Third", ""));
  // UTF-16 with its byte order mark. The length of 8 is given because the text has zero bytes, at
  // the first of which a plain C string would end.
  std::ofstream(ScriptFilePath(wide), std::ios::binary) << std::string("\xFF\xFEH\0i\0\n\0", 8);
  // The byte E9 alone is not valid UTF-8, so the file is read as a single-byte Western encoding,
  // where it is é. The lone "\r" must become "\r\n".
  std::ofstream(ScriptFilePath(ansi), std::ios::binary) << "caf\xE9\rnext";
  SelectScript(wide);
  EXPECT_EQ(CurrentScriptText(), "Hi\r\n");
  SetScriptTextFromEditor("Hi\r\nthere");
  SaveCurrentScript();
  // The save writes UTF-8 with no byte order mark, whatever encoding the file had before.
  EXPECT_EQ(prompter_test::ReadFile(ScriptFilePath(wide)), "Hi\r\nthere");
  SelectScript(ansi);
  EXPECT_EQ(CurrentScriptText(), "caf\xC3\xA9\r\nnext");
}

TEST_F(ScriptStoreTest, AnUnreadableFileIsNeverWrittenOverWithEmptyText) {
  ASSERT_TRUE(AddScript("Big", "kept"));
  const std::string id = CurrentScriptId();
  ASSERT_TRUE(AddScript("Other", "x"));
  // A folder in the file's place cannot be read as text.
  fs::remove(ScriptFilePath(id));
  fs::create_directory(ScriptFilePath(id));
  // The inner folder is the sign looked for at the end: it is still there only if nothing replaced
  // what lies at the script's path.
  fs::create_directory(ScriptFilePath(id) / "inside");
  SelectScript(id);
  EXPECT_EQ(CurrentScriptId(), id);
  EXPECT_TRUE(CurrentScriptUnreadable());
  EXPECT_NE(PrompterStatus().find("Couldn't read"), std::string::npos);
  // Switching away is a moment when a script's text can be written. The text in memory is not what
  // is on disk here, so the switch must leave the path alone.
  SelectScript(ScriptList().back().id);
  SaveCurrentScript();
  EXPECT_TRUE(fs::is_directory(ScriptFilePath(id) / "inside"));
}

TEST_F(ScriptStoreTest, IndexEntriesWithoutFilesOrNamesAreHandled) {
  EXPECT_EQ(ini::WriteString(Index(), "p0000000000000001", "name", "Gone"), S_OK);
  // This section has a file but no name key, while the one before has a name but no file.
  EXPECT_EQ(ini::WriteString(Index(), "p0000000000000002", "other", "x"), S_OK);
  std::ofstream(ScriptFilePath("p0000000000000002")) << "text";
  // Starting again reads the index afresh and asks for the script that has no file.
  StartScriptStore("p0000000000000001");
  ASSERT_EQ(ScriptList().size(), 1u) << "a section without its file is not listed";
  EXPECT_EQ(ScriptList()[0].name, "p0000000000000002") << "no name key shows the id";
  EXPECT_EQ(CurrentScriptId(), "p0000000000000002") << "a remembered script that is gone falls back to the first";
}

TEST_F(ScriptStoreTest, AScriptThatCannotBeWrittenMakesNoEntry) {
  // A file where the Scripts folder belongs: nothing can be written into it.
  std::ofstream(home_ / "Quillvane" / "Scripts.tmp") << "x";
  fs::rename(home_ / "Quillvane" / "Scripts.tmp", home_ / "Quillvane" / "Scripts.file");
  // The folder has to go first, because a file cannot be renamed over a folder.
  fs::remove_all(ScriptsFolder());
  fs::rename(home_ / "Quillvane" / "Scripts.file", home_ / "Quillvane" / "Scripts");
  EXPECT_FALSE(AddScript("New", "n"));
  EXPECT_EQ(PrompterStatus(), "Couldn't save the script.");
  EXPECT_EQ(CurrentScriptId(), "");
  EXPECT_TRUE(ScriptList().empty());
  // Clears the path again, so that TearDown can start the store in a usable folder.
  fs::remove(home_ / "Quillvane" / "Scripts");
}

TEST_F(ScriptStoreTest, ImportsNameScriptsAfterTheirFiles) {
  const fs::path in = home_ / "in";
  fs::create_directories(in);
  prompter_test::WriteFile(in / "notes.txt", "plain notes");
  // Only the last extension is taken off, so this becomes "Talk.final"; README has none and keeps
  // its whole name.
  prompter_test::WriteFile(in / "Talk.final.md", "# Talk\n**bold** words");
  prompter_test::WriteFile(in / "README", "no dot");
  prompter_test::WriteFile(in / "rich.txt", "{\\rtf1 rich\\par text}");
  // Blanks and line breaks alone count as no text, so this import must report a failure and add no
  // script.
  prompter_test::WriteFile(in / "blank.txt", "\r\n \t\r\n");
  ImportAndAdd({in / "notes.txt", in / "Talk.final.md", in / "README", in / "rich.txt"});
  ASSERT_EQ(Names(), (std::vector<std::string>{"notes", "Talk.final", "README", "rich"}));
  EXPECT_EQ(CurrentScriptId(), ScriptList().back().id) << "the last quick import is current";
  EXPECT_EQ(CurrentScriptText(), "rich\r\ntext") << "a .txt that begins like RTF reads as RTF";
  SelectScript(ScriptList()[1].id);
  EXPECT_EQ(CurrentScriptText(), "Talk\r\nbold words");

  ImportAndAdd({in / "blank.txt"});
  EXPECT_EQ(PrompterStatus(), "Couldn't read blank.txt.");
  EXPECT_EQ(ScriptList().size(), 4u);
}

TEST_F(ScriptStoreTest, SlowKindsConvertOnAWorkerAndComeBackThroughThePost) {
  const fs::path in = home_ / "in";
  fs::create_directories(in);
  prompter_test::WriteFile(in / "old.doc", "An old file\n");
  prompter_test::WriteFile(in / "broken.pdf", "%PDF-1.4 nothing");
  std::mutex mutex;
  std::vector<std::unique_ptr<ScriptImportResult>> posted;
  ImportScript({in / "old.doc", in / "broken.pdf"}, [&](std::unique_ptr<ScriptImportResult> result) {
    std::lock_guard lock(mutex);
    posted.push_back(std::move(result));
    return true;
  });
  EXPECT_EQ(PrompterStatus(), "Reading broken.pdf\u2026") << "the last reading notice shows";
  EXPECT_TRUE(ScriptList().empty());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mutex);
      if (posted.size() == 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(posted.size(), 2u);
  // Sorted by file name from the end of the alphabet, so old.doc is at 0 and broken.pdf at 1
  // whichever came first.
  std::sort(posted.begin(), posted.end(), [](const auto& a, const auto& b) { return a->fileLabel > b->fileLabel; });
  EXPECT_EQ(posted[0]->name, "old");
  // The worker's result still has the file's "\n". The line break becomes "\r\n" when the result
  // is added, as the last check shows.
  EXPECT_EQ(posted[0]->text, "An old file\n");
  EXPECT_EQ(posted[1]->text, "");
  EXPECT_FALSE(posted[1]->detail.empty());
  // The failure is added first on purpose: its message must then disappear when the next import
  // succeeds.
  AddImportedScript(*posted[1]);
  EXPECT_EQ(PrompterStatus(), "Couldn't read broken.pdf. " + posted[1]->detail);
  AddImportedScript(*posted[0]);
  EXPECT_EQ(PrompterStatus(), "");
  EXPECT_EQ(Names(), std::vector<std::string>{"old"});
  EXPECT_EQ(CurrentScriptText(), "An old file\r\n");
}
