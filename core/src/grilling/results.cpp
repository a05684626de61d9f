// Folding a finished Drive's result into the Grilling, and the supersession and roll-back of the
// work that a newer answer replaces.

#include <algorithm>
#include <set>
#include <utility>

#include "base/try.h"
#include "base/unicode.h"
#include "grilling/detail.h"
#include "grilling/grilling.h"

namespace tarnwick::grilling {

namespace {

using detail::fail;
namespace dr = drive_result;
namespace qdp = question_drive_primary;
namespace rqa = related_question_assessment;

// The ids a completion makes (new threads, the Outcome Drive it schedules), derived from the run
// it completes: the same result saved again for the same run, as when a host writes back an end
// another writer erased, makes the same Grilling, so that what other hosts saw and answered of
// it stays valid. A run recorded before runs were told apart draws them at random.
class NewIds {
 public:
  explicit NewIds(const Drive& drive)
      : run_(drive.execution_record ? drive.execution_record->run : std::nullopt) {}

  QuestionThreadId thread() { return QuestionThreadId{next("thread")}; }
  DriveId drive() { return DriveId{next("drive")}; }

 private:
  // Builds the hash input as "tarnwick run " + label + NUL + run id + NUL + counter, so the same
  // run gives the same ids only if thread() and drive() are called in the same order, because both
  // share count_. For example, two initial threads and then an Outcome drive draw counts 0, 1 and
  // 2.
  base::Uuid next(std::string_view label) {
    if (!run_) return base::Uuid::new_v4();
    std::string input = "tarnwick run ";
    input += label;
    // The NUL separators keep the label, run id and counter apart, so distinct inputs cannot join
    // into the same string.
    input += '\0';
    input += run_->to_string();
    input += '\0';
    input += std::to_string(count_++);
    return base::Uuid::derived_v4(input);
  }

  std::optional<DriveRunId> run_;
  std::size_t count_ = 0;
};

// Blank text is reported as a result mismatch, the same error as a result that does not fit its
// target.
GrillingResult<void> require_not_blank(std::string_view text) {
  if (base::is_blank(text)) return fail(GrillingErrorKind::kDriveResultMismatch);
  return {};
}

// The TRY steps run in order and return the first failure: the presentation is checked before the
// three texts.
GrillingResult<void> check_spawn(const QuestionPresentation& presentation, std::string_view title,
                                  std::string_view body, std::string_view understanding) {
  TRY(question_presentation::validate(presentation));
  TRY(require_not_blank(title));
  TRY(require_not_blank(body));
  TRY(require_not_blank(understanding));
  return {};
}

// An empty question list passes.
GrillingResult<void> check_initial_questions(const std::vector<InitialQuestion>& questions) {
  for (const auto& question : questions) TRY(question_presentation::validate(question.presentation));
  return {};
}

// Every assessment alternative carries a turn field; the reference points into the variant, so the
// variant must outlive it.
const QuestionTurnRef& assessed_turn(const RelatedQuestionAssessment& assessment) {
  return std::visit([](const auto& a) -> const QuestionTurnRef& { return a.turn; }, assessment);
}

GrillingResult<void> check_assessments(const std::vector<QuestionTurnRef>& related,
                                       const std::vector<RelatedQuestionAssessment>& assessments) {
  // The size checks catch duplicates that the sets would hide: related [A, A] gives an expected
  // size of 1, not 2, and two assessments of A give an assessed size of 1. With neither, the sets
  // must match, so each related turn is assessed exactly once.
  const std::set<QuestionTurnRef> expected(related.begin(), related.end());
  std::set<QuestionTurnRef> assessed;
  for (const auto& assessment : assessments) assessed.insert(assessed_turn(assessment));
  if (expected.size() != related.size() || assessed.size() != assessments.size() ||
      expected != assessed) {
    return fail(GrillingErrorKind::kDriveResultMismatch);
  }
  // Only Resolved assessments carry an understanding, so only they are checked for blank text.
  for (const auto& assessment : assessments) {
    if (const auto* resolved = std::get_if<rqa::Resolved>(&assessment)) {
      TRY(require_not_blank(resolved->understanding));
    }
  }
  return {};
}

// Checks only the presentations and free texts carried by the result; the pairing of the result
// with its target is checked later in complete_drive.
GrillingResult<void> check_content(const DriveResult& result) {
  return std::visit(
      [](const auto& r) -> GrillingResult<void> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, dr::InitialQuestions> ||
                      std::is_same_v<R, dr::InitialQuestionsWithTitle>) {
          return check_initial_questions(r.questions);
        } else if constexpr (std::is_same_v<R, dr::NextQuestionWithPresentation>) {
          return question_presentation::validate(r.presentation);
        } else if constexpr (std::is_same_v<R, dr::SpawnQuestionThread>) {
          return check_spawn(r.presentation, r.title, r.body, r.resolved_understanding);
        } else if constexpr (std::is_same_v<R, dr::QuestionDrive>) {
          return std::visit(
              [](const auto& p) -> GrillingResult<void> {
                using P = std::decay_t<decltype(p)>;
                if constexpr (std::is_same_v<P, qdp::NextQuestion>) {
                  TRY(question_presentation::validate(p.presentation));
                  // A QuestionDrive's next question also needs a non-blank body, on top of a valid
                  // presentation.
                  return require_not_blank(p.body);
                } else if constexpr (std::is_same_v<P, qdp::SpawnQuestionThread>) {
                  return check_spawn(p.presentation, p.title, p.body, p.resolved_understanding);
                } else {
                  // The remaining primary alternative resolves the thread directly, so only its
                  // body is checked.
                  return require_not_blank(p.body);
                }
              },
              r.primary);
        } else {
          // Results of any other kind carry nothing checked here and pass.
          return {};
        }
      },
      result);
}

