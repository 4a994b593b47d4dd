#include "tests/remote/test_relay.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>

#include "tests/support/helper_process.h"

namespace remotetest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
namespace fs = std::filesystem;

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

namespace {

bool Run(const std::vector<std::string>& arguments) {
  const pid_t pid = qvtest::SpawnProgram(arguments);
  if (pid < 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Outgoing {
  enum Kind { Text, Fragments, Binary, Close } kind = Text;
  std::vector<std::string> pieces;
};

}  // namespace

// Everything of the server lives on its io thread; the test's calls post to it.
struct TestRelay::Server {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread thread;

  using Stream = ws::stream<beast::ssl_stream<beast::tcp_stream>>;
  std::shared_ptr<Stream> host;  // the open host connection (io thread)
  beast::flat_buffer readBuffer;
  std::deque<Outgoing> outgoing;
  bool writing = false;
  size_t piece = 0;

  std::mutex lock;  // guards what the test reads
  std::condition_variable changed;
  int upgrades = 0, refusals = 0, pings = 0;
  bool refuse = false, answerPings = true, open = false;
  std::string lastTarget;
  std::map<std::string, std::string> lastHeaders;
  std::deque<std::string> texts;

  void Accept() {
    acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
      if (error) return;
      auto stream = std::make_shared<Stream>(std::move(socket), tls);
      stream->next_layer().async_handshake(asio::ssl::stream_base::server, [this, stream](beast::error_code e) {
        if (!e) ReadRequest(stream);
      });
      Accept();
    });
  }

  void ReadRequest(const std::shared_ptr<Stream>& stream) {
    auto buffer = std::make_shared<beast::flat_buffer>();
    auto request = std::make_shared<http::request<http::string_body>>();
    http::async_read(stream->next_layer(), *buffer, *request,
                     [this, stream, buffer, request](beast::error_code e, size_t) {
                       if (e) return;
                       bool refuseNow = false;
                       {
                         std::lock_guard<std::mutex> hold(lock);
                         lastTarget = std::string(request->target());
                         lastHeaders.clear();
                         for (const auto& field : *request)
                           lastHeaders[std::string(field.name_string())] = std::string(field.value());
                         refuseNow = refuse;
                         if (refuse) ++refusals;
                       }
                       if (refuseNow) {
                         auto answer = std::make_shared<http::response<http::string_body>>(http::status::forbidden, 11);
                         answer->body() = "no";
                         answer->prepare_payload();
                         http::async_write(stream->next_layer(), *answer, [stream, answer](beast::error_code, size_t) {
                           stream->next_layer().async_shutdown([stream](beast::error_code) {
                             beast::error_code ignored;
                             beast::get_lowest_layer(*stream).socket().close(ignored);
                           });
                         });
                         return;
                       }
                       stream->async_accept(*request, [this, stream](beast::error_code accepted) {
                         if (accepted) return;
                         host = stream;
                         {
                           std::lock_guard<std::mutex> hold(lock);
                           ++upgrades;
                           open = true;
                         }
                         changed.notify_all();
                         ReadNext(stream);
                       });
                     });
  }

  void Ended(const std::shared_ptr<Stream>& stream) {
    if (host != stream) return;
    host.reset();
    outgoing.clear();
    writing = false;
    {
      std::lock_guard<std::mutex> hold(lock);
      open = false;
    }
    changed.notify_all();
  }

  void ReadNext(const std::shared_ptr<Stream>& stream) {
    readBuffer.clear();
    stream->async_read(readBuffer, [this, stream](beast::error_code e, size_t) {
      if (e) {
        Ended(stream);
        return;
      }
      std::string text = beast::buffers_to_string(readBuffer.data());
      bool pong = false;
      {
        std::lock_guard<std::mutex> hold(lock);
        if (text == "ping") {
          ++pings;
          pong = answerPings;
        }
        if (!pong) texts.push_back(std::move(text));
      }
      changed.notify_all();
      if (pong) Queue({Outgoing::Text, {"pong"}});
      ReadNext(stream);
    });
  }

  void Queue(Outgoing message) {
    if (!host) return;
    outgoing.push_back(std::move(message));
    Pump();
  }

  void Pump() {
    if (writing || outgoing.empty() || !host) return;
    writing = true;
    auto stream = host;
    Outgoing& next = outgoing.front();
    const auto done = [this, stream](beast::error_code e, size_t) {
      writing = false;
      if (e) return;
      Outgoing& front = outgoing.front();
      if (front.kind == Outgoing::Fragments && ++piece < front.pieces.size()) {
        Pump();
        return;
      }
      piece = 0;
      outgoing.pop_front();
      Pump();
    };
    switch (next.kind) {
      case Outgoing::Text:
        stream->text(true);
        stream->async_write(asio::buffer(next.pieces[0]), done);
        break;
      case Outgoing::Binary:
        stream->binary(true);
        stream->async_write(asio::buffer(next.pieces[0]), done);
        break;
      case Outgoing::Fragments:
        stream->text(true);
        stream->async_write_some(piece + 1 == next.pieces.size(), asio::buffer(next.pieces[piece]), done);
        break;
      case Outgoing::Close:
        stream->async_close(ws::close_code::normal, [this, stream](beast::error_code) {
          writing = false;
          outgoing.clear();
        });
        break;
    }
  }

