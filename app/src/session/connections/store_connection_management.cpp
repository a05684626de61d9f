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
#include "session/runtime/local_runtime.h"
#include "session/runtime/projection.h"
#include "sign_in/linear_oauth.h"
#include "store/sqlite_store.h"

namespace tarnwick::session {

std::optional<std::filesystem::path> LocalGrillingRuntime::system_home_folder() {
  return base::home_folder();
}

namespace {

namespace kind = config::store_connection_kind;

GrillingCommandError url_credentials_forbidden() {
  return GrillingCommandError::make(contract::error::kStoreUrlCredentialsForbidden);
}

GrillingCommandError store_contains_grillings(bool any_active) {
  return GrillingCommandError::make(any_active ? contract::error::kStoreContainsActiveGrillings
                                               : contract::error::kStoreContainsArchivedGrillings);
}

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
  const bool any_present = request.client_id || request.redirect_uri ||
                           request.authorization_endpoint || request.token_endpoint;
  if (!any_present) return std::nullopt;
  // An API key is sent as is; OAuth settings on such a connection would never be used.
  if (credential_kind == config::LinearCredentialKind::kApiKey) {
    return std::unexpected(configuration_failed());
  }
  if (!request.client_id || !request.redirect_uri || !request.authorization_endpoint ||
      !request.token_endpoint) {
    return std::unexpected(configuration_failed());
  }
  auto oauth = sign_in::LinearOAuthConfig::with_endpoints(
      *request.client_id, *request.redirect_uri, *request.authorization_endpoint,
      *request.token_endpoint);
  if (!oauth) return std::unexpected(configuration_failed());
  return config::LinearOAuthConnectionMetadata::from_config(*oauth);
}

// The steps every addition shares once its descriptor is saved. The descriptor stays saved when
// a later step fails.
RuntimeResult<contract::StoreConnectionDto> finish_addition(
    LocalGrillingRuntime& runtime, const config::StoreConnectionDescriptor& added) {
  if (!runtime.workspace_settings.settings().active_store_connection_id) {
    TRY(or_configuration_failed(runtime.workspace_settings.select_store_connection(added.id)));
  }
  TRY(runtime.rebuild());
  return runtime.store_connection_dto(added);
}

RuntimeResult<contract::StoreConnectionDto> add(LocalGrillingRuntime& runtime,
                                                std::string_view name,
                                                config::StoreConnectionKind connection_kind) {
  auto added = TRY(or_configuration_failed(
      runtime.store_connections.add_descriptor(name, std::move(connection_kind))));
  return finish_addition(runtime, added);
}

}  // namespace

RuntimeResult<contract::StoreConnectionDto> LocalGrillingRuntime::add_sqlite_store(
    const contract::AddSqliteStoreRequest& request,
    const std::function<std::optional<std::filesystem::path>()>& home) {
  std::optional<std::filesystem::path> home_folder;
  if (request.path.starts_with("~/")) home_folder = home();
  auto path = TRY(expand_sqlite_home_path(request.path, home_folder));
  // Refused before anything is saved, so a connection that could never open is never added. An
  // empty path is the configuration's own refusal.
  if (auto problem = path.empty() ? std::nullopt : store::check_sqlite_store_path(path)) {
    return std::unexpected(GrillingCommandError::make(contract::code::kSqliteStorePathInvalid,
                                                      std::string(store::describe(*problem))));
  }
  return add(*this, request.name, kind::Sqlite{std::filesystem::path(path), request.profile});
}

RuntimeResult<contract::StoreConnectionDto> LocalGrillingRuntime::add_github_store(
    const contract::AddGithubStoreRequest& request) {
  return add(*this, request.name,
             kind::Github{request.owner, request.repo,
                          std::string(config::store_connections::default_github_api_base()),
                          std::string(config::store_connections::default_github_auth_base()),
                          std::string()});
}

RuntimeResult<contract::StoreConnectionDto> LocalGrillingRuntime::add_linear_store(
    const contract::AddLinearStoreRequest& request) {
  config::LinearCredentialKind credential_kind;
  if (request.credential_kind == "oauth_token") {
    credential_kind = config::LinearCredentialKind::kOAuthToken;
  } else if (request.credential_kind == "api_key") {
    credential_kind = config::LinearCredentialKind::kApiKey;
  } else {
    return std::unexpected(configuration_failed());
  }
  auto oauth = TRY(linear_oauth_settings(request, credential_kind));
  if (config::settings::contains_url_credentials(request.api_base)) {
    return std::unexpected(url_credentials_forbidden());
  }
  return add(*this, request.name,
             kind::Linear{request.team_id, request.api_base, credential_kind, std::move(oauth)});
}

