/*
 * Tests the runtime's answer submission and thread actions against a fixture with three stores: an
 * active "Local" memory store holding a Grilling with two question threads, a connected but
 * inactive "Team", and an "Offline" store that failed to open. submit_answer_deferred is checked
 * for the order of its refusals and for what it stores. It is also checked for whether a follow-up
 * Drive is started, left Due or left Running for recovery, and for retries carrying a submission
 * id. Claim, select and reopen share the active-store rule and map store refusals to errors. Each
 * test builds its own World, so no state carries between tests.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "../test_support/runtime_test_support.h"
#include "../test_support/session_test_support.h"
#include "base/base64.h"
#include "session/runtime/local_runtime.h"

namespace tarnwick::session {
namespace {

using namespace test_support;

// Expected errors as code and message pairs; tests compare whole errors, so the message text is
// checked as well.
const GrillingCommandError kInactive{
    "inactive_store_connection",
    "Switch the global Authoritative Grilling Store before acting on this Grilling."};
const GrillingCommandError kUnavailable{"store_connection_unavailable",
                                        "The Store Connection is unavailable."};
const GrillingCommandError kAnswerRequired{
    "answer_required", "Write an Answer or attach at least one file before submitting."};
const GrillingCommandError kLimits{
    "invalid_attachment", "One or more attached files do not meet this Grilling's file limits."};
const GrillingCommandError kNotFound{"grilling_not_found", "The Grilling could not be found."};
const GrillingCommandError kStaleChoice{
    "invalid_answer_response", "That Answer no longer matches the Question's available choices."};

// The declared size is the byte length of the content, which is sent base64-encoded. The client id
// comes from the name, so two files with the same name share a client id.
contract::AttachmentInputDto file(std::string name, std::string content = "notes") {
  const std::uint64_t size = content.size();
  return {"client-" + name, std::move(name), "text/plain", size, base::base64_encode(content)};
}

// Forwards to a memory store and takes it offline right after every successful write, so a
// Drive can be marked Running and then not be read back.
class OfflineAfterSave final : public store::GrillingStore {
 public:
  explicit OfflineAfterSave(store::MemoryStore& target) : target_(target) {}

  // Every call except persist_grilling forwards to the memory store unchanged.
  const store::StoreConnection& connection() const override { return target_.connection(); }
  store::StoreResult<std::optional<grilling::Grilling>> load_grilling(
      const grilling::GrillingId& id) override {
    return target_.load_grilling(id);
  }
  store::StoreResult<void> persist_grilling(const grilling::Grilling& g) override {
    auto saved = target_.persist_grilling(g);
    // Only a successful write takes the target offline, so the runtime's next read after saving a
    // Running Drive fails.
    if (saved) target_.set_offline(true);
    return saved;
  }
  store::StoreResult<std::vector<grilling::Grilling>> load_all_grillings() override {
    return target_.load_all_grillings();
  }
  store::DeletionMode deletion_mode() const override { return target_.deletion_mode(); }
  store::StoreResult<store::DeletionReceipt> delete_grilling(
      const grilling::GrillingId& id) override {
    return target_.delete_grilling(id);
  }
  store::StoreResult<grilling::SubmissionReceipt> append_answer_response_atomically(
      const grilling::GrillingId& id, const grilling::AnswerSubmissionId& submission_id,
      const grilling::DriveId& proposed, const grilling::QuestionTurnRef& turn,
      std::string answerer, grilling::AnswerResponse response) override {
    return target_.append_answer_response_atomically(id, submission_id, proposed, turn,
                                                     std::move(answerer), std::move(response));
  }
  store::StoreResult<grilling::SubmissionReceipt>
  append_answer_submission_with_attachments_atomically(
      store::AnswerSubmissionRequest request) override {
    return target_.append_answer_submission_with_attachments_atomically(std::move(request));
  }
  store::StoreResult<grilling::QuestionTurnRef> claim_current_question_atomically(
      const grilling::GrillingId& id, const grilling::QuestionThreadId& thread_id,
      std::string_view claimant) override {
    return target_.claim_current_question_atomically(id, thread_id, claimant);
  }

 private:
  // Held by reference, so the wrapped memory store must outlive this wrapper.
  store::MemoryStore& target_;
};

// Configures a provider and the "Team" and "Offline" stores, with "Offline" set to fail on open,
// before load, so the runtime meets that failure while loading.
LocalGrillingRuntime& load_with_stores(RuntimeFixture& f) {
  f.add_provider();
  f.add_store("Team");
  f.add_store("Offline");
  f.fail_open("Offline");
  return f.load();
}

// Ada's runtime: "Local" is active and holds her Grilling with two open questions, "Team" is
// connected but not active, "Offline" is configured but could not be opened.
struct World {
  RuntimeFixture f;
  // Members initialise in declaration order: the fixture first, then the runtime loaded from it,
  // then the Grilling created in the local store after loading.
  LocalGrillingRuntime& runtime = load_with_stores(f);
  std::string local = f.store_id("Local");
  grilling::Grilling grilling =
      create(f.store("Local"), 1, {{"Scope", std::nullopt}, {"Risks", std::nullopt}},
             f.selection());

  // Answers the first question of the given thread at its current turn, with no submission id and
  // no files; tests edit the returned request as needed.
  contract::SubmitAnswerRequest answer(std::string body, std::size_t thread = 0) const {
    const grilling::Question& question = grilling.threads.at(thread).questions.front();
    return {local,        grilling.id.uuid, question.turn.thread_id.uuid, question.turn.turn,
            std::move(body), std::nullopt,  {}};
  }
  grilling::Grilling stored() { return f.store("Local").grillings().at(grilling.id); }
  // Finds a Drive by its string id. On a miss it records a test failure and returns the first
  // Drive, so the caller still gets a reference.
  const grilling::Drive& stored_drive(const grilling::Grilling& g, std::string_view id) const {
    for (const auto& drive : g.drives) {
      if (drive.id.to_string() == id) return drive;
    }
    ADD_FAILURE() << "no Drive " << id;
    return g.drives.front();
  }
  void activate(const std::string& name) {
    // An ASSERT inside this void helper ends only the helper, not the calling test.
    ASSERT_TRUE(runtime.workspace_settings().select_store_connection(f.store_id(name)));
  }
};

// --- submit_answer_deferred: checks before the store ------------------------------------------

struct RefusalCase {
  const char* label;
  std::function<void(World&, contract::SubmitAnswerRequest&)> arrange;
  GrillingCommandError expected;
};

// Each case arranges one fault, and the earliest check wins. The inactive store is refused before
// a file is decoded, the file limits before the active store's connection, and a blank answer
// before that connection. Only a request that passes every runtime check reaches the store, which
// then reports the unknown Grilling. Every case also confirms the stored Grilling is unchanged.
TEST(SubmitAnswer, RefusesInTheOrderOfItsChecks) {
  const std::vector<RefusalCase> cases = {
      {"a connected store that is not active, before its file is decoded",
       [](World& w, contract::SubmitAnswerRequest& r) {
         r.store_connection_id = w.f.store_id("Team");
         // The content is not valid base64, yet the error is about the store, so the store check
         // runs before decoding.
         r.attachments = {{"c", "a.txt", "text/plain", 3, "not base64!"}};
       },
       kInactive},
      {"no active store at all",
       [](World& w, contract::SubmitAnswerRequest&) {
         ASSERT_TRUE(w.runtime.workspace_settings().select_store_connection(std::nullopt));
       },
       kInactive},
      {"six files, although the active store is not connected",
       [](World& w, contract::SubmitAnswerRequest& r) {
         w.activate("Offline");
         r.store_connection_id = w.f.store_id("Offline");
         // Six files break the limits and are reported as kLimits although the active store is not
         // connected, so file limits are checked before the connection.
         for (int i = 0; i < 6; ++i) r.attachments.push_back(file("f" + std::to_string(i)));
       },
       kLimits},
      {"blank body, no files, no option ids",
       [](World&, contract::SubmitAnswerRequest& r) { r.body = " \n\t "; }, kAnswerRequired},
      {"blank body, no files, an empty list of option ids",
       [](World&, contract::SubmitAnswerRequest& r) {
         r.body = "  ";
         // An empty list of option ids counts the same as none, so the answer is still empty.
         r.selected_option_ids = std::vector<base::Uuid>{};
       },
       kAnswerRequired},
      {"an Answer for an active store that is not connected",
       [](World& w, contract::SubmitAnswerRequest& r) {
         w.activate("Offline");
         r.store_connection_id = w.f.store_id("Offline");
       },
       kUnavailable},
      {"an unknown Grilling, refused by the store",
       [](World&, contract::SubmitAnswerRequest& r) { r.grilling_id = base::Uuid::new_v4(); },
       kNotFound},
  };
  for (const auto& c : cases) {
    // A fresh World per case keeps store switches and edits from leaking into later cases.
    World w;
    auto request = w.answer("Ship it");
    c.arrange(w, request);
    const auto before = w.stored();
    auto result = w.runtime.grillings().submit_answer_deferred(request);
    ASSERT_FALSE(result) << c.label;
    EXPECT_EQ(result.error(), c.expected) << c.label;
    // No refusal writes anything to the store.
    EXPECT_EQ(w.stored(), before) << c.label;
  }
}

TEST(SubmitAnswer, ABlankBodyWithAFileIsStoredAsSent) {
  World w;
  // A whitespace-only body is allowed when a file is attached, and it is stored verbatim rather
  // than trimmed.
  auto request = w.answer("  \n");
  request.attachments = {file("notes.txt")};
  auto result = w.runtime.grillings().submit_answer_deferred(request);
  ASSERT_TRUE(result) << result.error().code;
  EXPECT_EQ(result->response.answer.body, "  \n");
  ASSERT_EQ(result->response.answer.attachments.size(), 1u);
  EXPECT_EQ(result->response.answer.attachments[0].name, "notes.txt");
  EXPECT_EQ(w.stored().threads[0].questions[0].answers.at(0).body, "  \n");
}

TEST(SubmitAnswer, OneOptionIdWithABlankBodyPassesTheCheckAndReachesTheStore) {
  World w;
  auto request = w.answer("");
  const base::Uuid option = base::Uuid::new_v4();
  // One option id passes the runtime's empty-answer check even with an empty body.
  request.selected_option_ids = std::vector<base::Uuid>{option};

  // A free-text question refuses a choice: the store, not the runtime, said no.
  auto refused = w.runtime.grillings().submit_answer_deferred(request);
  ASSERT_FALSE(refused);
  // The question is free text, so the store rejects the choice with the stale-choice error.
  EXPECT_EQ(refused.error(), kStaleChoice);

  grilling::Grilling g = w.stored();
  // Turns the question into a single-choice Yes/No question directly in the store, so the runtime
  // sees it on its next load.
  auto presentation = *grilling::question_presentation::choices(
      {"Yes", "No"}, grilling::ChoiceSelectionMode::kSingle, false);
  g.threads[0].questions[0].presentation = presentation;
  ASSERT_TRUE(w.f.store("Local").persist_grilling(g));
  const auto& options =
      std::get<grilling::question_presentation::MultipleChoice>(presentation).options;
  // Chooses the second option; since the request body is empty, the stored body becomes that
  // option's label, "No".
  request.selected_option_ids = std::vector<base::Uuid>{options[1].id.uuid};

  auto accepted = w.runtime.grillings().submit_answer_deferred(request);
  ASSERT_TRUE(accepted) << accepted.error().code;
  ASSERT_TRUE(accepted->response.answer.choice_response);
  EXPECT_EQ(accepted->response.answer.choice_response->selected_option_ids,
            std::vector<std::string>{options[1].id.to_string()});
  EXPECT_EQ(accepted->response.answer.choice_response->custom_response, std::nullopt);
  EXPECT_EQ(accepted->response.answer.body, "No");
}

// --- submit_answer_deferred: the follow-up Drive ----------------------------------------------

TEST(SubmitAnswer, TheAuthorsSelectedAnswerStartsItsDrive) {
  World w;
  auto first = w.runtime.grillings().submit_answer_deferred(w.answer("Only the API"));
  ASSERT_TRUE(first) << first.error().code;
  // The first answer to a question is selected and schedules a Drive. prepared holds that Drive's
  // execution, already marked Running in the store.
  EXPECT_EQ(first->response.disposition, contract::AnswerDispositionDto::kSelected);
  EXPECT_TRUE(first->response.answer.selected);
  ASSERT_TRUE(first->response.scheduled_drive_id);
  ASSERT_TRUE(first->prepared);
  EXPECT_EQ(first->prepared->execution.drive_id.to_string(), *first->response.scheduled_drive_id);
  EXPECT_EQ(first->prepared->execution.status, DriveExecutionStatus::kRunning);
  EXPECT_TRUE(std::holds_alternative<grilling::drive_status::Running>(
      w.stored_drive(w.stored(), *first->response.scheduled_drive_id).status));

  // A second Answer to the same question is kept beside the first and schedules nothing.
  auto second = w.runtime.grillings().submit_answer_deferred(w.answer("And the CLI"));
  ASSERT_TRUE(second) << second.error().code;
  EXPECT_EQ(second->response.disposition, contract::AnswerDispositionDto::kAlternative);
  EXPECT_FALSE(second->response.answer.selected);
  EXPECT_EQ(second->response.scheduled_drive_id, std::nullopt);
  EXPECT_FALSE(second->prepared);
}

TEST(SubmitAnswer, AnAnswerToSomeoneElsesGrillingLeavesItsDriveDue) {
  World w;
  // Bob's Grilling, written into the same store by Bob's application.
  store::MemoryStore bobs(
      store::StoreConnection{w.local, w.f.store("Local").connection().authority_id,
                             config::StoreActorProfile::make("bob", "bob", std::nullopt)});
  // Same connection id and authority as the local store but a different actor profile, so this
  // Grilling's author is not the runtime's user.
  const grilling::Grilling theirs = create(bobs, 2, {{"Budget", std::nullopt}}, w.f.selection());
  ASSERT_TRUE(w.f.store("Local").persist_grilling(theirs));

  const grilling::Question& question = theirs.threads[0].questions[0];
  // Records the load count before submitting; the check below expects exactly one more load.
  const std::size_t loads = w.f.store("Local").calls().loads;
  auto result = w.runtime.grillings().submit_answer_deferred(
      {w.local, theirs.id.uuid, question.turn.thread_id.uuid, question.turn.turn, "Ten", {}, {}});
  ASSERT_TRUE(result) << result.error().code;
  ASSERT_TRUE(result->response.scheduled_drive_id);
  // A Drive is scheduled but not prepared: it stays Due and nothing is queued for recovery.
  EXPECT_FALSE(result->prepared);
  // Not even tried: the one read after the Answer is the one that found Bob as the author.
  EXPECT_EQ(w.f.store("Local").calls().loads, loads + 1);
  EXPECT_TRUE(w.runtime.grillings().recovery().pending.empty());
  const auto stored = w.f.store("Local").grillings().at(theirs.id);
  EXPECT_TRUE(std::holds_alternative<grilling::drive_status::Due>(
      w.stored_drive(stored, *result->response.scheduled_drive_id).status));
}

TEST(SubmitAnswer, WhileTheRunnerIsLeasedTheDriveWaits) {
  World w;
  // Holding the runner lease keeps the runtime from starting the Drive, so it stays Due instead of
  // Running and is not queued for recovery.
  BoxedDriveRunner held =
      w.runtime.connected().lease_runner(w.runtime.provider_connections().metadata());
  auto result = w.runtime.grillings().submit_answer_deferred(w.answer("Only the API"));
  ASSERT_TRUE(result) << result.error().code;
  ASSERT_TRUE(result->response.scheduled_drive_id);
  EXPECT_FALSE(result->prepared);
  EXPECT_TRUE(w.runtime.grillings().recovery().pending.empty());
  EXPECT_TRUE(std::holds_alternative<grilling::drive_status::Due>(
      w.stored_drive(w.stored(), *result->response.scheduled_drive_id).status));
}

TEST(SubmitAnswer, AFollowUpDriveLeftRunningWaitsForRecoveryUnlessALeaseIsOut) {
  // Runs once without and once with the leased flag.
  for (const bool leased : {false, true}) {
    World w;
    const auto position = *w.runtime.connected().session().position_of(w.local);
    // Swaps the local store's slot for the wrapper, so each successful save takes the memory store
    // offline and the runtime cannot read back the Drive it just marked Running.
    w.runtime.connected().session().stores()[position] =
        own(std::make_unique<OfflineAfterSave>(w.f.store("Local")));
    // The flag alone: the real runner stays in place, so the Drive does get marked Running.
    RuntimeInternals::set_leased(w.runtime.connected(), leased);

    // Answers both threads, leaving two Running Drives in the same store.
    for (std::size_t thread : {0u, 1u}) {
      auto result = w.runtime.grillings().submit_answer_deferred(w.answer("Answer", thread));
      ASSERT_TRUE(result) << result.error().code;
      EXPECT_TRUE(result->response.scheduled_drive_id);
      EXPECT_FALSE(result->prepared);
      // Brings the store back online before reading, because the wrapper took it offline on the
      // save.
      w.f.store("Local").set_offline(false);
      EXPECT_TRUE(std::holds_alternative<grilling::drive_status::Running>(
          w.stored_drive(w.stored(), *result->response.scheduled_drive_id).status));
    }
    // Without a lease the store id is pending recovery, listed once as a set despite two Drives;
    // with a lease nothing is pending.
    const std::unordered_set<std::string> expected =
        leased ? std::unordered_set<std::string>{} : std::unordered_set<std::string>{w.local};
    EXPECT_EQ(w.runtime.grillings().recovery().pending, expected) << "leased " << leased;
    RuntimeInternals::set_leased(w.runtime.connected(), false);
  }
}

// --- submit_answer_deferred: a retry of the same draft ----------------------------------------

// The page sends a draft again, after its submission failed, with the submission id of the first
// try; the files of each request are decoded anew, with ids of their own.
TEST(SubmitAnswer, ARetryWithItsSubmissionIdIsTheSameAnswerAndAChangedOneIsRefused) {
  World w;
  auto request = w.answer("Only the API");
  request.attachments = {file("notes.txt"), file("more.txt", "more notes")};
  // The submission id becomes the stored answer's id.
  request.submission_id = base::Uuid::new_v4();
  auto first = w.runtime.grillings().submit_answer_deferred(request);
  ASSERT_TRUE(first) << first.error().code;
  EXPECT_EQ(first->response.answer.id, request.submission_id->to_string());
  ASSERT_TRUE(first->response.scheduled_drive_id);
  ASSERT_TRUE(first->prepared);

  // An identical resend returns the same response, keeps a single answer and adds no Drive beyond
  // the one the first try created.
  auto again = w.runtime.grillings().submit_answer_deferred(request);
  ASSERT_TRUE(again) << again.error().code;
  EXPECT_EQ(again->response, first->response);
  // Its Drive is already under way: nothing to start, nothing to recover.
  EXPECT_FALSE(again->prepared);
  EXPECT_TRUE(w.runtime.grillings().recovery().pending.empty());
  const grilling::Grilling answered = w.stored();
  ASSERT_EQ(answered.threads[0].questions[0].answers.size(), 1u);
  EXPECT_EQ(answered.drives.size(), w.grilling.drives.size() + 1);

  // Each change keeps the submission id but alters the body or files. The store rejects it as
  // store_operation_failed and leaves the Grilling as the first submission left it.
  const std::vector<std::pair<const char*, std::function<void(contract::SubmitAnswerRequest&)>>>
      changes = {
          {"another body", [](contract::SubmitAnswerRequest& r) { r.body = "Only the CLI"; }},
          {"a file fewer", [](contract::SubmitAnswerRequest& r) { r.attachments.pop_back(); }},
          {"another file's content",
           [](contract::SubmitAnswerRequest& r) { r.attachments[1] = file("more.txt", "other"); }},
      };
  for (const auto& [label, change] : changes) {
    auto changed = request;
    change(changed);
    auto refused = w.runtime.grillings().submit_answer_deferred(changed);
    ASSERT_FALSE(refused) << label;
    EXPECT_EQ(refused.error().code, "store_operation_failed") << label;
    EXPECT_EQ(w.stored(), answered) << label;
  }
}

TEST(SubmitAnswer, WithoutASubmissionIdTheSameDraftTwiceIsTwoAnswers) {
  World w;
  auto request = w.answer("Only the API");
  request.attachments = {file("notes.txt")};
  // Without an id each send is new: the second gets its own answer id and becomes an alternative
  // beside the first.
  auto first = w.runtime.grillings().submit_answer_deferred(request);
  auto second = w.runtime.grillings().submit_answer_deferred(request);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->response.answer.id, second->response.answer.id);
  EXPECT_EQ(second->response.disposition, contract::AnswerDispositionDto::kAlternative);
  EXPECT_EQ(w.stored().threads[0].questions[0].answers.size(), 2u);
}

// --- thread actions -----------------------------------------------------------------------------

enum class ThreadAction { kClaim, kSelect, kReopen };

// Runs one action on the World's Grilling; the target is a thread id for claim and reopen and an
// answer id for select.
RuntimeResult<void> act(World& w, ThreadAction action, const std::string& store_connection_id,
                        const base::Uuid& target) {
  switch (action) {
    case ThreadAction::kClaim:
      return w.runtime.grillings().claim_thread({store_connection_id, w.grilling.id.uuid, target});
    case ThreadAction::kSelect:
      return w.runtime.grillings().select_answer({store_connection_id, w.grilling.id.uuid, target});
    case ThreadAction::kReopen:
      return w.runtime.grillings().reopen_thread({store_connection_id, w.grilling.id.uuid, target});
  }
  // Reached only for a value outside the three enumerators.
  return {};
}

TEST(ThreadActions, FollowTheActiveStoreRule) {
  for (const ThreadAction action : {ThreadAction::kClaim, ThreadAction::kSelect,
                                    ThreadAction::kReopen}) {
    World w;
    const base::Uuid target = w.grilling.threads[0].id.uuid;
    const auto before = w.stored();
    // Every action follows the submission rule: an inactive store is refused first, then an active
    // but unconnected store, and neither refusal changes the stored Grilling.
    EXPECT_EQ(act(w, action, w.f.store_id("Team"), target), std::unexpected(kInactive));
    w.activate("Offline");
    EXPECT_EQ(act(w, action, w.f.store_id("Offline"), target), std::unexpected(kUnavailable));
    EXPECT_EQ(w.stored(), before);
  }
}

TEST(ThreadActions, EachIsOneStoreCall) {
  World w;
  const grilling::QuestionThreadId thread = w.grilling.threads[0].id;

  ASSERT_TRUE(act(w, ThreadAction::kClaim, w.local, thread.uuid));
  // Claiming routes the thread's current question to the runtime's own actor.
  EXPECT_EQ(w.stored().threads[0].questions[0].routed_to, "ada");

  ASSERT_TRUE(w.runtime.grillings().submit_answer_deferred(w.answer("First")));
  ASSERT_TRUE(w.runtime.grillings().submit_answer_deferred(w.answer("Second")));
  // The second answer is an alternative; selecting it by its id makes it the question's selected
  // answer.
  const auto second = w.stored().threads[0].questions[0].answers.at(1).id;
  ASSERT_TRUE(act(w, ThreadAction::kSelect, w.local, second.uuid));
  EXPECT_EQ(w.stored().threads[0].questions[0].selected_answer, second);

  // An open thread cannot be reopened: the store's refusal comes back mapped.
  auto reopened = act(w, ThreadAction::kReopen, w.local, thread.uuid);
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error().code, "store_operation_failed");

  // An unknown answer id is also refused by the store and mapped to the same generic code.
  auto missing = act(w, ThreadAction::kSelect, w.local, base::Uuid::new_v4());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "store_operation_failed");
}

}  // namespace
}  // namespace tarnwick::session