// The thread a Question-target result names: its own thread id, or the spawn's source.
std::optional<QuestionThreadId> named_thread(const DriveResult& result) {
  return std::visit(
      [](const auto& r) -> std::optional<QuestionThreadId> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, dr::NextQuestion> ||
                      std::is_same_v<R, dr::NextQuestionWithPresentation> ||
                      std::is_same_v<R, dr::ResolvedUnderstanding>) {
          return r.thread_id;
        } else if constexpr (std::is_same_v<R, dr::SpawnQuestionThread>) {
          return r.source_thread_id;
        } else if constexpr (std::is_same_v<R, dr::QuestionDrive>) {
          return std::visit(
              [](const auto& p) -> QuestionThreadId {
                if constexpr (std::is_same_v<std::decay_t<decltype(p)>, qdp::SpawnQuestionThread>) {
                  return p.source_thread_id;
                } else {
                  return p.thread_id;
                }
              },
              r.primary);
        } else {
          // Initial and Outcome results name no thread, so in complete_drive they never fit a
          // Question target.
          return std::nullopt;
        }
      },
      result);
}

// These results carry no related-question assessments, so complete_drive rejects them when the
// running snapshot lists related turns.
bool is_single_step_question_result(const DriveResult& result) {
  return std::holds_alternative<dr::NextQuestion>(result) ||
         std::holds_alternative<dr::NextQuestionWithPresentation>(result) ||
         std::holds_alternative<dr::SpawnQuestionThread>(result) ||
         std::holds_alternative<dr::ResolvedUnderstanding>(result);
}

// Clearing the source drive means rollback_collateral_resolutions no longer links this thread to
// any drive.
void set_open(QuestionThread& thread) {
  thread.state = question_thread_state::Open{};
  thread.resolution_source_drive_id.reset();
}

// Recording the drive lets rollback_collateral_resolutions later reopen only the threads this
// drive resolved.
void set_resolved(QuestionThread& thread, std::string understanding, const DriveId& by) {
  thread.state = question_thread_state::Resolved{std::move(understanding)};
  thread.resolution_source_drive_id = by;
}

