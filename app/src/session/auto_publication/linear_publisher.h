#pragma once

// The runtime's door to Linear for spec publication. A Linear credential lives in the Store
// Connection registry behind the runtime lock, and an OAuth credential close to expiry must be
// refreshed over the network, which must never happen under that lock. So every use takes three
// steps: prepare (under the lock: the connection must still be the one described), resolve
// (without the lock: maybe one token request), commit (under the lock again: the connection and
// its stored secret must be unchanged; only then is a refreshed secret stored). A publisher for
// one attempt is then built from the committed credential and dropped after it.
//
// Callers must not hold the runtime lock: prepare and commit take it themselves. Every failure
// is one of three kinds; nothing is thrown past the caller.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/credential_custody.h"
#include "config/publication_destination.h"
#include "config/store_connections.h"
#include "config/store_registry.h"
#include "spec_publication/linear/publisher.h"
#include "spec_publication/records/intent.h"

namespace tarnwick::session {

enum class LinearAuthorityProbeError {
  kUnavailable,
  kSignedOut,
  kTeamMismatch,
};

// One Linear Store Connection as automatic publication and reconciliation see it.
struct LinearAuthorityDescriptor {
  std::string store_connection_id;
  std::string connection_name;
  std::string team_id;
  // Linear's API origin when api_base is that origin, with or without "/graphql"; else api_base.
  std::string api_origin;
  std::string api_base;
  config::LinearCredentialKind credential_kind = config::LinearCredentialKind::kOAuthToken;
  std::optional<config::LinearOAuthConnectionMetadata> oauth;

  friend bool operator==(const LinearAuthorityDescriptor&,
                         const LinearAuthorityDescriptor&) = default;
};

struct LinearAuthorityProof {
  std::string store_connection_id;
  std::string team_id;
  std::string api_origin;
  std::string actor_id;
  std::string actor_display_name;

  friend bool operator==(const LinearAuthorityProof&, const LinearAuthorityProof&) = default;
};

// Every Linear connection of the configuration, in configured order.
std::vector<LinearAuthorityDescriptor> linear_authority_descriptors(
    const config::StoreConnectionsConfig& connections);

// The first configured connection whose id, team and API origin are the destination's.
std::optional<LinearAuthorityDescriptor> current_linear_descriptor(
    const config::StoreConnectionsConfig& connections, const config::LinearDestination& linear);

LinearAuthorityProbeError probe_error_of_registry(config::StoreConnectionRegistryError error);
LinearAuthorityProbeError probe_error_of_publisher(
    spec_publication::linear::LinearSpecPublisherError error);

class SpecLinearPublisher {
 public:
  virtual ~SpecLinearPublisher() = default;
  [[nodiscard]] virtual std::expected<LinearAuthorityProof, LinearAuthorityProbeError> probe(
      const LinearAuthorityDescriptor& descriptor) const = 0;
  // Never an error: a failure completes the dispatch without artifact.
  virtual spec_publication::records::CompletedSpecPublicationDispatch publish_claimed(
      const LinearAuthorityDescriptor& descriptor,
      spec_publication::records::SpecPublicationDispatch dispatch) const;
  [[nodiscard]] virtual std::expected<
      spec_publication::records::CompletedSpecPublicationReconciliation, LinearAuthorityProbeError>
  reconcile_claimed(const LinearAuthorityDescriptor& descriptor,
                    spec_publication::records::SpecPublicationReconciliationTarget target) const;
};

class UnavailableSpecLinearPublisher final : public SpecLinearPublisher {
 public:
  std::expected<LinearAuthorityProof, LinearAuthorityProbeError> probe(
      const LinearAuthorityDescriptor& descriptor) const override;
};

class LinearSpecCredentialCustody {
 public:
  virtual ~LinearSpecCredentialCustody() = default;
  [[nodiscard]] virtual std::expected<config::PreparedLinearSpecCredential,
                                      LinearAuthorityProbeError>
  prepare(const LinearAuthorityDescriptor& descriptor) const = 0;
  [[nodiscard]] virtual std::expected<spec_publication::linear::LinearSpecCredential,
                                      LinearAuthorityProbeError>
  commit(const LinearAuthorityDescriptor& descriptor,
         config::ResolvedLinearSpecCredential resolved) const = 0;
};

class LinearSpecCredentialResolver {
 public:
  virtual ~LinearSpecCredentialResolver() = default;
  [[nodiscard]] virtual std::expected<config::ResolvedLinearSpecCredential,
                                      LinearAuthorityProbeError>
  resolve(config::PreparedLinearSpecCredential prepared) const = 0;
};

// Runs `step` with the Store Connection registry under the runtime lock; false when the lock is
// broken or the runtime is not loaded (the step did not run).
using LockedRegistryAccess =
    std::function<bool(const std::function<void(config::StoreConnectionRegistry&)>& step)>;

class RuntimeLinearSpecCredentialCustody final : public LinearSpecCredentialCustody {
 public:
  explicit RuntimeLinearSpecCredentialCustody(LockedRegistryAccess access)
      : access_(std::move(access)) {}
  std::expected<config::PreparedLinearSpecCredential, LinearAuthorityProbeError> prepare(
      const LinearAuthorityDescriptor& descriptor) const override;
  std::expected<spec_publication::linear::LinearSpecCredential, LinearAuthorityProbeError> commit(
      const LinearAuthorityDescriptor& descriptor,
      config::ResolvedLinearSpecCredential resolved) const override;

