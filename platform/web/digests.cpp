/*
 * Computes SHA-256 digests as lowercase hex and checks Ed25519 signatures, all through OpenSSL's
 * EVP contexts. Text in memory is hashed in one step and a file block by block, and both end in
 * the same finishing step. A failed hash gives an empty string, so callers must test for that
 * before comparing. Hex can also be turned back into bytes of a fixed count, such as a key or
 * signature.
 */
#include <openssl/evp.h>

#include <fstream>
#include <memory>

#include "platform/web/web.h"

namespace web {
namespace {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

std::string HexOf(const unsigned char* bytes, unsigned count) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(count * 2);
  for (unsigned i = 0; i < count; ++i) {
    // High half first: the byte 0xAF gives "af", and 0x05 keeps its leading zero as "05".
    text += Digits[bytes[i] >> 4];
    text += Digits[bytes[i] & 15];
  }
  return text;
}

std::string Finish(EVP_MD_CTX* context) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_DigestFinal_ex(context, digest, &length) != 1) return {};
  return HexOf(digest, length);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1)
    return {};
  return Finish(context.get());
}

std::string Sha256OfFile(const std::filesystem::path& path, size_t blockBytes) {
  std::ifstream file(path, std::ios::binary);
  // On Linux a directory can be opened as a stream, so it is ruled out separately.
  if (!file || std::filesystem::is_directory(path)) return {};
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return {};
  std::vector<char> block(blockBytes);
  while (file) {
    file.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::streamsize got = file.gcount();
    // The last block is usually short: its read fails, yet the bytes it did get still have to be
    // hashed.
    if (got > 0 && EVP_DigestUpdate(context.get(), block.data(), static_cast<size_t>(got)) != 1) return {};
  }
  // The end of the file sets eof with fail; a failure without eof is a read error.
  if (!file.eof()) return {};
  return Finish(context.get());
}

bool VerifyEd25519(const std::array<uint8_t, 32>& publicKey, std::string_view message,
                   const std::array<uint8_t, 64>& signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()), EVP_PKEY_free);
  DigestContext context(EVP_MD_CTX_new());
  // The digest argument is null because Ed25519 does its own hashing; naming one would make the
  // setup fail.
  if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Ed25519 needs the whole message in one call. Only 1 means a match; 0 and negative errors both
  // become false.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// Needs exactly two digits a byte, in either case: "0aFF" with count 2 gives 10 and 255. On a bad
// digit the bytes before it are already written, so out counts only when the result is true.
bool HexToBytes(std::string_view hex, uint8_t* out, size_t count) {
  if (hex.size() != count * 2) return false;
  for (size_t i = 0; i < count; ++i) {
    const int high = HexDigit(hex[2 * i]), low = HexDigit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

}  // namespace web
