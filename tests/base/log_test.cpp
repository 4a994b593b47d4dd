/*
 * Writes lines through Log to a file in a temporary folder and reads them back to check their
 * format, length limit, escaping and wholeness under many threads. The log path is shared by the
 * process, so the fixture sets it before each test and clears it afterwards. The test of
 * HresultText uses no file and stands outside the fixture.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "base/base.h"

namespace fs = std::filesystem;

namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs at the same time, and tests within one run, out
    // of each other's folders.
    folder_ = fs::temp_directory_path() / ("qv-log-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Lines left by an earlier run under the same id would upset the line counts.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    SetLogFilePath(folder_ / "Quillvane.log");
  }
  void TearDown() override {
    // The path is cleared before the folder goes, so nothing logged later is aimed at a deleted
    // folder.
    SetLogFilePath({});
    fs::remove_all(folder_);
  }
  std::vector<std::string> Lines() const {
    std::ifstream in(folder_ / "Quillvane.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  fs::path folder_;
};

}  // namespace

TEST_F(LogTest, LineFormat) {
  Log("engine: source %s (%d)", "running", 3);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d engine: source running \(3\))")))
      << lines[0];
}

TEST_F(LogTest, LongTextIsCutAt2047Characters) {
  Log("%s", std::string(3000, 'x').c_str());
  // A text of characters outside the basic plane is cut by UTF-16 units, whole characters only.
  std::string wide;
  // Each character takes two UTF-16 units, so 1500 of them make 3000 and pass the limit.
  for (int i = 0; i < 1500; ++i) wide += "\xF0\x9F\x98\x80";
  Log("%s", wide.c_str());
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  // The 13 is the time stamp, as in "09:00:00.000", plus the space after it; the limit covers the
  // text alone.
  EXPECT_EQ(lines[0].size(), 13u + 2047u);
  EXPECT_EQ(Utf16Length(lines[1].substr(13)), 2046u);  // 1023 pairs; the next would pass 2047
}

TEST_F(LogTest, LinesFromManyThreadsStayWhole) {
  constexpr int Threads = 8;
  constexpr int PerThread = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    // t is captured by value, because the loop changes it while the threads run.
    threads.emplace_back([t] {
      const std::string filler(200, static_cast<char>('a' + t));
      for (int i = 0; i < PerThread; ++i) Log("thread %d line %d %s", t, i, filler.c_str());
    });
  }
  for (auto& thread : threads) thread.join();
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(Threads * PerThread));
  // The back reference asks for the same letter 199 more times, 200 in all, so a filler mixed with
  // another thread's does not match.
  const std::regex whole(R"(\d\d:\d\d:\d\d\.\d\d\d thread (\d) line \d+ ([a-h])\2{199})");
  for (const std::string& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
    // Ties the letter to the thread number: thread 3 must carry 'd'.
    EXPECT_EQ(match[2].str()[0], 'a' + std::stoi(match[1].str()));
  }
}

TEST_F(LogTest, UnwritableFileIsNoFailure) {
  fs::create_directories(folder_ / "blocked.log");  // a folder where the file should be
  SetLogFilePath(folder_ / "blocked.log");
  // A recognisable value, set just before the call, so that a change made by the failed open would
  // show.
  errno = 1234;
  Log("lost line");
  EXPECT_EQ(errno, 1234);  // callers may read errno after logging
}

TEST(HresultTextTest, NoLineBreakAtTheEnd) {
  EXPECT_EQ(HresultText(E_FAIL), "0x80004005 Unspecified error");
  const std::string missing = HresultText(HresultFromErrno(ENOENT));
  // Skips "0x", eight digits and a space, 11 characters in all.
  EXPECT_EQ(missing.substr(11), "No such file or directory");
  EXPECT_EQ(missing.find('\n'), std::string::npos);
  EXPECT_EQ(HresultText(static_cast<HRESULT>(0x80991234)), "0x80991234 ");  // no known text
}

TEST_F(LogTest, ControlCharactersInALoggedNameCannotStartALineOfTheirOwn) {
  struct Case {
    const char* name;
    const char* logged;
  };
  // The line break in the first name would otherwise start what looks like a genuine entry. A
  // plain backslash and UTF-8 text stay as they are.
  const Case cases[] = {
      {"clip\n09:00:00.000 exiting, code 0.mp4", "clip\\n09:00:00.000 exiting, code 0.mp4"},
      {"a\rb", "a\\rb"},
      {"tab\there", "tab\\there"},
      {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
      {"del\x7f", "del\\x7f"},
      {"caf\xC3\xA9 \\ ok", "caf\xC3\xA9 \\ ok"},
  };
  for (const Case& c : cases) Log("source: file %s", c.name);
  const auto lines = Lines();
  // One line for each name shows that none of them was split in two.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].substr(13), std::string("source: file ") + cases[i].logged);
}
