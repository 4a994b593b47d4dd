// Private to platform/net: one TLS client session over OpenSSL, fed and drained through
// memory buffers so that the connection keeps every socket wait (and its deadline) itself.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace net {

struct SslContextFreer {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFreer {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

class TlsSession {
 public:
  // A client for host: TLS 1.2 or later, the system's trust store (and the test CA file when
  // its variable names one), peer verification with the host name (or address) checked, SNI
  // for names. Null with failure set when OpenSSL cannot make it.
  static std::unique_ptr<TlsSession> Create(const std::string& host, std::string& failure);

  enum class Step { Done, NeedBytes, Failed };
  // Runs the handshake as far as the bytes fed so far allow.
  Step Handshake(std::string& failure);
  // Hands bytes from the socket to OpenSSL.
  void Feed(const uint8_t* bytes, size_t count);
  // Moves what OpenSSL wants sent into out (emptied first).
  void TakeOutgoing(std::vector<uint8_t>& out);
  // Appends every byte that can be decrypted now; false when the session failed or the server
  // closed it.
  bool Decrypt(std::vector<uint8_t>& out, std::string& failure);
  // Encrypts all bytes into records waiting in the outgoing buffer.
  bool Encrypt(const uint8_t* bytes, size_t count, std::string& failure);
  // Puts the close_notify alert (the end of what this side sends) in the outgoing buffer.
  void SayGoodbye();

 private:
  std::unique_ptr<SSL_CTX, SslContextFreer> context_;
  std::unique_ptr<SSL, SslFreer> ssl_;
  BIO* incoming_ = nullptr;  // owned by ssl_
  BIO* outgoing_ = nullptr;  // owned by ssl_
};

}  // namespace net
