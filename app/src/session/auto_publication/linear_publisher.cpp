/*
 * Turns configured Linear store connections into authority descriptors, and turns a descriptor
 * into a working Linear publisher used to probe, publish and reconcile. Building a publisher takes
 * four steps. The custody prepares a credential under the registry lock, and the resolver
 * refreshes it with the real OAuth transport and clock outside that lock. The custody then commits
 * the result under the lock again, and the factory wraps the committed credential. Both custody
 * steps first check that the descriptor still equals one derived from the live configuration.
 * Registry and publisher errors fold into three probe errors: signed out, team mismatch or
 * unavailable.
 */
#include "session/auto_publication/linear_publisher.h"

#include <algorithm>
#include <variant>

#include "base/log.h"
#include "sign_in/linear_oauth.h"

namespace tarnwick::session {

namespace sp = spec_publication::records;
namespace linear = spec_publication::linear;

namespace {

std::string api_origin_of(std::string_view api_base) {
  // The bare origin and the GraphQL endpoint both normalize to the origin. Any other base passes
  // through unchanged, and with_current_connection later refuses it.
  if (api_base == config::kLinearApiOrigin || api_base == config::kLinearGraphqlEndpoint) {
    return std::string(config::kLinearApiOrigin);
  }
  return std::string(api_base);
}

}  // namespace

std::vector<LinearAuthorityDescriptor> linear_authority_descriptors(
    const config::StoreConnectionsConfig& connections) {
  std::vector<LinearAuthorityDescriptor> descriptors;
  for (const auto& connection : connections.connections) {
    const auto* linear = std::get_if<config::store_connection_kind::Linear>(&connection.kind);
    // Non-Linear connections are skipped; descriptors keep the configuration's order.
    if (linear == nullptr) continue;
    descriptors.push_back({connection.id, connection.name, linear->team_id,
                           api_origin_of(linear->api_base), linear->api_base,
                           linear->credential_kind, linear->oauth});
  }
  return descriptors;
}

std::optional<LinearAuthorityDescriptor> current_linear_descriptor(
    const config::StoreConnectionsConfig& connections, const config::LinearDestination& linear) {
  // Matches on connection id, team and origin only; the first match wins and the actor is not
  // compared.
  for (auto& descriptor : linear_authority_descriptors(connections)) {
    if (descriptor.store_connection_id == linear.store_connection_id &&
        descriptor.team_id == linear.team_id && descriptor.api_origin == linear.api_origin) {
      return std::move(descriptor);
    }
  }
  return std::nullopt;
}

LinearAuthorityProbeError probe_error_of_registry(config::StoreConnectionRegistryError error) {
  using E = config::StoreConnectionRegistryError;
  // A missing credential, or OAuth that cannot refresh or is unsupported, reads as signed out;
  // every other registry error reads as unavailable.
  switch (error) {
    case E::kNoCredential:
    case E::kRefreshNotConfigured:
    case E::kOAuthUnsupported:
      return LinearAuthorityProbeError::kSignedOut;
    default:
      return LinearAuthorityProbeError::kUnavailable;
  }
}

LinearAuthorityProbeError probe_error_of_publisher(linear::LinearSpecPublisherError error) {
  using E = linear::LinearSpecPublisherError;
  // A credential Linear refuses reads as signed out; a destination it rejects or an authority
  // mismatch reads as team mismatch.
  switch (error) {
    case E::kInvalidCredential:
      return LinearAuthorityProbeError::kSignedOut;
    case E::kInvalidDestination:
    case E::kAuthorityMismatch:
      return LinearAuthorityProbeError::kTeamMismatch;
    default:
      return LinearAuthorityProbeError::kUnavailable;
  }
}

sp::CompletedSpecPublicationDispatch SpecLinearPublisher::publish_claimed(
    const LinearAuthorityDescriptor&, sp::SpecPublicationDispatch dispatch) const {
  // The base publisher publishes nothing: each dispatch ends as failed, and reconciliation below
  // always answers unavailable.
  return std::move(dispatch).fail();
}

std::expected<sp::CompletedSpecPublicationReconciliation, LinearAuthorityProbeError>
SpecLinearPublisher::reconcile_claimed(const LinearAuthorityDescriptor&,
                                       sp::SpecPublicationReconciliationTarget) const {
  return std::unexpected(LinearAuthorityProbeError::kUnavailable);
}

std::expected<LinearAuthorityProof, LinearAuthorityProbeError>
UnavailableSpecLinearPublisher::probe(const LinearAuthorityDescriptor&) const {
  return std::unexpected(LinearAuthorityProbeError::kUnavailable);
}

// --- Custody ----------------------------------------------------------------------------------

namespace {

// The descriptor must still describe a configured connection exactly; run `step` on the registry
// under the lock only then.
template <class T>
std::expected<T, LinearAuthorityProbeError> with_current_connection(
    const LockedRegistryAccess& access, const LinearAuthorityDescriptor& descriptor,
    const std::function<
        std::expected<T, LinearAuthorityProbeError>(config::StoreConnectionRegistry&)>& step) {
  // Only descriptors on the fixed Linear origin go further, so a custom API base never reaches the
  // registry.
  if (descriptor.api_origin != config::kLinearApiOrigin) {
    return std::unexpected(LinearAuthorityProbeError::kUnavailable);
  }
  std::optional<std::expected<T, LinearAuthorityProbeError>> result;
  // The check and `step` run inside one locked access. A descriptor no longer equal to any current
  // one fails before `step` touches the registry.
  const bool ran = access([&](config::StoreConnectionRegistry& registry) {
    const auto current = linear_authority_descriptors(registry.config());
    if (std::find(current.begin(), current.end(), descriptor) == current.end()) {
      result.emplace(std::unexpected(LinearAuthorityProbeError::kUnavailable));
      return;
    }
    result.emplace(step(registry));
  });
  // A false `ran` means the access itself did not run; it and an unset result both become
  // unavailable.
  if (!ran || !result) return std::unexpected(LinearAuthorityProbeError::kUnavailable);
  return std::move(*result);
}

}  // namespace

std::expected<config::PreparedLinearSpecCredential, LinearAuthorityProbeError>
RuntimeLinearSpecCredentialCustody::prepare(const LinearAuthorityDescriptor& descriptor) const {
  return with_current_connection<config::PreparedLinearSpecCredential>(
      access_, descriptor,
      [&](config::StoreConnectionRegistry& registry)
          -> std::expected<config::PreparedLinearSpecCredential, LinearAuthorityProbeError> {
        // The fixed Linear origin is passed here, not the descriptor's API base.
        auto prepared = registry.prepare_linear_spec_credential(
            descriptor.store_connection_id, descriptor.team_id, config::kLinearApiOrigin);
        if (!prepared) return std::unexpected(probe_error_of_registry(prepared.error()));
        return std::move(*prepared);
      });
}

std::expected<linear::LinearSpecCredential, LinearAuthorityProbeError>
RuntimeLinearSpecCredentialCustody::commit(const LinearAuthorityDescriptor& descriptor,
                                           config::ResolvedLinearSpecCredential resolved) const {
  return with_current_connection<linear::LinearSpecCredential>(
      access_, descriptor,
      [&](config::StoreConnectionRegistry& registry)
          -> std::expected<linear::LinearSpecCredential, LinearAuthorityProbeError> {
        auto committed = registry.commit_linear_spec_credential(std::move(resolved));
        if (!committed) return std::unexpected(probe_error_of_registry(committed.error()));
        return linear::LinearSpecCredential(std::move(*committed));
      });
}

std::expected<config::ResolvedLinearSpecCredential, LinearAuthorityProbeError>
SystemLinearSpecCredentialResolver::resolve(config::PreparedLinearSpecCredential prepared) const {
  // This runs between prepare and commit and holds no registry lock, so the network exchange does
  // not block other registry users.
  sign_in::HttpLinearOAuthTransport transport;
  sign_in::SystemLinearOAuthClock clock;
  auto resolved = std::move(prepared).resolve(transport, clock);
  if (!resolved) return std::unexpected(probe_error_of_registry(resolved.error()));
  return std::move(*resolved);
}

// --- Publisher --------------------------------------------------------------------------------

SystemSpecLinearPublisher::SystemSpecLinearPublisher(
    std::shared_ptr<const LinearSpecCredentialCustody> custody,
    std::shared_ptr<const LinearSpecCredentialResolver> resolver,
    LinearSpecPublisherFactory factory)
    : custody_(std::move(custody)), resolver_(std::move(resolver)), factory_(std::move(factory)) {}

std::shared_ptr<const SystemSpecLinearPublisher> SystemSpecLinearPublisher::make(
    LockedRegistryAccess access) {
  return std::make_shared<const SystemSpecLinearPublisher>(
      std::make_shared<const RuntimeLinearSpecCredentialCustody>(std::move(access)),
      std::make_shared<const SystemLinearSpecCredentialResolver>(),
      [](linear::LinearSpecCredential credential) {
        return linear::LinearSpecPublisher::make(std::move(credential));
      });
}

std::expected<linear::LinearSpecPublisher, LinearAuthorityProbeError>
SystemSpecLinearPublisher::publisher(const LinearAuthorityDescriptor& descriptor) const {
  // Prepare and commit each take the registry lock separately, with resolution unlocked between
  // them. The descriptor is therefore checked twice, and a connection changed while resolving
  // fails at commit.
  auto prepared = custody_->prepare(descriptor);
  if (!prepared) return std::unexpected(prepared.error());
  auto resolved = resolver_->resolve(std::move(*prepared));
  if (!resolved) return std::unexpected(resolved.error());
  auto credential = custody_->commit(descriptor, std::move(*resolved));
  if (!credential) return std::unexpected(credential.error());
  auto built = factory_(std::move(*credential));
  // Only the build error needs mapping; the earlier steps already answer probe errors.
  if (!built) return std::unexpected(probe_error_of_publisher(built.error()));
  return std::move(*built);
}

std::expected<LinearAuthorityProof, LinearAuthorityProbeError> SystemSpecLinearPublisher::probe(
    const LinearAuthorityDescriptor& descriptor) const {
  auto built = publisher(descriptor);
  if (!built) return std::unexpected(built.error());
  // The proof takes its team id from Linear's answer but its connection id and origin from the
  // descriptor, so validate_linear_proof can catch a team that Linear resolves differently.
  auto authority = built->authority_for_team(descriptor.team_id);
  if (!authority) return std::unexpected(probe_error_of_publisher(authority.error()));
  return LinearAuthorityProof{descriptor.store_connection_id, authority->team_id,
                              descriptor.api_origin, authority->actor_id,
                              authority->actor_display_name};
}

sp::CompletedSpecPublicationDispatch SystemSpecLinearPublisher::publish_claimed(
    const LinearAuthorityDescriptor& descriptor, sp::SpecPublicationDispatch dispatch) const {
  auto built = publisher(descriptor);
  // Nothing reached Linear: the dispatch ends as failed.
  if (!built) return std::move(dispatch).fail();
  return built->publish(std::move(dispatch));
}

std::expected<sp::CompletedSpecPublicationReconciliation, LinearAuthorityProbeError>
SystemSpecLinearPublisher::reconcile_claimed(const LinearAuthorityDescriptor& descriptor,
                                             sp::SpecPublicationReconciliationTarget target) const {
  auto built = publisher(descriptor);
  if (!built) return std::unexpected(built.error());
  // Reconciliation errors from Linear fold into the same three probe errors as build failures.
  auto reconciled = built->reconcile(std::move(target));
  if (!reconciled) return std::unexpected(probe_error_of_publisher(reconciled.error()));
  return std::move(*reconciled);
}

}  // namespace tarnwick::session
