/*
 * Tests automatic and manual spec draft generation through ManagedGrillingRuntime. SpecRuntime
 * builds a runtime fixture with three provider connections and a scripted generator. Gates on that
 * generator let a test pause preparation, generation and discovery, and every emitted workspace
 * snapshot is recorded. A test starts the runtime (optionally with background discovery), claims
 * drafts for Grillings at an outcome and installs the generator. It then drives refresh,
 * resume_queued_spec_work or prepare_spec_draft and checks stored draft states, the sequence of
 * emitted states, generator call counts and whether the runner is leased.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../test_support/spec_test_support.h"
#include "session/runtime/managed_runtime.h"

namespace tarnwick::session {
namespace {

using namespace test_support;
using State = contract::SpecDraftStateDto;

// The states a Grilling's draft went through in the emitted snapshots, repeats folded.
std::vector<State> state_history(const std::vector<contract::GrillingWorkspaceDto>& emitted,
                                 const grilling::GrillingId& id) {
  // Only consecutive repeats are folded, e.g. Queued, Queued, Generating, Ready, Ready gives
  // Queued, Generating, Ready; a state that comes back after another one is kept again.
  std::vector<State> history;
  for (const auto& w : emitted) {
    for (const State s : draft_states(w, id)) {
      if (history.empty() || history.back() != s) history.push_back(s);
    }
  }
  return history;
}

// Ada's managed runtime with a claude subscription connection (active), a claude API-key
// connection and a codex one, whose agent answers every Drive at once.
struct SpecRuntime {
  // Every Drive is answered at once by the agent script, and the configuration is written before
  // start() reads config_dir.
  SpecRuntime() {
    f.control->on_run = answer_like_an_agent;
    f.write_configuration();
  }
  // The body runs before the members are destroyed, so opening every gate here lets any held
  // preparation, generation or discovery return before managed and tasks are torn down.
  ~SpecRuntime() {
    generator->prepare_gate.open();
    generator->generate_gate.open();
    discovery_gate->open();
  }

  // With `discovery`, start-up runs it in the background as the product does.
  ManagedGrillingRuntime& start(SpecGeneratorDiscovery discovery = {}) {
    // Built in place in the optional; the options are the config dir, default root and
    // environment, a workspace callback that records each emitted snapshot, a progress callback
    // that ignores progress, a false flag and the discovery.
    managed.emplace(tasks, ManagedGrillingRuntime::Options{
                               f.config_dir(), f.default_root(), f.environment(),
                               [this](std::string_view w) { events.on_workspace(w); },
                               [](contract::DriveProgressDto) {}, false, std::move(discovery)});
    // block_on runs initialize on tasks; a failed start-up fails the test, and the caller still
    // gets the runtime.
    EXPECT_TRUE(run(managed->initialize()));
    return *managed;
  }
  // Discovery that hands over the scripted generator once the test lets it finish.
  SpecGeneratorDiscovery gated_discovery() {
    // The shared pointers are captured by value, so the lambda stays valid on the discovery
    // thread; enter() blocks until the test releases the gate, and then the scripted generator is
    // handed back for installation.
    return
        [gate = discovery_gate, found = generator]() -> std::shared_ptr<const NativeSpecGenerator> {
          gate->enter();
          return found;
        };
  }
  // Installs the scripted generator directly, skipping discovery; tests that call start() without
  // discovery use this to make a generator current.
  void install() { managed->spec_generator()->install(generator); }

  template <class T>
  T run(asio::awaitable<T> step) {
    // Runs the awaitable on tasks and waits for its result, so test bodies stay sequential.
    return block_on(tasks, std::move(step));
  }
  store::MemoryStore& store() { return f.store("Local"); }
  // A missing draft yields nullopt; a failed inspection also yields nullopt but fails the
  // expectation below first.
  std::optional<sp::StoredSpecDraft> draft_of(const sp::OutcomeRevision& r) {
    auto found = run(managed->inspect(
        [r](LocalGrillingRuntime& runtime) -> RuntimeResult<std::optional<sp::StoredSpecDraft>> {
          const auto* draft = runtime.spec_publication_store().draft_for_revision(r);
          if (draft == nullptr) return std::nullopt;
          return *draft;
        }));
    EXPECT_TRUE(found);
    return found.value_or(std::nullopt);
  }
  // Returns the first stored draft for the Grilling, for when the test does not know the revision;
  // a failed inspection yields nullopt without failing.
  std::optional<sp::StoredSpecDraft> only_draft_of(const grilling::GrillingId& id) {
    auto found = run(managed->inspect(
        [id](LocalGrillingRuntime& runtime) -> RuntimeResult<std::optional<sp::StoredSpecDraft>> {
          for (const auto& d : runtime.spec_publication_store().document().drafts) {
            if (d.revision.grilling_id == id) return d;
          }
          return std::nullopt;
        }));
    return found.value_or(std::nullopt);
  }
  // value() throws if the inspection fails, so this never reports a guess.
  bool leased() {
    return run(managed->inspect([](LocalGrillingRuntime& runtime) -> RuntimeResult<bool> {
             return runtime.connected().leased();
           }))
        .value();
  }
  // Claims the automatic draft for the Grilling's outcome Drive; the tests show such a draft as
  // Queued until a generator runs it.
  void claim(const grilling::Grilling& g) {
    const grilling::DriveId drive = outcome_drive_of(g);
    ASSERT_TRUE(run(managed->mutate([&](LocalGrillingRuntime& runtime) {
      return runtime.spec_drafts().claim_automatic_spec_draft(store_id, g.id, drive);
    })));
  }
  // Waits until an emitted snapshot shows the Grilling's draft in `state`.
  bool wait_for(const grilling::GrillingId& id, State state) {
    // Looks only at the latest snapshot, which must show exactly one draft for the Grilling, and
    // that draft in `state`.
    return events.wait([&](const std::vector<contract::GrillingWorkspaceDto>& emitted) {
      return !emitted.empty() && draft_states(emitted.back(), id) == std::vector<State>{state};
    });
  }
  int builds() { return f.control->builds; }

  // Members are built in declaration order, so f exists before the connections and store_id below
  // call into it.
  RuntimeFixture f;
  config::ProviderConnectionId claude = f.add_claude_provider();
  config::ProviderConnectionId claude_key =
      f.add_claude_provider(config::ProviderConnectionKind::kAnthropicApiKey, "Claude key");
  config::ProviderConnectionId codex = f.add_provider();
  std::string store_id = f.store_id("Local");
  EmittedWorkspaces events;
  std::shared_ptr<ScriptedSpecGenerator> generator = std::make_shared<ScriptedSpecGenerator>();
  std::shared_ptr<StepGate> discovery_gate = std::make_shared<StepGate>();
  async::Runtime tasks;
  // Declared after tasks, so managed is destroyed first while the task runtime it uses still
  // exists.
  std::optional<ManagedGrillingRuntime> managed;
};

// Combines the gtest fixture with SpecRuntime so TEST_F bodies call its helpers and members
// directly.
class SpecChain : public ::testing::Test, protected SpecRuntime {};

// --- Automatic drafts ---------------------------------------------------------------------------

TEST_F(SpecChain, AnOutcomeGetsItsDraftWithoutAnyCommand) {
  const grilling::Grilling answered = answered_grilling(store(), f.selection_through(claude));
  // Holding generation lets the test see the Generating state and the lease before releasing it.
  generator->update([](SpecGeneratorScript& s) { s.hold_generate = true; });
  auto& m =
      start([found = generator] { return std::shared_ptr<const NativeSpecGenerator>(found); });
  // Waits until discovery has installed the generator; `first` then marks where start-up snapshots
  // end, so the history below begins after them.
  ASSERT_TRUE(events.wait([&](auto&) { return m.spec_generator()->current() != nullptr; }));
  const std::size_t first = events.count();

  // The refresh drives the answered Grilling to its outcome, and the runtime queues and starts its
  // draft with no spec command.
  ASSERT_TRUE(run(m.refresh()));  // starts the Drive chain
  ASSERT_TRUE(generator->generate_gate.wait_entered(1));
  // Read again after the Drive chain, because the revision is taken from the Grilling's current
  // state.
  const grilling::Grilling g = *must(store().get_grilling(answered.id));
  const sp::OutcomeRevision r = revision_of(g);
  auto generating = draft_of(r);
  ASSERT_TRUE(generating);
  EXPECT_TRUE(generating->is<sp::spec_draft_state::Generating>());
  EXPECT_EQ(generating->trigger, sp::SpecDraftTrigger::kDraftOnOutcome);
  // The runner is leased while generating and free again after Ready.
  EXPECT_TRUE(leased());
  generator->generate_gate.release();
  ASSERT_TRUE(wait_for(g.id, State::kReady));

  EXPECT_EQ(state_history(events.since(first), g.id),
            (std::vector<State>{State::kQueued, State::kGenerating, State::kReady}));
  EXPECT_EQ(draft_of(r)->title, kGeneratedSpec.title);
  EXPECT_FALSE(leased());
  ASSERT_EQ(generator->generate_calls, 1);
  const auto requests = generator->generated_requests();
  // The generation runs with the claude selection and connection the Grilling used.
  EXPECT_EQ(requests[0].runtime, *harness::RuntimeSelection::try_from(f.selection_through(claude)));
  EXPECT_EQ(requests[0].context.outcome(), kOutcome);
  EXPECT_EQ(generator->generated_connections()[0].connection_id, claude.to_string());

  // The runner is free again: the next Grilling is driven and drafted the same way.
  generator->update([](SpecGeneratorScript& s) { s.hold_generate = false; });
  const grilling::Grilling next = answered_grilling(store(), f.selection_through(claude), "Next");
  ASSERT_TRUE(run(m.refresh()));
  ASSERT_TRUE(wait_for(next.id, State::kReady));
  EXPECT_EQ(generator->generate_calls, 2);
}

TEST_F(SpecChain, QueuedDraftsWaitForDiscoveryThenResume) {
  const grilling::Grilling g = grilling_at_outcome(store(), f.selection_through(claude));
  const grilling::Grilling other =
      grilling_at_outcome(store(), f.selection_through(claude), "Drafted by hand");
  auto& m = start(gated_discovery());
  // Discovery is now blocked in its gate, so no generator is installed while the draft is claimed
  // and the queue is asked.
  ASSERT_TRUE(discovery_gate->wait_entered(1));
  claim(g);

  // Before the generator is installed nothing can be drafted and queued drafts are not touched,
  // whoever asks the queue.
  const std::size_t before = events.count();
  // The manual command is refused with kHarnessNotAvailable and emits no snapshot.
  EXPECT_EQ(run(m.prepare_spec_draft(prepare_request(store_id, revision_of(other)))),
            RuntimeResult<contract::SpecDraftDto>(std::unexpected(kHarnessNotAvailable)));
  EXPECT_EQ(events.count(), before);
  // The queue answers successfully with no job, and leaves the claimed draft Queued without
  // preparing it.
  auto job = run(m.prepare_next_queued_spec_job());
  ASSERT_TRUE(job);
  EXPECT_FALSE(job->has_value());
  EXPECT_TRUE(draft_of(revision_of(g))->is<sp::spec_draft_state::Queued>());
  EXPECT_EQ(generator->prepare_calls, 0);

  // Releasing discovery installs the generator, and the resume after installation generates the
  // queued draft.
  discovery_gate->release();
  ASSERT_TRUE(wait_for(g.id, State::kReady));
  EXPECT_EQ(generator->generate_calls, 1);
  EXPECT_FALSE(leased());
}

// A Drive chain that ends while discovery still runs hands its queued draft to the resume that
// follows the installation.
TEST_F(SpecChain, ADraftQueuedBeforeDiscoveryEndsIsDraftedAfterIt) {
  const grilling::Grilling answered = answered_grilling(store(), f.selection_through(claude));
  auto& m = start(gated_discovery());
  ASSERT_TRUE(discovery_gate->wait_entered(1));
  // The refresh drives the Grilling to its outcome and queues its draft while discovery is still
  // blocked.
  ASSERT_TRUE(run(m.refresh()));
  ASSERT_TRUE(wait_for(answered.id, State::kQueued));
  // Whatever the chain does after the snapshot that showed the draft queued, the draft waits
  // for the generator.
  ASSERT_TRUE(run(m.refresh()));
  EXPECT_TRUE(only_draft_of(answered.id)->is<sp::spec_draft_state::Queued>());

  discovery_gate->release();
  ASSERT_TRUE(wait_for(answered.id, State::kReady));
  EXPECT_EQ(generator->generate_calls, 1);
}

// Two queued drafts of which the first can no longer be drafted: the first fails before any
// provider is called, the second is generated by the same queue run.
TEST(SpecChainQueue, AnImpossibleQueuedDraftFailsAndTheNextIsGenerated) {
  struct Case {
    const char* name;
    std::function<void(SpecRuntime&, const grilling::Grilling&)> spoil;
  };
  // Each case spoils the first draft after it has been claimed: its Grilling is archived, or the
  // claude_key connection it was driven through is removed.
  const std::vector<Case> cases = {
      {"its Grilling archived",
       [](SpecRuntime& t, const grilling::Grilling& g) { must(t.store().archive_grilling(g.id)); }},
      {"its Provider Connection removed",
       [](SpecRuntime& t, const grilling::Grilling&) {
         ASSERT_TRUE(t.run(t.managed->mutate([&](LocalGrillingRuntime& runtime) {
           return runtime.provider_connections().remove_provider(t.claude_key);
         })));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh runtime per case, so counts and drafts from the previous case do not carry over.
    SpecRuntime t;
    const grilling::Grilling first =
        grilling_at_outcome(t.store(), t.f.selection_through(t.claude_key), "First");
    const grilling::Grilling second =
        grilling_at_outcome(t.store(), t.f.selection_through(t.claude), "Second");
    // Started without discovery, so nothing can be drafted until install() below.
    t.start();
    t.claim(first);
    t.claim(second);
    c.spoil(t, first);
    t.install();

    ASSERT_TRUE(t.run(t.managed->resume_queued_spec_work()));
    ASSERT_TRUE(t.wait_for(second.id, State::kReady));

    const auto failed = t.draft_of(revision_of(first));
    ASSERT_TRUE(failed);
    EXPECT_EQ(
        failed->failure,
        sp::SpecDraftFailure(sp::spec_draft_failure::Blocked{std::string(kQueuedImpossible)}));
    // Only the second draft was prepared; the first failed as Blocked before preparation or any
    // provider call.
    EXPECT_EQ(t.generator->prepare_calls, 1);
    ASSERT_EQ(t.generator->generate_calls, 1);
    // The single generation was for the Grilling titled "Second".
    EXPECT_NE(t.generator->generated_requests()[0].context.grilling_source().find("Second"),
              std::string::npos);
  }
}

TEST_F(SpecChain, ADraftWhoseContextCannotBePreparedFailsWithoutAProvider) {
  const grilling::Grilling first =
      grilling_at_outcome(store(), f.selection_through(claude), "First");
  const grilling::Grilling second =
      grilling_at_outcome(store(), f.selection_through(claude), "Second");
  auto& m = start();
  claim(first);
  claim(second);
  // Every preparation now fails with kInvalidContext.
  generator->update([](SpecGeneratorScript& s) {
    s.prepare_error = spec_drafting::SpecGenerationError::kInvalidContext;
  });
  install();

  ASSERT_TRUE(run(m.resume_queued_spec_work()));

  const auto failed = draft_of(revision_of(first));
  // The first draft fails as Blocked with kQueuedNotStarted, the second stays Queued, and no
  // generation runs, so this queue run does not go on to the second draft.
  EXPECT_EQ(failed->failure,
            sp::SpecDraftFailure(sp::spec_draft_failure::Blocked{std::string(kQueuedNotStarted)}));
  EXPECT_TRUE(draft_of(revision_of(second))->is<sp::spec_draft_state::Queued>());
  EXPECT_EQ(generator->generate_calls, 0);
  EXPECT_FALSE(leased());
  // events.workspaces is shared with the emitting thread, so it is read under the events mutex.
  std::lock_guard lock(events.mutex);
  EXPECT_EQ(draft_states(events.workspaces.back(), first.id), std::vector<State>{State::kFailed});
}

TEST_F(SpecChain, QueuedDraftsStayQueuedWhileADriveIsDue) {
  const grilling::Grilling g = grilling_at_outcome(store(), f.selection_through(claude));
  // Due, and waiting for its connection's sign-in, so no chain runs it.
  answered_grilling(store(), f.selection_through(codex), "Waiting");
  f.control->connected = false;
  auto& m = start();
  claim(g);
  install();

  // The queue is refused with kDrivesPending as long as a Drive is Due, and the claimed draft is
  // not prepared.
  EXPECT_TRUE(refused_with(run(m.resume_queued_spec_work()), kDrivesPending));
  EXPECT_TRUE(draft_of(revision_of(g))->is<sp::spec_draft_state::Queued>());
  EXPECT_EQ(generator->prepare_calls, 0);
}

// The runner breaks down during the first of two generations: its draft fails as interrupted,
// the runner is rebuilt and the chain goes on with the second draft.
TEST_F(SpecChain, ALostGenerationIsInterruptedAndTheChainGoesOn) {
  const grilling::Grilling first =
      grilling_at_outcome(store(), f.selection_through(claude), "First");
  const grilling::Grilling second =
      grilling_at_outcome(store(), f.selection_through(claude), "Second");
  auto& m = start();
  claim(first);
  claim(second);
  // Every generation throws once it is released from the gate.
  generator->update([](SpecGeneratorScript& s) {
    s.hold_generate = true;
    s.throws = true;
  });
  install();
  const int built = builds();

  ASSERT_TRUE(run(m.resume_queued_spec_work()));
  // The first generation enters and throws when released; the runner is rebuilt and the chain
  // enters the second generation.
  ASSERT_TRUE(generator->generate_gate.wait_entered(1));
  generator->generate_gate.release();
  ASSERT_TRUE(generator->generate_gate.wait_entered(2));
  // Throwing is turned off before the second release, so only the first draft is lost.
  generator->update([](SpecGeneratorScript& s) { s.throws = false; });
  generator->generate_gate.release();
  ASSERT_TRUE(wait_for(second.id, State::kReady));

  EXPECT_EQ(draft_of(revision_of(first))->failure,
            sp::SpecDraftFailure(sp::spec_draft_failure::Interrupted{}));
  // Exactly one rebuild for the one lost generation.
  EXPECT_EQ(builds(), built + 1);
  EXPECT_FALSE(leased());
}

// --- The manual command -------------------------------------------------------------------------

TEST_F(SpecChain, PrepareEmitsOnceForAStoredDraftAndThreeTimesForAGeneration) {
  struct Case {
    const char* name;
    SpecGenerationResult result;
    State state;
  };
  // One case stores a Ready draft and the other stores a Failed one from a provider error; both
  // take the same three emissions.
  const std::vector<Case> cases = {
      {"a draft", kGeneratedSpec, State::kReady},
      {"a provider failure", std::unexpected(spec_drafting::SpecGenerationError::kProcessFailed),
       State::kFailed},
  };
  // All Grillings are created before start-up, so each one is at its outcome when the runtime
  // opens the store.
  std::vector<std::pair<grilling::Grilling, const Case*>> grillings;
  for (const Case& c : cases) {
    grillings.emplace_back(grilling_at_outcome(store(), f.selection_through(claude), c.name), &c);
  }
  auto& m = start();
  install();
  for (const auto& [g, c] : grillings) {
    SCOPED_TRACE(c->name);
    generator->update([&](SpecGeneratorScript& s) { s.result = c->result; });
    const sp::OutcomeRevision r = revision_of(g);
    const int generations = generator->generate_calls;
    std::size_t before = events.count();

    auto made = run(m.prepare_spec_draft(prepare_request(store_id, r)));

    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->state, c->state);
    const auto emitted = events.since(before);
    // Three snapshots: the begin step with no draft yet, then Generating, then the final state.
    ASSERT_EQ(emitted.size(), 3u);
    EXPECT_EQ(draft_states(emitted[0], g.id), std::vector<State>{});
    EXPECT_EQ(draft_states(emitted[1], g.id), std::vector<State>{State::kGenerating});
    EXPECT_EQ(draft_states(emitted[2], g.id), std::vector<State>{c->state});
    EXPECT_EQ(generator->generate_calls, generations + 1);

    // Asked again, the stored draft is answered after the one begin step.
    before = events.count();
    // A second request answers the stored draft after one begin-step emission, with no new
    // generation.
    auto again = run(m.prepare_spec_draft(prepare_request(store_id, r)));
    EXPECT_EQ(again, RuntimeResult<contract::SpecDraftDto>(*made));
    EXPECT_EQ(events.count(), before + 1);
    EXPECT_EQ(generator->generate_calls, generations + 1);
    EXPECT_FALSE(leased());
  }
}

TEST_F(SpecChain, ALostManualGenerationAnswersFailedAndRebuildsTheRunner) {
  const grilling::Grilling g = grilling_at_outcome(store(), f.selection_through(claude));
  auto& m = start();
  generator->update([](SpecGeneratorScript& s) { s.throws = true; });
  install();
  const int built = builds();
  const std::size_t before = events.count();

  // A throwing generation answers kGenerationLost, stores the draft as Interrupted and rebuilds
  // the runner.
  EXPECT_EQ(run(m.prepare_spec_draft(prepare_request(store_id, revision_of(g)))),
            RuntimeResult<contract::SpecDraftDto>(std::unexpected(kGenerationLost)));

  EXPECT_EQ(draft_of(revision_of(g))->failure,
            sp::SpecDraftFailure(sp::spec_draft_failure::Interrupted{}));
  EXPECT_EQ(builds(), built + 1);
  EXPECT_FALSE(leased());
  const auto emitted = events.since(before);
  ASSERT_EQ(emitted.size(), 3u);
  EXPECT_EQ(draft_states(emitted.back(), g.id), std::vector<State>{State::kFailed});
}

TEST_F(SpecChain, AContextThatCannotBePreparedRecordsNothing) {
  const grilling::Grilling g = grilling_at_outcome(store(), f.selection_through(claude));
  auto& m = start();
  generator->update([](SpecGeneratorScript& s) {
    s.prepare_error = spec_drafting::SpecGenerationError::kInvalidContext;
  });
  install();
  const std::size_t before = events.count();

  // A failed preparation answers kContextUnavailable after the single begin-step emission and
  // stores no draft.
  EXPECT_EQ(run(m.prepare_spec_draft(prepare_request(store_id, revision_of(g)))),
            RuntimeResult<contract::SpecDraftDto>(std::unexpected(kContextUnavailable)));

  EXPECT_EQ(events.count(), before + 1);
  EXPECT_FALSE(draft_of(revision_of(g)).has_value());
}

TEST_F(SpecChain, TwoPreparationsOfOneNewOutcomeRunOneGeneration) {
  const grilling::Grilling g = grilling_at_outcome(store(), f.selection_through(claude));
  auto& m = start();
  generator->update([](SpecGeneratorScript& s) {
    s.hold_prepare = true;
    s.hold_generate = true;
  });
  install();
  const auto request = prepare_request(store_id, revision_of(g));

  // The answers in the order they came.
  struct Answers {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<RuntimeResult<contract::SpecDraftDto>> results;
    bool wait(std::size_t n) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, kEventDeadline, [&] { return results.size() >= n; });
    }
    RuntimeResult<contract::SpecDraftDto> at(std::size_t i) {
      std::lock_guard lock(mutex);
      return results.at(i);
    }
  };
  auto answers = std::make_shared<Answers>();
  for (int i = 0; i < 2; ++i) {
    // Both awaitables are made on the test thread; the shared_ptr lets the spawned lambda capture
    // the move-only awaitable.
    auto step = std::make_shared<asio::awaitable<RuntimeResult<contract::SpecDraftDto>>>(
        m.prepare_spec_draft(request));
    tasks.spawn([answers, step]() -> asio::awaitable<void> {
      auto result = co_await std::move(*step);
      std::lock_guard lock(answers->mutex);
      answers->results.push_back(std::move(result));
      answers->changed.notify_all();
    });
  }
  // Both requests are held in preparation, so both passed the begin step before either could
  // generate.
  ASSERT_TRUE(generator->prepare_gate.wait_entered(2));  // both passed the begin step
  generator->prepare_gate.open();
  ASSERT_TRUE(generator->generate_gate.wait_entered(1));
  // The generation holds the runner: the other preparation is refused without waiting for it.
  ASSERT_TRUE(answers->wait(1));
  EXPECT_TRUE(refused_with(answers->at(0), kRunnerBusy));

  generator->generate_gate.open();
  ASSERT_TRUE(answers->wait(2));
  auto made = answers->at(1);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->state, State::kReady);
  // Only the preparation that got the runner generated, and it answered Ready.
  EXPECT_EQ(generator->generate_calls, 1);
}

TEST_F(SpecChain, PrepareBeforeStartUpAnswersUnavailable) {
  const grilling::Grilling g = grilling_at_outcome(store(), f.selection_through(claude));
  // Constructed but never initialized, so the runtime has not started up.
  managed.emplace(
      tasks, ManagedGrillingRuntime::Options{f.config_dir(),
                                             f.default_root(),
                                             f.environment(),
                                             [this](std::string_view w) { events.on_workspace(w); },
                                             [](contract::DriveProgressDto) {},
                                             false,
                                             {}});
  EXPECT_EQ(run(managed->prepare_spec_draft(prepare_request(store_id, revision_of(g)))),
            RuntimeResult<contract::SpecDraftDto>(std::unexpected(runtime_unavailable())));
  // The refusal emits no snapshot.
  EXPECT_EQ(events.count(), 0u);
}

TEST_F(SpecChain, ReadingAnswersTheReadyDraftOnly) {
  const grilling::Grilling g = grilling_at_outcome(store(), f.selection_through(claude));
  auto& m = start();
  install();
  const sp::OutcomeRevision r = revision_of(g);
  auto made = run(m.prepare_spec_draft(prepare_request(store_id, r)));
  ASSERT_TRUE(made);
  const std::size_t before = events.count();

  EXPECT_EQ(run(m.read_spec_draft(read_request(store_id, *made, r))),
            RuntimeResult<contract::SpecDraftDto>(*made));
  auto outdated = read_request(store_id, *made, r);
  // A version the freshly made draft does not have, so the read is refused as stale.
  outdated.expected_edit_version = 2;
  EXPECT_TRUE(refused_with(run(m.read_spec_draft(outdated)), kDraftStale));
  // Reads emit nothing, whether they succeed or not.
  EXPECT_EQ(events.count(), before);
}

// --- Spec effects -------------------------------------------------------------------------------

TEST_F(SpecChain, OutcomesOfferGenerationOnlyWhenTheInstalledGeneratorCanDraftThem) {
  const grilling::Grilling by_claude = grilling_at_outcome(store(), f.selection_through(claude));
  const grilling::Grilling by_codex =
      grilling_at_outcome(store(), f.selection_through(codex), "Codex");
  generator->update([](SpecGeneratorScript& s) {
    // The scripted generator can draft only the "claude" harness.
    s.supports = [](std::string_view harness, std::string_view) { return harness == "claude"; };
  });
  auto& m = start();
  // Returns nullopt when the snapshot has no capability entry for the Grilling, and checks that
  // the entry names its outcome Drive.
  const auto offered = [&](const grilling::Grilling& g) -> std::optional<bool> {
    auto w = run(m.workspace());
    EXPECT_TRUE(w);
    for (const auto& c : w->rest.spec_outcome_capabilities) {
      if (c.grilling_id == g.id.to_string()) {
        EXPECT_EQ(c.outcome_drive_id, outcome_drive_of(g).to_string());
        return c.generation_available;
      }
    }
    return std::nullopt;
  };

  EXPECT_EQ(offered(by_claude), false) << "nothing is offered before discovery";
  EXPECT_EQ(offered(by_codex), false);

  install();
  EXPECT_EQ(offered(by_claude), true);
  EXPECT_EQ(offered(by_codex), false) << "the generator cannot run codex";
  // A no-op mutation makes the runtime emit a snapshot to compare with the one requested directly.
  ASSERT_TRUE(run(m.mutate([](LocalGrillingRuntime&) -> RuntimeResult<void> { return {}; })));
  {
    std::lock_guard lock(events.mutex);
    const auto& emitted = events.workspaces.back().spec_outcome_capabilities;
    EXPECT_TRUE(std::ranges::any_of(emitted, [&](const auto& c) {
      return c.grilling_id == by_claude.id.to_string() && c.generation_available;
    })) << "emitted snapshots carry the same effects";
  }

  generator->update([](SpecGeneratorScript& s) { s.available = false; });
  EXPECT_EQ(offered(by_claude), false) << "an unavailable generator offers nothing";
  generator->update([](SpecGeneratorScript& s) { s.available = true; });

  // Removing the Provider Connection withdraws the offer even though the generator still supports
  // the harness.
  ASSERT_TRUE(run(m.mutate([&](LocalGrillingRuntime& runtime) {
    return runtime.provider_connections().remove_provider(claude);
  })));
  EXPECT_EQ(offered(by_claude), false) << "its Provider Connection is gone";
}

}  // namespace
}  // namespace tarnwick::session
