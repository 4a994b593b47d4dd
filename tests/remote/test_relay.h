// A relay on loopback for the remote's tests: a TLS WebSocket server with a certificate of a
// test CA (made by openssl at start), which plays the relay's side of the host connection.
// The test speaks for the phones through it (the phone emulator): it sends what the relay
// would pass on from a phone and reads what the program sends to the phones.
//
// Threads: the server runs on a thread of its own; every function may be called from the
// test's thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace remotetest {

bool InCi();

class TestRelay {
 public:
  TestRelay();
  ~TestRelay();
  // Why it could not start; empty when it runs.
  const std::string& Problem() const { return problem_; }
  int Port() const { return port_; }
  std::filesystem::path CaFile() const { return folder_ / "ca.pem"; }

  // The host's upgrades so far, and what the last one asked with.
  int Upgrades();
  std::string LastTarget();
  std::string LastHeader(const std::string& name);
  // While set, upgrades are answered 403 and counted.
  void RefuseUpgrades(bool refuse);
  int Refusals();
  // While set (the default), "ping" is answered "pong" and not kept with the messages.
  void AnswerPings(bool answer);
  int Pings();

  // To the host connection, in order.
  void SendText(const std::string& text);
  void SendFragments(const std::vector<std::string>& pieces);  // one text message in pieces
  void SendBinary(const std::string& bytes);
  void Close();  // a close frame from the relay

  // The texts the host sent, oldest first (taken: each is given once).
  bool WaitForText(std::string& text, double seconds);
  // Waits until a host connection is open (true) or closed (false), within the seconds.
  bool WaitForOpen(bool open, double seconds);
  bool Open();

  // A phone's message as the relay passes it on: {"t":"msg","from":from,"data":data}.
  void FromPhone(const std::string& from, const std::string& data) {
    SendText(R"({"t":"msg","from":")" + from + R"(","data":)" + data + "}");
  }

 private:
  struct Server;
  std::unique_ptr<Server> server_;
  std::filesystem::path folder_;
  int port_ = 0;
  std::string problem_;
};

}  // namespace remotetest
