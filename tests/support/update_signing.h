// A release key made for one test run, and the update feeds and archives it signs, as a
// release is made: the archive is a gzipped tar of a program folder.
#pragma once

#include <filesystem>
#include <string>

namespace qvtest {

class TestReleaseKey {
 public:
  TestReleaseKey();  // a fresh Ed25519 key pair
  ~TestReleaseKey();
  TestReleaseKey(const TestReleaseKey&) = delete;
  TestReleaseKey& operator=(const TestReleaseKey&) = delete;

  std::string PublicKeyHex() const;
  // The signature of the text, 128 lower-case hexadecimal digits.
  std::string SignHex(const std::string& text) const;

 private:
  void* key_ = nullptr;  // EVP_PKEY
};

// A gzipped tar of a folder holding an executable "quillvane" (a shell script that prints
// its text); empty when tar failed.
std::string MakeProgramArchive(const std::filesystem::path& workFolder, const std::string& text);
// The SHA-256 of bytes, lower-case hexadecimal.
std::string Sha256Text(const std::string& bytes);

}  // namespace qvtest