// Appends a question to the named thread at the turn after its last question.
GrillingResult<void> append_next_question(Grilling& g, const DriveId& drive_id,
                                          const QuestionThreadId& thread_id, std::string body,
                                          std::optional<std::string> routed_to,
                                          QuestionPresentation presentation) {
  // The number is drawn from g, the working copy, so if the lookup below fails, complete_drive
  // returns without committing g.
  const std::uint64_t number = detail::draw_question_number(g);
  QuestionThread* thread = detail::find_thread(g, thread_id);
  if (thread == nullptr) return fail(GrillingErrorKind::kQuestionNotFound);
  // The turn follows the thread's last question: a last turn of 3 gives 4, and an empty thread
  // starts at 1.
  const std::uint32_t turn = thread->questions.empty() ? 1 : thread->questions.back().turn.turn + 1;
  thread->questions.push_back(Question{number,
                                       QuestionTurnRef{thread->id, turn},
                                       std::move(body),
                                       std::move(routed_to),
                                       std::move(presentation),
                                       {},
                                       std::nullopt,
                                       false,
                                       drive_id});
  return {};
}

// Holds references to the fields of either spawn variant, so one spawn_thread serves both; it must
// not outlive the DriveResult it points into.
struct SpawnInput {
  const QuestionThreadId& source_thread_id;
  const std::string& title;
  const std::string& body;
  const std::optional<std::string>& routed_to;
  const QuestionPresentation& presentation;
  const std::string& resolved_understanding;
};

// The source thread is resolved with the spawn's understanding, and a new thread is appended whose
// origin records the turn and drive, which supersede_later_question_work follows when a later
// answer replaces that turn.
GrillingResult<void> spawn_thread(Grilling& g, const DriveId& drive_id, const QuestionTurnRef& turn,
                                  bool newer_drive_due, const SpawnInput& in, NewIds& ids) {
  QuestionThread* source = detail::find_thread(g, in.source_thread_id);
  if (source == nullptr) return fail(GrillingErrorKind::kQuestionNotFound);
  const std::uint64_t number = detail::draw_question_number(g);
  // While another drive for the same turn is still Due, the source thread is set Open instead of
  // Resolved.
  if (newer_drive_due) {
    set_open(*source);
  } else {
    set_resolved(*source, in.resolved_understanding, drive_id);
  }
  QuestionThread spawned = QuestionThread::initial(
      InitialQuestion::make(in.title, in.body, in.routed_to).with_presentation(in.presentation),
      number, drive_id, ids.thread());
  spawned.origin = thread_origin::Spawned{turn, drive_id};
  g.threads.push_back(std::move(spawned));
  return {};
}

// Follows the same rule as spawn_thread: the thread stays Open while another drive for the same
// turn is Due, and otherwise is resolved with the body as its understanding.
GrillingResult<void> resolve_directly(Grilling& g, const DriveId& drive_id,
                                      const QuestionThreadId& thread_id, const std::string& body,
                                      bool newer_drive_due) {
  QuestionThread* thread = detail::find_thread(g, thread_id);
  if (thread == nullptr) return fail(GrillingErrorKind::kQuestionNotFound);
  if (newer_drive_due) {
    set_open(*thread);
  } else {
    set_resolved(*thread, body, drive_id);
  }
  return {};
}

