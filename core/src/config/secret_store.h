#pragma once

// Secrets live in the system keyring, never in a file. SecretStore is the keyring seen as items
// addressed by a service and an account; LibsecretSecretStore (libsecret_store.h) is the product,
// MemorySecretStore the stand-in for unit tests, with failures on request.
//
// Implementations may be called from any thread; each call blocks until the keyring answers or
// its deadline passes.

#include <cstddef>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick::config {

enum class SecretStoreErrorKind {
  // The keyring could not be reached in time: no Secret Service, no bus, or no answer.
  kUnavailable,
  // The keyring answered with an error.
  kFailed,
};

struct SecretStoreError {
  SecretStoreErrorKind kind = SecretStoreErrorKind::kUnavailable;
  // The keyring's own words, for logs; never holds a secret.
  std::string message;

  friend bool operator==(const SecretStoreError&, const SecretStoreError&) = default;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // Stores the secret byte for byte, replacing one stored before under the same address.
  [[nodiscard]] virtual std::expected<void, SecretStoreError> store(std::string_view service,
                                                                    std::string_view account,
                                                                    std::string_view secret) = 0;
  // None when no item exists; an error only when the keyring could not be asked or failed.
  [[nodiscard]] virtual std::expected<std::optional<std::string>, SecretStoreError> lookup(
      std::string_view service, std::string_view account) = 0;
  // An item that is not there counts as removed.
  [[nodiscard]] virtual std::expected<void, SecretStoreError> remove(std::string_view service,
                                                                     std::string_view account) = 0;
};

// Items in memory. Operations may be told to fail; thread-safe.
class MemorySecretStore : public SecretStore {
 public:
  enum class Operation { kStore, kLookup, kRemove };

  [[nodiscard]] std::expected<void, SecretStoreError> store(std::string_view service,
                                                            std::string_view account,
                                                            std::string_view secret) override;
  [[nodiscard]] std::expected<std::optional<std::string>, SecretStoreError> lookup(
      std::string_view service, std::string_view account) override;
  [[nodiscard]] std::expected<void, SecretStoreError> remove(std::string_view service,
                                                             std::string_view account) override;

  // Every later call of `operation` fails with `error` until cleared.
  void fail(Operation operation, SecretStoreError error);
  void clear_failures();

  // Direct access for tests, bypassing failures.
  std::optional<std::string> peek(std::string_view service, std::string_view account) const;
  std::size_t size() const;
  // Number of calls of each operation so far, failed ones included.
  std::size_t calls(Operation operation) const;

 private:
  using Key = std::pair<std::string, std::string>;

  std::optional<SecretStoreError> failure_for(Operation operation) const;

  mutable std::mutex mutex_;
  std::map<Key, std::string> items_;
  std::map<Operation, SecretStoreError> failures_;
  std::map<Operation, std::size_t> calls_;
};

}  // namespace tarnwick::config
