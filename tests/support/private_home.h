// A private home for one test: HOME in a fresh temporary folder and the XDG variables unset,
// so the user's folders lie under home_; everything is put back and removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/scoped_variables.h"

class PrivateHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() /
            ("qv-home-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    for (const char* name : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
      variables_.Set(name, nullptr);
    variables_.Set("HOME", home_.c_str());
  }
  void TearDown() override {
    variables_.Restore();
    std::filesystem::remove_all(home_);
  }

  std::filesystem::path home_;
  // A test may set more variables here; they are put back with these.
  qvtest::ScopedVariables variables_;
};
