// TCP through POSIX sockets; TLS through OpenSSL on memory buffers, so every wait here is a
// poll with a deadline of our own.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/core/core.h"
#include "platform/core/jobs.h"
#include "platform/net/net.h"
#include "platform/net/tls_session.h"

namespace net {

namespace {

constexpr size_t MaxReceive = 16384;     // one recv
constexpr size_t MaxSend = 1024 * 1024;  // one send

struct AddressListFreer {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// Reads the flags first and changes only O_NONBLOCK, so that other flags on the socket survive.
// False when either fcntl call fails.
bool SetBlocking(int socket, bool blocking) {
  const int flags = fcntl(socket, F_GETFL, 0);
  if (flags < 0) return false;
  return fcntl(socket, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

// Starts a connect on a non-blocking socket and waits for it at most the time given.
bool ConnectWithin(int socket, const addrinfo& address, int milliseconds) {
  // Non-blocking only for the length of the connect, so that poll sets the limit rather than the
  // system's own connect timeout. EINPROGRESS is the normal answer here and means the attempt is
  // under way.
  if (!SetBlocking(socket, false)) return false;
  if (connect(socket, address.ai_addr, address.ai_addrlen) != 0 && errno != EINPROGRESS) return false;
  pollfd watch{socket, POLLOUT, 0};
  int ready;
  do ready = poll(&watch, 1, milliseconds);
  while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  // Writable only means that the attempt has ended; a refused connection wakes poll as well.
  // SO_ERROR holds the outcome, 0 for a connection.
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
  // SendRaw counts on a blocking socket: there SO_SNDTIMEO limits the wait, while a non-blocking
  // one would fail with EAGAIN as soon as the send buffer is full. The failure paths leave the
  // socket non-blocking, and Connect closes it.
  return SetBlocking(socket, true);
}

std::atomic<Resolver> CurrentResolver{&getaddrinfo};

// One lookup, shared by the caller and the thread that runs it: whoever comes last frees it.
struct Lookup {
  // Guards the fields below. `finished` and `abandoned` are both set under it, so exactly one side
  // ends up responsible for the address list.
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool abandoned = false;  // the caller gave up waiting; the thread frees what it found
  int result = EAI_AGAIN;
  addrinfo* found = nullptr;
};

// getaddrinfo cannot be given a deadline, so it runs on a thread of its own that is left to
// finish by itself when the deadline passes. False when the lookup ran out of time; else
// `result` is getaddrinfo's.
bool ResolveWithin(const std::string& host, const std::string& service, int milliseconds, int& result,
                   std::unique_ptr<addrinfo, AddressListFreer>& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  auto lookup = std::make_shared<Lookup>();
  const Resolver resolver = CurrentResolver.load();
  // Everything is captured by value, because the caller may return at its deadline and take its
  // host, service and hints with it. The shared pointer keeps the mutex and the condition variable
  // alive for a thread that finishes late.
  StartJob("name lookup", [lookup, host, service, hints, resolver] {
    addrinfo* found = nullptr;
    const int result = resolver(host.c_str(), service.c_str(), &hints, &found);
    {
      std::lock_guard lock(lookup->mutex);
      lookup->finished = true;
      lookup->result = result;
      // The caller has already returned and nobody else will ever see this list, so it is freed
      // here.
      if (lookup->abandoned) {
        if (found) freeaddrinfo(found);
      } else {
        lookup->found = found;
      }
    }
    lookup->done.notify_all();
  });
  std::unique_lock lock(lookup->mutex);
  // The predicate covers a lookup that finished before the wait began as well as spurious
  // wake-ups. The lock is held again when wait_for returns, so the thread cannot finish between
  // the time-out and the setting of `abandoned`.
  if (!lookup->done.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return lookup->finished; })) {
    lookup->abandoned = true;
    return false;
  }
  // Ownership moves to the caller; the exchange leaves no second pointer to the list in the shared
  // state.
  out.reset(std::exchange(lookup->found, nullptr));
  result = lookup->result;
  return true;
}

}  // namespace

void UseResolver(Resolver resolver) { CurrentResolver = resolver ? resolver : &getaddrinfo; }

namespace {

std::atomic<bool> TestCaHonoured{false};

struct TestCaName {
  std::mutex mutex;
  bool read = false;  // the variable has been read, or a test has named the file
  std::string file;
};

TestCaName& TestCa() {
  static TestCaName name;
  return name;
}

}  // namespace

void HonourTestCaFile(bool honour) { TestCaHonoured = honour; }

// Marking the name as read keeps TestCaFile from consulting the environment afterwards, even when
// the name given is empty.
void UseTestCaFileForTests(std::string file) {
  TestCaName& name = TestCa();
  std::lock_guard lock(name.mutex);
  name.read = true;
  name.file = std::move(file);
}

std::string TestCaFile() {
  // Comes before the variable is read, so a call made while the file is not honoured does not use
  // up the single read.
  if (!TestCaHonoured) return {};
  TestCaName& name = TestCa();
  std::lock_guard lock(name.mutex);
  if (!name.read) {
    const char* file = std::getenv(TestCaFileVariable);
    name.file = file ? file : "";
    // Set for a missing variable too: its absence is remembered as an empty name and getenv is not
    // called again.
    name.read = true;
  }
  return name.file;
}

Connection::Connection() = default;
Connection::~Connection() { Close(); }

bool Connection::Fail(std::string text) {
  failure_ = std::move(text);
  return false;
}

// Closes what an earlier call left, so one object can connect repeatedly. The stages run in order:
// lookup, TCP, socket options, then TLS when asked for. The connect limit applies to each address,
// so with the default 8000 ms two silent addresses take about 16 seconds.
bool Connection::Connect(const std::string& host, int port, bool secure, const Timeouts& timeouts) {
  Close();
  timeouts_ = timeouts;
  failure_.clear();
  if (port < 1 || port > 65535) return Fail("port " + std::to_string(port) + " is out of range");

  std::unique_ptr<addrinfo, AddressListFreer> addresses;
  int resolved = 0;
  if (!ResolveWithin(host, std::to_string(port), timeouts_.resolveMilliseconds, resolved, addresses))
    return Fail("looking up " + host + " took longer than " + std::to_string(timeouts_.resolveMilliseconds) + " ms");
  if (resolved != 0 || !addresses) return Fail("cannot resolve " + host + ": " + gai_strerror(resolved));
  addrinfo* found = addresses.get();

  for (const addrinfo* address = found; address && socket_ < 0; address = address->ai_next) {
    // SOCK_CLOEXEC keeps the socket out of programs this process starts; an inherited copy would
    // hold the connection open after Close.
    const int candidate = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    if (candidate < 0) continue;
    if (ConnectWithin(candidate, *address, timeouts_.connectMilliseconds)) socket_ = candidate;
    else ::close(candidate);
  }
  if (socket_ < 0) return Fail("no address of " + host + " accepted a connection");

  const int on = 1;
  // Sends small messages at once instead of holding them back until earlier data is acknowledged.
  setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 us. A timeval
  // of zero would mean no limit at all.
  timeval sendTimeout{timeouts_.sendMilliseconds / 1000, (timeouts_.sendMilliseconds % 1000) * 1000};
  setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);

