#pragma once

// Shared pieces of the spec publication tests: a repository resolver, a GitHub publisher and a
// Linear publisher whose answers the test scripts and whose calls it counts; a runtime with a
// ready draft of a Grilling at its exact current Outcome; and the locked steps of a manual
// publication run one after another the way the managed operations run them, with the evidence
// of the unlocked steps written by hand.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/credential_custody.h"
#include "session/auto_publication/linear_publisher.h"
#include "session/runtime/local_runtime.h"
#include "session/spec_publication/services.h"
#include "session/spec_publication/views.h"
#include "spec_publication/persistence/document.h"
#include "spec_test_support.h"

namespace tarnwick::session::test_support {

namespace is = sp::spec_publication_intent_state;
namespace trigger = sp::spec_publication_trigger;

// The errors, as code and message pairs, that tests expect the publication operations to return.
inline const GrillingCommandError kPublicationStale{
    "spec_publication_stale",
    "The spec review is no longer current. Review the exact Outcome and repository again."};
inline const GrillingCommandError kNotAuthorToPublish{
    "not_grilling_author", "Only the Grilling Author can publish this spec."};
inline const GrillingCommandError kAccountUnavailable{
    "spec_github_account_unavailable", "Tarnwick could not verify the active GitHub account."};
inline const GrillingCommandError kEditStale{
    "spec_draft_edit_stale",
    "This spec was edited elsewhere. Reload the latest draft before publishing."};
inline const GrillingCommandError kInvalidContent{
    "invalid_spec_content", "Give the spec a non-empty title and body within GitHub's limits."};
inline const GrillingCommandError kRuntimeUnavailable{"grilling_runtime_unavailable",
                                                      "The local Grilling runtime is unavailable."};

// The default login of the scripted publisher, of evidence() and of github_destination, so all
// three agree unless a test overrides one of them.
inline constexpr std::string_view kLogin = "octocat";
// Parsed once during static initialisation, and the parse result is dereferenced without a check.
inline const base::Uuid kAutomaticAuthority =
    *base::parse_uuid("5a5a5a5a-5a5a-4a5a-8a5a-5a5a5a5a5a5a");

// A repository that passes every check of a publication destination.
inline config::GitHubRepositoryIdentity repository(std::string name_with_owner = "octo/specs",
                                                   std::string node_id = "R_kgDOspecs") {
  // Host, node id, name, URL, public visibility and enabled issues are all set here; a test that
  // needs a repository to fail a destination check changes one field afterwards.
  config::GitHubRepositoryIdentity r;
  r.host = "github.com";
  r.node_id = std::move(node_id);
  r.name_with_owner = std::move(name_with_owner);
  r.url = "https://github.com/" + r.name_with_owner;
  r.visibility = "PUBLIC";
  r.issues_enabled = true;
  return r;
}

// Starts from repository() with its own node id, then marks the copy as a private fork of
// `parent`, so fork_of("octo/specs") is "ada/specs" pointing back at "octo/specs".
inline config::GitHubRepositoryIdentity fork_of(std::string parent,
                                                std::string name_with_owner = "ada/specs") {
  config::GitHubRepositoryIdentity r = repository(std::move(name_with_owner), "R_kgDOfork");
  r.visibility = "PRIVATE";
  r.is_fork = true;
  r.parent_name_with_owner = std::move(parent);
  return r;
}

// With its defaults this matches the scripted resolver's standing answer and the scripted
// publisher's login, so a manual publication needs no further scripting.
inline config::SpecPublicationDestination github_destination(
    config::GitHubRepositoryIdentity r = repository(), std::string login = std::string(kLogin)) {
  return {config::GitHubDestination{std::move(r), std::move(login)}};
}

// The API origin is always config::kLinearApiOrigin; only the connection, team and actor vary.
inline config::SpecPublicationDestination linear_destination(std::string connection_id,
                                                             std::string team = "team-1",
                                                             std::string actor = "actor-1") {
  return {config::LinearDestination{std::move(connection_id), std::move(team),
                                    std::string(config::kLinearApiOrigin), std::move(actor)}};
}

inline std::string issue_url(const config::GitHubRepositoryIdentity& r, std::uint64_t number) {
  return "https://" + r.host + "/" + r.name_with_owner + "/issues/" + std::to_string(number);
}

inline sp::PublishedSpecArtifact github_issue(const config::GitHubRepositoryIdentity& r,
                                              std::uint64_t number) {
  return sp::published_spec_artifact::GithubIssue{number, issue_url(r, number)};
}

// The URL is built before `identifier` is moved, so for "ENG-1" the artifact holds id
// "issue-ENG-1", identifier "ENG-1" and ".../issue/ENG-1/export".
inline sp::PublishedSpecArtifact linear_issue(std::string identifier) {
  std::string url = "https://linear.app/tarnwick-test/issue/" + identifier + "/export";
  return sp::published_spec_artifact::LinearIssue{"issue-" + identifier, std::move(identifier),
                                                  std::move(url)};
}

// --- Scripted services ----------------------------------------------------------------------

using RepositoryAnswer = std::expected<config::GitHubRepositoryIdentity, RepositoryResolutionError>;

// A resolver that returns a standing answer, preceded by any queued answers, and records every
// folder it is asked about.
class ScriptedResolver final : public SpecRepositoryResolver {
 public:
  explicit ScriptedResolver(RepositoryAnswer answer = repository()) : answer_(std::move(answer)) {}

