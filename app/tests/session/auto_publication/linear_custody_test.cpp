/*
 * Tests the Linear credential path used by automatic publication. linear_authority_descriptors
 * turns registry connections into descriptors, and RuntimeLinearSpecCredentialCustody prepares a
 * credential, then later commits a resolved one, each through a locked registry access.
 * SystemSpecLinearPublisher chains prepare, resolve, commit and a publisher factory before any
 * request reaches Linear, stopping at the first refusal. The Registry helper keeps secrets in an
 * in-memory keyring, counts lock accesses and can act as if the runtime is not loaded. Scripted
 * custody, resolver and factory count how far the chain went, and two tables pin how registry and
 * publisher errors become probe errors.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../../../core/tests/spec_publication/linear/linear_fixtures.h"
#include "config/secret_store.h"
#include "config/store_registry.h"
#include "session/auto_publication/linear_publisher.h"

namespace tarnwick::session {
namespace {

namespace kind = config::store_connection_kind;
namespace fixtures = spec_publication::linear::test_support;
namespace sp = spec_publication::records;
using config::LinearCredentialKind;
using config::StoreConnectionRegistryError;
using Probe = LinearAuthorityProbeError;
using PublisherError = spec_publication::linear::LinearSpecPublisherError;

// Descriptors whose origin equals this value are the only ones the custody serves; any other base
// is refused without touching the registry.
const std::string kOrigin(config::kLinearApiOrigin);
// The secret stored by default, expected back as the Authorization header value.
const std::string kKey = "lin_api_key_1";

// OAuth metadata for a connection: a client, a loopback callback and Linear's authorization and
// token endpoints.
config::LinearOAuthConnectionMetadata oauth_settings() {
  return {"client", "http://127.0.0.1:4567/callback",
          std::string(sign_in::kLinearAuthorizationEndpoint),
          std::string(sign_in::kLinearTokenEndpoint)};
}

// A registry of Linear connections whose secrets live in memory, reached through a lock access
// the test steers.
struct Registry {
  // The registry lives in the temp folder with a fresh configuration, and its credentials go
  // through the shared in-memory keyring.
  Registry() {
    registry = std::make_unique<config::StoreConnectionRegistry>(
        temp.path(), config::StoreConnectionsConfig::fresh(temp.path()),
        std::make_unique<config::KeyringStoreCredentialStore>(keyring));
  }

  // A nullopt secret stores nothing under the new id, leaving the connection without a credential,
  // which the custody reports as signed out.
  std::string add(const std::string& name, kind::Linear settings,
                  std::optional<std::string> secret = kKey) {
    auto added = registry->add_descriptor(name, std::move(settings));
    EXPECT_TRUE(added) << name;
    if (secret) {
      EXPECT_TRUE(keyring->store(config::kStoreConnectionsService, added->id, *secret));
    }
    return added->id;
  }
  std::string add_key(const std::string& name, std::string api_base = kOrigin) {
    return add(name, {"team-1", std::move(api_base), LinearCredentialKind::kApiKey, {}});
  }
  // Looks the descriptor up in the registry's current configuration; it fails the test and returns
  // a default descriptor when the id is gone.
  LinearAuthorityDescriptor descriptor(const std::string& id) const {
    for (auto& d : linear_authority_descriptors(registry->config())) {
      if (d.store_connection_id == id) return d;
    }
    ADD_FAILURE() << "no descriptor for " << id;
    return {};
  }
  // Copies, changes and replaces the stored descriptor, so edits pass through the registry's own
  // replace and must be accepted.
  void edit(const std::string& id,
            const std::function<void(config::StoreConnectionDescriptor&)>& change) {
    config::StoreConnectionDescriptor changed = *registry->find(id);
    change(changed);
    ASSERT_TRUE(registry->replace_descriptor(changed));
  }

  // Every access is counted, even when not loaded; then it returns false without running the step,
  // which the custody treats as unavailable.
  LockedRegistryAccess access() {
    return [this](const std::function<void(config::StoreConnectionRegistry&)>& step) {
      ++accesses;
      if (!loaded) return false;
      step(*registry);
      return true;
    };
  }

  tarnwick::test_support::TempFolder temp;
  std::shared_ptr<config::MemorySecretStore> keyring =
      std::make_shared<config::MemorySecretStore>();
  std::unique_ptr<config::StoreConnectionRegistry> registry;
  std::atomic<int> accesses{0};
  // False: the runtime is not loaded yet, so no step runs.
  std::atomic<bool> loaded{true};
  // Declared last, so access() captures a fully built Registry; the registry pointer itself is
  // only set in the constructor body, before any test calls the custody.
  RuntimeLinearSpecCredentialCustody custody{access()};
};

config::ResolvedLinearSpecCredential resolved_key(const config::StoreConnectionDescriptor& d) {
  // Both string fields carry kKey, as ScriptedCredentialResolver also builds a resolved credential
  // from one secret.
  return {d, kKey, kKey, std::nullopt};
}

// --- Descriptors --------------------------------------------------------------------------------

TEST(LinearAuthorityDescriptors, OneForEachLinearConnectionInOrderWithLinearsOriginOnlyIfExact) {
  Registry r;
  // Pairs of stored API base and expected origin: only the first two map to kOrigin, and every
  // other spelling, including a trailing slash or an uppercase host, is kept as its own origin.
  const std::vector<std::pair<std::string, std::string>> bases = {
      {kOrigin, kOrigin},
      {"https://api.linear.app/graphql", kOrigin},
      {"https://api.linear.app/", "https://api.linear.app/"},
      {"https://api.linear.app/graphql/", "https://api.linear.app/graphql/"},
      {"https://API.linear.app", "https://API.linear.app"},
      {"http://127.0.0.1:9/graphql", "http://127.0.0.1:9/graphql"},
  };
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < bases.size(); ++i) {
    // A GitHub connection is inserted in the middle to show non-Linear connections are skipped
    // without disturbing order.
    if (i == 2) {
      ASSERT_TRUE(r.registry->add_descriptor(
          "GitHub",
          kind::Github{"octo", "specs", "https://api.github.com", "https://github.com", ""}));
    }
    // Connection 0 is OAuth with settings; the rest use API keys without OAuth settings.
    ids.push_back(r.add("Linear " + std::to_string(i),
                        {"team-" + std::to_string(i), bases[i].first,
                         i == 0 ? LinearCredentialKind::kOAuthToken : LinearCredentialKind::kApiKey,
                         i == 0 ? std::optional(oauth_settings()) : std::nullopt}));
  }

  const std::vector<LinearAuthorityDescriptor> descriptors =
      linear_authority_descriptors(r.registry->config());

  ASSERT_EQ(descriptors.size(), bases.size());
  for (std::size_t i = 0; i < bases.size(); ++i) {
    SCOPED_TRACE(bases[i].first);
    const LinearAuthorityDescriptor& d = descriptors[i];
    EXPECT_EQ(d.store_connection_id, ids[i]);
    EXPECT_EQ(d.connection_name, "Linear " + std::to_string(i));
    EXPECT_EQ(d.team_id, "team-" + std::to_string(i));
    EXPECT_EQ(d.api_origin, bases[i].second);
    EXPECT_EQ(d.api_base, bases[i].first);
  }
  EXPECT_EQ(descriptors[0].credential_kind, LinearCredentialKind::kOAuthToken);
  EXPECT_EQ(descriptors[0].oauth, oauth_settings());
  EXPECT_EQ(descriptors[1].credential_kind, LinearCredentialKind::kApiKey);
  EXPECT_EQ(descriptors[1].oauth, std::nullopt);
}

// --- Custody ------------------------------------------------------------------------------------

TEST(LinearCustody, ADescriptorOffLinearsOriginIsRefusedWithoutTakingTheLock) {
  Registry r;
  for (const std::string base : {"https://api.linear.app/", "http://127.0.0.1:9/graphql"}) {
    SCOPED_TRACE(base);
    const std::string id = r.add_key("Linear " + base, base);
    const LinearAuthorityDescriptor d = r.descriptor(id);

    // Both prepare and commit refuse such a descriptor as unavailable.
    EXPECT_EQ(r.custody.prepare(d).error(), Probe::kUnavailable);
    EXPECT_EQ(r.custody.commit(d, resolved_key(*r.registry->find(id))).error(),
              Probe::kUnavailable);
  }
  // Zero accesses proves the origin check runs before the lock is taken.
  EXPECT_EQ(r.accesses, 0);
}

TEST(LinearCustody, ADescriptorThatNoLongerDescribesAConnectionOfALoadedRuntimeIsUnavailable) {
  struct Case {
    const char* name;
    std::function<void(Registry&, const std::string& id)> change;
  };
  const std::vector<Case> cases = {
      {"the runtime not loaded", [](Registry& r, const std::string&) { r.loaded = false; }},
      {"the connection renamed",
       [](Registry& r, const std::string& id) { r.edit(id, [](auto& d) { d.name = "Renamed"; }); }},
      {"its API base spelled otherwise",
       [](Registry& r, const std::string& id) {
         r.edit(id, [](auto& d) {
           std::get<kind::Linear>(d.kind).api_base = std::string(config::kLinearGraphqlEndpoint);
         });
       }},
      {"its OAuth settings added",
       [](Registry& r, const std::string& id) {
         r.edit(id, [](auto& d) {
           auto& linear = std::get<kind::Linear>(d.kind);
           linear.credential_kind = LinearCredentialKind::kOAuthToken;
           linear.oauth = oauth_settings();
         });
       }},
      {"the connection removed",
       [](Registry& r, const std::string& id) { ASSERT_TRUE(r.registry->remove_connection(id)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Registry r;
    const std::string id = r.add_key("Linear");
    const LinearAuthorityDescriptor d = r.descriptor(id);
    // Captured before the change, so commit receives the connection as it was when prepared.
    const config::StoreConnectionDescriptor connection = *r.registry->find(id);
    // The first prepare succeeds, proving the setup is valid before the change is applied.
    ASSERT_TRUE(r.custody.prepare(d));
    c.change(r, id);
    const int before = r.accesses;

    EXPECT_EQ(r.custody.prepare(d).error(), Probe::kUnavailable);
    EXPECT_EQ(r.custody.commit(d, resolved_key(connection)).error(), Probe::kUnavailable);
    // Each call takes the lock once and then finds that the descriptor no longer matches; the
    // unloaded case is also counted by access().
    EXPECT_EQ(r.accesses - before, 2);
  }
}

TEST(LinearCustody, TheStoredCredentialDecidesBetweenPreparedSignedOutAndUnavailable) {
  struct Case {
    const char* name;
    kind::Linear settings;
    std::optional<std::string> secret;
    bool keyring_broken;
    std::expected<void, Probe> outcome;
  };
  const std::vector<Case> cases = {
      {"an API key", {"team-1", kOrigin, LinearCredentialKind::kApiKey, {}}, kKey, false, {}},
      {"an access token without OAuth settings",
       {"team-1", kOrigin, LinearCredentialKind::kOAuthToken, {}},
       "token",
       false,
       {}},
      {"no stored credential",
       {"team-1", kOrigin, LinearCredentialKind::kApiKey, {}},
       std::nullopt,
       false,
       std::unexpected(Probe::kSignedOut)},
      {"a keyring that cannot be read",
       {"team-1", kOrigin, LinearCredentialKind::kApiKey, {}},
       kKey,
       true,
       std::unexpected(Probe::kUnavailable)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Registry r;
    const std::string id = r.add("Linear", c.settings, c.secret);
    if (c.keyring_broken) {
      // A failing lookup makes the keyring unreadable, which is unavailable; a missing secret
      // instead is signed out.
      r.keyring->fail(config::MemorySecretStore::Operation::kLookup,
                      {config::SecretStoreErrorKind::kUnavailable, "locked"});
    }

    auto prepared = r.custody.prepare(r.descriptor(id));

    if (!c.outcome) {
      ASSERT_FALSE(prepared);
      EXPECT_EQ(prepared.error(), c.outcome.error());
      continue;
    }
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->secret, *c.secret);
    // The prepared descriptor must equal the one stored in the registry, not only the derived
    // authority descriptor.
    EXPECT_EQ(prepared->descriptor, *r.registry->find(id));
  }
}

// Nothing written back from an older secret: a change while the lock was free fails the commit.
TEST(LinearCustody, ACommitFindsTheSecretAsItWasPrepared) {
  struct Case {
    const char* name;
    std::function<void(Registry&, const std::string& id)> meanwhile;
    std::optional<Probe> refusal;
  };
  const std::vector<Case> cases = {
      {"unchanged", {}, std::nullopt},
      {"the secret replaced",
       [](Registry& r, const std::string& id) {
         ASSERT_TRUE(r.keyring->store(config::kStoreConnectionsService, id, "lin_api_key_2"));
       },
       Probe::kUnavailable},
      {"the secret cleared",
       [](Registry& r, const std::string& id) { ASSERT_TRUE(r.registry->clear_credential(id)); },
       Probe::kSignedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Registry r;
    const std::string id = r.add_key("Linear");
    const LinearAuthorityDescriptor d = r.descriptor(id);
    auto prepared = r.custody.prepare(d);
    ASSERT_TRUE(prepared);
    // The real resolver runs between prepare and commit, as the publisher chain does.
    auto resolved = SystemLinearSpecCredentialResolver().resolve(std::move(*prepared));
    ASSERT_TRUE(resolved);
    // The change happens after resolution, in the window where the lock is free.
    if (c.meanwhile) c.meanwhile(r, id);

    auto committed = r.custody.commit(d, std::move(*resolved));

    // A replaced secret is refused as unavailable, and a cleared one as signed out.
    if (c.refusal) {
      ASSERT_FALSE(committed);
      EXPECT_EQ(committed.error(), *c.refusal);
    } else {
      ASSERT_TRUE(committed);
      auto header = std::move(*committed).into_header();
      ASSERT_TRUE(header);
      // With nothing changed, the committed credential yields a header that reveals the stored
      // key.
      EXPECT_EQ(header->reveal(), kKey);
    }
  }
}

TEST(LinearCustody, RegistryFailuresOfAMissingCredentialAreSignedOutAndTheRestUnavailable) {
  using E = StoreConnectionRegistryError;
  // Only kOAuthUnsupported, kNoCredential and kRefreshNotConfigured map to signed out; every other
  // registry error is unavailable.
  const std::vector<std::pair<E, Probe>> cases = {
      {E::kUnknownConnection, Probe::kUnavailable},
      {E::kNameRequired, Probe::kUnavailable},
      {E::kNameTaken, Probe::kUnavailable},
      {E::kInvalidConfiguration, Probe::kUnavailable},
      {E::kCredentialUnsupported, Probe::kUnavailable},
      {E::kCredentialBlank, Probe::kUnavailable},
      {E::kOAuthUnsupported, Probe::kSignedOut},
      {E::kInvalidVariableName, Probe::kUnavailable},
      {E::kVariableMissing, Probe::kUnavailable},
      {E::kVariableNotUnicode, Probe::kUnavailable},
      {E::kSaveFailed, Probe::kUnavailable},
      {E::kKeychainFailed, Probe::kUnavailable},
      {E::kNoCredential, Probe::kSignedOut},
      {E::kCredentialUnresolved, Probe::kUnavailable},
      {E::kRefreshNotConfigured, Probe::kSignedOut},
      {E::kDestinationMismatch, Probe::kUnavailable},
      {E::kCredentialChanged, Probe::kUnavailable},
  };
  for (const auto& [error, expected] : cases) {
    // The cast to int names the failing enumerator in the message.
    EXPECT_EQ(probe_error_of_registry(error), expected) << static_cast<int>(error);
  }
}

TEST(LinearCustody, PublisherFailuresMapToSignedOutTeamMismatchOrUnavailable) {
  using E = PublisherError;
  // Only kInvalidCredential maps to signed out, kInvalidDestination and kAuthorityMismatch map to
  // team mismatch, and the rest are unavailable.
  const std::vector<std::pair<E, Probe>> cases = {
      {E::kInvalidCredential, Probe::kSignedOut},     {E::kInvalidEndpoint, Probe::kUnavailable},
      {E::kInvalidDestination, Probe::kTeamMismatch}, {E::kTimedOut, Probe::kUnavailable},
      {E::kTransportFailed, Probe::kUnavailable},     {E::kHttpStatus, Probe::kUnavailable},
      {E::kGraphqlErrors, Probe::kUnavailable},       {E::kInvalidResponse, Probe::kUnavailable},
      {E::kAuthorityMismatch, Probe::kTeamMismatch},  {E::kIssueNotCreated, Probe::kUnavailable},
      {E::kUnexpectedIssue, Probe::kUnavailable},     {E::kInternalFailure, Probe::kUnavailable},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(probe_error_of_publisher(error), expected) << static_cast<int>(error);
  }
}

// --- The publisher built on the custody -------------------------------------------------------

struct ScriptedCustody final : LinearSpecCredentialCustody {
  // Counts each call and, unless refused, returns an API-key credential carrying kKey with an
  // empty descriptor.
  std::expected<config::PreparedLinearSpecCredential, Probe> prepare(
      const LinearAuthorityDescriptor&) const override {
    ++prepares;
    if (prepare_refusal) return std::unexpected(*prepare_refusal);
    return config::PreparedLinearSpecCredential{
        config::prepared_linear_spec_credential_kind::ApiKey{}, {}, kKey};
  }
  // Wraps the resolved authorization value as the credential the factory receives.
  std::expected<spec_publication::linear::LinearSpecCredential, Probe> commit(
      const LinearAuthorityDescriptor&,
      config::ResolvedLinearSpecCredential resolved) const override {
    ++commits;
    if (commit_refusal) return std::unexpected(*commit_refusal);
    return spec_publication::linear::LinearSpecCredential(resolved.authorization);
  }
  std::optional<Probe> prepare_refusal;
  std::optional<Probe> commit_refusal;
  // Mutable atomics let the const overrides count calls.
  mutable std::atomic<int> prepares{0};
  mutable std::atomic<int> commits{0};
};

struct ScriptedCredentialResolver final : LinearSpecCredentialResolver {
  std::expected<config::ResolvedLinearSpecCredential, Probe> resolve(
      config::PreparedLinearSpecCredential prepared) const override {
    ++resolves;
    if (refusal) return std::unexpected(*refusal);
    // The prepared secret becomes both string fields, so the authorization equals the stored
    // secret.
    return config::ResolvedLinearSpecCredential{prepared.descriptor, prepared.secret,
                                                prepared.secret, std::nullopt};
  }
  std::optional<Probe> refusal;
  mutable std::atomic<int> resolves{0};
};

// Builds publishers over one scripted transport, or refuses with `refusal`.
struct ScriptedFactory {
  // The lambda captures this, so the ScriptedFactory must outlive any publisher built from it;
  // each test declares it before the publisher.
  LinearSpecPublisherFactory factory() {
    return [this](spec_publication::linear::LinearSpecCredential credential)
               -> std::expected<spec_publication::linear::LinearSpecPublisher, PublisherError> {
      ++builds;
      if (refusal) return std::unexpected(*refusal);
      return spec_publication::linear::LinearSpecPublisher::with_transport(std::move(credential),
                                                                           transport);
    };
  }
  // One transport is shared by every publisher built, so tests script answers and inspect requests
  // in one place.
  std::shared_ptr<fixtures::ScriptedTransport> transport =
      std::make_shared<fixtures::ScriptedTransport>();
  std::optional<PublisherError> refusal;
  std::atomic<int> builds{0};
};

// A fixed API-key descriptor on kOrigin for the fixture team; a team can be passed to test team
// checks.
LinearAuthorityDescriptor descriptor_of(std::string team = std::string(fixtures::kTeam)) {
  return {"linear-main", "Linear", std::move(team), kOrigin, kOrigin, LinearCredentialKind::kApiKey,
          std::nullopt};
}

TEST(SystemLinearPublisher, TheFirstFailingStepEndsTheAttemptBeforeAnythingReachesLinear) {
  struct Case {
    const char* name;
    std::optional<Probe> prepare, resolve, commit;
    std::optional<PublisherError> build;
    Probe expected;
    // Expected calls of each later step for a single attempt; the test makes three attempts.
    int resolves, commits, builds;
  };
  const std::vector<Case> cases = {
      {"signed out at preparation", Probe::kSignedOut, {}, {}, {}, Probe::kSignedOut, 0, 0, 0},
      {"unavailable at preparation", Probe::kUnavailable, {}, {}, {}, Probe::kUnavailable, 0, 0, 0},
      {"the refresh failed", {}, Probe::kUnavailable, {}, {}, Probe::kUnavailable, 1, 0, 0},
      {"the commit found a change", {}, {}, Probe::kUnavailable, {}, Probe::kUnavailable, 1, 1, 0},
      {"the commit found no credential", {}, {}, Probe::kSignedOut, {}, Probe::kSignedOut, 1, 1, 0},
      {"a credential Linear cannot take",
       {},
       {},
       {},
       PublisherError::kInvalidCredential,
       Probe::kSignedOut,
       1,
       1,
       1},
      {"no HTTP client",
       {},
       {},
       {},
       PublisherError::kTransportFailed,
       Probe::kUnavailable,
       1,
       1,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto custody = std::make_shared<ScriptedCustody>();
    custody->prepare_refusal = c.prepare;
    custody->commit_refusal = c.commit;
    auto resolver = std::make_shared<ScriptedCredentialResolver>();
    resolver->refusal = c.resolve;
    ScriptedFactory made;
    made.refusal = c.build;
    const SystemSpecLinearPublisher publisher(custody, resolver, made.factory());

    // Each case is run through probe, publish_claimed and reconcile_claimed, so prepares is always
    // 3 and the other counts are three times the per-attempt values.
    EXPECT_EQ(publisher.probe(descriptor_of()).error(), c.expected);
    const sp::SpecPublicationDispatch dispatch = fixtures::dispatch();
    // publish_claimed reports a refusal by completing the dispatch with its own settlement and no
    // issue, not by returning an error.
    EXPECT_EQ(publisher.publish_claimed(descriptor_of(), dispatch),
              (sp::CompletedSpecPublicationDispatch{dispatch.settlement, std::nullopt}));
    EXPECT_EQ(publisher.reconcile_claimed(descriptor_of(), fixtures::target()).error(), c.expected);

    EXPECT_EQ(custody->prepares, 3);
    EXPECT_EQ(resolver->resolves, 3 * c.resolves);
    EXPECT_EQ(custody->commits, 3 * c.commits);
    EXPECT_EQ(made.builds, 3 * c.builds);
    // Even when the publisher is built, no step before a refusal sends a request.
    EXPECT_TRUE(made.transport->requests().empty());
  }
}

TEST(SystemLinearPublisher, AProbeAnswersWhomTheCredentialActsAsOrWhyLinearRefused) {
  struct Case {
    const char* name;
    std::string team;
    std::function<void(fixtures::ScriptedTransport&)> linear;
    std::expected<LinearAuthorityProof, Probe> expected;
  };
  const std::string team(fixtures::kTeam);
  const std::vector<Case> cases = {
      {"the team is visible", team, [](auto& t) { t.then_ok(fixtures::authority_answer()); },
       LinearAuthorityProof{"linear-main", team, kOrigin, std::string(fixtures::kActor),
                            "Ada Lovelace"}},
      {"another team answered", team,
       [](auto& t) { t.then_ok(fixtures::authority_answer(fixtures::kActor, "team-2")); },
       std::unexpected(Probe::kTeamMismatch)},
      {"a team id Linear cannot take", "team 1", [](auto&) {},
       std::unexpected(Probe::kTeamMismatch)},
      {"Linear answers an error status", team, [](auto& t) { t.then_status(500, "{}"); },
       std::unexpected(Probe::kUnavailable)},
      {"the key refused", team, [](auto& t) { t.then_status(401, "{}"); },
       std::unexpected(Probe::kUnavailable)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFactory made;
    c.linear(*made.transport);
    const SystemSpecLinearPublisher publisher(std::make_shared<ScriptedCustody>(),
                                              std::make_shared<ScriptedCredentialResolver>(),
                                              made.factory());

    EXPECT_EQ(publisher.probe(descriptor_of(c.team)), c.expected);
    // Zero unused answers means every scripted reply was consumed.
    EXPECT_EQ(made.transport->unused(), 0u);
  }
}

// The whole path on a real registry: the key prepared under the lock, used as stored, committed
// and handed to the publisher as its Authorization value.
TEST(SystemLinearPublisher, ProbesWithTheStoredKeyOfTheConnection) {
  Registry r;
  const std::string id =
      r.add("Linear", {std::string(fixtures::kTeam), kOrigin, LinearCredentialKind::kApiKey, {}});
  ScriptedFactory made;
  made.transport->then_ok(fixtures::authority_answer());
  const SystemSpecLinearPublisher publisher(
      std::make_shared<RuntimeLinearSpecCredentialCustody>(r.access()),
      std::make_shared<SystemLinearSpecCredentialResolver>(), made.factory());

  auto proof = publisher.probe(r.descriptor(id));

  ASSERT_TRUE(proof);
  EXPECT_EQ(proof->store_connection_id, id);
  EXPECT_EQ(proof->actor_id, fixtures::kActor);
  // Two accesses: prepare and commit each take the lock once.
  EXPECT_EQ(r.accesses, 2);
  const auto requests = made.transport->requests();
  ASSERT_EQ(requests.size(), 1u);
  bool authorized = false;
  // Scans every header, so a later Authorization header decides the result.
  for (const auto& [name, value] : requests.front().headers) {
    if (name == "Authorization") authorized = value == kKey;
  }
  EXPECT_TRUE(authorized);
}

TEST(SystemLinearPublisher, ASignedOutConnectionCompletesTheDispatchWithoutBuildingAPublisher) {
  Registry r;
  const std::string id =
      r.add("Linear", {std::string(fixtures::kTeam), kOrigin, LinearCredentialKind::kApiKey, {}},
            std::nullopt);
  ScriptedFactory made;
  const SystemSpecLinearPublisher publisher(
      std::make_shared<RuntimeLinearSpecCredentialCustody>(r.access()),
      std::make_shared<SystemLinearSpecCredentialResolver>(), made.factory());
  const sp::SpecPublicationDispatch dispatch = fixtures::dispatch();

  // Without a stored secret the probe is signed out, and the publish completes with no issue.
  EXPECT_EQ(publisher.probe(r.descriptor(id)).error(), Probe::kSignedOut);
  EXPECT_EQ(publisher.publish_claimed(r.descriptor(id), dispatch),
            (sp::CompletedSpecPublicationDispatch{dispatch.settlement, std::nullopt}));
  // No publisher is built, so nothing reaches the transport.
  EXPECT_EQ(made.builds, 0);
}

TEST(UnavailableLinearPublisher, ProbesNothingSendsNothingAndFindsNothing) {
  const UnavailableSpecLinearPublisher publisher;
  const sp::SpecPublicationDispatch dispatch = fixtures::dispatch();
  // Every call is refused as unavailable or completed with no issue, without any custody or
  // transport.
  EXPECT_EQ(publisher.probe(descriptor_of()).error(), Probe::kUnavailable);
  EXPECT_EQ(publisher.publish_claimed(descriptor_of(), dispatch),
            (sp::CompletedSpecPublicationDispatch{dispatch.settlement, std::nullopt}));
  EXPECT_EQ(publisher.reconcile_claimed(descriptor_of(), fixtures::target()).error(),
            Probe::kUnavailable);
}

}  // namespace
}  // namespace tarnwick::session
