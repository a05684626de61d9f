#pragma once

// Shared pieces of the spec-draft tests: a spec generator whose answers the test scripts and
// whose slow steps it can hold, Grillings brought to their exact current Outcome through their
// own Drives, Drives run the way a Drive chain runs them, and waiting for managed steps and the
// snapshots they emit.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "contract/contract.h"
#include "managed_test_support.h"
#include "runtime_test_support.h"
#include "session/runtime/managed_runtime.h"
#include "session/spec_drafts/spec_generator.h"
#include "session_test_support.h"
#include "spec_source/spec_source.h"

namespace tarnwick::session::test_support {

namespace sp = spec_publication::records;
using tarnwick::test_support::kEventDeadline;

// The refusals of the spec steps, with their texts.
inline const GrillingCommandError kOutcomeStale{
    "spec_outcome_stale", "The selected Outcome is no longer the exact current Grilling Outcome."};
inline const GrillingCommandError kDraftStale{
    "spec_draft_stale", "The local Spec Draft is no longer current for this exact Outcome."};
inline const GrillingCommandError kNotAuthorToPrepare{
    "not_grilling_author", "Only the Grilling Author can prepare this spec."};
inline const GrillingCommandError kNotAuthorToRead{
    "not_grilling_author", "Only the Grilling Author can read this spec draft."};
inline const GrillingCommandError kHarnessNotAvailable{
    "spec_generation_unsupported",
    "The Outcome's exact Agent Harness is not available for contained spec drafting."};
inline const GrillingCommandError kHarnessCannotDraft{
    "spec_generation_unsupported",
    "The Outcome's exact Agent Harness cannot prepare a contained spec draft."};
inline const GrillingCommandError kRuntimeCannotDraft{
    "incompatible_runtime", "The Outcome's exact Runtime cannot generate a spec."};
inline const GrillingCommandError kConnectionUnavailable{
    "provider_connection_unavailable", "The Outcome's exact Provider Connection is unavailable."};
inline const GrillingCommandError kRunnerBusy{
    "spec_generation_busy", "Wait for the current AI work to finish before preparing this spec."};
inline const GrillingCommandError kDrivesPending{
    "spec_generation_busy", "Finish pending Grilling AI work before preparing this spec."};
inline const GrillingCommandError kContextUnavailable{
    "spec_context_unavailable",
    "The bounded tracked-HEAD context could not be prepared. Narrow the selected Working Folder "
    "or verify its committed documentation before trying again."};
inline const GrillingCommandError kWorkingFolderUnavailable{
    "context_root_unavailable", "The exact Working Folder for this Grilling is unavailable."};
inline const GrillingCommandError kConfigurationFailed{
    "connection_configuration_failed",
    "The machine-local Connection configuration could not be updated."};
inline const GrillingCommandError kGenerationLost{
    "spec_generation_failed", "The selected AI could not prepare this spec draft."};

inline constexpr std::string_view kQueuedImpossible =
    "This Spec draft was accepted automatically, but became impossible or lost its authority "
    "before Tarnwick called the provider. Nothing was charged.";
inline constexpr std::string_view kQueuedNotStarted =
    "Tarnwick could not start this Spec draft's generation. Nothing was charged.";

// The step failed with exactly `expected`.
template <class T>
::testing::AssertionResult refused_with(const RuntimeResult<T>& result,
                                        const GrillingCommandError& expected) {
  if (result) return ::testing::AssertionFailure() << "it succeeded";
  if (result.error() == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.error().code << ": " << result.error().message;
}

// Holds each caller until the test lets it go. `open` lets every caller through from then on, so
// nothing stays blocked when a test ends early.
class StepGate {
 public:
  void enter() {
    std::unique_lock lock(mutex_);
    const int mine = ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ >= mine; });
  }
  void release(int n = 1) {
    std::lock_guard lock(mutex_);
    if (released_ < std::numeric_limits<int>::max() - n) released_ += n;
    changed_.notify_all();
  }
  void open() {
    std::lock_guard lock(mutex_);
    released_ = std::numeric_limits<int>::max();
    changed_.notify_all();
  }
  bool wait_entered(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kEventDeadline, [&] { return entered_ >= n; });
  }
  int entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  int released_ = 0;
};

inline const spec_drafting::GeneratedSpec kGeneratedSpec{"Export to CSV",
                                                         "## Goal\n\nUsers export their data."};
inline const std::string kTitle = kGeneratedSpec.title;
inline const std::string kBody = kGeneratedSpec.body;

// What the scripted generator answers; changed by the test at any time through `update`.
struct SpecGeneratorScript {
  bool available = true;
  // Every harness and provider when empty.
  std::function<bool(std::string_view harness, std::string_view provider)> supports;
  std::optional<spec_drafting::SpecGenerationError> prepare_error;
  // Handed back with every prepared request.
  std::optional<sp::SpecContextSnapshotMetadata> snapshot;
  SpecGenerationResult result = kGeneratedSpec;
  // generate throws, as a runner that breaks down does.
  bool throws = false;
  // The step waits at its gate until the test releases it.
  bool hold_prepare = false;
  bool hold_generate = false;
};

