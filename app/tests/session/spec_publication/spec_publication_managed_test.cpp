#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../test_support/publication_test_support.h"
#include "session/runtime/managed_runtime.h"

namespace tarnwick::session {
namespace {

using namespace test_support;
namespace fs = std::filesystem;

// Ada's managed runtime whose GitHub, Linear and documentation services are the test's.
class ManagedPublication : public ::testing::Test {
 protected:
  // The agent answer and the configuration are set up here, before any test calls start, so the
  // runtime built by start finds them when it initializes.
  ManagedPublication() {
    f.control->on_run = answer_like_an_agent;
    f.write_configuration();
  }

  // Passing no services uses the scripted resolver and GitHub publisher. Passing load as false
  // leaves the runtime uninitialized, which the last test relies on to check that every operation
  // refuses.
  ManagedGrillingRuntime& start(std::optional<SpecGitHubServices> services = {}, bool load = true) {
    ManagedGrillingRuntime::Options options;
    options.config_dir = f.config_dir();
    options.default_context_root = f.default_root();
    options.environment = f.environment();
    // Every emitted workspace is recorded in events. Tests compare events.count() before and after
    // one operation to count the snapshots that operation emitted.
    options.workspace_emitter = [this](std::string_view w) { events.on_workspace(w); };
    options.progress_emitter = [](contract::DriveProgressDto) {};
    options.spec_publish_available = true;
    options.spec_github = services.value_or(SpecGitHubServices{resolver, publisher, true});
    options.spec_linear_publisher = linear;
    // The capture counts each call and returns whatever `captured` holds at that moment. Tests can
    // therefore change the snapshot the runtime sees between prepare and confirm.
    options.capture_spec_context = [this](const fs::path&) {
      ++captures;
      std::lock_guard lock(mutex);
      return captured;
    };
    managed.emplace(tasks, std::move(options));
    // Initialization runs on the same task runtime as every later call, and the result is checked
    // so a failed load shows up here rather than as a later refusal.
    if (load) EXPECT_TRUE(run(managed->initialize()));
    return *managed;
  }

  template <class T>
  T run(asio::awaitable<T> step) {
    // Drives the awaitable on the fixture's task runtime until it finishes, so each test step is
    // synchronous.
    return block_on(tasks, std::move(step));
  }
  // Runs `op` on the loaded runtime under its lock.
  template <class T>
  T with_runtime(std::function<T(LocalGrillingRuntime&)> op) {
    // When the runtime is not loaded, inspect yields an error instead of a value. The helper
    // aborts because it has no T to return and the test cannot go on.
    auto done =
        run(managed->inspect([&](LocalGrillingRuntime& r) -> RuntimeResult<T> { return op(r); }));
    if (!done) {
      ADD_FAILURE() << "the runtime is not loaded";
      std::abort();
    }
    return std::move(*done);
  }

