/*
 * Runs a TLS client wholly in memory: OpenSSL reads from one buffer and writes to another, and no
 * socket appears here. Create fixes the protocol floor, the trust and the host check before any
 * byte moves. The caller then repeats Handshake, TakeOutgoing and Feed until Done, and uses
 * Encrypt and Decrypt afterwards. Feed only queues bytes; the next Handshake or Decrypt works on
 * them. What OpenSSL wants sent stays in the outgoing buffer until TakeOutgoing drains it.
 */
#include "platform/net/tls_session.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>

#include "platform/net/net.h"

namespace net {

namespace {

// OpenSSL's queued error texts as one line, the queue emptied.
std::string OpenSslErrors() {
  std::string text;
  char line[256];
  while (const unsigned long code = ERR_get_error()) {
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text;
}

bool IsAddressLiteral(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

std::unique_ptr<TlsSession> TlsSession::Create(const std::string& host, std::string& failure) {
  ERR_clear_error();
  auto session = std::unique_ptr<TlsSession>(new TlsSession);
  session->context_.reset(SSL_CTX_new(TLS_client_method()));
  SSL_CTX* context = session->context_.get();
  if (!context || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_default_verify_paths(context) != 1) {
    failure = "TLS set-up failed: " + OpenSslErrors();
    return nullptr;
  }
  const std::string testCa = TestCaFile();
  // Adds to the system's store rather than replacing it. A file that is named but cannot be loaded
  // stops the set-up.
  if (!testCa.empty() && SSL_CTX_load_verify_locations(context, testCa.c_str(), nullptr) != 1) {
    failure = std::string("the test CA file could not be read: ") + OpenSslErrors();
    return nullptr;
  }
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);

  session->ssl_.reset(SSL_new(context));
  SSL* ssl = session->ssl_.get();
  session->incoming_ = BIO_new(BIO_s_mem());
  session->outgoing_ = BIO_new(BIO_s_mem());
  if (!ssl || !session->incoming_ || !session->outgoing_) {
    // Until SSL_set_bio hands them over, the buffers belong to nobody and must be freed by hand;
    // BIO_free accepts null. Afterwards SSL_free releases them.
    BIO_free(session->incoming_);
    BIO_free(session->outgoing_);
    failure = "TLS set-up failed: " + OpenSslErrors();
    return nullptr;
  }
  SSL_set_bio(ssl, session->incoming_, session->outgoing_);

  // The certificate must name the host we asked for; an address is matched as an address.
  bool nameSet = false;
  if (IsAddressLiteral(host)) {
    nameSet = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  } else {
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // Two separate settings: the first is the name the certificate is checked against, the second
    // the name sent to the server as SNI.
    nameSet = SSL_set1_host(ssl, host.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
  }
  if (!nameSet) {
    failure = "TLS set-up failed for the host name: " + OpenSslErrors();
    return nullptr;
  }
  SSL_set_connect_state(ssl);
  return session;
}

TlsSession::Step TlsSession::Handshake(std::string& failure) {
  // SSL_get_error also looks at the thread's error queue, so an entry left by an earlier call
  // could make a plain need for bytes look like a failure.
  ERR_clear_error();
  const int result = SSL_do_handshake(ssl_.get());
  if (result == 1) return Step::Done;
  const int error = SSL_get_error(ssl_.get(), result);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return Step::NeedBytes;
  // Asked first because a refused certificate has a more telling reason here than in the error
  // queue.
  const long verify = SSL_get_verify_result(ssl_.get());
  if (verify != X509_V_OK) {
    failure = std::string("certificate refused: ") + X509_verify_cert_error_string(verify);
  } else {
    failure = "TLS handshake failed: " + OpenSslErrors();
  }
  return Step::Failed;
}

void TlsSession::Feed(const uint8_t* bytes, size_t count) {
  if (count) BIO_write(incoming_, bytes, static_cast<int>(count));
}

void TlsSession::TakeOutgoing(std::vector<uint8_t>& out) {
  out.resize(BIO_ctrl_pending(outgoing_));
  if (!out.empty()) {
    const int taken = BIO_read(outgoing_, out.data(), static_cast<int>(out.size()));
    out.resize(taken > 0 ? static_cast<size_t>(taken) : 0);
  }
}

bool TlsSession::Decrypt(std::vector<uint8_t>& out, std::string& failure) {
  uint8_t block[16384];
  // Reads until OpenSSL runs dry, since one feed can hold several records: 40000 bytes in full
  // records come out as 16384, 16384 and 7232.
  for (;;) {
    ERR_clear_error();
    const int got = SSL_read(ssl_.get(), block, sizeof block);
    if (got > 0) {
      out.insert(out.end(), block, block + got);
      continue;
    }
    const int error = SSL_get_error(ssl_.get(), got);
    if (error == SSL_ERROR_WANT_READ) return true;  // the rest of a record has not come yet
    // Bytes appended before the close or the error stay in `out`, although the result is false.
    failure = error == SSL_ERROR_ZERO_RETURN ? "the server closed the TLS session"
                                             : "TLS read failed: " + OpenSslErrors();
    return false;
  }
}

bool TlsSession::Encrypt(const uint8_t* bytes, size_t count, std::string& failure) {
  size_t done = 0;
  while (done < count) {
    ERR_clear_error();
    const size_t piece = std::min<size_t>(count - done, 16384);  // one TLS record at most
    const int written = SSL_write(ssl_.get(), bytes + done, static_cast<int>(piece));
    if (written <= 0) {
      failure = "TLS write failed: " + OpenSslErrors();
      return false;
    }
    done += static_cast<size_t>(written);
  }
  return true;
}

void TlsSession::SayGoodbye() {
  ERR_clear_error();
  (void)SSL_shutdown(ssl_.get());  // 0: ours is sent, the peer's not yet seen, which is all we want
  ERR_clear_error();
}

}  // namespace net
