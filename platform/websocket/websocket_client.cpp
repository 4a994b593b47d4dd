// The WebSocket client over Boost.Beast and Asio, with OpenSSL for wss. The whole connection
// lives on the io_context of its client, which only the owning thread runs; other threads
// reach it by posting, so no stream is ever touched by two threads.
#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/net/net.h"
#include "platform/websocket/websocket.h"

namespace websocket {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Error = beast::error_code;

namespace {

// What differs between ws and wss: the stream and its handshake.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual tcp::socket& Socket() = 0;
  virtual beast::tcp_stream& Tcp() = 0;
  // An implementation may call done before it returns, as the plain stream does with nothing to
  // negotiate; RunStep copes because it looks at its finished flag before it waits.
  virtual void AsyncTls(const std::string& host, std::function<void(Error)> done) = 0;
  // The answer is filled in while the upgrade runs, so the caller must keep it alive until done is
  // called.
  virtual void AsyncUpgrade(const Address& address, const Timeouts& timeouts, http::response<http::string_body>& answer,
                            std::function<void(Error)> done) = 0;
  virtual void AsyncReadSome(asio::mutable_buffer buffer, std::function<void(Error, size_t)> done) = 0;
  virtual void AsyncWriteText(asio::const_buffer text, std::function<void(Error, size_t)> done) = 0;
  // This and MessageDone describe the latest read, so ask them in its handler, before another read
  // starts.
  virtual bool GotText() const = 0;
  virtual bool MessageDone() const = 0;
};

// One body serves both streams. The lowest layer is a tcp_stream in each, so closing and time-outs
// work alike; AsyncTls is the one step that branches on the stream's type.
template <typename Stream>
class StreamConnection : public Connection {
 public:
  // The arguments go straight to the stream: the io_context for ws, the io_context and the TLS
  // context for wss.
  template <typename... Args>
  explicit StreamConnection(Args&&... args) : stream_(std::forward<Args>(args)...) {}

  tcp::socket& Socket() override { return beast::get_lowest_layer(stream_).socket(); }
  beast::tcp_stream& Tcp() override { return beast::get_lowest_layer(stream_); }

  void AsyncTls(const std::string& host, std::function<void(Error)> done) override {
    // The test must happen at compile time: a plain stream's next layer is the tcp_stream, which
    // has no TLS handle, so this branch would not compile for it.
    if constexpr (std::is_same_v<Stream, ws::stream<beast::ssl_stream<beast::tcp_stream>>>) {
      auto& tls = stream_.next_layer();
      // The name goes out for the server to pick its certificate, and the certificate must
      // name it (or the address, for an address literal).
      if (!SSL_set_tlsext_host_name(tls.native_handle(), host.c_str())) {
        done(Error(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
        return;
      }
      tls.set_verify_mode(asio::ssl::verify_peer);
      tls.set_verify_callback(asio::ssl::host_name_verification(host));
      tls.async_handshake(asio::ssl::stream_base::client, std::move(done));
    } else {
      (void)host;
      done({});
    }
  }

  void AsyncUpgrade(const Address& address, const Timeouts& timeouts, http::response<http::string_body>& answer,
                    std::function<void(Error)> done) override {
    // From here the stream's own time-outs hold: the upgrade's, then none while open (the
    // caller keeps its own watch over a silent server).
    Tcp().expires_never();
    // Every limit is set explicitly after this, with no idle limit and no pings, so a server that
    // stays silent does not end Run.
    ws::stream_base::timeout limits = ws::stream_base::timeout::suggested(beast::role_type::client);
    limits.handshake_timeout = std::chrono::milliseconds(timeouts.handshakeMilliseconds);
    limits.idle_timeout = ws::stream_base::none();
    limits.keep_alive_pings = false;
    stream_.set_option(limits);
    // The stream keeps the decorator, so it holds its own copy of the headers. Because set
    // replaces a field of the same name, a caller's User-Agent wins over the one above it, and of
    // two headers with one name the later stays.
    const auto headers = address.headers;
    stream_.set_option(ws::stream_base::decorator([headers](ws::request_type& request) {
      request.set(http::field::user_agent, "Quillvane");
      for (const auto& [name, value] : headers) request.set(name, value);
    }));
    // The Host header names the port only when it is not the scheme's own: wss on 443 gives
    // "host", wss on 8443 gives "host:8443", and ws on 443 gives "host:443".
    const bool defaultPort = address.port == (address.secure ? 443 : 80);
    const std::string host = defaultPort ? address.host : address.host + ":" + std::to_string(address.port);
    stream_.async_handshake(answer, host, address.target, std::move(done));
  }

  void AsyncReadSome(asio::mutable_buffer buffer, std::function<void(Error, size_t)> done) override {
    stream_.async_read_some(buffer, std::move(done));
  }
  // The text is not copied here: its bytes must stay in place until done is called, which is why
  // PumpWrites keeps them in State::sending.
  void AsyncWriteText(asio::const_buffer text, std::function<void(Error, size_t)> done) override {
    stream_.text(true);
    stream_.async_write(text, std::move(done));
  }
  bool GotText() const override { return stream_.got_text(); }
  bool MessageDone() const override { return stream_.is_message_done(); }

 private:
  Stream stream_;
};

using PlainConnection = StreamConnection<ws::stream<beast::tcp_stream>>;
using SecureConnection = StreamConnection<ws::stream<beast::ssl_stream<beast::tcp_stream>>>;

}  // namespace

struct Client::State {
  asio::io_context io;  // first, so it outlives everything that uses it
  // Filled for wss only. It stands before connection, so at destruction the stream that uses it
  // goes first.
  std::optional<asio::ssl::context> tls;
  std::optional<tcp::resolver> resolver;
  std::unique_ptr<Connection> connection;