  // Replaces only the standing answer; answers already queued with then() are still returned
  // first.
  void answer(RepositoryAnswer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  // Answered once each, in order, before the standing answer.
  void then(RepositoryAnswer answer) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(answer));
  }
  // Atomic, so it can be flipped without the mutex while resolve runs elsewhere.
  void throw_on_resolve(bool throws) { throws_ = throws; }

  // The folder is recorded before anything else, so a throwing call still counts. Throwing takes
  // precedence over the queue and consumes nothing. After then(A), then(B), answer(C), four calls
  // return A, B, C, C.
  RepositoryAnswer resolve(const std::filesystem::path& folder) const override {
    std::lock_guard lock(mutex_);
    folders_.push_back(folder);
    if (throws_) throw std::runtime_error("git broke while reading the remotes");
    if (!queued_.empty()) {
      RepositoryAnswer next = std::move(queued_.front());
      queued_.pop_front();
      return next;
    }
    return answer_;
  }

  std::vector<std::filesystem::path> folders() const {
    std::lock_guard lock(mutex_);
    return folders_;
  }
  // Counts the recorded folders, throwing calls included.
  int calls() const { return static_cast<int>(folders().size()); }

 private:
  // The recorded calls and the queue are mutable because resolve() overrides a const method.
  mutable std::mutex mutex_;
  RepositoryAnswer answer_;
  mutable std::deque<RepositoryAnswer> queued_;
  mutable std::vector<std::filesystem::path> folders_;
  std::atomic<bool> throws_{false};
};

// A GitHub publisher whose login, publish result and marker search are scripted, and which records
// each host, dispatch and marker it receives.
class ScriptedGitHubPublisher final : public SpecGitHubPublisher {
 public:
  using Publish =
      std::function<sp::CompletedSpecPublicationDispatch(sp::SpecPublicationDispatch dispatch)>;

  // nullopt makes active_login report that no account is signed in.
  void login(std::optional<std::string> login) {
    std::lock_guard lock(mutex_);
    login_ = std::move(login);
  }
  // What publish_claimed does; by default the dispatch gets issue 7 of its repository.
  void on_publish(Publish publish) {
    std::lock_guard lock(mutex_);
    publish_ = std::move(publish);
  }
  // Every issue carrying the marker; none: the search did not complete.
  void matches(std::optional<std::vector<sp::PublishedIssue>> matches) {
    std::lock_guard lock(mutex_);
    matches_ = std::move(matches);
  }

