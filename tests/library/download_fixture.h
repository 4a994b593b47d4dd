// The download tests' set-up: a private user folder, the loopback HTTPS server standing in
// for the product's web host (its test CA trusted), and a test release key.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "library/downloads.h"
#include "platform/net/net.h"
#include "tests/library/user_folder.h"
#include "tests/support/https_server.h"
#include "tests/support/update_signing.h"

class DownloadTest : public UserFolderTest {
 protected:
  static qvtest::HttpsServer& Server() {
    static qvtest::HttpsServer server;
    return server;
  }
  static qvtest::TestReleaseKey& Key() {
    static qvtest::TestReleaseKey key;
    return key;
  }

  void SetUp() override {
    UserFolderTest::SetUp();
    if (!Server().Problem().empty()) {
      if (qvtest::InContinuousIntegration()) FAIL() << Server().Problem();
      GTEST_SKIP() << Server().Problem();
    }
    net::UseTestCaFileForTests(Server().CaFile().string());
    net::HonourTestCaFile(true);
    UseDownloadTestHooks(Key().PublicKeyHex(), Server().Place());
    Server().Reset();
  }
  void TearDown() override {
    net::UseTestCaFileForTests("");
    net::HonourTestCaFile(false);
    UseDownloadTestHooks("", "");
    UserFolderTest::TearDown();
  }

  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
};
