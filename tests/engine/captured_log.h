// The program's log sent to a file of the test's own while the helper lives, so a test can
// read the lines that the code under test writes.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/base.h"

namespace qvtest {

class CapturedLog {
 public:
  explicit CapturedLog(const std::string& name)
      : path_(std::filesystem::temp_directory_path() / ("qv-" + name + "-" + std::to_string(getpid()) + ".log")) {
    std::filesystem::remove(path_);
    SetLogFilePath(path_);
  }
  ~CapturedLog() {
    SetLogFilePath({});
    std::filesystem::remove(path_);
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::string Text() const {
    std::ifstream in(path_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // How many times the text occurs in the log.
  int Count(const std::string& text) const {
    const std::string all = Text();
    int count = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++count;
    return count;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace qvtest
