// A headless browser for pages that the program shows off the screen: Chromium in a process
// group of its own, driven with the DevTools protocol over a private pair of pipes (no
// debugging port that other local programs could reach), and a web server on the loopback
// interface that serves the program's own pages from memory at unguessable addresses.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace browser {

// The Chromium program to start; empty when none is installed.
std::filesystem::path FindChromium();

struct LaunchOptions {
  std::filesystem::path program;        // FindChromium() when empty
  // The browser's own data, a profile of its own (made when missing). Its password store is
  // a file in it, never the desktop's keyring.
  std::filesystem::path profileFolder;
  int32_t width = 1280;
  int32_t height = 720;
  std::vector<std::string> extraArguments;
};

// One running browser. Used by one thread (the one that launched it); the destructor ends
// the browser and everything it started.
class HeadlessBrowser {
 public:
  // Null with a reason when the program is missing or cannot be started.
  static std::unique_ptr<HeadlessBrowser> Launch(const LaunchOptions& options, std::string& error);
  ~HeadlessBrowser();
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

  // Sends one protocol message (a JSON text). False when the browser has gone.
  bool Send(std::string_view message);
  // Readable when messages have arrived: poll it, then Receive.
  int Descriptor() const { return fromBrowser_; }
  // Appends every whole message that has arrived, without waiting. False once the browser
  // has closed its end (it ended or crashed).
  bool Receive(std::vector<std::string>& messages);

 private:
  HeadlessBrowser() = default;
  pid_t pid_ = -1;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  std::string partial_;  // the bytes of a message not yet ended by its NUL
};

// A web server on 127.0.0.1 at a port the system picks, with a thread of its own. It
// answers GET requests for the pages published on it and 404 for anything else.
class PageServer {
 public:
  static std::unique_ptr<PageServer> Start(std::string& error);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // Serves the body at a new address whose path is an unguessable token followed by
  // "/" + name; returns the whole address. Any thread.
  std::string Publish(const std::string& name, const std::string& contentType, std::string body);
  // "http://127.0.0.1:<port>".
  std::string Origin() const;

  class State;

 private:
  explicit PageServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Standard base64 (with padding) to bytes; false on a character outside the alphabet.
bool DecodeBase64(std::string_view text, std::vector<uint8_t>& out);
// Random bytes as lower-case hexadecimal, from the system's generator.
std::string RandomToken(size_t bytes);

}  // namespace browser