  std::optional<std::string> active_login(const std::string& host) const override {
    std::lock_guard lock(mutex_);
    login_hosts_.push_back(host);
    return login_;
  }
  // The script is copied under the lock and run outside it. A script can therefore call
  // dispatches() or the other recorders without deadlocking on the non-recursive mutex.
  sp::CompletedSpecPublicationDispatch publish_claimed(
      sp::SpecPublicationDispatch dispatch) const override {
    Publish publish;
    {
      std::lock_guard lock(mutex_);
      dispatches_.push_back(dispatch);
      publish = publish_;
    }
    if (publish) return publish(std::move(dispatch));
    // Without a script, the dispatch must target GitHub; any other destination makes std::get
    // throw std::bad_variant_access.
    const auto& github = std::get<config::GitHubDestination>(dispatch.destination.target);
    auto issue = github_issue(github.repository, 7);
    return std::move(dispatch).complete(std::move(issue));
  }
  // The repository argument is ignored. Since matches_ starts empty, the default answer is the
  // "search did not complete" case.
  std::optional<std::vector<sp::PublishedIssue>> issues_matching_marker(
      const config::GitHubRepositoryIdentity&, const std::string& marker) const override {
    std::lock_guard lock(mutex_);
    searched_markers_.push_back(marker);
    return matches_;
  }

  std::vector<sp::SpecPublicationDispatch> dispatches() const {
    std::lock_guard lock(mutex_);
    return dispatches_;
  }
  std::vector<std::string> login_hosts() const {
    std::lock_guard lock(mutex_);
    return login_hosts_;
  }
  std::vector<std::string> searched_markers() const {
    std::lock_guard lock(mutex_);
    return searched_markers_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> login_ = std::string(kLogin);
  Publish publish_;
  std::optional<std::vector<sp::PublishedIssue>> matches_;
  mutable std::vector<sp::SpecPublicationDispatch> dispatches_;
  mutable std::vector<std::string> login_hosts_;
  mutable std::vector<std::string> searched_markers_;
};

// A Linear publisher whose reconciliation answer is scripted and whose reconciliation calls are
// recorded.
class ScriptedLinearPublisher final : public SpecLinearPublisher {
 public:
  using Search = std::expected<std::optional<std::vector<sp::PublishedSpecArtifact>>,
                               LinearAuthorityProbeError>;

  void search(Search answer) {
    std::lock_guard lock(mutex_);
    search_ = std::move(answer);
  }

  // Always answers kUnavailable and records nothing, whatever the descriptor.
  std::expected<LinearAuthorityProof, LinearAuthorityProbeError> probe(
      const LinearAuthorityDescriptor&) const override {
    return std::unexpected(LinearAuthorityProbeError::kUnavailable);
  }
  // Records the descriptor, then returns either the scripted error or the target paired with the
  // scripted artifact list.
  std::expected<sp::CompletedSpecPublicationReconciliation, LinearAuthorityProbeError>
  reconcile_claimed(const LinearAuthorityDescriptor& descriptor,
                    sp::SpecPublicationReconciliationTarget target) const override {
    std::lock_guard lock(mutex_);
    searched_.push_back(descriptor);
    if (!search_) return std::unexpected(search_.error());
    return sp::CompletedSpecPublicationReconciliation{std::move(target), *search_};
  }

  std::vector<LinearAuthorityDescriptor> searched() const {
    std::lock_guard lock(mutex_);
    return searched_;
  }