  // A given snapshot is scripted into the generator, and the draft is made through the codex
  // provider. Without one, it is made through the claude provider. The title lets looping tests
  // make a distinct draft per case. Any state other than ready stops the test, with the state or
  // error printed.
  sp::SpecDraftId ready_draft(std::optional<sp::SpecContextSnapshotMetadata> snapshot = {},
                              const std::string& title = "Add export") {
    generator.update([&](SpecGeneratorScript& s) { s.snapshot = snapshot; });
    const grilling::Grilling g = grilling_at_outcome(
        f.store("Local"), f.selection_through(snapshot ? codex : claude), title);
    auto dto = run(managed->mutate([&](LocalGrillingRuntime& r) {
      return generate_draft(r, generator, store_id, revision_of(g));
    }));
    if (!dto || dto->state != contract::SpecDraftStateDto::kReady) {
      ADD_FAILURE() << "no ready draft: "
                    << (dto ? "state " + std::to_string(static_cast<int>(dto->state))
                            : dto.error().code + " " + dto.error().message);
      std::abort();
    }
    return sp::SpecDraftId{*base::parse_uuid(dto->draft_id)};
  }
  // Prepares revision 1 of the draft with the shared title and body and returns the offer
  // capability from the preview. Confirming with that value is what publishes.
  base::Uuid capability(const sp::SpecDraftId& id) {
    auto preview =
        run(managed->prepare_spec_publication(publication_request(id, 1, kTitle, kBody)));
    if (!preview) {
      ADD_FAILURE() << "no preview: " << preview.error().code;
      std::abort();
    }
    return capability_of(*preview);
  }
  RuntimeResult<contract::ConfirmSpecPublicationResultDto> confirm(const base::Uuid& offer) {
    return run(managed->confirm_spec_publication({offer}));
  }
  // A manual publication left in doubt: the send gave no issue.
  base::Uuid uncertain(const std::string& title = "Add export") {
    const sp::SpecDraftId id = ready_draft(std::nullopt, title);
    // Every send fails for this confirmation only. The hook is cleared right after, so later sends
    // in the same test use the publisher's default behavior.
    publisher->on_publish([](sp::SpecPublicationDispatch d) { return std::move(d).fail(); });
    auto answer = confirm(capability(id));
    publisher->on_publish({});
    // A failed send must be answered as unknown, not refused. The returned publication id is the
    // intent later reconciled.
    if (!answer || !std::holds_alternative<contract::ConfirmUnknownDto>(*answer)) {
      ADD_FAILURE() << "the publication is not in doubt";
      std::abort();
    }
    return *base::parse_uuid(std::get<contract::ConfirmUnknownDto>(*answer).publication_id);
  }
  // Reads the intent's state from the loaded runtime's store, as opposed to state_on_disk, which
  // reads the stored document in the folder.
  sp::SpecPublicationIntentState state(const base::Uuid& intent) {
    return with_runtime<sp::SpecPublicationIntentState>(
        [&](LocalGrillingRuntime& r) { return stored_intent(r, intent).state; });
  }
  fs::path document_folder() {
    return with_runtime<fs::path>(
        [](LocalGrillingRuntime& r) { return r.spec_publication_store().folder(); });
  }
  // Looks the draft up by its id string among the workspace's drafts. The result is nullopt when
  // the draft is not listed, and otherwise whatever its publication field holds.
  static std::optional<contract::SpecPublicationSummaryDto> publication_in(
      const contract::GrillingWorkspaceDto& w, const sp::SpecDraftId& id) {
    const auto shown =
        std::ranges::find(w.spec_drafts, id.to_string(), &contract::SpecDraftSummaryDto::draft_id);
    if (shown == w.spec_drafts.end()) return std::nullopt;
    return shown->publication;
  }