  // Shared with other threads.
  std::mutex lock;
  // Set at the end of a successful Connect, cleared by CloseNow and Interrupt.
  bool open = false;         // SendText may queue
  // Nothing resets it, so an interrupted client stays ended: later calls of Connect fail and Run
  // returns at once.
  bool interrupted = false;  // Interrupt came
  std::deque<std::string> outgoing;
  std::atomic<int> errorCode{0};
  std::string failure;

  // The owning thread's own.
  bool writing = false;
  std::string sending;

  bool Interrupted() {
    std::lock_guard<std::mutex> hold(lock);
    return interrupted;
  }

  // The first text is kept, since one failure brings on others: a failed write closes the
  // connection, which then fails the pending read. The code, unlike the text, is replaced at each
  // call.
  void Fail(const Error& error, const std::string& what) {
    errorCode = error.value();
    std::lock_guard<std::mutex> hold(lock);
    if (failure.empty()) failure = what + ": " + error.message();
  }

  // Runs one asynchronous step to its end on this thread.
  template <typename Start>
  Error RunStep(Start start) {
    if (Interrupted()) return asio::error::operation_aborted;
    // This stays the result if the io_context runs out of work before the step reports, so an
    // unfinished step never counts as a success.
    Error result = asio::error::operation_aborted;
    bool finished = false;
    start([&](Error error) {
      result = error;
      finished = true;
    });
    // Only until the step has finished: a failed step may leave a timer of the stream's
    // behind, which must not hold the caller until it fires.
    io.restart();
    while (!finished && io.run_one()) {
    }
    // A step can succeed just as Interrupt arrives; reporting it as aborted keeps Connect from
    // going on to the next step.
    if (!result && Interrupted()) result = asio::error::operation_aborted;
    return result;
  }

  // On the owning thread: drops the connection, which ends every pending step.
  void CloseNow() {
    {
      std::lock_guard<std::mutex> hold(lock);
      open = false;
    }
    if (resolver) resolver->cancel();
    if (connection) {
      Error ignored;
      // Errors are ignored because the socket may be unconnected or closed already: Interrupt and
      // a failed read can each lead here for the same connection.
      connection->Socket().shutdown(tcp::socket::shutdown_both, ignored);
      connection->Socket().close(ignored);
    }
  }