  secure_ = secure;
  return secure ? TlsHandshake(host) : true;
}

bool Connection::TlsHandshake(const std::string& host) {
  tls_ = TlsSession::Create(host, failure_);
  if (!tls_) return false;
  const double deadline = NowMilliseconds() + timeouts_.handshakeMilliseconds;
  for (;;) {
    const TlsSession::Step step = tls_->Handshake(failure_);
    // Flushes before looking at the step, because each outcome can leave bytes to send: the
    // client's last message after Done, its next one after NeedBytes, and the alert that tells the
    // server why after Failed.
    if (!FlushTls()) return false;
    if (step == TlsSession::Step::Done) break;
    if (step == TlsSession::Step::Failed) return false;
    // Bytes that came before are already with OpenSSL; it needs more from the server.
    if (NowMilliseconds() > deadline) return Fail("the TLS handshake took too long");
    // A wait that brings nothing returns 0 and goes round again, so one quiet spell does not end
    // the handshake. The overall deadline is checked only between waits: with the defaults, a wait
    // begun just before 10000 ms can last until about 12000 ms.
    const int waited = WaitAndReceive(timeouts_.handshakeWaitMilliseconds);
    if (waited < 0) return Fail(failure_.empty() ? "the server closed the connection during the TLS handshake" : failure_);
    tls_->Feed(received_.data(), received_.size());
    received_.clear();
  }
  return true;
}

bool Connection::SendRaw(const uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    // send may take fewer bytes than offered, so the loop goes on from `done`. The send limit
    // applies to each call, not to the whole buffer: 2.5 MiB needs at least three calls.
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the process.
    const ssize_t sent = ::send(socket_, bytes + done, std::min(count - done, MaxSend), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return Fail(sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)
                                   ? "the server stopped taking data"
                                   : std::string("send failed: ") + std::strerror(errno));
    done += static_cast<size_t>(sent);
  }
  return true;
}

