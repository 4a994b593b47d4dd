// A private home whose user folder is home/.local/share/Quillvane, and small files in it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/private_home.h"

class UserFolderTest : public PrivateHomeTest {
 protected:
  std::filesystem::path User() const { return home_ / ".local" / "share" / "Quillvane"; }

  // Writes a small file, making its folder.
  static void Write(const std::filesystem::path& path, const std::string& text = "x") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
};
