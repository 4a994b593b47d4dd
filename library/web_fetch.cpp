// The two GETs and the digests that every download of the program goes through.
#include <fstream>
#include <optional>

#include "library/downloads_internal.h"
#include "platform/web/web.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t PackDigestBlock = 262'144;      // 256 KiB
constexpr size_t InstallerDigestBlock = 1'048'576;  // 1 MiB

// HttpGet's receiver: the status gate, the cap, the text, the file and the progress.
class FullAddressReceiver : public web::Receiver {
 public:
  FullAddressReceiver(std::string* text, const fs::path* file, int64_t cap, HttpProgress progress, void* context)
      : text_(text), file_(file), cap_(cap), progress_(progress), context_(context) {}

  bool Begin(int status, int64_t declared) override {
    // failed_ stays false here; HttpGet refuses the reply through its own status check.
    if (status != 200) return false;
    // The declared length is a 32-bit header value; a larger one counts as none.
    declared_ = declared > 0 && declared <= 0xFFFFFFFFLL ? declared : 0;
    if (file_) {
      // Opened only after a 200, so an error reply does not truncate an existing file.
      stream_.emplace(*file_, std::ios::binary | std::ios::trunc);
      // The comma expression records the failure and returns false.
      if (!*stream_) return failed_ = true, false;
    }
    return true;
  }
  bool Block(const uint8_t* bytes, size_t count) override {
    total_ += static_cast<int64_t>(count);
    // Checked before anything is stored, so neither text nor file grows past the cap. What earlier
    // blocks delivered stays there.
    if (total_ > cap_) return failed_ = true, false;
    // Without a declared length there is no fraction to report, so progress is not called. The min
    // holds it at 1.0 when more bytes arrive than were declared.
    if (progress_ && declared_ != 0)
      progress_(context_, std::min(1.0, static_cast<double>(total_) / static_cast<double>(declared_)));
    if (text_) text_->append(reinterpret_cast<const char*>(bytes), count);
    if (stream_ && !stream_->write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count)))
      return failed_ = true, false;
    return true;
  }
  // Call once the transfer is over. Closing flushes the last buffered bytes, so a full disk may
  // show only here.
  bool Finish() {
    if (stream_) {
      stream_->close();
      if (stream_->fail()) failed_ = true;
    }
    return !failed_;
  }

 private:
  std::string* text_;
  const fs::path* file_;
  int64_t cap_;
  HttpProgress progress_;
  void* context_;
  int64_t declared_ = 0;
  int64_t total_ = 0;
  bool failed_ = false;
  std::optional<std::ofstream> stream_;
};

// FetchContent's receiver: the text, the file, the count and the progress.
class ContentReceiver : public web::Receiver {
 public:
  ContentReceiver(std::string* text, const fs::path& file, const ContentProgress& progress)
      : text_(text), file_(file), progress_(progress) {}

  bool Begin(int status, int64_t declared) override {
    // Unlike FullAddressReceiver, this keeps a length above 32 bits, as Finish compares it with
    // the bytes received.
    declared_ = declared > 0 ? declared : 0;
    if (status != 200) return false;
    if (!file_.empty()) {
      stream_.emplace(file_, std::ios::binary | std::ios::trunc);
      if (!*stream_) return failed_ = true, false;
    }
    return true;
  }
  bool Block(const uint8_t* bytes, size_t count) override {
    if (text_) text_->append(reinterpret_cast<const char*>(bytes), count);
    if (stream_ && !stream_->write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count)))
      failed_ = true;
    count_ += static_cast<int64_t>(count);
    // Reports byte counts, not a fraction; a total of 0 means that no length was declared.
    if (progress_) progress_(count_, declared_);
    return !failed_;
  }
  bool Finish() {
    if (stream_) {
      stream_->close();
      if (stream_->fail()) failed_ = true;
    }
    // A body shorter or longer than declared fails even when each write worked. With no declared
    // length this test is skipped.
    if (declared_ != 0 && declared_ != count_) return false;
    return !failed_;
  }

 private:
  std::string* text_;
  // This and progress_ are references, so the caller's objects must outlive the receiver.
  const fs::path& file_;
  const ContentProgress& progress_;
  int64_t declared_ = 0;
  int64_t count_ = 0;
  bool failed_ = false;
  std::optional<std::ofstream> stream_;
};

}  // namespace

// Gets a full address into text, a file or both; either pointer may be null. False can leave
// partial output behind, which the caller has to discard, as DownloadUpdate does.
bool HttpGet(const std::string& url, std::string* text, const fs::path* file, int64_t byteCap, HttpProgress progress,
             void* context) {
  web::Request request;
  request.url = url;
  FullAddressReceiver receiver(text, file, byteCap, progress, context);
  const web::Outcome outcome = web::Get(request, receiver);
  // EndedEarly passes as well, so true does not prove a whole body; a caller that needs one must
  // check it, for example by digest.
  const bool read = outcome.ending == web::Ending::Complete || outcome.ending == web::Ending::EndedEarly;
  // Finish stands first so that the file is closed whatever the outcome.
  return receiver.Finish() && read && outcome.status == 200;
}

// Gets a file from the product's host. Unlike HttpGet it has no byte cap and accepts only a
// complete transfer.
bool FetchContent(std::string_view path, std::string* text, const fs::path& file, const ContentProgress& progress) {
  web::Request request;
  // "a.zip" becomes "/packs/a.zip", while "/a.zip" is taken from the host's root.
  const std::string requestPath = path.starts_with('/') ? std::string(path) : "/packs/" + std::string(path);
  request.url = std::string("https://") + ProductWebHost + requestPath;
  request.headers = {"Cache-Control: no-cache"};
  request.connectMilliseconds = 20'000;  // name lookup 10 s, then connect 10 s
  request.stallMilliseconds = 30'000;
  const std::string& server = library::Hooks().contentServer;
  // The URL keeps the product's host name; only the connection target changes.
  if (!server.empty()) request.connectTo = std::string(ProductWebHost) + ":443:" + server;
  ContentReceiver receiver(text, file, progress);
  const web::Outcome outcome = web::Get(request, receiver);
  // Called before the outcome is judged, so the file is closed on failure too.
  const bool finished = receiver.Finish();
  return outcome.ending == web::Ending::Complete && outcome.status == 200 && finished;
}

std::string Sha256OfFile(const fs::path& path) { return web::Sha256OfFile(path, PackDigestBlock); }
std::string Sha256OfInstaller(const fs::path& path) { return web::Sha256OfFile(path, InstallerDigestBlock); }

// Compares decoded bytes, not text. If either side does not decode to 32 bytes the result is
// false, even for two identical texts.
bool DigestsMatch(std::string_view a, std::string_view b) {
  uint8_t first[32], second[32];
  return web::HexToBytes(a, first, 32) && web::HexToBytes(b, second, 32) && std::equal(first, first + 32, second);
}

std::string FileNameFromPath(std::string_view path) {
  // Both separators count on every platform: "a/b\c.png" gives "c.png", and a path that ends in a
  // separator gives an empty name.
  const size_t last = path.find_last_of("/\\");
  return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}