 private:
  mutable std::mutex mutex_;
  // By default a success carrying an empty optional, not an error.
  Search search_ = std::optional<std::vector<sp::PublishedSpecArtifact>>{};
  mutable std::vector<LinearAuthorityDescriptor> searched_;
};

// --- Drafts and publications ------------------------------------------------------------------

// The manual path of a spec draft from its begin step to the stored result.
inline RuntimeResult<contract::SpecDraftDto> generate_draft(LocalGrillingRuntime& runtime,
                                                            const NativeSpecGenerator& generator,
                                                            const std::string& store_id,
                                                            const sp::OutcomeRevision& r) {
  // Begin may already hold a draft for this revision, which is returned as is. Otherwise it
  // returns a probe, and the generator's context is prepared between the begin and finish calls.
  auto begun =
      runtime.spec_drafts().begin_spec_draft_preparation(prepare_request(store_id, r), generator);
  if (!begun) return std::unexpected(begun.error());
  if (auto* draft = std::get_if<contract::SpecDraftDto>(&*begun)) return *draft;
  const auto& probe = std::get<SpecDraftGenerationProbe>(*begun);
  auto context = generator.prepare_context(probe.request());
  // A failed context maps to kContextUnavailable rather than to an error from the runtime.
  if (!context) return std::unexpected(kContextUnavailable);
  auto prepared =
      runtime.spec_drafts().finish_spec_draft_preparation(probe, std::move(*context), generator);
  if (!prepared) return std::unexpected(prepared.error());
  // Finish can settle the draft without a job; only when it hands back a job does the generator
  // run, and its result is passed back to finish_spec_draft_job.
  if (!prepared->job) return prepared->draft;
  const SpecGenerationResult result =
      generator.generate(prepared->job->request, prepared->job->connection);
  return runtime.spec_drafts().finish_spec_draft_job(std::move(*prepared->job), result);
}

inline SpecPublicationEvidence evidence(
    RepositoryAnswer repository_answer = repository(),
    std::optional<std::string> login = std::string(kLogin),
    std::optional<sp::SpecContextSnapshotMetadata> current = std::nullopt) {
  // The defaults are a resolved repository(), kLogin and no current snapshot, which is what
  // prepare and confirm need to succeed for a default draft.
  SpecPublicationEvidence e;
  e.repository = std::move(repository_answer);
  e.login = std::move(login);
  e.current_snapshot = std::move(current);
  return e;
}

inline contract::PrepareSpecPublicationRequest publication_request(const sp::SpecDraftId& draft,
                                                                   std::uint64_t version,
                                                                   std::string title,
                                                                   std::string body) {
  return {draft.uuid, version, std::move(title), std::move(body)};
}

// Prepare's begin and finish steps with `seen` as what the unlocked step read.
inline RuntimeResult<contract::SpecPublicationPreviewDto> prepare_publication(
    LocalGrillingRuntime& runtime, const contract::PrepareSpecPublicationRequest& request,
    const SpecPublicationEvidence& seen = evidence()) {
  // An error from begin returns before finish runs. `seen` is handed to finish as what was read
  // between the two steps, so a test can change the repository, login or snapshot between them.
  auto probe = runtime.spec_publication().begin_prepare_spec_publication(request);
  if (!probe) return std::unexpected(probe.error());
  return runtime.spec_publication().finish_prepare_spec_publication(*probe, seen);
}

// Confirm's begin and finish steps: the intent claimed, nothing sent yet.
inline RuntimeResult<PendingSpecPublicationDispatch> claim_publication(
    LocalGrillingRuntime& runtime, const base::Uuid& capability,
    const SpecPublicationEvidence& seen = evidence()) {
  // Returns the pending dispatch without sending it, so a test decides how, and whether, the
  // dispatch completes.
  auto probe = runtime.spec_publication().begin_confirm_spec_publication(capability);
  if (!probe) return std::unexpected(probe.error());
  return runtime.spec_publication().finish_confirm_spec_publication(*probe, seen);
}

// The preview's capability id is parsed and dereferenced without a check.
inline base::Uuid capability_of(const contract::SpecPublicationPreviewDto& preview) {
  return *base::parse_uuid(preview.capability_id);
}

inline const sp::StoredSpecDraft& stored_draft(const LocalGrillingRuntime& runtime,
                                               const sp::SpecDraftId& id) {
  // ADD_FAILURE records the failure, and the abort stops the test, because a reference must be
  // returned and there is nothing to return.
  const sp::StoredSpecDraft* draft = runtime.spec_publication_store().draft(id);
  if (draft == nullptr) {
    ADD_FAILURE() << "no draft " << id.to_string();
    std::abort();
  }
  return *draft;
}

inline const sp::StoredSpecPublicationIntent& stored_intent(const LocalGrillingRuntime& runtime,
                                                            const base::Uuid& id) {
  const sp::StoredSpecPublicationIntent* intent = runtime.spec_publication_store().intent(id);
  if (intent == nullptr) {
    ADD_FAILURE() << "no intent " << id.to_string();
    std::abort();
  }
  return *intent;
}

// The document as the file holds it now.
inline spec_publication::persistence::SpecPublicationDocument document_on_disk(
    const std::filesystem::path& folder) {
  // Reads the file itself rather than the store's copy in memory, so the test sees what was
  // actually committed.
  std::ifstream in(folder / spec_publication::persistence::kDocumentFileName);
  std::stringstream text;
  text << in.rdbuf();
  auto decoded = spec_publication::persistence::decode_document(text.str());
  if (!decoded) {
    ADD_FAILURE() << "the document on disk does not read back";
    std::abort();
  }
  return std::move(decoded->document);
}

inline std::optional<sp::SpecPublicationIntentState> state_on_disk(
    const std::filesystem::path& folder, const base::Uuid& intent) {
  // Returns the state of the first intent with this id, or nullopt when the document has none.
  for (const auto& i : document_on_disk(folder).intents) {
    if (i.id == intent) return i.state;
  }
  return std::nullopt;
}

// Changes the document as a whole and saves it.
inline void edit_document(
    LocalGrillingRuntime& runtime,
    const std::function<void(spec_publication::persistence::SpecPublicationDocument&)>& edit) {
  // Edits a copy and commits it whole. ASSERT_TRUE in this void helper only returns from the
  // helper, so the caller carries on after a refused commit.
  auto copy = runtime.spec_publication_store().document();
  edit(copy);
  ASSERT_TRUE(runtime.spec_publication_store().commit(std::move(copy)))
      << "the edited document was refused";
}

inline void set_intent_state(LocalGrillingRuntime& runtime, const base::Uuid& id,
                             sp::SpecPublicationIntentState state) {
  // Changes every intent with this id. When none matches, the unchanged copy is still committed.
  edit_document(runtime, [&](auto& document) {
    for (auto& intent : document.intents) {
      if (intent.id == id) intent.state = state;
    }
  });
}

// Claims an intent for the draft's stored text straight in the store and settles it unknown, as
// an uncertain dispatch leaves it.
inline base::Uuid uncertain_intent(LocalGrillingRuntime& runtime, const sp::SpecDraftId& draft,
                                   config::SpecPublicationDestination destination,
                                   sp::SpecPublicationTrigger how = trigger::Manual{}) {
  // Anything other than a Claimed result aborts, since the returned id would be meaningless.
  auto claim = runtime.spec_publication_store().claim_pending_intent(draft, std::move(destination),
                                                                     std::move(how));
  if (!claim ||
      !std::holds_alternative<spec_publication::persistence::spec_publication_claim::Claimed>(
          *claim)) {
    ADD_FAILURE() << "the intent was not claimed";
    std::abort();
  }
  auto& claimed = std::get<spec_publication::persistence::spec_publication_claim::Claimed>(*claim);
  // The id is read before the claim is moved into its dispatch.
  const base::Uuid id = claimed.claim.intent().id;
  if (!runtime.spec_publication_store().settle_claimed(
          std::move(claimed.claim).into_dispatch().fail())) {
    ADD_FAILURE() << "the intent was not settled";
    std::abort();
  }
  return id;
}

// Appends an intent for the draft's stored text as a whole-document edit: the store's own claim
// never gives a draft a second intent, but a document may hold several.
inline base::Uuid add_intent(LocalGrillingRuntime& runtime, const sp::SpecDraftId& draft,
                             config::SpecPublicationDestination destination,
                             sp::SpecPublicationTrigger how, sp::SpecPublicationIntentState state) {
  // The intent copies the draft's revision, source hash and edit version, so it describes the
  // stored text. The title and body are dereferenced, so the draft must hold both, as a ready
  // draft does.
  const sp::StoredSpecDraft& d = stored_draft(runtime, draft);
  sp::StoredSpecPublicationIntent intent;
  intent.id = base::Uuid::new_v4();
  intent.draft_id = draft;
  intent.revision = d.revision;
  intent.source_hash = d.source_hash;
  intent.edit_version = d.edit_version;
  intent.destination = std::move(destination);
  intent.trigger = std::move(how);
  // The hash covers revision, title and body, and the marker combines it with the fresh id, so two
  // intents added for the same text get different markers.
  intent.content_hash = sp::content_hash(d.revision, *d.title, *d.body);
  intent.marker = spec_publication::persistence::marker_for(intent.id, intent.content_hash);
  intent.title = *d.title;
  intent.body = *d.body;
  intent.state = std::move(state);
  // push_back stores a copy, so intent.id is still valid to return.
  edit_document(runtime, [&](auto& document) { document.intents.push_back(intent); });
  return intent.id;
}

// A Linear Store Connection with an API key, added to the registry only.
inline std::string add_linear_connection(LocalGrillingRuntime& runtime, const std::string& name,
                                         const std::string& team = "team-1") {
  // Only the descriptor is registered, with API-key credentials and an empty last field; no secret
  // is stored by this helper.
  auto added = runtime.store_connections().registry().add_descriptor(
      name,
      config::store_connection_kind::Linear{
          team, std::string(config::kLinearApiOrigin), config::LinearCredentialKind::kApiKey, {}});
  if (!added) {
    ADD_FAILURE() << "the Linear connection was not added";
    std::abort();
  }
  return added->id;
}

// Ada's runtime with a claude subscription connection (active) and a codex one, whose Grillings
// reach their Outcome in the "Local" store; a scripted spec generator; and a ready draft made for
// each Grilling asked for.
struct PublicationWorld {
  // Drives run by the fixture are answered by answer_like_an_agent, so Grillings can reach their
  // Outcome.
  PublicationWorld() { f.control->on_run = answer_like_an_agent; }

