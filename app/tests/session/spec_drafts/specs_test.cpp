#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../test_support/spec_test_support.h"
#include "session/runtime/local_runtime.h"

namespace tarnwick::session {
namespace {

using namespace test_support;
namespace fs = std::filesystem;
using State = contract::SpecDraftStateDto;

const sp::SpecContextSnapshotMetadata kValidSnapshot{std::string(40, 'a'), std::string(64, 'b'),
                                                     std::string(sp::kSnapshotScope), 3, 1'200};

bool is_busy(DriveRunner& runner) { return dynamic_cast<BusyDriveRunner*>(&runner) != nullptr; }

// Ada's runtime with a claude subscription connection (active), a claude API-key connection and
// a codex one; the Grillings are brought to their Outcome in the "Local" store.
struct SpecWorld {
  SpecWorld() { f.control->on_run = answer_like_an_agent; }

  store::MemoryStore& store() { return f.store("Local"); }

  grilling::Grilling at_outcome(const std::string& title = "Add export") {
    return grilling_at_outcome(store(), f.selection_through(claude), title);
  }
  grilling::Grilling stored(const grilling::GrillingId& id) {
    return *must(store().get_grilling(id));
  }
  void change(const grilling::GrillingId& id,
              const std::function<void(grilling::Grilling&)>& edit) {
    grilling::Grilling g = stored(id);
    edit(g);
    must(store().persist_grilling(g));
  }

  RuntimeResult<SpecDraftPreparationProbe> begin(const sp::OutcomeRevision& r,
                                                 bool regenerate = false) {
    return runtime.spec_drafts().begin_spec_draft_preparation(
        prepare_request(store_id, r, regenerate), generator);
  }
  // The begin step of a preparation that must go on to a generation.
  SpecDraftGenerationProbe generation_probe(const sp::OutcomeRevision& r, bool regenerate = false) {
    auto begun = begin(r, regenerate);
    if (!begun || !std::holds_alternative<SpecDraftGenerationProbe>(*begun)) {
      ADD_FAILURE() << "no generation probe: "
                    << (begun ? "a stored draft"
                              : begun.error().code + " " + begun.error().message);
      std::abort();
    }
    return std::get<SpecDraftGenerationProbe>(std::move(*begun));
  }
  RuntimeResult<PreparedSpecDraft> finish(const SpecDraftGenerationProbe& probe) {
    auto context = generator.prepare_context(probe.request());
    if (!context) return std::unexpected(kContextUnavailable);
    return runtime.spec_drafts().finish_spec_draft_preparation(probe, std::move(*context),
                                                               generator);
  }
  // The manual path from begin to the stored result, as the command takes it.
  RuntimeResult<contract::SpecDraftDto> prepare(const sp::OutcomeRevision& r,
                                                bool regenerate = false) {
    auto begun = begin(r, regenerate);
    if (!begun) return std::unexpected(begun.error());
    if (auto* draft = std::get_if<contract::SpecDraftDto>(&*begun)) return *draft;
    auto prepared = finish(std::get<SpecDraftGenerationProbe>(*begun));
    if (!prepared) return std::unexpected(prepared.error());
    if (!prepared->job) return prepared->draft;
    const SpecGenerationResult result =
        generator.generate(prepared->job->request, prepared->job->connection);
    return runtime.spec_drafts().finish_spec_draft_job(std::move(*prepared->job), result);
  }
  // A job that holds the runner until the test finishes it.
  SpecDraftJob generating(const sp::OutcomeRevision& r) {
    auto prepared = finish(generation_probe(r));
    if (!prepared || !prepared->job) {
      ADD_FAILURE() << "no job";
      std::abort();
    }
    return std::move(*prepared->job);
  }

  const sp::StoredSpecDraft* draft_of(const sp::OutcomeRevision& r) {
    return runtime.spec_publication_store().draft_for_revision(r);
  }
  std::size_t draft_count() { return runtime.spec_publication_store().document().drafts.size(); }

  RuntimeFixture f;
  config::ProviderConnectionId claude = f.add_claude_provider();
  config::ProviderConnectionId claude_key =
      f.add_claude_provider(config::ProviderConnectionKind::kAnthropicApiKey, "Claude key");
  config::ProviderConnectionId codex = f.add_provider();
  LocalGrillingRuntime& runtime = f.load();
  std::string store_id = f.store_id("Local");
  ScriptedSpecGenerator generator;
};

class SpecSteps : public ::testing::Test, protected SpecWorld {};

// --- Begin and finish ---------------------------------------------------------------------------

TEST_F(SpecSteps, AStoredDraftIsAnsweredAsItIsAndReboundToTheAskingConnection) {
  struct Case {
    const char* name;
    std::function<void(const sp::OutcomeRevision&)> arrange;
    State state;
  };
  std::optional<SpecDraftJob> held;
  const std::vector<Case> cases = {
      {"queued",
       [&](const sp::OutcomeRevision& r) {
         ASSERT_TRUE(runtime.spec_drafts().claim_automatic_spec_draft(store_id, r.grilling_id,
                                                                      r.outcome_drive_id));
       },
       State::kQueued},
      {"ready", [&](const sp::OutcomeRevision& r) { ASSERT_TRUE(prepare(r)); }, State::kReady},
      // Last: its job holds the runner until the end.
      {"generating", [&](const sp::OutcomeRevision& r) { held.emplace(generating(r)); },
       State::kGenerating},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sp::OutcomeRevision r = revision_of(at_outcome(c.name));
    c.arrange(r);
    const contract::SpecDraftDto before = project_draft(*draft_of(r));
    ASSERT_EQ(before.state, c.state);
    const int generations = generator.generate_calls;
    for (const bool regenerate : {false, true}) {
      ASSERT_TRUE(
          runtime.spec_publication_store().rebind_draft_locator(draft_of(r)->id, "elsewhere"));
      auto begun = begin(r, regenerate);
      ASSERT_TRUE(begun) << begun.error().message;
      ASSERT_TRUE(std::holds_alternative<contract::SpecDraftDto>(*begun));
      EXPECT_EQ(std::get<contract::SpecDraftDto>(*begun), before);
      EXPECT_EQ(draft_of(r)->locator_store_connection_id, store_id);
    }
    EXPECT_EQ(generator.generate_calls, generations);
  }
  ASSERT_TRUE(runtime.spec_drafts().finish_spec_draft_job(std::move(*held), kGeneratedSpec));
}

TEST_F(SpecSteps, ARevisionThatIsNoLongerTheExactCurrentOutcomeIsStaleEvenWithADraft) {
  struct Case {
    const char* name;
    std::function<void(const grilling::Grilling&)> change;
  };
  const std::vector<Case> cases = {
      {"another Outcome Drive is due",
       [&](const grilling::Grilling& g) { must(store().redrive_outcome(g.id, std::nullopt)); }},
      {"a redriven Outcome succeeded",
       [&](const grilling::Grilling& g) {
         must(store().redrive_outcome(g.id, std::nullopt));
         run_in_store(store(), g.id);
       }},
      {"the Brief was edited", [&](const grilling::Grilling& g) {
         change(g.id, [](grilling::Grilling& edited) { edited.brief.body += " and PDF"; });
       }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const grilling::Grilling g = at_outcome(c.name);
    const sp::OutcomeRevision r = revision_of(g);
    ASSERT_TRUE(prepare(r));
    const sp::StoredSpecDraft before = *draft_of(r);
    c.change(g);
    for (const bool regenerate : {false, true}) {
      EXPECT_TRUE(refused_with(begin(r, regenerate), kOutcomeStale));
    }
    EXPECT_EQ(*draft_of(r), before);
    must(store().archive_grilling(g.id));  // its due redrive would hold the next case back
  }
}

TEST_F(SpecSteps, AFailedDraftStaysFailedUnlessRegeneratedUnderItsOwnId) {
  const sp::OutcomeRevision r = revision_of(at_outcome());
  generator.update([](SpecGeneratorScript& s) {
    s.result = std::unexpected(spec_drafting::SpecGenerationError::kDraftMissing);
  });
  auto failed = prepare(r);
  ASSERT_TRUE(failed);
  ASSERT_EQ(failed->state, State::kFailed);

  auto unchanged = begin(r, false);
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(std::get<contract::SpecDraftDto>(*unchanged), *failed);

  generator.update([](SpecGeneratorScript& s) { s.result = kGeneratedSpec; });
  const SpecDraftGenerationProbe probe = generation_probe(r, true);
  EXPECT_EQ(probe.kind, SpecPreparationKind::kRetry);
  EXPECT_EQ(probe.draft_id, draft_of(r)->id);
  auto prepared = finish(probe);
  ASSERT_TRUE(prepared && prepared->job);
  EXPECT_EQ(prepared->draft.draft_id, failed->draft_id);
  EXPECT_EQ(prepared->draft.state, State::kGenerating);
  EXPECT_EQ(draft_of(r)->failure, std::nullopt);
  auto ready =
      runtime.spec_drafts().finish_spec_draft_job(std::move(*prepared->job), kGeneratedSpec);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->draft_id, failed->draft_id);
  EXPECT_EQ(ready->state, State::kReady);
  EXPECT_EQ(draft_count(), 1u);
}

TEST_F(SpecSteps, PendingAIWorkRefusesANewDraftButNotAStoredOne) {
  const sp::OutcomeRevision done = revision_of(at_outcome("Already drafted"));
  auto ready = prepare(done);
  ASSERT_TRUE(ready);

  struct Case {
    const char* name;
    // Makes the AI work pending; answers what undoes it.
    std::function<std::function<void()>(const grilling::Grilling& other)> arrange;
    std::optional<GrillingCommandError> refusal;
  };
  const std::vector<Case> cases = {
      {"the runner is leased to a Drive",
       [&](const grilling::Grilling&) -> std::function<void()> {
         auto prepared = runtime.grillings().prepare_background_drive();
         if (!prepared) {
           ADD_FAILURE() << "no Drive to lease";
           return [] {};
         }
         auto lease = std::make_shared<RunnerLease>(
             runtime.grillings().prepare_and_lease(std::move(*prepared)));
         return [&, lease] {
           const DriveRunOutcome outcome = lease->run([](std::string) {});
           ASSERT_TRUE(runtime.grillings().finish_lease(std::move(*lease), outcome));
         };
       },
       kRunnerBusy},
      {"a Drive is Due in another Grilling",
       [](const grilling::Grilling&) -> std::function<void()> { return [] {}; }, kDrivesPending},
      {"a Drive is Running in another Grilling",
       [&](const grilling::Grilling& other) -> std::function<void()> {
         const grilling::DriveId running = other.drives.back().id;
         must(store().start_drive(other.id, running));
         return [&, id = other.id, running] { must(store().fail_drive(id, running, "stopped")); };
       },
       kDrivesPending},
      {"only an archived Grilling has a Due Drive",
       [&](const grilling::Grilling& other) -> std::function<void()> {
         must(store().archive_grilling(other.id));
         return [] {};
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sp::OutcomeRevision r = revision_of(at_outcome(c.name));
    const grilling::Grilling other = answered_grilling(store(), f.selection_through(claude));
    const auto undo = c.arrange(other);
    const std::size_t drafts = draft_count();

    auto begun = begin(r);
    if (c.refusal) {
      EXPECT_TRUE(refused_with(begun, *c.refusal));
    } else {
      ASSERT_TRUE(begun) << begun.error().message;
      EXPECT_TRUE(std::holds_alternative<SpecDraftGenerationProbe>(*begun));
    }
    EXPECT_EQ(draft_count(), drafts);
    auto stored = begin(done);
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::get<contract::SpecDraftDto>(*stored), *ready);

    undo();
    must(store().archive_grilling(other.id));
  }
}

TEST_F(SpecSteps, RefusalsOfTheBeginStep) {
  struct Case {
    const char* name;
    std::function<sp::OutcomeRevision()> arrange;
    GrillingCommandError refusal;
    const NativeSpecGenerator* with = nullptr;
  };
  DeferredNativeSpecGenerator before_discovery;
  ScriptedSpecGenerator refusing({.supports = [](auto, auto) { return false; }});
  const std::vector<Case> cases = {
      {"no generator installed yet", [&] { return revision_of(at_outcome("Slot")); },
       kHarnessNotAvailable, &before_discovery},
      {"the generator cannot run the harness", [&] { return revision_of(at_outcome("Refused")); },
       kHarnessNotAvailable, &refusing},
      {"codex through an Anthropic provider",
       [&] {
         return revision_of(grilling_at_outcome(
             store(), grilling::RuntimeSelection::make("codex", "anthropic_api_key",
                                                       claude.to_string(), "model-a", "high")));
       },
       kHarnessCannotDraft},
      {"a harness the catalogue does not know",
       [&] {
         return revision_of(grilling_at_outcome(
             store(), grilling::RuntimeSelection::make("gemini", "openrouter", codex.to_string(),
                                                       "model-a", "high")));
       },
       kRuntimeCannotDraft},
      {"another user's Grilling",
       [&] {
         const grilling::Grilling g = at_outcome("Bob's");
         change(g.id, [](grilling::Grilling& moved) { moved.author = "bob"; });
         return revision_of(g);
       },
       kNotAuthorToPrepare},
      {"an unknown Grilling",
       [&] {
         return sp::OutcomeRevision{grilling::GrillingId::make(), grilling::DriveId::make()};
       },
       GrillingCommandError{"grilling_not_found", "The Grilling could not be found."}},
      {"a Drive that is not the Outcome",
       [&] {
         const grilling::Grilling g = at_outcome("Not the Outcome");
         return sp::OutcomeRevision{g.id, g.drives.front().id};
       },
       kOutcomeStale},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sp::OutcomeRevision r = c.arrange();
    const std::size_t drafts = draft_count();
    auto begun = runtime.spec_drafts().begin_spec_draft_preparation(prepare_request(store_id, r),
                                                                    c.with ? *c.with : generator);
    EXPECT_TRUE(refused_with(begun, c.refusal));
    EXPECT_EQ(draft_count(), drafts);
  }
}

TEST_F(SpecSteps, ARemovedProviderConnectionRefusesTheDraft) {
  const sp::OutcomeRevision r = revision_of(at_outcome());
  ASSERT_TRUE(runtime.provider_connections().remove_provider(claude));
  EXPECT_TRUE(refused_with(begin(r), kConnectionUnavailable));
  EXPECT_EQ(draft_count(), 0u);
}

TEST_F(SpecSteps, TheWorkingFolderIsTheGrillingsOwnAndAnUnboundOneGetsTheDefault) {
  enum class Binding { kNone, kExisting, kRemoved };
  const std::vector<std::pair<const char*, Binding>> cases = {
      {"no binding", Binding::kNone},
      {"an existing binding", Binding::kExisting},
      {"a bound folder that is gone", Binding::kRemoved},
  };
  for (const auto& [name, binding] : cases) {
    SCOPED_TRACE(name);
    const grilling::Grilling g = at_outcome(name);
    const fs::path other = f.dir().path() / name;
    fs::create_directories(other);
    if (binding != Binding::kNone) {
      auto canonical = config::grilling_context_roots::canonical_directory(other);
      ASSERT_TRUE(RuntimeInternals::roots(runtime.working_folders())
                      .set_canonical(g.id, std::move(*canonical)));
    }
    if (binding == Binding::kRemoved) fs::remove(other);
    ASSERT_EQ(RuntimeInternals::roots(runtime.working_folders()).binding(g.id).has_value(),
              binding != Binding::kNone);

    auto begun = begin(revision_of(g));

    if (binding == Binding::kRemoved) {
      EXPECT_TRUE(refused_with(begun, kWorkingFolderUnavailable));
      continue;
    }
    ASSERT_TRUE(begun);
    const fs::path expected = fs::canonical(binding == Binding::kNone ? f.default_root() : other);
    EXPECT_EQ(std::get<SpecDraftGenerationProbe>(*begun).request().working_folder, expected);
    EXPECT_EQ(RuntimeInternals::roots(runtime.working_folders()).binding(g.id), expected.string());
    auto saved = config::GrillingContextRoots::load_or_initialize(f.config_dir());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->binding(g.id), expected.string());
  }
}

// Preparing the context runs without the lock: anything may change before the finish step, which
// proves everything again and records nothing when it fails.
TEST(SpecPreparation, AChangeWhileTheContextIsPreparedRecordsNothing) {
  struct Case {
    const char* name;
    std::function<void(SpecWorld&, const grilling::Grilling&)> change;
    GrillingCommandError refusal;
  };
  const std::vector<Case> cases = {
      {"the Brief edited",
       [](SpecWorld& w, const grilling::Grilling& g) {
         w.change(g.id, [](grilling::Grilling& edited) { edited.brief.title = "Add PDF export"; });
       },
       kOutcomeStale},
      {"the thread reopened",
       [](SpecWorld& w, const grilling::Grilling& g) {
         must(w.store().reopen_thread(g.id, g.threads[0].id));
       },
       kOutcomeStale},
      {"an answer driven to a new Outcome",
       [](SpecWorld& w, const grilling::Grilling& g) {
         const grilling::QuestionTurnRef turn = g.threads[0].questions[0].turn;
         must(w.store().reopen_thread(g.id, g.threads[0].id));
         must(w.store().submit_answer(g.id, turn, "CSV and PDF."));
         must(w.store().drive_again(g.id, turn));
         run_in_store(w.store(), g.id);
       },
       kOutcomeStale},
      {"the Grilling handed to another author",
       [](SpecWorld& w, const grilling::Grilling& g) {
         w.change(g.id, [](grilling::Grilling& moved) { moved.author = "bob"; });
       },
       kNotAuthorToPrepare},
      {"the Provider Connection removed",
       [](SpecWorld& w, const grilling::Grilling&) {
         ASSERT_TRUE(w.runtime.provider_connections().remove_provider(w.claude));
       },
       kConnectionUnavailable},
      {"the generator lost the harness",
       [](SpecWorld& w, const grilling::Grilling&) {
         w.generator.update(
             [](SpecGeneratorScript& s) { s.supports = [](auto, auto) { return false; }; });
       },
       kHarnessNotAvailable},
      {"a Drive became Due",
       [](SpecWorld& w, const grilling::Grilling&) {
         answered_grilling(w.store(), w.f.selection_through(w.claude), "Busy");
       },
       kDrivesPending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpecWorld w;
    const grilling::Grilling g = w.at_outcome();
    const SpecDraftGenerationProbe probe = w.generation_probe(revision_of(g));
    auto context = w.generator.prepare_context(probe.request());
    ASSERT_TRUE(context);
    c.change(w, w.stored(g.id));

    auto finished = w.runtime.spec_drafts().finish_spec_draft_preparation(
        probe, std::move(*context), w.generator);

    EXPECT_TRUE(refused_with(finished, c.refusal));
    EXPECT_EQ(w.draft_count(), 0u);
    EXPECT_FALSE(w.runtime.connected().leased());
  }
}

TEST_F(SpecSteps, TheContextMustFitTheHarness) {
  sp::SpecContextSnapshotMetadata invalid = kValidSnapshot;
  invalid.head_oid = "not-an-oid";
  struct Case {
    const char* name;
    bool codex_outcome;
    std::optional<sp::SpecContextSnapshotMetadata> snapshot;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"claude without a snapshot", false, std::nullopt, true},
      {"claude with a snapshot", false, kValidSnapshot, false},
      {"codex without a snapshot", true, std::nullopt, false},
      {"codex with an invalid snapshot", true, invalid, false},
      {"codex with a valid snapshot", true, kValidSnapshot, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const grilling::Grilling g =
        grilling_at_outcome(store(), f.selection_through(c.codex_outcome ? codex : claude), c.name);
    const sp::OutcomeRevision r = revision_of(g);
    generator.update([&](SpecGeneratorScript& s) { s.snapshot = c.snapshot; });

    auto prepared = finish(generation_probe(r));

    if (!c.fits) {
      EXPECT_TRUE(refused_with(prepared, kContextUnavailable));
      EXPECT_EQ(draft_of(r), nullptr);
      continue;
    }
    ASSERT_TRUE(prepared && prepared->job) << prepared.error().message;
    EXPECT_EQ(draft_of(r)->context_snapshot, c.snapshot);
    EXPECT_EQ(draft_of(r)->trigger, sp::SpecDraftTrigger::kManual);
    ASSERT_TRUE(
        runtime.spec_drafts().finish_spec_draft_job(std::move(*prepared->job), kGeneratedSpec));
  }
}

// Two preparations of one Outcome may both pass the begin step; only one generation starts.
TEST_F(SpecSteps, TheSecondPreparationOfOneOutcomeFindsTheRunnerTakenThenTheDraft) {
  const sp::OutcomeRevision r = revision_of(at_outcome());
  const SpecDraftGenerationProbe first = generation_probe(r);
  const SpecDraftGenerationProbe second = generation_probe(r);
  auto winner = finish(first);
  ASSERT_TRUE(winner && winner->job);
  EXPECT_TRUE(refused_with(finish(second), kRunnerBusy));

  auto done = runtime.spec_drafts().finish_spec_draft_job(std::move(*winner->job), kGeneratedSpec);
  ASSERT_TRUE(done);
  auto late = finish(second);
  ASSERT_TRUE(late);
  EXPECT_FALSE(late->job.has_value());
  EXPECT_EQ(late->draft, *done);
  EXPECT_FALSE(runtime.connected().leased());
  EXPECT_EQ(draft_count(), 1u);
}

// --- Finishing the job --------------------------------------------------------------------------

TEST_F(SpecSteps, TheJobStoresItsResultAndGivesTheRunnerBack) {
  using spec_drafting::GeneratedSpec;
  using spec_drafting::SpecGenerationError;
  struct Case {
    const char* name;
    SpecGenerationResult result;
    std::optional<GrillingCommandError> error;
    State state;
    std::optional<std::string> title;
    std::optional<sp::SpecDraftFailure> failure;
  };
  const std::vector<Case> cases = {
      {"a draft", GeneratedSpec{"  Export to CSV\n", "\n## Goal\n\nExport.  "}, std::nullopt,
       State::kReady, "Export to CSV", std::nullopt},
      {"no draft returned", std::unexpected(SpecGenerationError::kDraftMissing), std::nullopt,
       State::kFailed, std::nullopt,
       sp::spec_draft_failure::Provider{"the Agent Harness did not return a spec draft"}},
      {"a draft the store refuses", GeneratedSpec{"Export <!-- tarnwick-spec: x -->", "Export."},
       kConfigurationFailed, State::kFailed, std::nullopt,
       sp::spec_draft_failure::Blocked{
           "Tarnwick generated this Spec but could not save the draft."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sp::OutcomeRevision r = revision_of(at_outcome(c.name));
    SpecDraftJob job = generating(r);
    DriveRunner* const lent = job.runner.get();
    EXPECT_TRUE(runtime.connected().leased());
    EXPECT_TRUE(is_busy(runtime.connected().session().runner()));
    const int builds = f.control->builds;

    auto finished = runtime.spec_drafts().finish_spec_draft_job(std::move(job), c.result);

    const sp::StoredSpecDraft& stored = *draft_of(r);
    if (c.error) {
      EXPECT_TRUE(refused_with(finished, *c.error));
    } else {
      EXPECT_EQ(finished, RuntimeResult<contract::SpecDraftDto>(project_draft(stored)));
    }
    EXPECT_EQ(project_draft(stored).state, c.state);
    EXPECT_EQ(stored.edit_version, c.state == State::kReady ? 1u : 0u);
    EXPECT_EQ(stored.title, c.title);
    EXPECT_EQ(stored.failure, c.failure);
    EXPECT_FALSE(runtime.connected().leased());
    EXPECT_EQ(&runtime.connected().session().runner(), lent);
    EXPECT_EQ(f.control->builds, builds);
  }
  // The runner that came back runs the next Drive.
  answered_grilling(store(), f.selection_through(claude), "Next");
  const int runs = f.control->runs;
  EXPECT_GT(run_due_drives(runtime), 0);
  EXPECT_GT(f.control->runs, runs);
}

TEST_F(SpecSteps, ProvidersChangedDuringTheJobReplaceItsRunnerAndKeepItsDraft) {
  const sp::OutcomeRevision r = revision_of(at_outcome());
  SpecDraftJob job = generating(r);
  DriveRunner* const lent = job.runner.get();
  const int builds = f.control->builds;
  ASSERT_TRUE(runtime.rebuild());
  EXPECT_EQ(f.control->builds, builds) << "nothing is rebuilt under the lease";

  auto finished = runtime.spec_drafts().finish_spec_draft_job(std::move(job), kGeneratedSpec);

  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->state, State::kReady);
  EXPECT_EQ(draft_of(r)->title, kGeneratedSpec.title);
  EXPECT_EQ(f.control->builds, builds + 1);
  EXPECT_FALSE(runtime.connected().leased());
  EXPECT_NE(&runtime.connected().session().runner(), lent);
  EXPECT_FALSE(is_busy(runtime.connected().session().runner()));
}

TEST_F(SpecSteps, ALostJobFailsItsDraftAsInterruptedAndRebuildsTheRunner) {
  const sp::OutcomeRevision r = revision_of(at_outcome());
  std::optional<SpecDraftJob> job = generating(r);
  const sp::SpecDraftId id = job->draft_id;
  job.reset();
  const int builds = f.control->builds;

  ASSERT_TRUE(runtime.spec_drafts().recover_lost_spec_job(id));

  EXPECT_EQ(draft_of(r)->failure, sp::SpecDraftFailure(sp::spec_draft_failure::Interrupted{}));
  EXPECT_EQ(f.control->builds, builds + 1);
  EXPECT_FALSE(runtime.connected().leased());
  EXPECT_FALSE(is_busy(runtime.connected().session().runner()));
}

// --- Reading
// --------------------------------------------------------------------------------------

TEST_F(SpecSteps, OnlyTheCurrentReadyDraftIsReadAndOnlyByItsAuthor) {
  struct Case {
    const char* name;
    // Changes the world or the request after a ready draft was made.
    std::function<void(const grilling::Grilling&, contract::ReadSpecDraftRequest&)> change;
    std::optional<GrillingCommandError> refusal;
  };
  const std::vector<Case> cases = {
      {"the current ready draft", [](auto&, auto&) {}, std::nullopt},
      {"an outdated edit version", [](auto&, auto& request) { request.expected_edit_version = 0; },
       kDraftStale},
      {"another revision",
       [](const grilling::Grilling& g, auto& request) {
         request.revision.outcome_drive_id = g.drives.front().id.uuid;
       },
       kDraftStale},
      {"an unknown draft",
       [](auto&, auto& request) { request.draft_id = grilling::DriveId::make().uuid; },
       kDraftStale},
      {"a source that changed since",
       [&](const grilling::Grilling& g, auto&) {
         change(g.id, [](grilling::Grilling& edited) { edited.brief.body = "Something else"; });
       },
       kDraftStale},
      {"a Grilling that moved on to another Outcome",
       [&](const grilling::Grilling& g, auto&) {
         must(store().redrive_outcome(g.id, std::nullopt));
         run_in_store(store(), g.id);
       },
       kDraftStale},
      {"another user's Grilling",
       [&](const grilling::Grilling& g, auto&) {
         change(g.id, [](grilling::Grilling& moved) { moved.author = "bob"; });
       },
       kNotAuthorToRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const grilling::Grilling g = at_outcome(c.name);
    const sp::OutcomeRevision r = revision_of(g);
    auto ready = prepare(r);
    ASSERT_TRUE(ready);
    contract::ReadSpecDraftRequest request = read_request(store_id, *ready, r);
    c.change(g, request);

    auto read = runtime.spec_drafts().read_spec_draft(request);

    if (c.refusal) {
      EXPECT_TRUE(refused_with(read, *c.refusal));
    } else {
      EXPECT_EQ(read, RuntimeResult<contract::SpecDraftDto>(*ready));
      EXPECT_EQ(read->title, kGeneratedSpec.title);
      EXPECT_EQ(read->body, kGeneratedSpec.body);
    }
  }
}

// --- Automatic drafts ---------------------------------------------------------------------------

TEST_F(SpecSteps, TheAuthorsSucceededOutcomeDriveQueuesItsDraft) {
  const grilling::Grilling answered = answered_grilling(store(), f.selection_through(claude));
  EXPECT_EQ(run_due_drives(runtime), 2);  // the Question Drive, then the Outcome Drive
  const grilling::Grilling g = stored(answered.id);
  const sp::OutcomeRevision r = revision_of(g);

  ASSERT_EQ(draft_count(), 1u);
  const sp::StoredSpecDraft& draft = *draft_of(r);
  EXPECT_EQ(draft.trigger, sp::SpecDraftTrigger::kDraftOnOutcome);
  EXPECT_TRUE(draft.is<sp::spec_draft_state::Queued>());
  EXPECT_EQ(draft.edit_version, 0u);
  EXPECT_EQ(draft.locator_store_connection_id, store_id);
  EXPECT_EQ(draft.runtime, f.selection_through(claude));
  EXPECT_EQ(draft.context_snapshot, std::nullopt);
  auto authority = runtime.connected().session().store_authority_id(store_id);
  ASSERT_TRUE(authority);
  auto source = spec_source::spec_source_for_current_outcome_at(store_id, *authority, g);
  ASSERT_TRUE(source);
  EXPECT_EQ(draft.source_hash, source->source_hash);
}

TEST_F(SpecSteps, NoAutomaticDraftWhereItIsNotTheAuthorsExactCurrentOutcome) {
  struct Case {
    const char* name;
    // Answers the Drive whose finish is reported.
    std::function<grilling::DriveId(const grilling::Grilling&)> arrange;
    std::optional<GrillingCommandError> refusal;
  };
  const std::vector<Case> cases = {
      {"someone else's Grilling",
       [&](const grilling::Grilling& g) {
         change(g.id, [](grilling::Grilling& moved) { moved.author = "bob"; });
         return outcome_drive_of(g);
       },
       std::nullopt},
      {"an archived Grilling",
       [&](const grilling::Grilling& g) {
         must(store().archive_grilling(g.id));
         return outcome_drive_of(g);
       },
       std::nullopt},
      {"a Question Drive", [](const grilling::Grilling& g) { return g.drives[1].id; },
       std::nullopt},
      {"an Outcome Drive another Outcome Drive follows",
       [&](const grilling::Grilling& g) {
         must(store().redrive_outcome(g.id, std::nullopt));
         return outcome_drive_of(g);
       },
       kOutcomeStale},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const grilling::Grilling g = at_outcome(c.name);
    const grilling::DriveId drive = c.arrange(g);
    auto claimed = runtime.spec_drafts().claim_automatic_spec_draft(store_id, g.id, drive);
    if (c.refusal) {
      EXPECT_TRUE(refused_with(claimed, *c.refusal));
    } else {
      EXPECT_TRUE(claimed);
    }
    EXPECT_EQ(draft_count(), 0u);
  }
}

TEST_F(SpecSteps, ARedrivenOutcomeGetsADraftOfItsOwn) {
  const grilling::Grilling answered = answered_grilling(store(), f.selection_through(claude));
  run_due_drives(runtime);
  const sp::OutcomeRevision first = revision_of(stored(answered.id));
  const sp::StoredSpecDraft before = *draft_of(first);

  auto redrive =
      runtime.grillings().redrive_outcome_deferred({store_id, answered.id.uuid, std::nullopt});
  ASSERT_TRUE(redrive && redrive->prepared);
  const grilling::DriveId redriven = redrive->prepared->execution.drive_id;
  run_prepared(runtime, std::move(*redrive->prepared));
  // The earlier draft is left alone, even when its own Drive's finish is reported again.
  ASSERT_TRUE(runtime.spec_drafts().claim_automatic_spec_draft(store_id, answered.id,
                                                               first.outcome_drive_id));

  const sp::OutcomeRevision second = revision_of(stored(answered.id));
  EXPECT_EQ(second.outcome_drive_id, redriven);
  EXPECT_EQ(draft_count(), 2u);
  EXPECT_EQ(*draft_of(first), before);
  ASSERT_NE(draft_of(second), nullptr);
  EXPECT_TRUE(draft_of(second)->is<sp::spec_draft_state::Queued>());
  EXPECT_NE(draft_of(second)->id, before.id);
}

TEST_F(SpecSteps, DraftsThatAreNotReadyAreNotRead) {
  const sp::OutcomeRevision failed = revision_of(at_outcome("Failed"));
  generator.update([](SpecGeneratorScript& s) {
    s.result = std::unexpected(spec_drafting::SpecGenerationError::kProcessFailed);
  });
  auto failed_draft = prepare(failed);
  ASSERT_TRUE(failed_draft);
  const sp::OutcomeRevision busy = revision_of(at_outcome("Generating"));
  SpecDraftJob job = generating(busy);
  const contract::SpecDraftDto generating_draft = project_draft(*draft_of(busy));

  for (const auto& [draft, r] :
       {std::pair{*failed_draft, failed}, std::pair{generating_draft, busy}}) {
    EXPECT_TRUE(refused_with(
        runtime.spec_drafts().read_spec_draft(read_request(store_id, draft, r)), kDraftStale));
  }
  ASSERT_TRUE(runtime.spec_drafts().finish_spec_draft_job(std::move(job), kGeneratedSpec));
}

// --- The queue
// ------------------------------------------------------------------------------------

// Two queued drafts in document order: the first made through the claude API-key connection, the
// second through the subscription.
struct QueuedPair : SpecWorld {
  QueuedPair() {
    const grilling::Grilling a =
        answered_grilling(store(), f.selection_through(claude_key), "First");
    run_due_drives(runtime);
    const grilling::Grilling b = answered_grilling(store(), f.selection_through(claude), "Second");
    run_due_drives(runtime);
    first = revision_of(stored(a.id));
    second = revision_of(stored(b.id));
    EXPECT_EQ(draft_count(), 2u);
  }
  RuntimeResult<std::optional<SpecDraftGenerationProbe>> next() {
    return runtime.spec_drafts().begin_next_queued_spec_draft_preparation(generator);
  }
  bool queued(const sp::OutcomeRevision& r) {
    return draft_of(r)->is<sp::spec_draft_state::Queued>();
  }

  sp::OutcomeRevision first;
  sp::OutcomeRevision second;
};

TEST(SpecQueue, TheQueueTakesDraftsInDocumentOrderOneAtATime) {
  QueuedPair w;
  auto probe = w.next();
  ASSERT_TRUE(probe && *probe);
  EXPECT_EQ((*probe)->kind, SpecPreparationKind::kQueued);
  EXPECT_EQ((*probe)->draft_id, w.draft_of(w.first)->id);
  EXPECT_EQ((*probe)->revision, w.first);
  EXPECT_EQ((*probe)->locator_store_connection_id, w.store_id);
  EXPECT_TRUE(w.queued(w.first)) << "taken up, but queued until its finish step";

  auto prepared = w.finish(**probe);
  ASSERT_TRUE(prepared && prepared->job);
  EXPECT_EQ(prepared->draft.state, State::kGenerating);
  EXPECT_EQ(prepared->job->connection.connection_id, w.claude_key.to_string());
  EXPECT_EQ(prepared->job->connection.api_key, "sk-ant-test");
  EXPECT_TRUE(refused_with(w.next(), kRunnerBusy));
  EXPECT_TRUE(w.queued(w.second));
  ASSERT_TRUE(
      w.runtime.spec_drafts().finish_spec_draft_job(std::move(*prepared->job), kGeneratedSpec));
  EXPECT_EQ(w.draft_of(w.first)->trigger, sp::SpecDraftTrigger::kDraftOnOutcome);

  auto then = w.next();
  ASSERT_TRUE(then && *then);
  EXPECT_EQ((*then)->draft_id, w.draft_of(w.second)->id);
}

TEST(SpecQueue, AnImpossibleFirstDraftFailsAndTheSecondIsTakenInTheSameRun) {
  struct Case {
    const char* name;
    std::function<void(QueuedPair&)> spoil;
  };
  const std::vector<Case> cases = {
      {"its Grilling archived",
       [](QueuedPair& w) { must(w.store().archive_grilling(w.first.grilling_id)); }},
      {"its Provider Connection removed",
       [](QueuedPair& w) {
         ASSERT_TRUE(w.runtime.provider_connections().remove_provider(w.claude_key));
       }},
      {"its Grilling handed to another author",
       [](QueuedPair& w) {
         w.change(w.first.grilling_id, [](grilling::Grilling& moved) { moved.author = "bob"; });
       }},
      {"its source changed",
       [](QueuedPair& w) {
         w.change(w.first.grilling_id,
                  [](grilling::Grilling& edited) { edited.brief.body = "Something else"; });
       }},
      {"its provider unsupported by the generator",
       [](QueuedPair& w) {
         w.generator.update([](SpecGeneratorScript& s) {
           s.supports = [](std::string_view, std::string_view provider) {
             return provider != "anthropic_api_key";
           };
         });
       }},
      {"its working folder gone",
       [](QueuedPair& w) {
         const fs::path gone = w.f.dir().path() / "gone";
         fs::create_directories(gone);
         auto canonical = config::grilling_context_roots::canonical_directory(gone);
         ASSERT_TRUE(RuntimeInternals::roots(w.runtime.working_folders())
                         .set_canonical(w.first.grilling_id, std::move(*canonical)));
         fs::remove(gone);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueuedPair w;
    c.spoil(w);

    auto probe = w.next();

    ASSERT_TRUE(probe && *probe);
    EXPECT_EQ((*probe)->draft_id, w.draft_of(w.second)->id);
    const sp::StoredSpecDraft& failed = *w.draft_of(w.first);
    EXPECT_TRUE(failed.is<sp::spec_draft_state::Failed>());
    EXPECT_EQ(failed.failure, sp::SpecDraftFailure(
                                  sp::spec_draft_failure::Blocked{std::string(kQueuedImpossible)}));
    EXPECT_EQ(failed.trigger, sp::SpecDraftTrigger::kDraftOnOutcome);
    EXPECT_TRUE(w.queued(w.second));
    EXPECT_EQ(w.generator.prepare_calls, 0);
    EXPECT_EQ(w.generator.generate_calls, 0);
    EXPECT_FALSE(w.runtime.connected().leased());
  }
}

TEST(SpecQueue, ADraftWhoseStartFailedIsFailedAndNotTakenAgain) {
  QueuedPair w;
  auto probe = w.next();
  ASSERT_TRUE(probe && *probe);

  ASSERT_TRUE(w.runtime.spec_drafts().fail_queued_spec_draft_preparation(**probe));

  const sp::StoredSpecDraft& failed = *w.draft_of(w.first);
  EXPECT_TRUE(failed.is<sp::spec_draft_state::Failed>());
  EXPECT_EQ(failed.failure,
            sp::SpecDraftFailure(sp::spec_draft_failure::Blocked{std::string(kQueuedNotStarted)}));
  auto then = w.next();
  ASSERT_TRUE(then && *then);
  EXPECT_EQ((*then)->draft_id, w.draft_of(w.second)->id);

  // Only a queued draft's probe can be failed this way.
  const sp::OutcomeRevision manual = revision_of(w.at_outcome("Manual"));
  const SpecDraftGenerationProbe not_queued = w.generation_probe(manual);
  const auto document = w.runtime.spec_publication_store().document();
  EXPECT_TRUE(refused_with(w.runtime.spec_drafts().fail_queued_spec_draft_preparation(not_queued),
                           kConfigurationFailed));
  EXPECT_EQ(w.runtime.spec_publication_store().document(), document);
}

TEST(SpecQueue, QueuedDraftsWaitWhileAnyDriveIsDue) {
  QueuedPair w;
  const grilling::Grilling due =
      answered_grilling(w.store(), w.f.selection_through(w.claude), "Due");
  EXPECT_TRUE(refused_with(w.next(), kDrivesPending));
  EXPECT_TRUE(w.queued(w.first));
  EXPECT_TRUE(w.queued(w.second));

  // An archived Grilling's Due Drive holds nothing back.
  must(w.store().archive_grilling(due.id));
  auto probe = w.next();
  ASSERT_TRUE(probe && *probe);
  EXPECT_EQ((*probe)->draft_id, w.draft_of(w.first)->id);
}

TEST(SpecQueue, AQueuedDraftArchivedBeforeItsFinishStepIsStale) {
  QueuedPair w;
  auto probe = w.next();
  ASSERT_TRUE(probe && *probe);
  must(w.store().archive_grilling(w.first.grilling_id));
  EXPECT_TRUE(refused_with(w.finish(**probe), kOutcomeStale));
  EXPECT_TRUE(w.queued(w.first));
  EXPECT_FALSE(w.runtime.connected().leased());
}

TEST(SpecQueue, NothingQueuedAnswersNoProbe) {
  SpecWorld w;
  w.at_outcome();
  auto probe = w.runtime.spec_drafts().begin_next_queued_spec_draft_preparation(w.generator);
  ASSERT_TRUE(probe);
  EXPECT_FALSE(probe->has_value());
  EXPECT_FALSE(w.runtime.spec_drafts().has_queued_spec_draft());
}

}  // namespace
}  // namespace tarnwick::session
