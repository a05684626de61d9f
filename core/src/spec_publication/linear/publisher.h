#pragma once

// The Linear side of spec publication: a small GraphQL client built for one attempt from one
// Linear credential. It confirms which Linear user the credential acts as and that the user sees
// a team (the authority), creates a claimed spec issue exactly as the dispatch describes it, and
// searches a team's issues, archived ones included, for an intent's marker. It talks only to
// Linear's GraphQL endpoint and keeps nothing from one call to the next: every publish and
// every reconcile checks the authority again with its own request.
//
// Every operation blocks for up to 20 s per request (a search makes up to eleven), so callers
// run them on a blocking worker and never while holding the runtime's lock. A publisher belongs
// to the one caller that built it and is used by one thread at a time.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/credential_custody.h"
#include "config/publication_destination.h"
#include "spec_publication/linear/error.h"
#include "spec_publication/linear/graphql.h"
#include "spec_publication/linear/transport.h"
#include "spec_publication/records/intent.h"

namespace tarnwick::spec_publication::linear {

using config::kLinearGraphqlEndpoint;

inline constexpr std::size_t kMaxCredentialBytes = 4096;

// An HTTP header value that must never reach a log, a diagnostic dump or an error text. It has
// no printing of any kind; its bytes leave only through reveal(), into a request header, and are
// wiped when the value is dropped.
class SensitiveHeaderValue {
 public:
  SensitiveHeaderValue(const SensitiveHeaderValue&) = default;
  SensitiveHeaderValue(SensitiveHeaderValue&&) noexcept = default;
  SensitiveHeaderValue& operator=(const SensitiveHeaderValue&) = default;
  SensitiveHeaderValue& operator=(SensitiveHeaderValue&&) noexcept = default;
  ~SensitiveHeaderValue();

  const std::string& reveal() const { return bytes_; }

 private:
  friend class LinearSpecCredential;
  explicit SensitiveHeaderValue(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string bytes_;
};

// The complete Authorization value ("Bearer <token>" or an API key); never logged or shown.
class LinearSpecCredential {
 public:
  explicit LinearSpecCredential(std::string value) : value_(std::move(value)) {}
  LinearSpecCredential(LinearSpecCredential&&) noexcept = default;
  LinearSpecCredential& operator=(LinearSpecCredential&&) noexcept = default;
  ~LinearSpecCredential();

  // kInvalidCredential when the value is empty or over 4096 bytes, has white space at either
  // end, or holds a control character (tab, line feed and the C1 controls included).
  [[nodiscard]] std::expected<SensitiveHeaderValue, LinearSpecPublisherError> into_header() &&;

 private:
  std::string value_;
};

struct LinearSpecAuthority {
  // The Linear user the credential acts as.
  std::string actor_id;
  // That user's display name, or actor_id when Linear gave no usable one.
  std::string actor_display_name;
  // As Linear returned it; always the id asked for.
  std::string team_id;

  friend bool operator==(const LinearSpecAuthority&, const LinearSpecAuthority&) = default;
};

class LinearSpecPublisher {
 public:
  // Linear's endpoint over the product transport. kInvalidEndpoint, kTransportFailed (no HTTP
  // client), kInvalidCredential, checked in that order.
  [[nodiscard]] static std::expected<LinearSpecPublisher, LinearSpecPublisherError> make(
      LinearSpecCredential credential);
  // The same over a transport of the caller's; a null one gives kTransportFailed.
  [[nodiscard]] static std::expected<LinearSpecPublisher, LinearSpecPublisherError> with_transport(
      LinearSpecCredential credential, std::shared_ptr<const LinearTransport> transport);

  // The user the credential acts as and the team with this id, which must be visible to it.
  // kInvalidDestination, without a request, when the id breaks the destination id rule.
  [[nodiscard]] std::expected<LinearSpecAuthority, LinearSpecPublisherError> authority_for_team(
      std::string_view team_id) const;

  // The authority of a valid Linear destination whose actor is the credential's user.
  [[nodiscard]] std::expected<LinearSpecAuthority, LinearSpecPublisherError> probe(
      const config::SpecPublicationDestination& destination) const;

  // Probes, then creates the issue: at most two requests, never retried. Every failure (an
  // exception included) completes the dispatch without an artifact, leaving the outcome to a
  // later search for the marker.
  records::CompletedSpecPublicationDispatch publish(
      records::SpecPublicationDispatch dispatch) const;

  // Probes, then searches the team, up to ten pages of fifty issues, for issues whose
  // description holds the target's marker exactly once. The matches are one or two issues
  // ordered by id, or none at all when the search found nothing or could not vouch for
  // completeness: a Linear search never proves that no issue exists.
  [[nodiscard]] std::expected<records::CompletedSpecPublicationReconciliation,
                              LinearSpecPublisherError>
  reconcile(records::SpecPublicationReconciliationTarget target) const;

 private:
  LinearSpecPublisher(std::string endpoint, std::shared_ptr<const LinearTransport> transport,
                      SensitiveHeaderValue authorization)
      : endpoint_(std::move(endpoint)),
        transport_(std::move(transport)),
        authorization_(std::move(authorization)) {}

  // One POST of `body` and its answer read as `Data`.
  template <class Data>
  [[nodiscard]] std::expected<Data, LinearSpecPublisherError> exchange(std::string body) const;
  [[nodiscard]] std::expected<std::string, LinearSpecPublisherError> post(std::string body) const;
  [[nodiscard]] std::expected<records::PublishedSpecArtifact, LinearSpecPublisherError>
  create_issue(const records::SpecPublicationDispatch& dispatch) const;
  [[nodiscard]] std::expected<std::optional<std::vector<records::PublishedSpecArtifact>>,
                              LinearSpecPublisherError>
  search(const config::SpecPublicationDestination& destination,
         const LinearSpecAuthority& authority, std::string_view marker) const;

  std::string endpoint_;
  std::shared_ptr<const LinearTransport> transport_;
  SensitiveHeaderValue authorization_;
};

}  // namespace tarnwick::spec_publication::linear