  // Starts at most one write, and that write's handler starts the next. With "a", "b" and "c"
  // queued, "a" goes out, calls made meanwhile return at once because writing is set, and "b"
  // follows when "a" is done. Call it on the owning thread only, as writing and sending have no
  // lock.
  void PumpWrites() {
    if (writing || !connection) return;
    {
      std::lock_guard<std::mutex> hold(lock);
      if (outgoing.empty() || !open) return;
      sending = std::move(outgoing.front());
      outgoing.pop_front();
    }
    writing = true;
    connection->AsyncWriteText(asio::buffer(sending), [this](Error error, size_t) {
      writing = false;
      if (error) {
        Fail(error, "sending failed");
        CloseNow();
        return;
      }
      PumpWrites();
    });
  }
};

Client::Client() : state_(std::make_unique<State>()) {}
Client::~Client() = default;

// Goes through four steps, each run to its end by RunStep: look up the name, connect, TLS,
// upgrade. The first to fail records its reason and ends the call; open is set only after the
// last, so SendText refuses until then.
bool Client::Connect(const Address& address, const Timeouts& timeouts) {
  State& s = *state_;
  if (address.secure) {
    s.tls.emplace(asio::ssl::context::tls_client);
    SSL_CTX* context = s.tls->native_handle();
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    Error error;
    s.tls->set_default_verify_paths(error);
    // The test CA is added to the system's store and does not replace it. A file that is named but
    // cannot be loaded fails the call.
    if (const std::string testCa = net::TestCaFile(); !testCa.empty()) {
      s.tls->load_verify_file(testCa, error);
      if (error) {
        s.Fail(error, "the test CA file could not be read");
        return false;
      }
    }
    s.connection = std::make_unique<SecureConnection>(s.io, *s.tls);
  } else {
    s.connection = std::make_unique<PlainConnection>(s.io);
  }

  tcp::resolver::results_type found;
  s.resolver.emplace(s.io);
  // The resolver has no time limit of its own, so this timer cancels it. Whichever finishes first
  // stops the other; a cancelled timer reports an error, so its handler then leaves the resolver
  // alone.
  asio::steady_timer resolveLimit(s.io);
  Error error = s.RunStep([&](auto done) {
    resolveLimit.expires_after(std::chrono::milliseconds(timeouts.resolveMilliseconds));
    resolveLimit.async_wait([&](Error waited) {
      if (!waited) s.resolver->cancel();
    });
    s.resolver->async_resolve(address.host, std::to_string(address.port),
                              [&, done](Error resolved, tcp::resolver::results_type results) {
                                resolveLimit.cancel();
                                found = std::move(results);
                                done(resolved);
                              });
  });
  if (error) {
    s.Fail(error, "the name " + address.host + " was not found");
    return false;
  }
  error = s.RunStep([&](auto done) {
    s.connection->Tcp().expires_after(std::chrono::milliseconds(timeouts.connectMilliseconds));
    s.connection->Tcp().async_connect(found, [done](Error connected, const tcp::endpoint&) { done(connected); });
  });
  if (error) {
    s.Fail(error, "no connection to " + address.host);
    return false;
  }
  error = s.RunStep([&](auto done) {
    s.connection->Tcp().expires_after(std::chrono::milliseconds(timeouts.handshakeMilliseconds));
    s.connection->AsyncTls(address.host, done);
  });
  if (error) {
    s.Fail(error, "the secure connection failed");
    return false;
  }
  http::response<http::string_body> answer;
  error = s.RunStep([&](auto done) { s.connection->AsyncUpgrade(address, timeouts, answer, done); });
  if (error) {
    // The server did answer, but not with a switch to WebSocket, so its HTTP status is the useful
    // reason, as in "the server answered 401".
    if (error == ws::error::upgrade_declined)
      s.Fail(error, "the server answered " + std::to_string(answer.result_int()));
    else
      s.Fail(error, "the upgrade failed");
    return false;
  }
  // Interrupt may come after the last step's check. Testing and setting under one lock keeps open
  // from turning true again after Interrupt has cleared it.
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.interrupted) return false;
  s.open = true;
  return true;
}

Ending Client::Run(const std::function<bool(const Piece&)>& onPiece, size_t maxPiece) {
  State& s = *state_;
  if (!s.connection || s.Interrupted()) return Ending::Interrupted;
  // At least one byte, since reads into an empty buffer would bring nothing.
  std::vector<char> buffer(std::max<size_t>(1, maxPiece));
  Ending ending = Ending::Failed;
  std::function<void()> readNext = [&] {
    s.connection->AsyncReadSome(asio::buffer(buffer), [&](Error error, size_t count) {
      if (error) {
        // Asked first, because the close that Interrupt causes also makes the read fail, and that
        // is not a broken connection.
        if (s.Interrupted()) ending = Ending::Interrupted;
        else if (error == ws::error::closed) ending = Ending::ClosedByPeer;
        else s.Fail(error, "the connection broke");
        s.CloseNow();
        return;
      }
      // The bytes are a view of the buffer that the next read overwrites, so onPiece must copy
      // what it keeps. With the default size, a message of 150,000 bytes takes at least three
      // pieces, such as 65,536, 65,536 and 18,928, and only the final one has last set.
      const Piece piece{s.connection->GotText(), s.connection->MessageDone(), std::string_view(buffer.data(), count)};
      if (!onPiece(piece)) {
        ending = Ending::Refused;
        s.CloseNow();
        return;
      }
      readNext();
    });
  };
  readNext();
  s.PumpWrites();
  // Connect's steps may have left the io_context stopped for lack of work, and run would then
  // return at once.
  s.io.restart();
  s.io.run();
  // Interrupt may also come after the read's handler has looked, while the remaining handlers
  // finish.
  if (ending == Ending::Failed && s.Interrupted()) ending = Ending::Interrupted;
  return ending;
}

// True means queued, not sent: texts still waiting when the connection ends are not sent. One
// queued between Connect and Run waits for Run, since only the owning thread writes.
bool Client::SendText(std::string text) {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.open) return false;
    s.outgoing.push_back(std::move(text));
  }
  asio::post(s.io, [&s] { s.PumpWrites(); });
  return true;
}

void Client::Interrupt() {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.interrupted) return;
    s.interrupted = true;
    s.open = false;
  }
  // Closing is posted, not done here, because the socket belongs to the owning thread; the post
  // also wakes that thread when it is waiting for the network.
  asio::post(s.io, [&s] { s.CloseNow(); });
}

int Client::ErrorCode() const { return state_->errorCode; }

std::string Client::FailureText() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->failure;
}

}  // namespace websocket