  RuntimeFixture f;
  config::ProviderConnectionId claude = f.add_claude_provider();
  // Only a codex draft is made from a documentation snapshot.
  config::ProviderConnectionId codex = f.add_provider();
  std::string store_id = f.store_id("Local");
  ScriptedSpecGenerator generator;
  // The scripted services are shared pointers handed to the runtime's options. The test scripts
  // and inspects the same instances after start.
  std::shared_ptr<ScriptedResolver> resolver = std::make_shared<ScriptedResolver>();
  std::shared_ptr<ScriptedGitHubPublisher> publisher = std::make_shared<ScriptedGitHubPublisher>();
  std::shared_ptr<ScriptedLinearPublisher> linear = std::make_shared<ScriptedLinearPublisher>();
  // Guards `captured`, which the capture callback reads during runtime calls and the test rewrites
  // between steps.
  std::mutex mutex;
  std::optional<sp::SpecContextSnapshotMetadata> captured;
  std::atomic<int> captures{0};
  EmittedWorkspaces events;
  async::Runtime tasks;
  // Declared after tasks, so the managed runtime is destroyed before the task runtime it was built
  // on.
  std::optional<ManagedGrillingRuntime> managed;
};

// --- Prepare and confirm ----------------------------------------------------------------------

TEST_F(ManagedPublication, ASuccessfulConfirmationEmitsThreeSnapshotsAndAnswersPublished) {
  start();
  const sp::SpecDraftId id = ready_draft();
  const fs::path folder = document_folder();
  std::optional<sp::SpecPublicationIntentState> on_disk_when_sent;
  // Records the intent's state on disk at the moment of the send. This shows the claim was
  // persisted as pending before the publisher was called.
  publisher->on_publish([&](sp::SpecPublicationDispatch d) {
    on_disk_when_sent = state_on_disk(folder, d.intent_id);
    auto issue = github_issue(repository(), 7);
    return std::move(d).complete(std::move(issue));
  });
  const base::Uuid offer = capability(id);
  // Counted after prepare, so only the confirmation's snapshots are compared below.
  const std::size_t before = events.count();

  auto answer = confirm(offer);

  ASSERT_TRUE(answer);
  const auto* published = std::get_if<contract::ConfirmPublishedDto>(&*answer);
  ASSERT_NE(published, nullptr);
  EXPECT_EQ(published->issue, (contract::PublishedSpecIssueDto{7, issue_url(repository(), 7)}));
  const base::Uuid intent = *base::parse_uuid(published->publication_id);
  EXPECT_EQ(on_disk_when_sent, sp::SpecPublicationIntentState(is::Pending{}));
  const auto emitted = events.since(before);
  // The three snapshots show the draft with no publication, then pending, then published, in that
  // order.
  ASSERT_EQ(emitted.size(), 3u);
  EXPECT_EQ(publication_in(emitted[0], id), std::nullopt);
  EXPECT_TRUE(std::holds_alternative<contract::PublicationPendingDto>(
      publication_in(emitted[1], id).value()));
  EXPECT_TRUE(std::holds_alternative<contract::PublicationPublishedDto>(
      publication_in(emitted[2], id).value()));
  EXPECT_EQ(state(intent),
            sp::SpecPublicationIntentState(is::Published{github_issue(repository(), 7)}));
  // Resolved at prepare, at confirm and once more right before the send, which went out once.
  EXPECT_EQ(resolver->folders(), std::vector<fs::path>(3, fs::canonical(f.default_root())));
  // GitHub login is looked up twice for the one send.
  EXPECT_EQ(publisher->login_hosts(), (std::vector<std::string>{"github.com", "github.com"}));
  EXPECT_EQ(publisher->dispatches().size(), 1u);
  // An offer that has published cannot be confirmed again.
  EXPECT_TRUE(refused_with(confirm(offer), kPublicationStale));
}

TEST_F(ManagedPublication, PrepareEmitsTwoSnapshotsAndTakesTheSnapshotOnlyForADraftMadeFromOne) {
  start();
  struct Case {
    const char* name;
    std::optional<sp::SpecContextSnapshotMetadata> recorded;
    std::optional<sp::SpecContextSnapshotMetadata> taken;
    int captures;
  };
  // A draft recorded without a snapshot takes none at prepare, so its capture count is 0. Each
  // recorded case takes one, whatever comes back.
  const std::vector<Case> cases = {
      {"no snapshot recorded", std::nullopt, kSnapshot, 0},
      {"the same snapshot taken", kSnapshot, kSnapshot, 1},
      {"another snapshot taken", kSnapshot, snapshot_at('c'), 1},
      {"no snapshot could be taken", kSnapshot, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sp::SpecDraftId id = ready_draft(c.recorded, c.name);
    {
      std::lock_guard lock(mutex);
      captured = c.taken;
    }
    // Reset per case so each expectation counts only this prepare's captures.
    captures = 0;
    const std::size_t before = events.count();

    auto preview =
        run(managed->prepare_spec_publication(publication_request(id, 1, kTitle, kBody)));

    ASSERT_TRUE(preview);
    EXPECT_EQ(events.count() - before, 2u);
    EXPECT_EQ(captures, c.captures);
    // The preview's evidence pairs the recorded snapshot with the one taken now. A draft without a
    // recorded snapshot shows no evidence at all.
    if (c.recorded) {
      EXPECT_EQ(preview->context_snapshot,
                (SpecContextSnapshotEvidence{*c.recorded, c.taken}.review()));
    } else {
      EXPECT_EQ(preview->context_snapshot, std::nullopt);
    }
  }
}

TEST_F(ManagedPublication, AConfirmationRefusedBeforeTheClaimSendsNothingAndKeepsTheOffer) {
  start();
  const sp::SpecDraftId id = ready_draft(kSnapshot);
  {
    std::lock_guard lock(mutex);
    captured = kSnapshot;
  }
  // The offer is made while the taken snapshot matches the recorded one. Switching it afterwards
  // makes the confirmation see a different snapshot.
  const base::Uuid offer = capability(id);
  {
    std::lock_guard lock(mutex);
    captured = snapshot_at('c');
  }
  const std::size_t before = events.count();

  EXPECT_TRUE(refused_with(confirm(offer), kPublicationStale));
  publisher->login(std::nullopt);
  // The snapshot still differs here, yet the signed-out account is the refusal reported.
  EXPECT_TRUE(refused_with(confirm(offer), kAccountUnavailable));

  // Only the two begin steps emitted; nothing was claimed or sent.
  EXPECT_EQ(events.count() - before, 2u);
  EXPECT_TRUE(publisher->dispatches().empty());
  // Restoring the login and the matching snapshot lets the same offer publish. The refusals above
  // happened before any claim, so they did not use it up.
  publisher->login(std::string(kLogin));
  {
    std::lock_guard lock(mutex);
    captured = kSnapshot;
  }
  auto answer = confirm(offer);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(std::holds_alternative<contract::ConfirmPublishedDto>(*answer));
}

TEST_F(ManagedPublication, ARepositoryThatResolvesOtherwiseAtTheSendGetsNothingSent) {
  start();
  const std::vector<std::pair<const char*, RepositoryAnswer>> cases = {
      {"another repository", repository("octo/other", "R_other")},
      {"no repository", std::unexpected(RepositoryResolutionError::kUnverifiable)},
  };
  for (const auto& [name, at_send] : cases) {
    SCOPED_TRACE(name);
    const base::Uuid offer = capability(ready_draft(std::nullopt, name));
    // Answers are queued in order: this one serves the confirmation's check, the next the check
    // right before the send.
    resolver->then(repository());  // the confirmation's own look
    resolver->then(at_send);
    const std::size_t before = events.count();

    auto answer = confirm(offer);

    ASSERT_TRUE(answer);
    const auto* unknown = std::get_if<contract::ConfirmUnknownDto>(&*answer);
    ASSERT_NE(unknown, nullptr);
    EXPECT_TRUE(publisher->dispatches().empty());
    // A destination that changed or cannot be verified at the send is settled unknown, without
    // doubt of a send, and nothing is dispatched. It still emits three snapshots, as many as a
    // successful send.
    EXPECT_EQ(state(*base::parse_uuid(unknown->publication_id)),
              sp::SpecPublicationIntentState(is::Unknown{false}));
    EXPECT_EQ(events.count() - before, 3u);
  }
}

// A worker lost after the claim may have sent the issue: the intent is settled in doubt at once,
// so it can be reconciled without waiting for a restart.
TEST_F(ManagedPublication, ALostSendIsAnsweredUnknownAndSettledInDoubtReadyToReconcile) {
  start();
  const sp::SpecDraftId id = ready_draft();
  publisher->on_publish([](sp::SpecPublicationDispatch) -> sp::CompletedSpecPublicationDispatch {
    throw std::runtime_error("the worker running gh died");
  });
  const base::Uuid offer = capability(id);

  auto answer = confirm(offer);

  ASSERT_TRUE(answer);
  const auto* unknown = std::get_if<contract::ConfirmUnknownDto>(&*answer);
  ASSERT_NE(unknown, nullptr);
  const base::Uuid intent = *base::parse_uuid(unknown->publication_id);
  // The intent is settled unknown both in the runtime and in the stored document, not left
  // pending.
  EXPECT_EQ(state(intent), sp::SpecPublicationIntentState(is::Unknown{false}));
  EXPECT_EQ(state_on_disk(document_folder(), intent),
            sp::SpecPublicationIntentState(is::Unknown{false}));

  // A single matching issue lets the in-doubt intent be reconciled straight away.
  publisher->matches(std::vector<sp::PublishedIssue>{{issue_url(repository(), 7), 7}});
  auto reconciled = run(managed->reconcile_spec_publication_intent(intent));
  ASSERT_TRUE(reconciled);
  EXPECT_TRUE(std::holds_alternative<contract::PublicationReconciledDto>(*reconciled));
}

TEST_F(ManagedPublication, ASettleStepThatFailsIsAnsweredUnknownNotAsAnError) {
  start();
  const sp::SpecDraftId id = ready_draft();
  // A completion the document cannot match to the claimed intent.
  publisher->on_publish([](sp::SpecPublicationDispatch d) {
    // The dispatch's settlement is altered before completing, so the runtime's settle step fails
    // after a real send.
    d.settlement.content_hash = std::string(64, '0');
    auto issue = github_issue(repository(), 7);
    return std::move(d).complete(std::move(issue));
  });
  const base::Uuid offer = capability(id);
  const std::size_t before = events.count();

  auto answer = confirm(offer);

  ASSERT_TRUE(answer);
  const auto* unknown = std::get_if<contract::ConfirmUnknownDto>(&*answer);
  ASSERT_NE(unknown, nullptr);
  // The issue did go out, for the intent named in the unknown answer, so the caller is told the
  // outcome is unknown rather than given an error.
  EXPECT_EQ(publisher->dispatches().size(), 1u);
  EXPECT_EQ(publisher->dispatches().front().intent_id.to_string(), unknown->publication_id);
  // The begin and claim steps emitted; the failed settle step did not.
  EXPECT_EQ(events.count() - before, 2u);
}

TEST_F(ManagedPublication, AWorkerLostBeforeTheClaimIsAnErrorAndNothingIsClaimed) {
  start();
  const sp::SpecDraftId id = ready_draft();
  const base::Uuid offer = capability(id);
  // The resolver throws instead of answering, as a lost worker would.
  resolver->throw_on_resolve(true);

  EXPECT_TRUE(refused_with(confirm(offer), kRuntimeUnavailable));
  // A fresh prepare after the failed confirmation is refused the same way.
  EXPECT_TRUE(refused_with(
      run(managed->prepare_spec_publication(publication_request(id, 2, kTitle, kBody))),
      kRuntimeUnavailable));

  EXPECT_TRUE(publisher->dispatches().empty());
  // No publication history for the draft shows that the failed confirmation claimed nothing.
  EXPECT_TRUE(with_runtime<bool>([&](LocalGrillingRuntime& r) {
    return r.spec_publication_store().publication_history_for_draft(id).empty();
  }));
}

TEST_F(ManagedPublication, WithoutGitAndGhPrepareCannotVerifyTheRepository) {
  // The unavailable services cannot resolve any repository, so prepare refuses before making an
  // offer.
  start(SpecGitHubServices::unavailable());
  const sp::SpecDraftId id = ready_draft();

  EXPECT_TRUE(refused_with(
      run(managed->prepare_spec_publication(publication_request(id, 1, kTitle, kBody))),
      GrillingCommandError{
          "spec_repository_unavailable",
          "Tarnwick could not safely verify this Working Folder's GitHub repository."}));
}

TEST(UnavailableGitHubServices, SendNothingAndFindNothing) {
  const UnavailableSpecRepositoryResolver resolver;
  const UnavailableSpecGitHubPublisher publisher;
  EXPECT_EQ(resolver.resolve("/tmp"),
            RepositoryAnswer(std::unexpected(RepositoryResolutionError::kUnverifiable)));
  EXPECT_EQ(publisher.active_login("github.com"), std::nullopt);
  EXPECT_EQ(publisher.issues_matching_marker(repository(), "marker"), std::nullopt);
  // The dispatch carries its settlement, which holds a hash, a destination and an authority,
  // followed by title, body, destination and authority.
  const sp::SpecPublicationDispatch dispatch{
      {std::string(64, 'c'), github_destination(), kAutomaticAuthority},
      "Title",
      "Body",
      github_destination(),
      kAutomaticAuthority};
  // Publishing hands back the dispatch's own settlement with no issue.
  EXPECT_EQ(publisher.publish_claimed(dispatch),
            (sp::CompletedSpecPublicationDispatch{dispatch.settlement, std::nullopt}));
}

// --- Reconciliation ---------------------------------------------------------------------------

TEST_F(ManagedPublication, TheGenericReconciliationEmitsOnlyAfterItsFinish) {
  start();
  const sp::SpecDraftId id = ready_draft();
  publisher->on_publish([](sp::SpecPublicationDispatch d) { return std::move(d).fail(); });
  auto answer = confirm(capability(id));
  ASSERT_TRUE(answer);
  const base::Uuid intent =
      *base::parse_uuid(std::get<contract::ConfirmUnknownDto>(*answer).publication_id);
  // An empty match list means the marker search completed and found nothing.
  publisher->matches(std::vector<sp::PublishedIssue>{});
  const std::size_t before = events.count();

  auto summary = run(managed->reconcile_spec_publication_intent(intent));

  ASSERT_TRUE(summary);
  EXPECT_TRUE(std::holds_alternative<contract::PublicationCheckedAbsentDto>(*summary));
  const auto emitted = events.since(before);
  // The generic reconciliation emits exactly one snapshot, and that snapshot shows the summary it
  // returns.
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(publication_in(emitted[0], id), *summary);
  const std::string marker = with_runtime<std::string>(
      [&](LocalGrillingRuntime& r) { return stored_intent(r, intent).marker; });
  // The search used the marker stored on the intent, and nothing else.
  EXPECT_EQ(publisher->searched_markers(), std::vector<std::string>{marker});
}

TEST_F(ManagedPublication, TheGitHubReconciliationEmitsAfterItsBeginAndItsFinish) {
  start();
  struct Case {
    const char* name;
    std::optional<std::string> login;
    std::optional<std::vector<sp::PublishedIssue>> matches;
    // Each expected result is built from the intent id, which is only known once the case runs.
    contract::SpecReconciliationResultDto (*expected)(const std::string& id);
  };
  const std::vector<Case> cases = {
      {"one issue found", std::string(kLogin),
       std::vector<sp::PublishedIssue>{{issue_url(repository(), 4), 4}},
       [](const std::string& id) -> contract::SpecReconciliationResultDto {
         return contract::ReconciliationPublishedDto{id, 4, issue_url(repository(), 4),
                                                     project_repository(repository())};
       }},
      {"two issues found", std::string(kLogin),
       std::vector<sp::PublishedIssue>{{issue_url(repository(), 9), 9},
                                       {issue_url(repository(), 3), 3}},
       [](const std::string& id) -> contract::SpecReconciliationResultDto {
         return contract::ReconciliationConflictDto{
             id,
             {issue_url(repository(), 9), issue_url(repository(), 3)},
             project_repository(repository())};
       }},
      {"gh signed in as another account", std::string("hubot"),
       std::vector<sp::PublishedIssue>{{issue_url(repository(), 4), 4}},
       [](const std::string& id) -> contract::SpecReconciliationResultDto {
         return contract::ReconciliationUnknownDto{id, project_repository(repository())};
       }},
      {"the search incomplete", std::string(kLogin), std::nullopt,
       [](const std::string& id) -> contract::SpecReconciliationResultDto {
         return contract::ReconciliationUnknownDto{id, project_repository(repository())};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case leaves its own in-doubt intent on a draft titled after the case.
    const base::Uuid intent = uncertain(c.name);
    publisher->login(c.login);
    publisher->matches(c.matches);
    const std::size_t searches = publisher->searched_markers().size();
    const std::size_t before = events.count();

    auto result = run(managed->reconcile_spec_publication(intent));

    // The login is restored before the asserts so the next case's uncertain can confirm. A
    // signed-out or other account would be refused before any send.
    publisher->login(std::string(kLogin));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.expected(intent.to_string()));
    EXPECT_EQ(events.count() - before, 2u);
    // Issues are searched only when the signed-in account is the expected one. Another account is
    // answered unknown without a search, and so is a search that returned no list.
    EXPECT_EQ(publisher->searched_markers().size() - searches, c.login == kLogin ? 1u : 0u);
  }
}

TEST_F(ManagedPublication, ALinearIntentIsSearchedOnlyByTheGenericReconciliation) {
  start();
  const sp::SpecDraftId id = ready_draft();
  const auto [intent, connection] =
      with_runtime<std::pair<base::Uuid, std::string>>([&](LocalGrillingRuntime& r) {
        const std::string linear_id = add_linear_connection(r, "Linear");
        return std::pair{uncertain_intent(r, id, linear_destination(linear_id),
                                          trigger::Automatic{kAutomaticAuthority}),
                         linear_id};
      });

  // The GitHub reconciliation refuses a Linear intent as stale and never searches Linear.
  EXPECT_TRUE(refused_with(run(managed->reconcile_spec_publication(intent)), kPublicationStale));
  EXPECT_TRUE(linear->searched().empty());

  linear->search(std::unexpected(LinearAuthorityProbeError::kSignedOut));
  // A signed-out Linear probe leaves the intent unknown.
  auto unchanged = run(managed->reconcile_spec_publication_intent(intent));
  ASSERT_TRUE(unchanged);
  EXPECT_TRUE(std::holds_alternative<contract::PublicationUnknownDto>(*unchanged));

  linear->search(std::vector<sp::PublishedSpecArtifact>{linear_issue("ENG-3")});
  auto reconciled = run(managed->reconcile_spec_publication_intent(intent));
  ASSERT_TRUE(reconciled);
  // A found Linear issue reconciles the intent, and the summary names the connection, team and
  // issue.
  EXPECT_EQ(*reconciled,
            contract::SpecPublicationSummaryDto(contract::PublicationReconciledDto{
                intent.to_string(), contract::LinearPublicationDestinationDto{connection, "team-1"},
                contract::LinearIssueArtifactDto{
                    "ENG-3", "https://linear.app/tarnwick-test/issue/ENG-3/export"}}));
  // Both generic reconciliations searched Linear with the intent's own connection, and none
  // searched GitHub markers.
  ASSERT_EQ(linear->searched().size(), 2u);
  EXPECT_EQ(linear->searched().back().store_connection_id, connection);
  EXPECT_TRUE(publisher->searched_markers().empty());
}

// --- Before start-up has finished --------------------------------------------------------------

TEST_F(ManagedPublication, EveryOperationOfAnUnloadedRuntimeIsUnavailableAndTouchesNothing) {
  // Not loaded, so every call below meets an uninitialized runtime.
  ManagedGrillingRuntime& m = start({}, false);
  const base::Uuid some = base::Uuid::new_v4();

  EXPECT_TRUE(refused_with(
      run(m.prepare_spec_publication(publication_request(sp::SpecDraftId{some}, 1, kTitle, kBody))),
      kRuntimeUnavailable));
  EXPECT_TRUE(refused_with(run(m.confirm_spec_publication({some})), kRuntimeUnavailable));
  EXPECT_TRUE(refused_with(run(m.reconcile_spec_publication(some)), kRuntimeUnavailable));
  EXPECT_TRUE(refused_with(run(m.reconcile_spec_publication_intent(some)), kRuntimeUnavailable));

  // Refusing before loading emits nothing and calls none of the resolver, GitHub or Linear
  // services.
  EXPECT_EQ(events.count(), 0u);
  EXPECT_EQ(resolver->calls(), 0);
  EXPECT_TRUE(publisher->login_hosts().empty());
  EXPECT_TRUE(publisher->searched_markers().empty());
  EXPECT_TRUE(linear->searched().empty());
}

}  // namespace
}  // namespace tarnwick::session
