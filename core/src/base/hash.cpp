/*
 * Computes SHA-256 and SHA-384 digests through OpenSSL's EVP interface, either in one call through
 * digest or piece by piece through Sha256, which owns one digest context from construction to
 * destruction. Every OpenSSL result passes through check, so a failure ends the process instead of
 * reaching the caller.
 */
#include "base/hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>

namespace tarnwick::base {
namespace {

void check(int openssl_result) {
  if (openssl_result != 1) std::abort();
}

template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, N> out;
  unsigned int length = 0;
  check(EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, md, nullptr));
  // EVP_Digest reports how many bytes it wrote, which must equal the array size, 32 for SHA-256
  // and 48 for SHA-384, or part of the returned array would be unwritten.
  if (length != N) std::abort();
  return out;
}

// Reinterprets the characters as bytes without copying, so the string_view overloads hash exactly
// the bytes of the text.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// OPENSSL_INIT_NO_ATEXIT keeps OpenSSL from registering its exit-time cleanup, so the state stays
// in place while exit handlers run.
void keep_crypto_state_until_exit() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

Sha256Digest sha256(std::span<const std::uint8_t> bytes) { return digest<32>(EVP_sha256(), bytes); }

Sha256Digest sha256(std::string_view bytes) { return sha256(as_bytes(bytes)); }

Sha384Digest sha384(std::span<const std::uint8_t> bytes) { return digest<48>(EVP_sha384(), bytes); }

Sha384Digest sha384(std::string_view bytes) { return sha384(as_bytes(bytes)); }

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High nibble first: the byte 0xA5 gives "a" then "5", and 32 digest bytes give 64 characters.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

void Sha256::ContextDeleter::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) std::abort();
  check(EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr));
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  check(EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()));
}

void Sha256::update(std::string_view bytes) { update(as_bytes(bytes)); }

Sha256Digest Sha256::finish() {
  Sha256Digest out;
  unsigned int length = 0;
  check(EVP_DigestFinal_ex(ctx_.get(), out.data(), &length));
  // Starting the context over right after finalising is what leaves the hasher empty and ready for
  // the next stream.
  check(EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr));
  return out;
}

}  // namespace tarnwick::base
