#pragma once

// SHA-256 and SHA-384 (FIPS 180-4) through OpenSSL. Hashing cannot fail in practice: the only
// failures OpenSSL could report are allocation failures or a broken installation, on which these
// functions abort rather than burden every caller with an error that never happens.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace tarnwick::base {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha384Digest = std::array<std::uint8_t, 48>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);
Sha384Digest sha384(std::span<const std::uint8_t> bytes);
Sha384Digest sha384(std::string_view bytes);

// OpenSSL frees its state from an exit handler, while a blocking job left running on a detached
// thread at shutdown (a store still being opened, say) may be hashing at that very moment. The
// executables call this first thing, so that OpenSSL keeps its state until the process is gone.
void keep_crypto_state_until_exit();

// Lower-case hexadecimal, two digits per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Incremental SHA-256 for files and streams. Owned by one thread at a time; a moved-from hasher
// may only be assigned to or destroyed.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  // The digest of everything fed so far; the hasher then starts over, empty.
  Sha256Digest finish();

 private:
  struct ContextDeleter {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, ContextDeleter> ctx_;
};

}  // namespace tarnwick::base