class ScriptedSpecGenerator final : public NativeSpecGenerator {
 public:
  explicit ScriptedSpecGenerator(SpecGeneratorScript script = {}) : script_(std::move(script)) {}
  // Lets every held step go, so no blocking thread outlives the test.
  ~ScriptedSpecGenerator() override {
    prepare_gate.open();
    generate_gate.open();
  }

  void update(const std::function<void(SpecGeneratorScript&)>& change) {
    std::lock_guard lock(mutex_);
    change(script_);
  }

  bool available() const override { return script().available; }
  bool supports(std::string_view harness, std::string_view provider) const override {
    const auto rule = script().supports;
    return !rule || rule(harness, provider);
  }
  std::expected<PreparedSpecGenerationContext, spec_drafting::SpecGenerationError> prepare_context(
      spec_drafting::SpecGenerationRequest request) const override {
    ++prepare_calls;
    if (script().hold_prepare) prepare_gate.enter();
    const SpecGeneratorScript now = script();
    if (now.prepare_error) return std::unexpected(*now.prepare_error);
    return PreparedSpecGenerationContext{std::move(request), now.snapshot};
  }
  SpecGenerationResult generate(const spec_drafting::SpecGenerationRequest& request,
                                const config::ProviderConnection& connection) const override {
    ++generate_calls;
    {
      std::lock_guard lock(mutex_);
      generated.push_back(request);
      connections.push_back(connection);
    }
    if (script().hold_generate) generate_gate.enter();
    const SpecGeneratorScript now = script();
    if (now.throws) throw std::runtime_error("the spec agent's runner broke");
    return now.result;
  }

  // The requests and connections generate was given, in order.
  std::vector<spec_drafting::SpecGenerationRequest> generated_requests() const {
    std::lock_guard lock(mutex_);
    return generated;
  }
  std::vector<config::ProviderConnection> generated_connections() const {
    std::lock_guard lock(mutex_);
    return connections;
  }

  mutable std::atomic<int> prepare_calls{0};
  mutable std::atomic<int> generate_calls{0};
  mutable StepGate prepare_gate;
  mutable StepGate generate_gate;

 private:
  SpecGeneratorScript script() const {
    std::lock_guard lock(mutex_);
    return script_;
  }

  mutable std::mutex mutex_;
  SpecGeneratorScript script_;
  mutable std::vector<spec_drafting::SpecGenerationRequest> generated;
  mutable std::vector<config::ProviderConnection> connections;
};

// --- Grillings at their Outcome -----------------------------------------------------------------

inline constexpr std::string_view kOutcome = "Ship it.";

// What an agent that always has its answer ready gives for `drive`: one question first, the
// thread resolved after any Answer, then the Outcome.
inline grilling::DriveResult agent_result(const grilling::Drive& drive) {
  if (std::holds_alternative<grilling::drive_target::Initial>(drive.target)) {
    return grilling::drive_result::InitialQuestions{
        {grilling::InitialQuestion::make("Scope", "What is in scope?", std::nullopt)}};
  }
  if (const auto* q = std::get_if<grilling::drive_target::Question>(&drive.target)) {
    return grilling::drive_result::QuestionDrive{
        grilling::question_drive_primary::ResolvedUnderstanding{q->turn.thread_id, "Understood."},
        {}};
  }
  return grilling::drive_result::GrillingOutcome{std::string(kOutcome)};
}

// A runner's run that answers as agent_result does.
inline DriveRunOutcome answer_like_an_agent(DomainDriveRequest& request,
                                            const std::filesystem::path&,
                                            const DriveProgressCallback&) {
  const auto drive =
      std::ranges::find(request.grilling.drives, request.drive_id, &grilling::Drive::id);
  return DriveRunSuccess{agent_result(*drive), grilling::drive_usage_report::Unavailable{}};
}

// A Grilling of the store's actor whose one question is answered, so its Question Drive is Due.
inline grilling::Grilling answered_grilling(store::GrillingStore& s,
                                            grilling::RuntimeSelection runtime,
                                            const std::string& title = "Add export") {
  grilling::Grilling g = must(s.create_grilling(store::CreateGrilling::make(
      grilling::GrillingBrief{title, title + " body", {}}, std::move(runtime))));
  const grilling::DriveId initial = g.drives.front().id;
  must(s.start_drive(g.id, initial));
  must(s.complete_drive(g.id, initial,
                        grilling::drive_result::InitialQuestions{{grilling::InitialQuestion::make(
                            "Scope", "What is in scope?", std::nullopt)}}));
  g = *must(s.get_grilling(g.id));
  must(s.submit_answer(g.id, g.threads[0].questions[0].turn, "Only CSV."));
  return *must(s.get_grilling(g.id));
}

