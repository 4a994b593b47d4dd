// A small HTTPS server on loopback for the download tests, on a thread of the test: its
// certificate (for quillvane.app, localhost and 127.0.0.1) is signed by a CA that openssl
// makes for this run. Each path gets a canned answer; every request is kept for the test.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

struct CannedAnswer {
  int status = 200;
  std::string body;
  bool sendLength = true;       // false: no Content-Length, the end of the body is the close
  int64_t declaredLength = -1;  // a Content-Length other than the body's (a short body)
};

class HttpsServer {
 public:
  HttpsServer();
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Why the server could not start; empty when it runs.
  const std::string& Problem() const { return problem_; }
  std::filesystem::path CaFile() const { return folder_ / "ca.pem"; }
  int Port() const { return port_; }
  // "127.0.0.1:port", and a full address on it.
  std::string Place() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Url(const std::string& path) const { return "https://" + Place() + path; }

  // Paths without an answer get 404.
  void Answer(const std::string& path, const CannedAnswer& answer);
  void Answer(const std::string& path, const std::string& body) { Answer(path, CannedAnswer{200, body}); }
  // The request heads received so far ("GET /path HTTP/1.1\r\n..."), and just their paths.
  std::vector<std::string> Requests() const;
  std::vector<std::string> RequestedPaths() const;
  void ForgetRequests();
  // Forgets the answers and the requests, for the next test.
  void Reset();

 private:
  bool MakeCertificates();
  void Run();
  void ServeOne(int client);

  std::filesystem::path folder_;
  std::string problem_;
  int listener_ = -1;
  int port_ = 0;
  void* context_ = nullptr;  // SSL_CTX
  std::atomic<bool> stopping_{false};
  mutable std::mutex lock_;
  std::map<std::string, CannedAnswer> answers_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// In CI a missing part fails the test; elsewhere it skips.
bool InContinuousIntegration();

}  // namespace qvtest
