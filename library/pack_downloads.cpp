// Pack downloads: one detached thread a pack, each file checked by its digest before it
// takes its place.
#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "base/base.h"
#include "library/downloads_internal.h"
#include "platform/core/core.h"
#include "platform/core/jobs.h"

namespace fs = std::filesystem;

namespace {

// Downloads a pack's files on a job and lets callers follow it by pack id. DownloadPack reserves
// the id in the shared State, works out the destinations and starts the job. The job runs
// library::DownloadPackFiles, records the fraction, frees the id and then reports through the
// ended event. For automatic downloads, FinishPackDownload takes that result, clears out the video
// pictures and has CompletePartialPacks start the next one.
constexpr double ProgressMessageMilliseconds = 100;

// The downloads under way: pack id → fraction done. Written by DownloadPack (UI thread) and
// the download threads, read by the galleries; every touch is one map operation under the
// lock. An entry is the only guard against downloading a pack twice at once.
struct DownloadState {
  std::mutex lock;
  std::map<std::string, float> fractions;
};
DownloadState& State() {
  static DownloadState state;
  return state;
}

// Assigning creates a missing entry, so a call after the job's erase would leave the pack marked
// as downloading.
void SetFraction(const std::string& id, float fraction) {
  std::lock_guard hold(State().lock);
  State().fractions[id] = fraction;
}

// A file already in place counts when it holds the bytes the catalog names.
bool AlreadyInPlace(const fs::path& destination, const PackFile& file) {
  std::error_code error;
  return fs::is_regular_file(destination, error) && DigestsMatch(Sha256OfFile(destination), file.sha256);
}

}  // namespace

namespace library {

// Needs one destination for each of entry.files, in the same order. It stops at the first failure
// but leaves the files already placed, which AlreadyInPlace skips on the next try.
bool DownloadPackFiles(const PackEntry& entry, const std::vector<fs::path>& destinations,
                       const std::function<void(float)>& progress) {
  int64_t total = 0;
  for (const PackFile& file : entry.files) total += std::max<int64_t>(0, file.size);
  // Keeps the division below from dividing by zero when the catalog gives no sizes.
  if (total < 2) total = 1;
  int64_t done = 0;
  std::error_code error;
  for (size_t i = 0; i < entry.files.size(); ++i) {
    const PackFile& file = entry.files[i];
    const fs::path& destination = destinations[i];
    const int64_t size = std::max<int64_t>(0, file.size);
    if (destination.empty()) return false;
    if (AlreadyInPlace(destination, file)) {
      done += size;
      continue;
    }
    fs::path part = destination;
    part += ".part";
    // With files of 300 and 100 bytes, 50 bytes into the second gives (50 + 300) / 400 = 0.875.
    const ContentProgress onBlock = [&](int64_t received, int64_t) {
      // A catalog size below what arrives must not push the bar past its end.
      if (progress) progress(std::clamp(static_cast<float>(received + done) / static_cast<float>(total), 0.0f, 1.0f));
    };
    bool placed = false;
    if (FetchContent(file.path, nullptr, part, onBlock) && DigestsMatch(Sha256OfFile(part), file.sha256)) {
      fs::rename(part, destination, error);
      placed = !error;
    }
    if (!placed) {
      fs::remove(part, error);
      return false;
    }
    done += size;
  }
  return true;
}

}  // namespace library

void DownloadPack(size_t index, bool automatic, const PackDownloadEvents& events) {
  const std::vector<PackEntry>& catalog = PackCatalog();
  if (index >= catalog.size()) return;
  // A copy, since the job outlives this call and the catalog list may be replaced meanwhile.
  PackEntry entry = catalog[index];
  {
    std::lock_guard hold(State().lock);
    // emplace tests and reserves in one step. A pack already under way returns here without either
    // event being called.
    if (!State().fractions.emplace(entry.id, 0.0f).second) return;
  }
  std::vector<fs::path> destinations;
  for (const PackFile& file : entry.files) destinations.push_back(PackFilePath(entry, file));
  // Called after the lock is released: a handler that asks PackDownloadProgress takes the same
  // mutex, which is not recursive.
  if (events.progressChanged) events.progressChanged();
  StartJob("pack download", [entry = std::move(entry), destinations = std::move(destinations), automatic, events] {
    double lastMessage = -ProgressMessageMilliseconds;
    const bool success = library::DownloadPackFiles(entry, destinations, [&](float fraction) {
      // The fraction is stored at every block, but messages are spaced out: blocks at 1000, 1040
      // and 1120 ms send messages at 1000 and 1120.
      SetFraction(entry.id, fraction);
      const double now = NowMilliseconds();
      if (now - lastMessage > ProgressMessageMilliseconds) {
        lastMessage = now;
        if (events.progressChanged) events.progressChanged();
      }
    });
    {
      // Erased before ended is called, so its handler sees the pack as idle and can start it
      // again.
      std::lock_guard hold(State().lock);
      State().fractions.erase(entry.id);
    }
    if (events.ended) events.ended(PackDownloadResult{entry.id, success, automatic});
  });
}

// -1 means no download is under way; 0 is one that has just begun.
float PackDownloadProgress(const PackEntry& entry) {
  std::lock_guard hold(State().lock);
  const auto found = State().fractions.find(entry.id);
  return found == State().fractions.end() ? -1.0f : found->second;
}

int64_t PackDownloadSize(const PackEntry& entry) {
  int64_t total = 0;
  for (const PackFile& file : entry.files) total += file.size;
  return total;
}

// Looks for props whose video files are all there but whose main files are not, and starts only
// the first. The next follows from FinishPackDownload, so a failed download ends the chain.
void CompletePartialPacks(const PackDownloadEvents& events) {
  const std::vector<PackEntry>& catalog = PackCatalog();
  for (size_t i = 0; i < catalog.size(); ++i) {
    const PackEntry& entry = catalog[i];
    if (entry.kind != "prop" || !PackFilesPresent(entry, entry.video) || PackFilesPresent(entry, entry.files) ||
        PackDownloadProgress(entry) >= 0)
      continue;
    DownloadPack(i, true, events);
    return;
  }
}

void FinishPackDownload(const PackDownloadResult& result, const PackDownloadEvents& events) {
  if (!result.automatic || !result.success) return;
  const std::vector<PackEntry>& catalog = PackCatalog();
  // Found again by id, because the catalog may have been reloaded during the download and an index
  // could have shifted.
  const auto entry = std::find_if(catalog.begin(), catalog.end(), [&](const PackEntry& e) { return e.id == result.id; });
  if (entry == catalog.end()) return;
  std::error_code error;
  for (const PackFile& file : entry->video) {
    // Only the ".png" files of the video list go; its other files stay.
    const fs::path path = PackFilePath(*entry, file);
    if (!path.empty() && path.string().ends_with(".png")) fs::remove(path, error);
  }
  CompletePartialPacks(events);
}
