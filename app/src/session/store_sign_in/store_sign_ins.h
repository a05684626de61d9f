#pragma once

// StoreSignIns: the store sign-ins this machine has in progress, by Store Connection id, and the
// locked steps that begin, end or fail one. Nothing of it is saved: a restart forgets every
// sign-in that was waiting.
//
// The steps read and write the Store Connection registry they are given; reconnecting the
// stores after a saved login is left to the caller, which owns them.
//
// Threads: owned by the runtime and used only under the runtime lock.

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "config/store_registry.h"
#include "session/grillings/session.h"
#include "sign_in/linear_oauth.h"

namespace tarnwick::session {

// A store sign-in in progress, by Store Connection id. Never saved.
namespace store_login_progress {
struct WaitingForAuthorization {
  friend bool operator==(const WaitingForAuthorization&, const WaitingForAuthorization&) = default;
};
struct Failed {
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace store_login_progress
using StoreLoginProgress =
    std::variant<store_login_progress::WaitingForAuthorization, store_login_progress::Failed>;

class StoreSignIns {
 public:
  using Entries = std::map<std::string, StoreLoginProgress, std::less<>>;
  template <class T>
  using Result = std::expected<T, GrillingCommandError>;

  // Marks the GitHub connection waiting and answers its auth base URL.
  [[nodiscard]] Result<std::string> begin_github(const config::StoreConnectionRegistry& connections,
                                                 std::string_view id);
  // Marks the Linear OAuth connection waiting and answers its validated OAuth settings.
  [[nodiscard]] Result<sign_in::LinearOAuthConfig> begin_linear(
      const config::StoreConnectionRegistry& connections, std::string_view id);
  // Stores the credential in the keyring and removes the entry.
  [[nodiscard]] Result<void> save_credential(config::StoreConnectionRegistry& connections,
                                             std::string_view id, std::string_view credential,
                                             bool refreshable);
  // Resolves the stored Linear login, refreshing and saving it when it has expired, and removes
  // the entry. Answers the connection as it was found, copied before anything else changes.
  [[nodiscard]] Result<config::StoreConnectionDescriptor> refresh_linear(
      config::StoreConnectionRegistry& connections,
      const std::function<std::unique_ptr<config::StoreCredentialStore>()>& credentials,
      std::string_view id, sign_in::LinearOAuthTransport& transport,
      sign_in::LinearOAuthClock& clock);

  void wait_for_authorization(std::string_view id);
  // Whether or not the connection still exists.
  void fail(std::string_view id, std::string_view message);
  // Removes the entry, whatever it holds.
  void finish(std::string_view id);

  // The connection's entry; none when it has no sign-in waiting or failed.
  const StoreLoginProgress* progress(std::string_view id) const;
  const Entries& entries() const { return entries_; }

 private:
  bool waiting(std::string_view id) const;

  Entries entries_;
};

}  // namespace tarnwick::session
