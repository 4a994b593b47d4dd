/*
 * Checks the settings reader and writer against real files on disk. Each test starts in an empty
 * folder of its own. Most lay down exact bytes with Write, call the ini functions, and then either
 * read single values back or compare the whole file through Text, so that changes to neighbouring
 * lines, blank lines and comments show up too. Failures and absent files are covered along with
 * the ordinary cases.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/ini/ini.h"
#include "tests/support/waiting_pipe.h"

namespace fs = std::filesystem;

namespace {

class IniFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes that run side by side out of each
    // other's folder; clearing it first removes what an earlier run with the same id may have
    // left.
    folder_ = fs::temp_directory_path() /
              ("qv-ini-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    file_ = folder_ / "settings.ini";
  }
  void TearDown() override { fs::remove_all(folder_); }
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next ini call. Binary mode keeps \r\n and NUL bytes as given.
  void Write(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }
  std::string Text() const {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path folder_;
  fs::path file_;
};

}  // namespace

TEST_F(IniFile, ReadsAsThePrivateProfileFunctionsDo) {
  // The voiceMode=3 under [Other] comes first, so a lookup that ignored the section would return 3
  // instead of 2.
  Write("\xEF\xBB\xBF; a comment\r\n[Other]\r\nvoiceMode=3\r\n[QuillVane]\r\n  VoiceMode =  2  \r\nname=\"  quoted  \"\r\n"
        "empty=\r\nlong=abcdefgh\r\n");
  EXPECT_EQ(ini::ReadInt(file_, "quillvane", "voiceMode", 0), 2) << "names match without regard to case";
  // The quotes are dropped but the spaces inside them stay, unlike the bare spaces around the 2
  // above.
  EXPECT_EQ(ini::ReadString(file_, "quillvane", "name", "x"), "  quoted  ");
  EXPECT_EQ(ini::ReadString(file_, "quillvane", "empty", "x"), "") << "an empty value is no missing key";
  EXPECT_EQ(ini::ReadString(file_, "quillvane", "missing", " fallback "), "fallback");
  EXPECT_EQ(ini::ReadString(file_, "quillvane", "long", "", 5), "abcd") << "a buffer of 5 holds 4 characters";
  EXPECT_EQ(ini::ReadInt(file_, "quillvane", "missing", 7), 7);
  EXPECT_EQ(ini::ReadInt(file_, "quillvane", "long", 7), 0) << "no digits reads as 0";
  EXPECT_EQ(ini::ReadInt(file_, "nowhere", "voiceMode", -1), -1);
  EXPECT_EQ(ini::ReadString(folder_ / "none.ini", "a", "b", "default"), "default");
}

TEST_F(IniFile, APipeWhereTheFileShouldBeReadsAsMissingAtOnce) {
  ASSERT_TRUE(qvtest::MakeWaitingPipe(file_));
  std::string value;
  EXPECT_TRUE(qvtest::ReturnsWithoutWaiting(file_, [&] { value = ini::ReadString(file_, "window", "x", "none"); }));
  EXPECT_EQ(value, "none");
}

TEST_F(IniFile, WritesKeepEveryOtherLineAndReplaceInPlace) {
  Write("; keep me\n[quillvane]\nvoiceMode=1\nother=x\n\n[record]\nmic=abc\n");
  ASSERT_EQ(ini::WriteString(file_, "QUILLVANE", "VOICEMODE", "4"), S_OK);
  ASSERT_EQ(ini::WriteString(file_, "quillvane", "voiceCustom", "1 2 3 4 5"), S_OK);
  ASSERT_EQ(ini::WriteString(file_, "live", "service", "2"), S_OK);
  // The replaced line takes the caller's spelling of the key, a new key goes before the blank line
  // that ends its section, and a new section is added at the end after a blank line.
  EXPECT_EQ(Text(),
            "; keep me\n[quillvane]\nVOICEMODE=4\nother=x\nvoiceCustom=1 2 3 4 5\n\n[record]\nmic=abc\n\n[live]\n"
            "service=2\n");
  EXPECT_EQ(ini::ReadInt(file_, "quillvane", "voiceMode", 0), 4);
  for (const auto& entry : fs::directory_iterator(folder_))
    EXPECT_EQ(entry.path().filename(), "settings.ini") << "no temp file is left behind";
}

TEST_F(IniFile, ANewFileAndAValueWithLineBreaks) {
  // Each line break character turns into one space, so \r\n gives two. Otherwise [evil] would
  // start a line and be read as a section.
  ASSERT_EQ(ini::WriteString(file_, "quillvane", "name", "one\ntwo\r\n[evil]"), S_OK);
  EXPECT_EQ(Text(), "[quillvane]\nname=one two  [evil]\n");
  EXPECT_EQ(ini::ReadString(file_, "quillvane", "name", ""), "one two  [evil]");
  EXPECT_NE(ini::WriteString(folder_ / "no-folder" / "settings.ini", "a", "b", "c"), S_OK);
}

TEST_F(IniFile, WritersOnSeveralThreadsLoseNoKey) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([this, t] {
      // Numbers run from t * 100 to t * 100 + 24, so the four threads write 100 different keys.
      // Every write must keep the keys the other threads have just added; a lost one reads as -1
      // below.
      for (int i = 0; i < 25; ++i) EXPECT_EQ(ini::WriteString(file_, "s", "k" + std::to_string(t * 100 + i), std::to_string(i)), S_OK);
    });
  for (auto& w : writers) w.join();
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 25; ++i) ASSERT_EQ(ini::ReadInt(file_, "s", "k" + std::to_string(t * 100 + i), -1), i);
}

TEST_F(IniFile, ListsAndRemovesWholeSections) {
  Write("[p1]\nname=One\n\n[P2]\nname=Two\n[p1]\nextra=1\n[p3]\nname=Three\n");
  EXPECT_EQ(ini::ReadSectionNames(file_), (std::vector<std::string>{"p1", "P2", "p3"}))
      << "file order, a repeated section once";
  ASSERT_EQ(ini::DeleteSection(file_, "p1"), S_OK);
  EXPECT_EQ(Text(), "[P2]\nname=Two\n[p3]\nname=Three\n") << "every part of the section goes, with its keys";
  ASSERT_EQ(ini::DeleteSection(file_, "missing"), S_OK);
  EXPECT_EQ(ini::ReadSectionNames(folder_ / "none.ini"), std::vector<std::string>{});
}

TEST_F(IniFile, DeletingASectionKeepsEveryOtherLine) {
  // The comment and the blank line after fit belong to the deleted section and go with it.
  Write("[keep]\na=1\n\n[face.me.png]\nfit=1 2 3\n; its comment\n\n[Keep2]\nb=2\n");
  ASSERT_EQ(ini::DeleteSection(file_, "FACE.me.png"), S_OK);
  EXPECT_EQ(Text(), "[keep]\na=1\n\n[Keep2]\nb=2\n");
  ASSERT_EQ(ini::DeleteSection(file_, "nowhere"), S_OK);
  EXPECT_EQ(Text(), "[keep]\na=1\n\n[Keep2]\nb=2\n");
  EXPECT_EQ(ini::DeleteSection(folder_ / "missing.ini", "keep"), S_OK);
  EXPECT_FALSE(fs::exists(folder_ / "missing.ini"));
}

TEST_F(IniFile, DamagedLinesReadAsMissingAndTheNextWriteLeavesThemOut) {
  const std::string huge(70000, 'x');
  // The length 12 is given because the literal holds a NUL, where a plain conversion to string
  // would stop. It must be changed along with the text.
  Write("[s]\na=1\nb=" + huge + std::string("\nc=with\0nul\n", 12) + "d=4\n");
  EXPECT_TRUE(ini::FileIsDamaged(file_));
  EXPECT_EQ(ini::ReadInt(file_, "s", "a", 0), 1);
  EXPECT_EQ(ini::ReadString(file_, "s", "b", "missing"), "missing");
  EXPECT_EQ(ini::ReadString(file_, "s", "c", "missing"), "missing");
  EXPECT_EQ(ini::ReadInt(file_, "s", "d", 0), 4);
  ASSERT_EQ(ini::WriteString(file_, "s", "e", "5"), S_OK);
  EXPECT_EQ(Text(), "[s]\na=1\nd=4\ne=5\n");
  EXPECT_FALSE(ini::FileIsDamaged(file_));

  // A file far larger than settings ever are is read no further than its limit.
  Write("[s]\na=1\n" + std::string(5u << 20, ';') + "\n");
  // The 5,242,880 semicolons come after a=1, so the key is still found although the file counts as
  // damaged.
  EXPECT_TRUE(ini::FileIsDamaged(file_));
  EXPECT_EQ(ini::ReadInt(file_, "s", "a", 0), 1);
  EXPECT_FALSE(ini::FileIsDamaged(folder_ / "missing.ini"));
}
