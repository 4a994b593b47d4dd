// The live client's byte transport: one TCP connection, optionally wrapped in TLS (1.2 or
// later, with SNI, the server's certificate chain and host name checked against the system's
// trust store). A Connection is used by one thread only (the live session's network thread)
// and needs no lock; it owns its socket and TLS state and releases them on Close or
// destruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct addrinfo;

namespace net {

// Every wait of the transport has a deadline; tests shorten them.
struct Timeouts {
  int resolveMilliseconds = 10000;    // the name lookup: a dead resolver must not hang a start
  int connectMilliseconds = 8000;     // one connect attempt per address
  int sendMilliseconds = 10000;       // one blocked send
  int handshakeMilliseconds = 10000;  // the whole TLS handshake
  int handshakeWaitMilliseconds = 2000;  // one wait for the server's handshake bytes
};

// The environment variable that names an extra CA file (PEM) to trust besides the system's
// store. Tests use it for a certificate made at test time; there is no way to turn checking
// off. It is honoured only while HonourTestCaFile(true) holds: the program sets it in the test
// runs that take test variables, test programs in their set-up. It is read once, at the first
// question; a test program names its file with UseTestCaFileForTests instead, because a
// setenv while connection threads read the environment can crash them.
inline constexpr const char* TestCaFileVariable = "QV_TEST_CA_FILE";
// Process-wide, any thread; set before the connections it is meant for start.
void HonourTestCaFile(bool honour);
// From now on the test CA file is this one (empty: none) in place of the variable's. Any thread.
void UseTestCaFileForTests(std::string file);
// The test CA file when it is honoured and named; empty otherwise. Any thread.
std::string TestCaFile();

// How host names are looked up: getaddrinfo's signature, so the list it gives is freed with
// freeaddrinfo. The system's resolver unless a test puts a slow one in its place; set it
// before any connection is made. UseResolver(nullptr) goes back to the system's.
using Resolver = int (*)(const char* host, const char* service, const addrinfo* hints, addrinfo** found);
void UseResolver(Resolver resolver);

class TlsSession;

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Resolves host (a name or an address literal) and tries each address in turn; with secure
  // the TLS handshake follows. False when nothing connected or the handshake failed;
  // FailureText says why (for the log; never shown to the user as is).
  bool Connect(const std::string& host, int port, bool secure, const Timeouts& timeouts = {});
  // True when every byte went out. Zero bytes succeed at once.
  bool Send(const uint8_t* bytes, size_t count);
  // 1 when bytes arrived (kept for Read), 0 when none came in time, -1 on an error or when
  // the server closed the connection.
  int WaitAndReceive(int milliseconds);
  // Waits like WaitAndReceive, then appends everything that can be handed on (decrypted with
  // TLS) to out. False on an error or a closed connection.
  bool Read(std::vector<uint8_t>& out, int milliseconds);
  // Releases the socket and the TLS state; safe on a connection that never connected.
  void Close();
  // Ends the connection the polite way, then Close: the TLS goodbye (with TLS) and the end of
  // the sending side go out, and what the peer still sends is read and dropped until it
  // closes too or `milliseconds` have passed. A socket closed with bytes unread is reset,
  // which the peer takes as an error.
  void Finish(int milliseconds);

  bool IsOpen() const { return socket_ >= 0; }
  bool Secure() const { return secure_; }
  const std::string& FailureText() const { return failure_; }

 private:
  bool Fail(std::string text);
  bool SendRaw(const uint8_t* bytes, size_t count);
  bool FlushTls();
  bool TlsHandshake(const std::string& host);

  int socket_ = -1;
  bool secure_ = false;
  Timeouts timeouts_;
  std::unique_ptr<TlsSession> tls_;
  std::vector<uint8_t> received_;  // raw bytes not yet handed on (with TLS: not yet decrypted)
  std::string failure_;
};

}  // namespace net
