// Store Connections: adding the three kinds, the local actor profile, the active selection,
// removal, and the keyring credential of Linear connections.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/home_folder.h"
#include "base/log.h"
#include "base/try.h"
#include "base/unicode.h"
#include "config/actor.h"
#include "session/connections/store_connections.h"
#include "session/grillings/projection.h"
#include "sign_in/linear_oauth.h"
#include "store/sqlite_store.h"

namespace tarnwick::session {

// Returns the user's home folder from base::home_folder, which may be empty.
std::optional<std::filesystem::path> StoreConnections::system_home_folder() {
  return base::home_folder();
}

namespace {

namespace kind = config::store_connection_kind;

GrillingCommandError url_credentials_forbidden() {
  return GrillingCommandError::make(contract::error::kStoreUrlCredentialsForbidden);
}

// One Grilling that is not archived is enough to choose the active-Grillings code. Otherwise all
// held Grillings are archived, and the archived code is used.
GrillingCommandError store_contains_grillings(bool any_active) {
  return GrillingCommandError::make(any_active ? contract::error::kStoreContainsActiveGrillings
                                               : contract::error::kStoreContainsArchivedGrillings);
}

// Turns any error type into the generic configuration_failed error and passes the value through.
// The constexpr branch lets the same helper wrap calls that return void.
template <class T, class E>
RuntimeResult<T> or_configuration_failed(std::expected<T, E> result) {
  if (!result) return std::unexpected(configuration_failed());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// The public OAuth settings of a Linear connection as the request gives them: none, or all four
// accepted together.
RuntimeResult<std::optional<config::LinearOAuthConnectionMetadata>> linear_oauth_settings(
    const contract::AddLinearStoreRequest& request, config::LinearCredentialKind credential_kind) {
  // No OAuth field at all means a connection without OAuth settings, for either credential kind.
  const bool any_present = request.client_id || request.redirect_uri ||
                           request.authorization_endpoint || request.token_endpoint;
  if (!any_present) return std::nullopt;
  // An API key is sent as is; OAuth settings on such a connection would never be used.
  if (credential_kind == config::LinearCredentialKind::kApiKey) {
    return std::unexpected(configuration_failed());
  }
  // A partial set, for example client_id and redirect_uri without the endpoints, is refused rather
  // than partly applied.
  if (!request.client_id || !request.redirect_uri || !request.authorization_endpoint ||
      !request.token_endpoint) {
    return std::unexpected(configuration_failed());
  }
  // with_endpoints judges the four values together, and its refusal also becomes
  // configuration_failed.
  auto oauth = sign_in::LinearOAuthConfig::with_endpoints(
      *request.client_id, *request.redirect_uri, *request.authorization_endpoint,
      *request.token_endpoint);
  if (!oauth) return std::unexpected(configuration_failed());
  return config::LinearOAuthConnectionMetadata::from_config(*oauth);
}

}  // namespace

StoreConnections::StoreConnections(config::StoreConnectionRegistry registry,
                                   CredentialStores credential_stores, ConnectedSession& connected,
                                   config::WorkspaceSettingsStore& settings,
                                   const StoreSignIns& sign_ins, Reconnect reconnect)
    : registry_(std::move(registry)),
      credential_stores_(std::move(credential_stores)),
      connected_(connected),
      settings_(settings),
      sign_ins_(sign_ins),
      reconnect_(std::move(reconnect)) {}

// The actor and the deletion policy are filled in only when the store is open in the connected
// session. The other fields come from the descriptor, the registry, the recorded failures and the
// sign-in progress.
contract::StoreConnectionDto StoreConnections::store_connection_dto(
    const config::StoreConnectionDescriptor& descriptor) {
  contract::StoreConnectionDto dto;
  dto.id = descriptor.id;
  dto.name = descriptor.name;
  if (auto position = connected_.session().position_of(descriptor.id)) {
    const store::GrillingStore& store = connected_.session().store_at(*position);
    const config::StoreActorProfile& actor = store.connection().actor;
    dto.current_user = actor.stable_id;
    dto.current_actor = contract::StoreActorProfileDto{actor.stable_id, actor.display_name,
                                                       actor.avatar, actor.initials()};
    dto.deletion = project_deletion_policy(store.deletion_mode());
  }
  dto.configuration = project_store_configuration(descriptor.kind);
  // Only Linear connections keep a credential in the registry, so every other kind reports its
  // credential as present.
  const auto* linear = std::get_if<config::store_connection_kind::Linear>(&descriptor.kind);
  dto.credential_required = linear != nullptr;
  dto.credential_present = true;
  if (linear != nullptr) {
    dto.credential_present = registry_.credential_present(descriptor.id);
  }
  // Available means the connected session recorded no failure for this connection id.
  dto.available = std::none_of(connected_.failures().begin(), connected_.failures().end(),
                               [&](const auto& f) { return f.connection_id == descriptor.id; });
  if (!dto.available) dto.availability_message = "Store Connection is unavailable.";

  // A sign-in in progress or a failed one overrides the other login states. Any progress that is
  // not WaitingForAuthorization is read as Failed.
  if (const auto* progress = sign_ins_.progress(descriptor.id)) {
    if (std::holds_alternative<store_login_progress::WaitingForAuthorization>(*progress)) {
      dto.login = {"authorizing", std::nullopt};
    } else {
      dto.login = {"failed", std::get<store_login_progress::Failed>(*progress).message};
    }
  } else if (std::holds_alternative<config::store_connection_kind::Sqlite>(descriptor.kind)) {
    dto.login = {"not_required", std::nullopt};
  } else if (linear != nullptr) {
    // A Linear connection with OAuth settings needs a sign-in, and one without them needs a
    // credential supplied. Either way it is ready once a credential is present.
    const char* missing = linear->oauth ? "needs_login" : "needs_credential";
    dto.login = {dto.credential_present ? "ready" : missing, std::nullopt};
  } else {
    // A GitHub store that would not open is taken to want `gh` signed in for its host.
    dto.login = {dto.available ? "ready" : "needs_login", std::nullopt};
  }
  return dto;
}

// Shared by the three kinds of add. It adds the descriptor, makes it active when no store is
// active, reconnects, then builds the record.
RuntimeResult<contract::StoreConnectionDto> StoreConnections::add(
    std::string_view name, config::StoreConnectionKind connection_kind) {
  auto added =
      TRY(or_configuration_failed(registry_.add_descriptor(name, std::move(connection_kind))));
  if (!settings_.settings().active_store_connection_id) {
    TRY(or_configuration_failed(settings_.select_store_connection(added.id)));
  }
  TRY(reconnect_());
  return store_connection_dto(added);
}

RuntimeResult<contract::StoreConnectionDto> StoreConnections::add_sqlite_store(
    const contract::AddSqliteStoreRequest& request,
    const std::function<std::optional<std::filesystem::path>()>& home) {
  std::optional<std::filesystem::path> home_folder;
  // home() is called only for a "~/" path. For any other path home_folder stays empty.
  if (request.path.starts_with("~/")) home_folder = home();
  auto path = TRY(expand_sqlite_home_path(request.path, home_folder));
  // Refused before anything is saved, so a connection that could never open is never added. An
  // empty path is the configuration's own refusal.
  if (auto problem = path.empty() ? std::nullopt : store::check_sqlite_store_path(path)) {
    return std::unexpected(GrillingCommandError::make(contract::code::kSqliteStorePathInvalid,
                                                      std::string(store::describe(*problem))));
  }
  // The expanded path is stored, not the path as the request gave it.
  return add(request.name, kind::Sqlite{std::filesystem::path(path), request.profile});
}

RuntimeResult<contract::StoreConnectionDto> StoreConnections::add_github_store(
    const contract::AddGithubStoreRequest& request) {
  // GitHub stores take the default API and auth bases and an empty final field.
  return add(request.name,
             kind::Github{request.owner, request.repo,
                          std::string(config::store_connections::default_github_api_base()),
                          std::string(config::store_connections::default_github_auth_base()),
                          std::string()});
}

RuntimeResult<contract::StoreConnectionDto> StoreConnections::add_linear_store(
    const contract::AddLinearStoreRequest& request) {
  config::LinearCredentialKind credential_kind;
  // Only these two exact strings are accepted. Anything else is refused before the OAuth settings
  // are looked at.
  if (request.credential_kind == "oauth_token") {
    credential_kind = config::LinearCredentialKind::kOAuthToken;
  } else if (request.credential_kind == "api_key") {
    credential_kind = config::LinearCredentialKind::kApiKey;
  } else {
    return std::unexpected(configuration_failed());
  }
  auto oauth = TRY(linear_oauth_settings(request, credential_kind));
  // A credential embedded in api_base is refused with its own code before the descriptor is built.
  if (config::settings::contains_url_credentials(request.api_base)) {
    return std::unexpected(url_credentials_forbidden());
  }
  return add(request.name,
             kind::Linear{request.team_id, request.api_base, credential_kind, std::move(oauth)});
}

RuntimeResult<contract::StoreConnectionDto> StoreConnections::update_local_actor_profile(
    const contract::UpdateLocalActorProfileRequest& request) {
  // A display name that is empty or only white space is refused. The avatar is trimmed before it
  // is checked and stored.
  const std::string_view display_name = base::trim_white_space(request.display_name);
  if (display_name.empty()) return std::unexpected(configuration_failed());
  std::optional<std::string> avatar;
  if (request.avatar) {
    const std::string_view trimmed = base::trim_white_space(*request.avatar);
    if (!config::valid_actor_avatar(trimmed)) return std::unexpected(configuration_failed());
    avatar = std::string(trimmed);
  }
  const auto* found = registry_.find(request.store_connection_id);
  // Only SQLite connections carry a local actor profile. An unknown id and any other kind get the
  // same refusal.
  if (found == nullptr || !std::holds_alternative<kind::Sqlite>(found->kind)) {
    return std::unexpected(configuration_failed());
  }
  // The copy is changed and handed to replace_descriptor, and the record is built from the copy.
  config::StoreConnectionDescriptor changed = *found;
  changed.local_display_name = std::string(display_name);
  changed.local_avatar = std::move(avatar);
  TRY(or_configuration_failed(registry_.replace_descriptor(changed)));
  TRY(reconnect_());
  return store_connection_dto(changed);
}

RuntimeResult<void> StoreConnections::select_active_store(
    const contract::StoreConnectionIdRequest& request) {
  // An unknown id is reported as an unavailable store, not as a configuration failure.
  if (registry_.find(request.store_connection_id) == nullptr) {
    return std::unexpected(GrillingCommandError::from_session(
        session_error::StoreUnavailable{request.store_connection_id}));
  }
  return or_configuration_failed(settings_.select_store_connection(request.store_connection_id));
}

RuntimeResult<void> StoreConnections::remove_store(
    const contract::StoreConnectionIdRequest& request) {
  const std::string& id = request.store_connection_id;
  if (registry_.find(id) == nullptr) {
    return std::unexpected(GrillingCommandError::from_session(session_error::StoreUnavailable{id}));
  }
  // A store that never opened, or cannot list its Grillings, counts as holding none: otherwise a
  // connection whose credential is gone could never be taken out of the configuration.
  const auto position = connected_.connected_store(id);
  const GrillingQueue held =
      position ? connected_.session().queue_for_store_including_archived(id) : GrillingQueue{};
  if (position && !held.grillings.empty()) {
    const std::string authority =
        connected_.session().store_at(*position).connection().authority_id;
    bool reachable_elsewhere = false;
    // Another open store with the same authority_id reaches the same Grillings, so removing this
    // connection does not cut them off.
    for (std::size_t other = 0; other < connected_.session().store_count(); ++other) {
      if (other != *position &&
          connected_.session().store_at(other).connection().authority_id == authority) {
        reachable_elsewhere = true;
        break;
      }
    }
    if (!reachable_elsewhere) {
      const bool any_active =
          std::any_of(held.grillings.begin(), held.grillings.end(), [](const auto& located) {
            return located.grilling.lifecycle != grilling::GrillingLifecycle::kArchived;
          });
      return std::unexpected(store_contains_grillings(any_active));
    }
  }

  // The reduced configuration is checked before the active selection moves, so a removal that
  // cannot happen (the last connection) never leaves the settings without an active store.
  const auto& connections = registry_.config().connections;
  config::StoreConnectionsConfig reduced = registry_.config();
  std::erase_if(reduced.connections, [&](const auto& c) { return c.id == id; });
  // Equal sizes mean no configured connection had this id.
  if (reduced.connections.size() == connections.size()) {
    return std::unexpected(configuration_failed());
  }
  // validate_config decides whether the reduced configuration can stand. Per the comment above,
  // removing the last connection is refused here.
  TRY(or_configuration_failed(config::store_connections::validate_config(reduced)));

  const bool was_active = settings_.settings().active_store_connection_id == id;
  if (was_active) {
    std::optional<std::string> next;
    // The new active store is the first other connection in configured order.
    for (const auto& c : connections) {
      if (c.id != id) {
        next = c.id;
        break;
      }
    }
    TRY(or_configuration_failed(settings_.select_store_connection(std::move(next))));
  }
  // A failed removal leaves the connection configured, so the earlier active choice is put back.
  if (!registry_.remove_connection(id)) {
    // Best effort: the removal failed, so the connection is still configured and was active.
    if (was_active && !settings_.select_store_connection(id)) {
      base::log::error("the active Store Connection could not be restored after a failed removal");
    }
    return std::unexpected(configuration_failed());
  }
  // The removal is kept even if the reconnect fails, and its error is returned.
  return reconnect_();
}

RuntimeResult<void> StoreConnections::import_store_credential(
    const contract::StoreCredentialEnvironmentRequest& request,
    const config::EnvironmentReader& environment) {
  // The credential is read from the named environment variable through the given reader. A
  // reconnect follows only when the import succeeds.
  TRY(or_configuration_failed(registry_.import_credential_from_environment_with(
      request.store_connection_id, request.environment_variable, environment)));
  return reconnect_();
}

RuntimeResult<void> StoreConnections::clear_store_credential(
    const contract::StoreConnectionIdRequest& request) {
  // The reconnect runs only after the credential is cleared, and its error is passed on with the
  // credential already gone.
  TRY(or_configuration_failed(registry_.clear_credential(request.store_connection_id)));
  return reconnect_();
}

}  // namespace tarnwick::session
