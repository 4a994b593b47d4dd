/*
 * Creates an Ed25519 key pair in memory through OpenSSL and gives out its public half and its
 * signatures as hexadecimal text. Separate functions pack a small program folder with the system's
 * tar and hash bytes. A failed signature or tar run comes back as an empty string.
 */
#include "tests/support/update_signing.h"

#include <openssl/evp.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>

#include "tests/support/helper_process.h"

namespace fs = std::filesystem;

namespace qvtest {
namespace {

std::string Hex(const unsigned char* bytes, size_t count) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string text;
  // The high four bits come first, so 0xA7 gives "a7" and 0x05 keeps its zero as "05".
  for (size_t i = 0; i < count; ++i) text += {Digits[bytes[i] >> 4], Digits[bytes[i] & 15]};
  return text;
}

}  // namespace

TestReleaseKey::TestReleaseKey() {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY* key = nullptr;
  // The key stays null when a step fails, and PublicKeyHex then returns an empty string.
  if (context && EVP_PKEY_keygen_init(context) == 1) EVP_PKEY_keygen(context, &key);
  EVP_PKEY_CTX_free(context);
  key_ = key;
}

TestReleaseKey::~TestReleaseKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::string TestReleaseKey::PublicKeyHex() const {
  unsigned char bytes[32];
  size_t length = sizeof bytes;
  if (!key_ || EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key_), bytes, &length) != 1) return {};
  return Hex(bytes, length);
}

std::string TestReleaseKey::SignHex(const std::string& text) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char signature[64];
  size_t length = sizeof signature;
  // Ed25519 does its own hashing, so no digest is named and the whole text is signed in one call.
  const bool signed_ = context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_)) == 1 &&
                       EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(text.data()),
                                      text.size()) == 1;
  EVP_MD_CTX_free(context);
  return signed_ ? Hex(signature, length) : std::string();
}

std::string MakeProgramArchive(const fs::path& workFolder, const std::string& text) {
  const fs::path program = workFolder / "program";
  fs::create_directories(program);
  // The temporary stream closes at the end of the statement, so the script is complete before tar
  // reads it.
  std::ofstream(program / "quillvane") << "#!/bin/sh\necho '" << text << "'\n";
  fs::permissions(program / "quillvane", fs::perms::owner_all);
  std::ofstream(program / "models.txt") << "the program's content\n";
  const fs::path archive = workFolder / "update.tar.gz";
  // The archive lies outside the packed folder, so tar never packs its own output.
  const pid_t pid = SpawnProgram({"tar", "-czf", archive.string(), "-C", program.string(), "."});
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  std::ifstream file(archive, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The size comes from the string, so zero bytes inside an archive are hashed too.
std::string Sha256Text(const std::string& bytes) {
  unsigned char digest[32];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return Hex(digest, length);
}

}  // namespace qvtest