 private:
  LockedRegistryAccess access_;
};

// Refreshes through Linear's token endpoint with a fresh HTTP transport and the system clock.
class SystemLinearSpecCredentialResolver final : public LinearSpecCredentialResolver {
 public:
  std::expected<config::ResolvedLinearSpecCredential, LinearAuthorityProbeError> resolve(
      config::PreparedLinearSpecCredential prepared) const override;
};

using LinearSpecPublisherFactory =
    std::function<std::expected<spec_publication::linear::LinearSpecPublisher,
                                spec_publication::linear::LinearSpecPublisherError>(
        spec_publication::linear::LinearSpecCredential)>;

class SystemSpecLinearPublisher final : public SpecLinearPublisher {
 public:
  SystemSpecLinearPublisher(std::shared_ptr<const LinearSpecCredentialCustody> custody,
                            std::shared_ptr<const LinearSpecCredentialResolver> resolver,
                            LinearSpecPublisherFactory factory);
  // Custody on the runtime's own lock, the system resolver, the real publisher.
  static std::shared_ptr<const SystemSpecLinearPublisher> make(LockedRegistryAccess access);

  // A ready publisher for the connection: prepare, resolve, commit, build.
  [[nodiscard]] std::expected<spec_publication::linear::LinearSpecPublisher,
                              LinearAuthorityProbeError>
  publisher(const LinearAuthorityDescriptor& descriptor) const;

  std::expected<LinearAuthorityProof, LinearAuthorityProbeError> probe(
      const LinearAuthorityDescriptor& descriptor) const override;
  spec_publication::records::CompletedSpecPublicationDispatch publish_claimed(
      const LinearAuthorityDescriptor& descriptor,
      spec_publication::records::SpecPublicationDispatch dispatch) const override;
  std::expected<spec_publication::records::CompletedSpecPublicationReconciliation,
                LinearAuthorityProbeError>
  reconcile_claimed(
      const LinearAuthorityDescriptor& descriptor,
      spec_publication::records::SpecPublicationReconciliationTarget target) const override;

 private:
  std::shared_ptr<const LinearSpecCredentialCustody> custody_;
  std::shared_ptr<const LinearSpecCredentialResolver> resolver_;
  LinearSpecPublisherFactory factory_;
};

}  // namespace tarnwick::session