// Runs every Due Drive of `g` in the store itself, as the agent above answers them.
inline grilling::Grilling run_in_store(store::GrillingStore& s, const grilling::GrillingId& id) {
  for (;;) {
    const grilling::Grilling g = *must(s.get_grilling(id));
    const auto due = std::ranges::find_if(g.drives, [](const grilling::Drive& d) {
      return !d.superseded && std::holds_alternative<grilling::drive_status::Due>(d.status);
    });
    if (due == g.drives.end()) return g;
    must(s.start_drive(g.id, due->id));
    must(s.complete_drive(g.id, due->id, agent_result(*due)));
  }
}

// A Grilling brought to its exact current Outcome by the store alone: no runtime saw its Drives,
// so no automatic draft was queued for it.
inline grilling::Grilling grilling_at_outcome(store::GrillingStore& s,
                                              grilling::RuntimeSelection runtime,
                                              const std::string& title = "Add export") {
  const grilling::Grilling g = run_in_store(s, answered_grilling(s, std::move(runtime), title).id);
  if (!spec_source::has_exact_current_outcome(g)) {
    ADD_FAILURE() << "the Grilling did not reach its exact current Outcome";
    std::abort();
  }
  return g;
}

inline grilling::DriveId outcome_drive_of(const grilling::Grilling& g) {
  const grilling::Drive* drive = spec_source::exact_current_outcome_drive(g);
  if (drive == nullptr) {
    ADD_FAILURE() << "no exact current Outcome";
    std::abort();
  }
  return drive->id;
}

inline sp::OutcomeRevision revision_of(const grilling::Grilling& g) {
  return {g.id, outcome_drive_of(g)};
}

inline contract::SpecOutcomeRevisionRequest revision_request(const sp::OutcomeRevision& r) {
  return {r.grilling_id.uuid, r.outcome_drive_id.uuid};
}

inline contract::PrepareSpecDraftRequest prepare_request(std::string store_id,
                                                         const sp::OutcomeRevision& r,
                                                         bool regenerate = false) {
  return {std::move(store_id), revision_request(r), regenerate};
}

inline contract::ReadSpecDraftRequest read_request(std::string store_id,
                                                   const contract::SpecDraftDto& draft,
                                                   const sp::OutcomeRevision& r) {
  return {std::move(store_id), *base::parse_uuid(draft.draft_id), revision_request(r),
          draft.edit_version};
}

// Runs a prepared Drive as a Drive chain does: leased, run, saved, then its automatic draft
// claimed.
inline void run_prepared(LocalGrillingRuntime& runtime, PreparedDrive prepared) {
  const DriveExecution execution = prepared.execution;
  RunnerLease lease = runtime.grillings().prepare_and_lease(std::move(prepared));
  const DriveRunOutcome outcome = lease.run([](std::string) {});
  EXPECT_TRUE(runtime.grillings().finish_lease(std::move(lease), outcome));
  EXPECT_TRUE(runtime.spec_drafts().claim_automatic_spec_draft(
      execution.store_connection_id, execution.grilling_id, execution.drive_id));
}

// Runs the active store's Due Drives one after another as a Drive chain does; answers how many
// ran.
inline int run_due_drives(LocalGrillingRuntime& runtime) {
  int ran = 0;
  while (auto prepared = runtime.grillings().prepare_background_drive()) {
    run_prepared(runtime, std::move(*prepared));
    ++ran;
  }
  return ran;
}

// --- Managed steps and emitted snapshots ------------------------------------------------------

// Every snapshot the runtime emitted, in order.
struct EmittedWorkspaces {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<contract::GrillingWorkspaceDto> workspaces;

  // Events carry the snapshot as JSON text, which must read back as the record.
  void on_workspace(std::string_view text) {
    auto w = base::json::read_text<contract::GrillingWorkspaceDto>(text);
    EXPECT_TRUE(w.has_value()) << text.substr(0, 200);
    std::lock_guard lock(mutex);
    workspaces.push_back(w.value_or(contract::GrillingWorkspaceDto{}));
    changed.notify_all();
  }
  template <class Predicate>
  bool wait(Predicate predicate) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kEventDeadline, [&] { return predicate(workspaces); });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return workspaces.size();
  }
  std::vector<contract::GrillingWorkspaceDto> since(std::size_t first) {
    std::lock_guard lock(mutex);
    return {workspaces.begin() + static_cast<std::ptrdiff_t>(first), workspaces.end()};
  }
};

// The states of the Grilling's drafts in a snapshot, in the snapshot's order.
inline std::vector<contract::SpecDraftStateDto> draft_states(
    const contract::GrillingWorkspaceDto& w, const grilling::GrillingId& id) {
  std::vector<contract::SpecDraftStateDto> states;
  for (const auto& d : w.spec_drafts) {
    if (d.revision.grilling_id == id.to_string()) states.push_back(d.state);
  }
  return states;
}

}  // namespace tarnwick::session::test_support