  // Runs f on the io thread and waits for it.
  void OnIo(std::function<void()> f) {
    std::promise<void> done;
    asio::post(io, [&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }
};

TestRelay::TestRelay() {
  folder_ = fs::temp_directory_path() / ("qv-relay-" + std::to_string(getpid()) + "-" +
                                         std::to_string(reinterpret_cast<uintptr_t>(this)));
  fs::remove_all(folder_);
  fs::create_directories(folder_);
  const std::string ca = (folder_ / "ca").string(), server = (folder_ / "server").string();
  std::ofstream(folder_ / "server.ext") << "subjectAltName=DNS:relay.quillvane.test,IP:127.0.0.1\n";
  if (!Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            "/CN=Quillvane test CA", "-keyout", ca + ".key", "-out", ca + ".pem"}) ||
      !Run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=relay.quillvane.test", "-keyout",
            server + ".key", "-out", server + ".csr"}) ||
      !Run({"openssl", "x509", "-req", "-in", server + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
            "-CAcreateserial", "-days", "2", "-extfile", (folder_ / "server.ext").string(), "-out", server + ".pem"})) {
    problem_ = "openssl could not make the test certificates";
    return;
  }
  server_ = std::make_unique<Server>();
  beast::error_code error;
  server_->tls.use_certificate_chain_file(server + ".pem", error);
  if (!error) server_->tls.use_private_key_file(server + ".key", asio::ssl::context::pem, error);
  const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  if (!error) server_->acceptor.open(at.protocol(), error);
  if (!error) server_->acceptor.bind(at, error);
  if (!error) server_->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    problem_ = "the test relay could not listen: " + error.message();
    server_.reset();
    return;
  }
  port_ = server_->acceptor.local_endpoint().port();
  server_->Accept();
  server_->thread = std::thread([s = server_.get()] { s->io.run(); });
}

TestRelay::~TestRelay() {
  if (server_) {
    server_->io.stop();
    if (server_->thread.joinable()) server_->thread.join();
    server_.reset();
  }
  fs::remove_all(folder_);
}

int TestRelay::Upgrades() {
  std::lock_guard<std::mutex> hold(server_->lock);
  return server_->upgrades;
}
std::string TestRelay::LastTarget() {
  std::lock_guard<std::mutex> hold(server_->lock);
  return server_->lastTarget;
}
std::string TestRelay::LastHeader(const std::string& name) {
  std::lock_guard<std::mutex> hold(server_->lock);
  const auto found = server_->lastHeaders.find(name);
  return found == server_->lastHeaders.end() ? std::string() : found->second;
}
void TestRelay::RefuseUpgrades(bool refuse) {
  std::lock_guard<std::mutex> hold(server_->lock);
  server_->refuse = refuse;
}
int TestRelay::Refusals() {
  std::lock_guard<std::mutex> hold(server_->lock);
  return server_->refusals;
}
void TestRelay::AnswerPings(bool answer) {
  std::lock_guard<std::mutex> hold(server_->lock);
  server_->answerPings = answer;
}
int TestRelay::Pings() {
  std::lock_guard<std::mutex> hold(server_->lock);
  return server_->pings;
}
bool TestRelay::Open() {
  std::lock_guard<std::mutex> hold(server_->lock);
  return server_->open;
}

void TestRelay::SendText(const std::string& text) {
  server_->OnIo([&] { server_->Queue({Outgoing::Text, {text}}); });
}
void TestRelay::SendFragments(const std::vector<std::string>& pieces) {
  server_->OnIo([&] { server_->Queue({Outgoing::Fragments, pieces}); });
}
void TestRelay::SendBinary(const std::string& bytes) {
  server_->OnIo([&] { server_->Queue({Outgoing::Binary, {bytes}}); });
}
void TestRelay::Close() {
  server_->OnIo([&] { server_->Queue({Outgoing::Close, {}}); });
}

bool TestRelay::WaitForText(std::string& text, double seconds) {
  std::unique_lock<std::mutex> hold(server_->lock);
  if (!server_->changed.wait_for(hold, std::chrono::duration<double>(seconds), [&] { return !server_->texts.empty(); }))
    return false;
  text = std::move(server_->texts.front());
  server_->texts.pop_front();
  return true;
}

bool TestRelay::WaitForOpen(bool open, double seconds) {
  std::unique_lock<std::mutex> hold(server_->lock);
  return server_->changed.wait_for(hold, std::chrono::duration<double>(seconds),
                                   [&] { return server_->open == open; });
}

}  // namespace remotetest
