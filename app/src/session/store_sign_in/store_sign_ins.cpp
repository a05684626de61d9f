/*
 * Implements the locked steps of store sign-ins against a Store Connection registry and keeps a
 * map from connection id to a waiting or failed entry. The two begin steps refuse an id that is
 * already waiting, look up the connection, check its kind, and only then mark it waiting. The save
 * and refresh steps remove the entry when they succeed. A Failed entry never blocks a new begin,
 * because only WaitingForAuthorization counts as waiting. Every refusal comes back as a
 * GrillingCommandError through std::expected.
 */
#include "session/store_sign_in/store_sign_ins.h"

#include <utility>

#include "contract/contract.h"

namespace tarnwick::session {

namespace {

namespace kind = config::store_connection_kind;
namespace code = contract::code;

GrillingCommandError in_progress() {
  return GrillingCommandError::make(code::kStoreLoginInProgress,
                                    "This Store login is already waiting for authorization.");
}
GrillingCommandError connection_unavailable() {
  return GrillingCommandError::make(contract::error::kStoreConnectionUnavailable);
}
GrillingCommandError unsupported(std::string message) {
  return GrillingCommandError::make(code::kStoreLoginUnsupported, std::move(message));
}
GrillingCommandError reconnect_failed() {
  return GrillingCommandError::make(
      code::kLinearReconnectFailed,
      "Could not reconnect this Store to Linear. Start a new Linear login if needed.");
}

// The Linear OAuth settings of a connection, or none for any other connection.
const config::LinearOAuthConnectionMetadata* linear_oauth(
    const config::StoreConnectionDescriptor& descriptor) {
  // get_if answers null for any kind other than Linear, and a Linear connection without OAuth
  // settings also yields null, so callers refuse both as unsupported.
  const auto* linear = std::get_if<kind::Linear>(&descriptor.kind);
  if (linear == nullptr || !linear->oauth) return nullptr;
  return &*linear->oauth;
}

}  // namespace

StoreSignIns::Result<std::string> StoreSignIns::begin_github(
    const config::StoreConnectionRegistry& connections, std::string_view id) {
  // Checked before the registry lookup, so a waiting id is refused as in progress even when its
  // connection has since been removed.
  if (waiting(id)) return std::unexpected(in_progress());
  const auto* descriptor = connections.find(id);
  if (descriptor == nullptr) return std::unexpected(connection_unavailable());
  const auto* github = std::get_if<kind::Github>(&descriptor->kind);
  if (github == nullptr) {
    return std::unexpected(unsupported("This Store Connection does not use GitHub CLI."));
  }
  // The connection is marked only after every check has passed, so a refused begin leaves any
  // earlier Failed entry as it was.
  wait_for_authorization(id);
  return github->auth_base;
}

StoreSignIns::Result<sign_in::LinearOAuthConfig> StoreSignIns::begin_linear(
    const config::StoreConnectionRegistry& connections, std::string_view id) {
  if (waiting(id)) return std::unexpected(in_progress());
  const auto* descriptor = connections.find(id);
  if (descriptor == nullptr) return std::unexpected(connection_unavailable());
  const auto* oauth = linear_oauth(*descriptor);
  if (oauth == nullptr) {
    return std::unexpected(unsupported("This Store Connection does not use native Linear OAuth."));
  }
  auto config = oauth->oauth_config();
  // Settings that do not validate leave the connection unmarked and are reported as not configured
  // rather than unsupported.
  if (!config) {
    return std::unexpected(GrillingCommandError::make(
        code::kStoreLoginNotConfigured,
        "This Linear Store Connection has invalid public OAuth settings."));
  }
  wait_for_authorization(id);
  return std::move(*config);
}

StoreSignIns::Result<void> StoreSignIns::save_credential(
    config::StoreConnectionRegistry& connections, std::string_view id,
    std::string_view credential, bool refreshable) {
  // The registry refuses anything but a Linear "oauth_token" connection, and a refreshable
  // credential on one without OAuth settings; a connection removed meanwhile is refused too.
  if (!connections.store_oauth_credential(
          id, sign_in::InProcessOAuthCredential{std::string(credential), refreshable})) {
    // On refusal the entry is kept, so a waiting sign-in stays waiting until the caller fails or
    // finishes it.
    return std::unexpected(GrillingCommandError::make(
        code::kStoreLoginFailed, "The Store login could not be saved on this machine."));
  }
  finish(id);
  return {};
}

StoreSignIns::Result<config::StoreConnectionDescriptor> StoreSignIns::refresh_linear(
    config::StoreConnectionRegistry& connections,
    const std::function<std::unique_ptr<config::StoreCredentialStore>()>& credentials,
    std::string_view id, sign_in::LinearOAuthTransport& transport,
    sign_in::LinearOAuthClock& clock) {
  const auto* descriptor = connections.find(id);
  if (descriptor == nullptr) return std::unexpected(connection_unavailable());
  const auto* oauth = linear_oauth(*descriptor);
  if (oauth == nullptr) {
    return std::unexpected(
        unsupported("This Store Connection does not have a refreshable Linear login."));
  }
  // credentials() builds a store for each call; an absent result and an empty inner value both end
  // in reconnect_failed, like a failed refresh.
  auto secret = credentials()->get(id);
  if (!secret || !*secret) return std::unexpected(reconnect_failed());
  auto config = oauth->oauth_config();
  if (!config) return std::unexpected(reconnect_failed());
  auto resolved =
      sign_in::linear_oauth::resolve_stored_credential(**secret, *config, transport, clock);
  if (!resolved) return std::unexpected(reconnect_failed());
  // Only a refreshed credential is written back; a stored login that resolved as it was leaves the
  // registry untouched. A failed save keeps the entry.
  if (resolved->refreshed && !connections.store_oauth_credential(id, *resolved->refreshed)) {
    return std::unexpected(reconnect_failed());
  }
  finish(id);
  return *descriptor;
}

void StoreSignIns::wait_for_authorization(std::string_view id) {
  entries_.insert_or_assign(std::string(id), store_login_progress::WaitingForAuthorization{});
}

void StoreSignIns::fail(std::string_view id, std::string_view message) {
  // Overwrites any entry, a waiting one included, and adds one for an id that had none.
  entries_.insert_or_assign(std::string(id), store_login_progress::Failed{std::string(message)});
}

void StoreSignIns::finish(std::string_view id) {
  // The std::less<> comparator lets find take the string_view without building a string; an id
  // with no entry changes nothing.
  if (const auto found = entries_.find(id); found != entries_.end()) entries_.erase(found);
}

const StoreLoginProgress* StoreSignIns::progress(std::string_view id) const {
  const auto found = entries_.find(id);
  // Points into the map, so it dangles once finish erases that entry.
  return found == entries_.end() ? nullptr : &found->second;
}

bool StoreSignIns::waiting(std::string_view id) const {
  const auto* entry = progress(id);
  // Failed entries do not count, which lets a failed sign-in be begun again.
  return entry != nullptr &&
         std::holds_alternative<store_login_progress::WaitingForAuthorization>(*entry);
}

}  // namespace tarnwick::session
