// The loopback web server for the program's own pages: one thread, a poll loop over the
// listening socket and the connections, each answered once and closed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/browser/browser.h"

namespace browser {

namespace {

// A request line and its headers; a browser's are far smaller.
constexpr size_t MaxRequestBytes = 16384;
// A connection that says nothing for this long is closed (browsers open some in advance).
constexpr double IdleSeconds = 10;

// Publish fills one of these for each address; Answer copies both strings into the response while
// it holds the mutex.
struct Page {
  std::string contentType;
  std::string body;
};

struct Client {
  int socket = -1;
  std::string request;
  // Set at the accept and not renewed by later reads, so IdleSeconds counts from the accept.
  std::chrono::steady_clock::time_point opened;
};

void SendAll(int socket, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // The kernel may take only part of the bytes, so the next call goes on from sent. MSG_NOSIGNAL
    // makes a peer that has hung up an error here instead of a SIGPIPE, which by default ends the
    // process.
    const ssize_t n = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

// Run, Read and Answer work on the server's thread, Publish and Origin on the caller's. The
// descriptors and the port are set before the thread starts; the pages change later, under the
// mutex.
class PageServer::State {
 public:
  // The order matters: the wake-up makes poll return, the join waits until Run has closed its
  // connections, and only then do the descriptors it polls go. When Start gave up early there is
  // no thread to join, and a descriptor still at -1 is skipped.
  ~State() {
    if (thread.joinable()) {
      const uint64_t one = 1;
      (void)!write(wake, &one, sizeof one);
      thread.join();
    }
    if (listening >= 0) close(listening);
    if (wake >= 0) close(wake);
  }

  void Run() {
    std::vector<Client> clients;
    for (;;) {
      // Rebuilt each round: slot 0 is the wake-up, slot 1 the listening socket, and client i has
      // slot i + 2.
      std::vector<pollfd> waits = {{wake, POLLIN, 0}, {listening, POLLIN, 0}};
      for (const Client& client : clients) waits.push_back({client.socket, POLLIN, 0});
      // The time-out of one second lets the age check below run even when no socket stirs.
      if (poll(waits.data(), waits.size(), 1000) < 0 && errno != EINTR) break;
      if (waits[0].revents & POLLIN) break;
      if (waits[1].revents & POLLIN) {
        // One connection a round is enough: poll reports the socket again while others are queued.
        const int socket = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (socket >= 0) clients.push_back({socket, {}, std::chrono::steady_clock::now()});
      }
      const auto now = std::chrono::steady_clock::now();
      for (size_t i = 0; i < clients.size();) {
        Client& client = clients[i];
        bool done = std::chrono::duration<double>(now - client.opened).count() > IdleSeconds;
        // Slots and clients can part within a round: a client just accepted has no slot yet, and
        // an erase moves the later ones down. With A in slot 2 and B in slot 3, closing A puts B
        // at index 0, where slot 2 still holds A's socket. B then gets no slot and is read in the
        // next round, as its data stays waiting.
        const pollfd* wait = i + 2 < waits.size() && waits[i + 2].fd == client.socket ? &waits[i + 2] : nullptr;
        if (!done && wait && (wait->revents & (POLLIN | POLLHUP | POLLERR))) done = Read(client);
        if (done) {
          close(client.socket);
          clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          ++i;
        }
      }
    }
    for (const Client& client : clients) close(client.socket);
  }

  // True when the connection is finished with (answered, closed or broken).
  bool Read(Client& client) {
    char block[4096];
    const ssize_t n = recv(client.socket, block, sizeof block, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    if (n <= 0) return true;
    client.request.append(block, static_cast<size_t>(n));
    if (client.request.size() > MaxRequestBytes) {
      SendAll(client.socket, "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return true;
    }
    // Headers may come in pieces. Searching the whole request, not just the new block, also finds
    // a blank line split between two reads.
    if (client.request.find("\r\n\r\n") == std::string::npos) return false;
    Answer(client);
    return true;
  }

  // Read calls this only once the blank line has arrived, so the first line break is there to be
  // found.
  void Answer(const Client& client) {
    // "GET /path HTTP/1.1": only the path of a published page is served.
    const std::string& request = client.request;
    const size_t lineEnd = request.find("\r\n");
    const std::string line = request.substr(0, lineEnd);
    std::string path;
    // "GET /ab/x.html?v=1 HTTP/1.1" has its second space at 18, which gives the 14 characters
    // "/ab/x.html?v=1"; the query cut below leaves "/ab/x.html". Another method leaves the path
    // empty, which matches no page, as published paths start with a slash.
    if (line.starts_with("GET ")) {
      const size_t space = line.find(' ', 4);
      if (space != std::string::npos) path = line.substr(4, space - 4);
    }
    if (const size_t query = path.find('?'); query != std::string::npos) path.resize(query);
    std::string response;
    {
      // Held while the page is copied into the response but not while it is sent, so a slow reader
      // does not hold up Publish.
      std::lock_guard lock(mutex);
      const auto found = pages.find(path);
      if (found == pages.end()) {
        response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      } else {
        response = "HTTP/1.1 200 OK\r\nContent-Type: " + found->second.contentType +
                   "\r\nContent-Length: " + std::to_string(found->second.body.size()) +
                   "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + found->second.body;
      }
    }
    SendAll(client.socket, response);
  }

  int listening = -1;
  int wake = -1;
  int port = 0;
  std::thread thread;
  std::mutex mutex;
  std::map<std::string, Page> pages;  // guarded by mutex
};

PageServer::PageServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined here, where State is complete: the unique_ptr needs that to delete it.
PageServer::~PageServer() = default;

std::unique_ptr<PageServer> PageServer::Start(std::string& error) {
  auto state = std::make_unique<State>();
  state->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  state->listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (state->wake < 0 || state->listening < 0) {
    error = std::string("no socket: ") + std::strerror(errno);
    // Dropping the state closes whichever of the two descriptors was opened.
    return nullptr;
  }
  sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one; getsockname below reads back which.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(state->listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(state->listening, 16) != 0 ||
      getsockname(state->listening, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error = std::string("no loopback server: ") + std::strerror(errno);
    return nullptr;
  }
  state->port = ntohs(address.sin_port);
  // The State stays at its heap address when the unique_ptr moves into the PageServer, and its
  // destructor joins the thread, so this pointer outlives its use.
  State* raw = state.get();
  state->thread = std::thread([raw] { raw->Run(); });
  return std::unique_ptr<PageServer>(new PageServer(std::move(state)));
}

// Each call makes a new path of 32 hex digits and the name, so publishing a name again leaves the
// earlier address serving its old page.
std::string PageServer::Publish(const std::string& name, const std::string& contentType, std::string body) {
  const std::string path = "/" + RandomToken(16) + "/" + name;
  std::lock_guard lock(state_->mutex);
  state_->pages[path] = Page {contentType, std::move(body)};
  return Origin() + path;
}

std::string PageServer::Origin() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

std::string RandomToken(size_t bytes) {
  std::vector<uint8_t> random(bytes);
  size_t got = 0;
  while (got < bytes) {
    const ssize_t n = getrandom(random.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : random) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// Strict about characters: a line break or space fails the whole text. Empty text succeeds with no
// bytes, and missing padding is accepted. After a failure out may hold the bytes decoded so far.
bool DecodeBase64(std::string_view text, std::vector<uint8_t>& out) {
  static const auto table = [] {
    std::array<int8_t, 256> values;
    values.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) values[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    return values;
  }();
  out.clear();
  out.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int count = 0;
  size_t padding = 0;
  for (const char c : text) {
    if (c == '=') {
      ++padding;
      continue;
    }
    if (padding > 0) return false;  // nothing follows the padding
    // The cast keeps a byte above 127 from becoming a negative index where char is signed.
    const int8_t value = table[static_cast<uint8_t>(c)];
    if (value < 0) return false;
    // Four characters of 6 bits make three bytes: "TWFu" is 19, 22, 5, 46, together 0x4D616E, the
    // bytes of "Man".
    bits = (bits << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      out.push_back(static_cast<uint8_t>(bits >> 16));
      out.push_back(static_cast<uint8_t>(bits >> 8));
      out.push_back(static_cast<uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // A single character left over holds 6 bits, too few for a byte.
  if (padding > 2 || count == 1) return false;
  // Two characters hold 12 bits, of which the low 4 are filler: "TQ==" gives 1232, and 1232 >> 4
  // is 77, "M". Three hold 18 bits with 2 of filler.
  if (count == 2) out.push_back(static_cast<uint8_t>(bits >> 4));
  if (count == 3) {
    out.push_back(static_cast<uint8_t>(bits >> 10));
    out.push_back(static_cast<uint8_t>(bits >> 2));
  }
  return true;
}

}  // namespace browser
