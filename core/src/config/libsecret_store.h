#pragma once

// The keyring through the Secret Service (libsecret): one generic item per secret, found by the
// string attributes "service" and "account". There is no fall-back: without a Secret Service
// every operation fails with kUnavailable.
//
// Each call runs libsecret's asynchronous operation on a main context of its own and waits at
// most `deadline`, so a locked keyring that opens a password prompt cannot hold a thread for
// ever: at the deadline the operation is cancelled and reported as kUnavailable. Callable from
// any thread, including several at once.

#include <chrono>

#include "config/secret_store.h"

namespace tarnwick::config {

class LibsecretSecretStore : public SecretStore {
 public:
  static constexpr std::chrono::milliseconds kDefaultDeadline{20'000};

  explicit LibsecretSecretStore(std::chrono::milliseconds deadline = kDefaultDeadline)
      : deadline_(deadline) {}

  [[nodiscard]] std::expected<void, SecretStoreError> store(std::string_view service,
                                                            std::string_view account,
                                                            std::string_view secret) override;
  [[nodiscard]] std::expected<std::optional<std::string>, SecretStoreError> lookup(
      std::string_view service, std::string_view account) override;
  [[nodiscard]] std::expected<void, SecretStoreError> remove(std::string_view service,
                                                             std::string_view account) override;

 private:
  std::chrono::milliseconds deadline_;
};

}  // namespace tarnwick::config
