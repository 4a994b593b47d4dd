#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/net/net.h"
#include "platform/web/web.h"

namespace web {
namespace {

constexpr long BlockBytes = 65536;

// curl_global_init is not thread-safe, and a first call from a worker can still be inside
// the TLS library's set-up while the process exits: it runs once before main, while the
// process has a single thread.
[[maybe_unused]] const CURLcode CurlStarted = curl_global_init(CURL_GLOBAL_DEFAULT);

// The process's end: the TLS library tidies itself away in an exit handler, so a transfer
// still running on a worker then would crash the exit. The handler below, registered after
// the TLS library's and so run before it, stops the running transfers and waits for them to
// leave libcurl; a transfer asked for after that fails at once.
struct Transfers {
  std::mutex mutex;
  std::condition_variable left;
  int running = 0;
  bool ending = false;
};

Transfers& TheTransfers() {
  static Transfers* transfers = new Transfers;  // lives through every exit handler
  return *transfers;
}

void StopTransfersAtExit() {
  Transfers& t = TheTransfers();
  std::unique_lock lock(t.mutex);
  t.ending = true;
  t.left.wait_for(lock, std::chrono::seconds(5), [&] { return t.running == 0; });
}

[[maybe_unused]] const int ExitHandler = std::atexit(StopTransfersAtExit);

// Counts a transfer while it runs; false when the process is ending.
class RunningTransfer {
 public:
  RunningTransfer() {
    std::lock_guard lock(TheTransfers().mutex);
    admitted_ = !TheTransfers().ending;
    if (admitted_) ++TheTransfers().running;
  }
  ~RunningTransfer() {
    if (!admitted_) return;
    // The TLS library frees a thread's own state (its error queue, its random generators)
    // when the thread ends, but not once it has tidied itself away: a worker that ends after
    // the exit handler has let it go on would keep that state for good. It goes with each
    // transfer instead, before the exit handler can see the transfer leave.
    OPENSSL_thread_stop();
    std::lock_guard lock(TheTransfers().mutex);
    --TheTransfers().running;
    TheTransfers().left.notify_all();
  }
  bool Admitted() const { return admitted_; }

 private:
  bool admitted_ = false;
};

// libcurl's progress call, at least once a second while a transfer runs: non-zero ends it.
int StopWhenEnding(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  std::lock_guard lock(TheTransfers().mutex);
  return TheTransfers().ending ? 1 : 0;
}

// Adds the test CA to the system's store: tests trust their own certificate, and nothing
// turns checking off.
CURLcode AddTestCa(CURL*, void* sslContext, void*) {
  const std::string testCa = net::TestCaFile();
  if (!testCa.empty() &&
      SSL_CTX_load_verify_locations(static_cast<SSL_CTX*>(sslContext), testCa.c_str(), nullptr) != 1)
    return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

struct Transfer {
  CURL* curl = nullptr;
  Receiver* receiver = nullptr;
  bool begun = false;
  bool stopped = false;

  bool BeginOnce() {
    if (begun) return !stopped;
    begun = true;
    long status = 0;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    stopped = !receiver->Begin(static_cast<int>(status), length < 0 ? -1 : static_cast<int64_t>(length));
    return !stopped;
  }
};

size_t WriteBlock(char* bytes, size_t size, size_t count, void* context) {
  Transfer& transfer = *static_cast<Transfer*>(context);
  const size_t total = size * count;
  if (!transfer.BeginOnce()) return 0;
  if (total > 0 && !transfer.receiver->Block(reinterpret_cast<const uint8_t*>(bytes), total)) {
    transfer.stopped = true;
    return 0;
  }
  return total;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

Outcome Get(const Request& request, Receiver& receiver) {
  Outcome outcome;
  const RunningTransfer running;
  if (!running.Admitted()) {
    outcome.failure = "the program is ending";
    return outcome;
  }
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    outcome.failure = "libcurl could not start a transfer";
    return outcome;
  }
  CURL* handle = curl.get();
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const std::string& line : request.headers) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return outcome;
    headers.release();
    headers.reset(grown);
  }
  std::unique_ptr<curl_slist, ListDeleter> connectTo;
  if (!request.connectTo.empty()) connectTo.reset(curl_slist_append(nullptr, request.connectTo.c_str()));

  Transfer transfer{handle, &receiver};
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "Quillvane");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connectTo.get());
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, AddTestCa);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectMilliseconds));
  // A stall is less than one byte a second for the whole stall time.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>((request.stallMilliseconds + 999) / 1000));
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, BlockBytes);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteBlock);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, StopWhenEnding);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

  const CURLcode result = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  outcome.status = static_cast<int>(status);
  if (transfer.stopped) {
    outcome.ending = Ending::Stopped;
    return outcome;
  }
  if (result == CURLE_OK || result == CURLE_PARTIAL_FILE) {
    // An answer without a body has told its receiver nothing yet.
    if (!transfer.BeginOnce()) {
      outcome.ending = Ending::Stopped;
      return outcome;
    }
    outcome.ending = result == CURLE_OK ? Ending::Complete : Ending::EndedEarly;
    return outcome;
  }
  outcome.failure = errorText[0] ? errorText : curl_easy_strerror(result);
  return outcome;
}

}  // namespace web