// The result of a Question-target Drive, applied to `g` (a working copy).
GrillingResult<void> apply_question_result(Grilling& g, const DriveId& drive_id,
                                           const QuestionTurnRef& turn, bool newer_drive_due,
                                           const DriveResult& result, NewIds& ids) {
  return std::visit(
      [&](const auto& r) -> GrillingResult<void> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, dr::NextQuestion>) {
          // A plain NextQuestion carries no presentation and gets FreeText.
          return append_next_question(g, drive_id, r.thread_id, r.body, r.routed_to,
                                      question_presentation::FreeText{});
        } else if constexpr (std::is_same_v<R, dr::NextQuestionWithPresentation>) {
          return append_next_question(g, drive_id, r.thread_id, r.body, r.routed_to,
                                      r.presentation);
        } else if constexpr (std::is_same_v<R, dr::SpawnQuestionThread>) {
          return spawn_thread(g, drive_id, turn, newer_drive_due,
                              SpawnInput{r.source_thread_id, r.title, r.body, r.routed_to,
                                         r.presentation, r.resolved_understanding},
                              ids);
        } else if constexpr (std::is_same_v<R, dr::ResolvedUnderstanding>) {
          return resolve_directly(g, drive_id, r.thread_id, r.body, newer_drive_due);
        } else if constexpr (std::is_same_v<R, dr::QuestionDrive>) {
          return std::visit(
              [&](const auto& p) -> GrillingResult<void> {
                using P = std::decay_t<decltype(p)>;
                if constexpr (std::is_same_v<P, qdp::NextQuestion>) {
                  return append_next_question(g, drive_id, p.thread_id, p.body, p.routed_to,
                                              p.presentation);
                } else if constexpr (std::is_same_v<P, qdp::SpawnQuestionThread>) {
                  return spawn_thread(g, drive_id, turn, newer_drive_due,
                                      SpawnInput{p.source_thread_id, p.title, p.body, p.routed_to,
                                                 p.presentation, p.resolved_understanding},
                                      ids);
                } else {
                  // The remaining primary alternative resolves the thread directly.
                  return resolve_directly(g, drive_id, p.thread_id, p.body, newer_drive_due);
                }
              },
              r.primary);
        } else {
          return fail(GrillingErrorKind::kDriveResultMismatch);  // excluded by the checks
        }
      },
      result);
}

// Appends one thread per question in list order, each with a fresh question number and a thread id
// from ids, so a repeated completion of the same run recreates the same ids.
void append_initial_threads(Grilling& g, const DriveId& drive_id,
                            const std::vector<InitialQuestion>& questions, NewIds& ids) {
  for (const auto& question : questions) {
    const std::uint64_t number = detail::draw_question_number(g);
    g.threads.push_back(QuestionThread::initial(question, number, drive_id, ids.thread()));
  }
}

}  // namespace