RuntimeResult<contract::StoreConnectionDto> LocalGrillingRuntime::update_local_actor_profile(
    const contract::UpdateLocalActorProfileRequest& request) {
  const std::string_view display_name = base::trim_white_space(request.display_name);
  if (display_name.empty()) return std::unexpected(configuration_failed());
  std::optional<std::string> avatar;
  if (request.avatar) {
    const std::string_view trimmed = base::trim_white_space(*request.avatar);
    if (!config::valid_actor_avatar(trimmed)) return std::unexpected(configuration_failed());
    avatar = std::string(trimmed);
  }
  const auto* found = store_connections.find(request.store_connection_id);
  if (found == nullptr || !std::holds_alternative<kind::Sqlite>(found->kind)) {
    return std::unexpected(configuration_failed());
  }
  config::StoreConnectionDescriptor changed = *found;
  changed.local_display_name = std::string(display_name);
  changed.local_avatar = std::move(avatar);
  TRY(or_configuration_failed(store_connections.replace_descriptor(changed)));
  TRY(rebuild());
  return store_connection_dto(changed);
}

RuntimeResult<contract::GrillingWorkspaceDto> LocalGrillingRuntime::select_active_store(
    const contract::StoreConnectionIdRequest& request) {
  if (store_connections.find(request.store_connection_id) == nullptr) {
    return std::unexpected(GrillingCommandError::from_session(
        session_error::StoreUnavailable{request.store_connection_id}));
  }
  TRY(or_configuration_failed(
      workspace_settings.select_store_connection(request.store_connection_id)));
  return workspace();
}

RuntimeResult<void> LocalGrillingRuntime::remove_store(
    const contract::StoreConnectionIdRequest& request) {
  const std::string& id = request.store_connection_id;
  const std::size_t position = TRY(connected_store(id));

  // A store that cannot list its Grillings counts as holding none.
  const GrillingQueue held = session.queue_for_store_including_archived(id);
  if (!held.grillings.empty()) {
    const std::string authority = session.store_at(position).connection().authority_id;
    bool reachable_elsewhere = false;
    for (std::size_t other = 0; other < session.store_count(); ++other) {
      if (other != position && session.store_at(other).connection().authority_id == authority) {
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
  const auto& connections = store_connections.config().connections;
  config::StoreConnectionsConfig reduced = store_connections.config();
  std::erase_if(reduced.connections, [&](const auto& c) { return c.id == id; });
  if (reduced.connections.size() == connections.size()) {
    return std::unexpected(configuration_failed());
  }
  TRY(or_configuration_failed(config::store_connections::validate_config(reduced)));

  const bool was_active = workspace_settings.settings().active_store_connection_id == id;
  if (was_active) {
    std::optional<std::string> next;
    for (const auto& c : connections) {
      if (c.id != id) {
        next = c.id;
        break;
      }
    }
    TRY(or_configuration_failed(workspace_settings.select_store_connection(std::move(next))));
  }
  if (!store_connections.remove_connection(id)) {
    // Best effort: the removal failed, so the connection is still configured and was active.
    if (was_active && !workspace_settings.select_store_connection(id)) {
      base::log::error("the active Store Connection could not be restored after a failed removal");
    }
    return std::unexpected(configuration_failed());
  }
  return rebuild();
}

RuntimeResult<void> LocalGrillingRuntime::import_store_credential(
    const contract::StoreCredentialEnvironmentRequest& request,
    const config::EnvironmentReader& environment) {
  TRY(or_configuration_failed(store_connections.import_credential_from_environment_with(
      request.store_connection_id, request.environment_variable, environment)));
  return rebuild();
}

RuntimeResult<void> LocalGrillingRuntime::clear_store_credential(
    const contract::StoreConnectionIdRequest& request) {
  TRY(or_configuration_failed(store_connections.clear_credential(request.store_connection_id)));
  return rebuild();
}

}  // namespace tarnwick::session