  store::MemoryStore& store() { return f.store("Local"); }
  // A claude Grilling, or a codex one, whose drafts carry a documentation snapshot.
  grilling::Grilling at_outcome(const std::string& title = "Add export",
                                bool codex_outcome = false) {
    // A snapshot-bearing Grilling is selected through the codex connection; otherwise it goes
    // through the claude connection.
    return grilling_at_outcome(store(), f.selection_through(codex_outcome ? codex : claude), title);
  }
  grilling::Grilling stored(const grilling::GrillingId& id) {
    return *must(store().get_grilling(id));
  }
  void change(const grilling::GrillingId& id,
              const std::function<void(grilling::Grilling&)>& edit) {
    // Reads the stored Grilling, edits it and persists the whole of it again.
    grilling::Grilling g = stored(id);
    edit(g);
    must(store().persist_grilling(g));
  }
  // Drives the Grilling to a new exact current Outcome.
  void redrive(const grilling::GrillingId& id) {
    // Uses the first question of the first thread without a check, so the Grilling needs at least
    // one thread. The thread is reopened before the answer is submitted, then the Drive is started
    // and run in the store.
    const grilling::Grilling g = stored(id);
    const grilling::QuestionTurnRef turn = g.threads[0].questions[0].turn;
    must(store().reopen_thread(g.id, g.threads[0].id));
    must(store().submit_answer(g.id, turn, "CSV and PDF."));
    must(store().drive_again(g.id, turn));
    run_in_store(store(), g.id);
  }