GrillingResult<void> Grilling::complete_drive(std::string_view actor, const DriveId& drive_id,
                                              DriveResult result) {
  // Only the author may complete a drive, and only while the Grilling is active.
  TRY(detail::require_author_and_active(*this, actor));
  const std::size_t index = TRY(drive_index(drive_id));
  const Drive& drive = drives[index];
  const auto* running = std::get_if<drive_status::Running>(&drive.status);
  // Only a Running drive can complete; the related turns come from the snapshot taken when it
  // started running.
  if (running == nullptr) return fail(GrillingErrorKind::kDriveStatusMismatch);
  const std::vector<QuestionTurnRef>& related = running->snapshot.related_question_assessment_turns;

  // Initial and Outcome targets have no question turn, so turn stays empty and the turn checks
  // below are skipped.
  const QuestionTurnRef* turn_ptr = detail::question_target(drive);
  const std::optional<QuestionTurnRef> turn =
      turn_ptr == nullptr ? std::nullopt : std::optional(*turn_ptr);
  bool newer_drive_due = false;
  if (turn) {
    // When related turns must be assessed, only a QuestionDrive can carry the assessments.
    if (!related.empty() && is_single_step_question_result(result)) {
      return fail(GrillingErrorKind::kDriveResultMismatch);
    }
    if (!detail::is_current_turn(*this, *turn)) {
      return fail(GrillingErrorKind::kDriveTargetNotCurrent);
    }
    // Any other Due drive on the same turn makes newer_drive_due true, which keeps the threads
    // this result would resolve Open.
    for (std::size_t i = 0; i < drives.size(); ++i) {
      if (i != index && detail::targets_turn(drives[i], *turn) &&
          std::holds_alternative<drive_status::Due>(drives[i].status)) {
        newer_drive_due = true;
      }
    }
  }

  // Every check runs before the working copy is made, so a rejected result changes nothing.
  TRY(check_content(result));
  if (const auto* question_drive = std::get_if<dr::QuestionDrive>(&result)) {
    TRY(check_assessments(related, question_drive->related_question_assessments));
  }

  // Earlier successes for the same turn, whose side-effect resolutions this result replaces.
  std::unordered_set<DriveId> rolled_back;
  // Successes already marked superseded are skipped, since their resolutions were rolled back when
  // they were superseded.
  if (turn) {
    for (std::size_t i = 0; i < drives.size(); ++i) {
      if (i != index && detail::targets_turn(drives[i], *turn) && !drives[i].superseded &&
          std::holds_alternative<drive_status::Succeeded>(drives[i].status)) {
        rolled_back.insert(drives[i].id);
      }
    }
  }

  // An Initial target takes either initial result, an Outcome target needs an outcome result and
  // every live thread already resolved, and a Question target needs a result that names the
  // target's thread, such as a spawn whose source is that thread.
  const bool fits = std::visit(
      [&](const auto& target) -> bool {
        using T = std::decay_t<decltype(target)>;
        if constexpr (std::is_same_v<T, drive_target::Initial>) {
          return std::holds_alternative<dr::InitialQuestions>(result) ||
                 std::holds_alternative<dr::InitialQuestionsWithTitle>(result);
        } else if constexpr (std::is_same_v<T, drive_target::Outcome>) {
          return std::holds_alternative<dr::GrillingOutcome>(result) &&
                 detail::every_live_thread_resolved(*this);
        } else {
          const std::optional<QuestionThreadId> named = named_thread(result);
          return named && *named == target.turn.thread_id;
        }
      },
      drive.target);
  if (!fits) return fail(GrillingErrorKind::kDriveResultMismatch);

  // Ids derive from the drive's run, so completing the same run again yields the same thread and
  // drive ids.
  NewIds ids(drive);
  // All changes go to the copy g; an early return discards it, and *this changes only when g is
  // moved in at the end.
  Grilling g = *this;
  if (auto* with_title = std::get_if<dr::InitialQuestionsWithTitle>(&result)) {
    // The generated title changes only when normalization returns a title.
    if (auto title = normalize_generated_grilling_title(with_title->grilling_title)) {
      g.generated_title = std::move(title);
    }
    append_initial_threads(g, drive_id, with_title->questions, ids);
  } else if (auto* initial = std::get_if<dr::InitialQuestions>(&result)) {
    append_initial_threads(g, drive_id, initial->questions, ids);
  } else if (auto* outcome_result = std::get_if<dr::GrillingOutcome>(&result)) {
    g.outcome = outcome_result->body;
  } else {
    // The checks on fits leave only Question targets here, so turn holds a value. Later turns and
    // the threads spawned from them are superseded first; their drives join rolled_back so their
    // side resolutions are undone too.
    std::unordered_set<DriveId> superseded = g.supersede_later_question_work(*turn);
    rolled_back.insert(superseded.begin(), superseded.end());
    TRY(apply_question_result(g, drive_id, *turn, newer_drive_due, result, ids));
  }

  // Runs after the new result is applied; it reopens a thread only while that thread's resolution
  // is still credited to a rolled-back drive.
  g.rollback_collateral_resolutions(rolled_back);

  if (auto* question_drive = std::get_if<dr::QuestionDrive>(&result)) {
    // The related turns are recomputed on g after supersession. A Resolved assessment of a turn
    // that is no longer related is turned into StillOpen before the result is stored, so it
    // resolves nothing.
    const std::vector<QuestionTurnRef> current = g.related_question_turns(*turn);
    for (auto& assessment : question_drive->related_question_assessments) {
      const auto* resolved = std::get_if<rqa::Resolved>(&assessment);
      if (resolved != nullptr && std::ranges::find(current, resolved->turn) == current.end()) {
        assessment = rqa::StillOpen{resolved->turn};
      }
    }
    // Each remaining Resolved assessment resolves its thread and credits this drive, so a later
    // rollback of this drive can reopen it.
    for (const auto& assessment : question_drive->related_question_assessments) {
      const auto* resolved = std::get_if<rqa::Resolved>(&assessment);
      if (resolved == nullptr) continue;
      QuestionThread* thread = detail::find_thread(g, resolved->turn.thread_id);
      if (thread == nullptr) return fail(GrillingErrorKind::kQuestionNotFound);
      set_resolved(*thread, resolved->understanding, drive_id);
    }
  }

  // The index still holds because g.drives is a copy of drives with nothing removed or reordered.
  Drive& completed = g.drives[index];
  completed.status = drive_status::Succeeded{};
  completed.result = std::move(result);

  // Other drives on the same turn: a Succeeded one is marked superseded, while a Running,
  // Interrupted or Failed one is cancelled and its result dropped. Due drives are left alone.
  if (turn) {
    for (std::size_t i = 0; i < g.drives.size(); ++i) {
      Drive& other = g.drives[i];
      if (i == index || !detail::targets_turn(other, *turn)) continue;
      if (std::holds_alternative<drive_status::Succeeded>(other.status)) {
        other.superseded = true;
      } else if (std::holds_alternative<drive_status::Running>(other.status) ||
                 std::holds_alternative<drive_status::Interrupted>(other.status) ||
                 std::holds_alternative<drive_status::Failed>(other.status)) {
        other.status = drive_status::Cancelled{};
        other.result.reset();
      }
    }
  }

  // The Outcome that just succeeded replaces every earlier Outcome, so exactly one Outcome Drive
  // stays live and the Outcome can be drafted into a spec. A redrive still waiting (Due) is the
  // user's newer request and is left alone.
  if (detail::targets_outcome(completed)) {
    for (std::size_t i = 0; i < g.drives.size(); ++i) {
      Drive& other = g.drives[i];
      if (i == index || !detail::targets_outcome(other) || other.superseded ||
          std::holds_alternative<drive_status::Due>(other.status)) {
        continue;
      }
      // An unfinished earlier Outcome is cancelled and its result dropped; a finished one keeps
      // its result but is marked superseded.
      if (std::holds_alternative<drive_status::Running>(other.status) ||
          std::holds_alternative<drive_status::Interrupted>(other.status) ||
          std::holds_alternative<drive_status::Failed>(other.status)) {
        other.status = drive_status::Cancelled{};
        other.result.reset();
      }
      other.superseded = true;
    }
  }

  // An unfinished Outcome drive counts as pending, so no second one is scheduled beside it.
  const bool outcome_pending = std::ranges::any_of(g.drives, [](const Drive& d) {
    return detail::targets_outcome(d) && is_unfinished(d.status);
  });
  // A new Outcome drive is queued only when every live thread is resolved, no outcome exists and
  // none is pending; its id comes from the same counter as the thread ids, after them.
  if (detail::every_live_thread_resolved(g) && !g.outcome && !outcome_pending) {
    g.drives.push_back(Drive::due(ids.drive(), drive_target::Outcome{}));
  }

  *this = std::move(g);
  return {};
}

