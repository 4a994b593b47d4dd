// A real RTMP server for the tests: nginx with its RTMP module on loopback (a free port, a
// private configuration and folder, recording every stream to FLV), optionally behind
// nginx's stream TLS proxy with a certificate made by openssl for this run. Ended by its
// process id.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/helper_process.h"

namespace livetest {

class NginxRtmp {
 public:
  NginxRtmp();
  ~NginxRtmp();

  // Why the server could not start; empty when it runs.
  const std::string& Problem() const { return problem_; }
  int RtmpPort() const { return rtmpPort_; }
  int TlsPort() const { return tlsPort_; }
  // The test CA that signed the server's certificate (for "quillvane.test" and 127.0.0.1).
  std::filesystem::path CaFile() const { return folder_ / "ca.pem"; }
  // The FLV that nginx records for a stream name.
  std::filesystem::path Recording(const std::string& streamName) const { return folder_ / "rec" / (streamName + ".flv"); }
  // What nginx has logged so far (at level info and above).
  std::string ErrorLog() const;

 private:
  bool MakeCertificates();
  std::filesystem::path folder_;
  qvtest::HelperProcess server_;
  int rtmpPort_ = 0;
  int tlsPort_ = 0;
  std::string problem_;
};

// Runs a program with its arguments (no shell); its standard output, or nullopt-like empty
// with ok false when it fails.
bool CaptureTool(const std::vector<std::string>& arguments, std::string& output);

// What ffprobe says of a file's streams: "codec width height frames" per stream, in order,
// and the container's duration in seconds.
struct ProbedStream {
  std::string codec;
  int width = 0;
  int height = 0;
  int frames = 0;
};
bool ProbeFile(const std::filesystem::path& path, std::vector<ProbedStream>& streams, double& duration);
// The stream of that codec, or null. A recording's order of streams follows which kind of
// tag came first, so tests look streams up by codec.
const ProbedStream* FindStream(const std::vector<ProbedStream>& streams, const std::string& codec);

// In CI a missing part fails the test; elsewhere it skips.
bool InCi();

}  // namespace livetest
