// The download readers of what the web service sends: the packs catalog and the update feed.
// Any text reads without a fault, and what the catalog reader lets through is safe to use.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "library/downloads.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<PackEntry> packs;
  if (ParsePackCatalog(text, packs)) {
    for (const PackEntry& pack : packs) {
      if (pack.id.empty() || pack.id.size() > 64 || pack.files.empty()) std::abort();
      for (const PackFile& file : pack.files) {
        const std::string name = FileNameFromPath(file.path);
        if (name.empty() || name == "." || file.path.find("..") != std::string::npos || !DigestsMatch(file.sha256, file.sha256))
          std::abort();
      }
    }
  }
  UpdateInfo info;
  if (ParseUpdateFeed(text, info)) {
    if (info.version.empty() || info.sha256.size() != 64) std::abort();
    CompareVersions(info.version, ProgramVersion);
  }
  return 0;
}