// Marks superseded every question after the turn in its thread, then every thread spawned from the
// turn or from any question already superseded, with their questions, then the drives that target
// any superseded turn.
std::unordered_set<DriveId> Grilling::supersede_later_question_work(const QuestionTurnRef& turn) {
  // The turn itself is seeded, so threads spawned from it are superseded even though the turn and
  // its own drives stay live.
  std::unordered_set<QuestionTurnRef> follow_ups_of{turn};
  std::unordered_set<QuestionTurnRef> superseded_turns;

  if (QuestionThread* thread = detail::find_thread(*this, turn.thread_id)) {
    for (auto& question : thread->questions) {
      if (question.turn.turn > turn.turn) {
        question.superseded = true;
        follow_ups_of.insert(question.turn);
        superseded_turns.insert(question.turn);
      }
    }
  }

  // The pass repeats until it finds no new thread, so a spawn chain is followed whatever the order
  // of threads in the vector. taken marks each thread at most once, so the loop ends.
  std::vector<bool> taken(threads.size(), false);
  for (bool found = true; found;) {
    found = false;
    for (std::size_t i = 0; i < threads.size(); ++i) {
      const auto* spawned = std::get_if<thread_origin::Spawned>(&threads[i].origin);
      if (taken[i] || spawned == nullptr || !follow_ups_of.contains(spawned->source_turn)) continue;
      taken[i] = true;
      found = true;
      threads[i].superseded = true;
      for (auto& question : threads[i].questions) {
        question.superseded = true;
        follow_ups_of.insert(question.turn);
        superseded_turns.insert(question.turn);
      }
    }
  }

  // Only drives not already superseded are returned, so the caller rolls each one back once.
  std::unordered_set<DriveId> newly_superseded;
  for (auto& drive : drives) {
    const QuestionTurnRef* target = detail::question_target(drive);
    if (target == nullptr || !superseded_turns.contains(*target)) continue;
    if (!drive.superseded) newly_superseded.insert(drive.id);
    drive.superseded = true;
    // Finished drives keep their result because rollback_collateral_resolutions reads it to find
    // the threads they resolved.
    if (is_unfinished(drive.status)) {
      drive.status = drive_status::Cancelled{};
      drive.result.reset();
    }
  }
  // A pending answer selection on a superseded turn is cleared.
  if (pending_answer_selection_turn && superseded_turns.contains(*pending_answer_selection_turn)) {
    pending_answer_selection_turn.reset();
  }
  return newly_superseded;
}

