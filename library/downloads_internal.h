// What the download files share, and the seams their tests drive.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "library/downloads.h"

namespace library {

// The test switches of UseDownloadTestHooks; empty for a normal run.
struct DownloadHooks {
  bool updateKeyGiven = false;
  std::array<uint8_t, 32> updateKey{};
  std::string contentServer;  // "127.0.0.1:port"
};
DownloadHooks& Hooks();

// The release key that signs updates, unless a test run gave its own.
std::array<uint8_t, 32> UpdatePublicKey();
// The signature of the info (parsed from its text) is the release key's.
bool UpdateSignatureHolds(const UpdateInfo& info);

// The pack download's work on the calling thread: files fetched, checked and moved into
// place in order until one fails. `progress` gets the pack's fraction after each block.
bool DownloadPackFiles(const PackEntry& entry, const std::vector<std::filesystem::path>& destinations,
                       const std::function<void(float)>& progress);

// The folder of the program's installed updates and the file that names the one to use.
std::filesystem::path UpdatePointerFile(const std::filesystem::path& programFolder);
// RunInstaller into the given program folder (its parent receives the new folder).
InstallResult InstallUpdateBeside(const UpdateInfo& info, const std::filesystem::path& archive,
                                  const std::filesystem::path& programFolder);
// The program StartInstalledUpdate would become for a program folder; empty for none.
std::filesystem::path InstalledUpdateProgram(const std::filesystem::path& programFolder);

}  // namespace library
