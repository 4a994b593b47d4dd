// Web downloads and the checks of what they bring: one blocking GET over libcurl, and the
// SHA-256 digests and Ed25519 signatures of libcrypto. Every call runs to its end on the
// calling thread and shares nothing with other calls, so any thread may make them at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace web {

// One GET. Certificates and host names are always checked (TLS 1.2 or later, the system's
// trust store plus the test CA of net::TestCaFileVariable); the proxy comes from the
// environment as for every libcurl program. Redirects are followed to https addresses only.
struct Request {
  std::string url;                   // "https://host[:port]/path" (or "http://")
  std::vector<std::string> headers;  // extra header lines, "Name: value"
  int connectMilliseconds = 60000;   // the name lookup and the connect together
  int stallMilliseconds = 30000;     // no byte for this long ends the transfer
  // "HOST:PORT:OTHER-HOST:OTHER-PORT": connect to the other place while the certificate is
  // still checked for HOST. Only tests set it, to reach a loopback server.
  std::string connectTo;
};

// Told what arrives, in order, on the calling thread.
class Receiver {
 public:
  virtual ~Receiver() = default;
  // Once, when the final answer's headers are in: its status and the length it declared
  // (-1 when none). False ends the transfer before any of the body is read.
  virtual bool Begin(int status, int64_t declaredLength) = 0;
  // Each block of the body as it arrives (at most 65,536 bytes). False ends the transfer.
  virtual bool Block(const uint8_t* bytes, size_t count) = 0;
};

enum class Ending {
  Complete,    // the body ended as the server said it would
  EndedEarly,  // the connection closed cleanly before the declared length
  Stopped,     // the receiver said stop
  Failed,      // no answer, a TLS or network failure, or a time-out
};

struct Outcome {
  Ending ending = Ending::Failed;
  int status = 0;        // 0 when no answer came
  std::string failure;   // why, for the log (libcurl's own text); empty otherwise
};

Outcome Get(const Request& request, Receiver& receiver);

// The 64 lower-case hexadecimal digits of a SHA-256, two a byte in byte order.
std::string Sha256Hex(std::string_view bytes);
// The SHA-256 of a file read in blocks of blockBytes; empty when the file cannot be opened
// or a read fails.
std::string Sha256OfFile(const std::filesystem::path& path, size_t blockBytes);

// Whether the signature (64 bytes) is the Ed25519 signature of message by the key (32 bytes).
bool VerifyEd25519(const std::array<uint8_t, 32>& publicKey, std::string_view message,
                   const std::array<uint8_t, 64>& signature);
// Reads exactly count bytes from 2 × count hexadecimal digits (either case); false otherwise.
bool HexToBytes(std::string_view hex, uint8_t* out, size_t count);

}  // namespace web