// For each listed drive with a QuestionDrive result, reopens the threads named by its Resolved
// assessments. A thread whose resolution was later credited to another drive stays resolved.
void Grilling::rollback_collateral_resolutions(const std::unordered_set<DriveId>& drive_ids) {
  if (drive_ids.empty()) return;
  for (const auto& drive : drives) {
    if (!drive_ids.contains(drive.id) || !drive.result) continue;
    const auto* question_drive = std::get_if<dr::QuestionDrive>(&*drive.result);
    if (question_drive == nullptr) continue;
    for (const auto& assessment : question_drive->related_question_assessments) {
      const auto* resolved = std::get_if<rqa::Resolved>(&assessment);
      if (resolved == nullptr) continue;
      auto thread = std::ranges::find_if(threads, [&](const QuestionThread& t) {
        return t.id == resolved->turn.thread_id && t.resolution_source_drive_id == drive.id;
      });
      if (thread != threads.end()) set_open(*thread);
    }
  }
}

// Numbers are kept only if they are exactly 1..count with no repeats: with three questions, 1, 3,
// 2 stays, while 1, 1, 2 or 1, 2, 5 is renumbered 1, 2, 3 in thread and question order. With no
// questions, the counter is raised to at least 1.
void Grilling::normalize_question_numbers() {
  std::uint64_t count = 0;
  for (const auto& thread : threads) count += thread.questions.size();

  std::unordered_set<std::uint64_t> seen;
  bool valid = true;
  for (const auto& thread : threads) {
    for (const auto& question : thread.questions) {
      if (question.number < 1 || question.number > count || !seen.insert(question.number).second) {
        valid = false;
      }
    }
  }
  std::uint64_t largest = 0;
  std::uint64_t next = 1;
  for (auto& thread : threads) {
    for (auto& question : thread.questions) {
      if (!valid) question.number = next++;
      largest = std::max(largest, question.number);
    }
  }
  // The counter is only ever raised, to at least one past the largest number, and the add
  // saturates instead of wrapping.
  next_question_number = std::max(next_question_number, detail::saturating_add(largest, 1));
}

}  // namespace tarnwick::grilling