  // A ready draft of a new Grilling at its Outcome, generated with `snapshot` recorded.
  sp::SpecDraftId ready_draft(std::optional<sp::SpecContextSnapshotMetadata> snapshot = {},
                              const std::string& title = "Add export") {
    // The snapshot is scripted before the Grilling is created, and its presence also picks the
    // provider: ready_draft(kSnapshot) makes a codex Grilling, ready_draft() a claude one.
    generator.update([&](SpecGeneratorScript& s) { s.snapshot = snapshot; });
    const grilling::Grilling g = at_outcome(title, snapshot.has_value());
    auto dto = generate_draft(runtime, generator, store_id, revision_of(g));
    // The failure message shows the draft's state as a number, or the error's code and message
    // when there is no draft.
    if (!dto || dto->state != contract::SpecDraftStateDto::kReady) {
      ADD_FAILURE() << "no ready draft: "
                    << (dto ? "state " + std::to_string(static_cast<int>(dto->state))
                            : dto.error().code + " " + dto.error().message);
      std::abort();
    }
    return sp::SpecDraftId{*base::parse_uuid(dto->draft_id)};
  }
  const sp::StoredSpecDraft& draft(const sp::SpecDraftId& id) { return stored_draft(runtime, id); }
  grilling::GrillingId grilling_of(const sp::SpecDraftId& id) {
    return draft(id).revision.grilling_id;
  }
  // Prepare with the draft's stored text at its current version.
  RuntimeResult<contract::SpecPublicationPreviewDto> prepare_stored(
      const sp::SpecDraftId& id, const SpecPublicationEvidence& seen = evidence()) {
    // The request carries the stored edit version, title and body, so it matches the current draft
    // exactly.
    const sp::StoredSpecDraft& d = draft(id);
    return prepare_publication(runtime, publication_request(id, d.edit_version, *d.title, *d.body),
                               seen);
  }
  base::Uuid capability(const sp::SpecDraftId& id,
                        const SpecPublicationEvidence& seen = evidence()) {
    auto preview = prepare_stored(id, seen);
    if (!preview) {
      ADD_FAILURE() << "no preview: " << preview.error().code;
      std::abort();
    }
    return capability_of(*preview);
  }
  // A manual publication to the default repository carried to its settlement with `artifact`.
  base::Uuid published(const sp::SpecDraftId& id,
                       std::optional<sp::PublishedSpecArtifact> artifact) {
    // Claims through a fresh capability, then completes the dispatch with `artifact`, which may be
    // nullopt. EXPECT_TRUE lets the test continue when finishing is refused.
    auto pending = claim_publication(runtime, capability(id));
    if (!pending) {
      ADD_FAILURE() << "not claimed: " << pending.error().code;
      std::abort();
    }
    // Read before pending->dispatch is moved.
    const base::Uuid intent = pending->intent_id;
    EXPECT_TRUE(runtime.spec_publication().finish_spec_publication_dispatch(
        std::move(pending->dispatch).complete(std::move(artifact))));
    return intent;
  }

  // Members initialise in declaration order, so both provider connections exist before f.load()
  // builds the runtime, and store_id is read from the loaded fixture.
  RuntimeFixture f;
  config::ProviderConnectionId claude = f.add_claude_provider();
  config::ProviderConnectionId codex = f.add_provider();
  LocalGrillingRuntime& runtime = f.load();
  std::string store_id = f.store_id("Local");
  ScriptedSpecGenerator generator;
};

// Fixed metadata: a head of 40 'a' characters, a 64-character string of 'b', the snapshot scope
// and two counts; snapshot_at varies only the head.
inline const sp::SpecContextSnapshotMetadata kSnapshot{std::string(40, 'a'), std::string(64, 'b'),
                                                       std::string(sp::kSnapshotScope), 3, 1'200};

// snapshot_at('c') returns kSnapshot with a head of 40 'c' characters, so it differs from
// kSnapshot unless `head` is 'a'.
inline sp::SpecContextSnapshotMetadata snapshot_at(char head) {
  sp::SpecContextSnapshotMetadata changed = kSnapshot;
  changed.head_oid = std::string(40, head);
  return changed;
}

}  // namespace tarnwick::session::test_support