bool Connection::FlushTls() {
  std::vector<uint8_t> records;
  tls_->TakeOutgoing(records);
  return SendRaw(records.data(), records.size());
}

bool Connection::Send(const uint8_t* bytes, size_t count) {
  if (count == 0) return true;
  if (socket_ < 0) return Fail("not connected");
  if (!tls_) return SendRaw(bytes, count);
  return tls_->Encrypt(bytes, count, failure_) && FlushTls();
}

int Connection::WaitAndReceive(int milliseconds) {
  if (socket_ < 0) return -1;
  pollfd watch{socket_, POLLIN, 0};
  const int ready = poll(&watch, 1, std::max(milliseconds, 0));
  if (ready == 0) return 0;
  if (ready < 0) {
    // A signal counts as a wait in which nothing came, so callers simply wait again.
    if (errno == EINTR) return 0;
    Fail(std::string("poll failed: ") + std::strerror(errno));
    return -1;
  }
  uint8_t block[MaxReceive];
  const ssize_t got = recv(socket_, block, sizeof block, 0);
  if (got <= 0) {
    Fail(got == 0 ? "the server closed the connection" : std::string("recv failed: ") + std::strerror(errno));
    return -1;
  }
  received_.insert(received_.end(), block, block + got);
  return 1;
}

bool Connection::Read(std::vector<uint8_t>& out, int milliseconds) {
  // A wait that ends without bytes still goes on below: with TLS, data that arrived right behind
  // the handshake may already lie in OpenSSL, and no further socket event would announce it.
  if (WaitAndReceive(milliseconds) < 0) return false;
  if (!tls_) {
    out.insert(out.end(), received_.begin(), received_.end());
    received_.clear();
    return true;
  }
  tls_->Feed(received_.data(), received_.size());
  received_.clear();
  // A record split across receives stays inside OpenSSL until its rest arrives.
  return tls_->Decrypt(out, failure_) && FlushTls();
}

void Connection::Finish(int milliseconds) {
  if (socket_ >= 0) {
    if (tls_) {
      tls_->SayGoodbye();
      (void)FlushTls();
    }
    ::shutdown(socket_, SHUT_WR);
    // The clock starts after the goodbye has been sent, so `milliseconds` limits only the reading
    // that follows. The time left is worked out anew each round, so a peer that keeps sending
    // cannot extend it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd watch{socket_, POLLIN, 0};
      const int ready = poll(&watch, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      uint8_t block[MaxReceive];
      if (recv(socket_, block, sizeof block, 0) <= 0) break;  // the peer closed too
    }
  }
  Close();
}

// Leaves failure_ alone, so the reason can still be read after closing. Dropping received_ keeps
// bytes of this connection out of the next one.
void Connection::Close() {
  tls_.reset();
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  secure_ = false;
  received_.clear();
}

}  // namespace net
