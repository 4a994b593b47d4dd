/*
 * Answers HTTPS requests on loopback from a table of canned answers, one connection at a time and
 * one request per connection. The constructor takes a port, has the openssl program make the
 * certificates and loads them before it starts the thread; a step that fails leaves its reason in
 * problem_ and no thread. The thread reads answers_ and adds to requests_ while the test calls the
 * public methods, so both are touched only under lock_.
 */
#include "tests/support/https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/helper_process.h"

namespace fs = std::filesystem;

namespace qvtest {
namespace {

// Blocks until the program ends and reaps it, so its pid must not be used afterwards. Death by a
// signal counts as failure, as does a non-zero exit.
bool RunTool(const std::vector<std::string>& arguments) {
  const pid_t pid = SpawnProgram(arguments);
  if (pid < 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const char* StatusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    // Such an answer still goes out with its number: 403 gives "HTTP/1.1 403 Status".
    default: return "Status";
  }
}

}  // namespace

// Only the exact value "true" counts; unset, "1" or "TRUE" give false.
bool InContinuousIntegration() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

bool HttpsServer::MakeCertificates() {
  const std::string ca = (folder_ / "ca").string(), server = (folder_ / "server").string();
  // The names are given again at signing, through -extfile. The temporary stream closes at the end
  // of this statement, so the text is on disk before openssl reads it.
  std::ofstream(folder_ / "server.ext") << "subjectAltName=DNS:quillvane.app,DNS:localhost,IP:127.0.0.1\n";
  // -nodes leaves the keys unencrypted, so neither openssl nor the later load asks for a
  // passphrase.
  const std::vector<std::string> key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> makeCa = {"openssl", "req", "-x509"};
  makeCa.insert(makeCa.end(), key.begin(), key.end());
  makeCa.insert(makeCa.end(), {"-days", "2", "-subj", "/CN=Quillvane test CA", "-keyout", ca + ".key", "-out", ca + ".pem"});
  std::vector<std::string> request = {"openssl", "req"};
  request.insert(request.end(), key.begin(), key.end());
  request.insert(request.end(), {"-subj", "/CN=quillvane.app", "-keyout", server + ".key", "-out", server + ".csr"});
  // The order matters: signing needs the CA's key and the server's request from the first two
  // runs, and && stops at the first failure.
  return RunTool(makeCa) && RunTool(request) &&
         RunTool({"openssl", "x509", "-req", "-in", server + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                  "-CAcreateserial", "-days", "2", "-extfile", (folder_ / "server.ext").string(), "-out",
                  server + ".pem"});
}

HttpsServer::HttpsServer() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // sin_port is still 0 here, so the kernel picks a free port; getsockname then writes the chosen
  // one into address.
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    problem_ = "no loopback port to listen on";
    return;
  }
  port_ = ntohs(address.sin_port);
  // The listener holds its port, so two servers alive in one process get different folders.
  folder_ = fs::temp_directory_path() / ("qv-https-" + std::to_string(getpid()) + "-" + std::to_string(port_));
  fs::remove_all(folder_);
  fs::create_directories(folder_);
  if (!MakeCertificates()) {
    problem_ = "openssl could not make the test certificates";
    return;
  }
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  context_ = context;
  if (!context || SSL_CTX_use_certificate_chain_file(context, (folder_ / "server.pem").c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, (folder_ / "server.key").c_str(), SSL_FILETYPE_PEM) != 1) {
    problem_ = "the test certificate could not be loaded";
    return;
  }
  // Started last: Run and ServeOne use listener_ and context_ without the lock, so both must be
  // set before and stay unchanged until the join.
  thread_ = std::thread([this] { Run(); });
}

HttpsServer::~HttpsServer() {
  stopping_ = true;
  // The join comes before the socket and the context are released, as the thread may still be
  // serving a client. After a failed constructor there is no thread to join, and a null context_
  // is fine for SSL_CTX_free.
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
  if (!folder_.empty()) fs::remove_all(folder_);
}

void HttpsServer::Answer(const std::string& path, const CannedAnswer& answer) {
  std::lock_guard hold(lock_);
  answers_[path] = answer;
}

std::vector<std::string> HttpsServer::Requests() const {
  std::lock_guard hold(lock_);
  return requests_;
}

std::vector<std::string> HttpsServer::RequestedPaths() const {
  std::vector<std::string> paths;
  for (const std::string& request : Requests()) {
    // For "GET /a HTTP/1.1" start is 4 and end is 6, which gives "/a".
    const size_t start = request.find(' ') + 1, end = request.find(' ', start);
    paths.push_back(request.substr(start, end - start));
  }
  return paths;
}

void HttpsServer::ForgetRequests() {
  std::lock_guard hold(lock_);
  requests_.clear();
}

void HttpsServer::Reset() {
  std::lock_guard hold(lock_);
  answers_.clear();
  requests_.clear();
}

void HttpsServer::Run() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    // The 100 ms limit lets an idle server notice stopping_; without it the destructor would wait
    // for another client.
    if (poll(&waiting, 1, 100) <= 0) continue;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // A client that stops halfway must not hold the server for long.
    timeval limit{5, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ServeOne(client);
    close(client);
  }
}

void HttpsServer::ServeOne(int client) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
  SSL_set_fd(ssl, client);
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    return;
  }
  std::string head;
  char block[4096];
  // Searches the whole head each time, so a blank line split between two reads is still found. A
  // head cut short by a close or a timeout is handled with what has arrived.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const int got = SSL_read(ssl, block, sizeof block);
    if (got <= 0) break;
    head.append(block, static_cast<size_t>(got));
  }
  const size_t start = head.find(' ') + 1, end = head.find(' ', start);
  // When there is no space, npos + 1 wraps to 0, so start > 0 means one was found.
  const std::string path = start > 0 && end != std::string::npos ? head.substr(start, end - start) : "";
  CannedAnswer answer{404, "not here\n"};
  {
    // The request is recorded before the reply is sent, so a client that has its answer finds the
    // request in Requests(). The answer is copied, so the slow sending runs without the lock.
    std::lock_guard hold(lock_);
    requests_.push_back(head);
    if (const auto found = answers_.find(path); found != answers_.end()) answer = found->second;
  }
  std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " " + StatusText(answer.status) + "\r\n";
  // With body "abc" and declaredLength 10 the header says 10, but three bytes follow before the
  // close.
  if (answer.sendLength)
    reply += "Content-Length: " +
             std::to_string(answer.declaredLength >= 0 ? answer.declaredLength : static_cast<int64_t>(answer.body.size())) +
             "\r\n";
  reply += "Connection: close\r\n\r\n" + answer.body;
  for (size_t sent = 0; sent < reply.size();) {
    // At most 16384 bytes at a time, the most one TLS record carries: a reply of 40000 goes out as
    // 16384, 16384 and 7232.
    const int wrote = SSL_write(ssl, reply.data() + sent, static_cast<int>(std::min<size_t>(reply.size() - sent, 16384)));
    if (wrote <= 0) break;
    sent += static_cast<size_t>(wrote);
  }
  // Sends the TLS close notice, by which a client without a Content-Length can tell a finished
  // body from a broken connection.
  SSL_shutdown(ssl);
  SSL_free(ssl);
}

}  // namespace qvtest
