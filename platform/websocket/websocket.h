// A WebSocket client: one connection (ws, or wss over TLS 1.2 or later with the server's
// certificate chain and host name checked against the system's trust store, plus the test CA
// of net::TestCaFileVariable; checking cannot be turned off).
//
// Threads: one thread owns a Client and calls Connect, then Run, which does all of the
// connection's network work. SendText and Interrupt may be called from any thread; they only
// queue work for that thread and never wait on the network.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace websocket {

struct Address {
  std::string host;  // a name or an address literal; the certificate must name it
  int port = 443;
  std::string target;  // the request's path and query
  bool secure = true;
  // Further request headers (a credential goes here, never into the target).
  std::vector<std::pair<std::string, std::string>> headers;
};

struct Timeouts {
  int resolveMilliseconds = 10000;
  int connectMilliseconds = 10000;
  int handshakeMilliseconds = 15000;  // TLS and the upgrade together
};

// One piece of a received message, as it came off the wire.
struct Piece {
  bool text = true;   // false: a binary message
  bool last = true;   // the message ends with this piece
  std::string_view bytes;
};

enum class Ending {
  ClosedByPeer,  // the server sent a close
  Failed,        // the connection broke (ErrorCode says how)
  Interrupted,   // Interrupt was called
  Refused,       // the reader returned false
};

class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Resolves, connects and upgrades, with the user agent "Quillvane". False when any step
  // failed or Interrupt came first; FailureText says why (for the log; it never holds a
  // header's value).
  bool Connect(const Address& address, const Timeouts& timeouts = {});
  // Receives until the connection ends, giving each piece of at most maxPiece bytes to
  // onPiece (on this thread); returning false from it ends the connection. Texts queued
  // by SendText go out meanwhile, in order.
  Ending Run(const std::function<bool(const Piece&)>& onPiece, size_t maxPiece = 65536);
  // Queues one text message. False when the connection is not open or is ending.
  bool SendText(std::string text);
  // Ends Connect or Run soon; the connection is dropped. Later calls of SendText fail.
  void Interrupt();

  // The system's code of the last failure, 0 for none.
  int ErrorCode() const;
  std::string FailureText() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace websocket
