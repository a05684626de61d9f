/*
 * Translates between grilling state and the harness's Drive vocabulary. validated_target checks a
 * request against its Drive's running snapshot and yields that Drive's own target.
 * build_drive_context uses such a target to choose an instruction. It also flattens the whole
 * grilling into one ordered history: threads, questions, answers, earlier Drive results and the
 * outcome, together with attachments and the evidence of selected answers. map_result checks the
 * harness's structured answer against the target and the related turns, then converts it back into
 * a DriveResult. Every rejection is the same detail-free DriveFailed.
 */
#include "session/runners/drive_mapping.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/overloaded.h"
#include "base/try.h"

namespace tarnwick::session {

namespace {

namespace dr = grilling::drive_result;
namespace sdr = harness::structured_drive_result;
namespace primary = harness::structured_question_drive_primary;
namespace assessment = harness::structured_related_question_assessment;

// Quotes titles and understandings inside history text.
constexpr std::string_view kBacktick = "`";

// All checks in this file fail through here, so a caller cannot tell which rule was broken.
std::unexpected<DriveRunnerError> drive_failed() {
  return std::unexpected(DriveRunnerError{drive_runner_error::DriveFailed{}});
}

std::string routed(const std::optional<std::string>& routed_to) {
  // A question with no route is written as open_pool.
  return routed_to.value_or("open_pool");
}

const grilling::QuestionThread* find_thread(const grilling::Grilling& g,
                                            const grilling::QuestionThreadId& id) {
  // Linear search; the first thread with the id wins, and nullptr means absent.
  auto found = std::ranges::find(g.threads, id, &grilling::QuestionThread::id);
  return found == g.threads.end() ? nullptr : &*found;
}

const grilling::Question* find_question(const grilling::QuestionThread& thread,
                                        std::uint32_t turn) {
  // Questions are matched by turn number within the thread; on duplicate turns the first is taken.
  auto found = std::ranges::find_if(
      thread.questions, [&](const grilling::Question& q) { return q.turn.turn == turn; });
  return found == thread.questions.end() ? nullptr : &*found;
}

// The thread and question of a turn, both present and not superseded.
std::expected<std::pair<const grilling::QuestionThread*, const grilling::Question*>,
              DriveRunnerError>
live_turn(const grilling::Grilling& g, const grilling::QuestionTurnRef& turn) {
  const grilling::QuestionThread* thread = find_thread(g, turn.thread_id);
  // A superseded thread or question is treated as missing.
  if (thread == nullptr || thread->superseded) return drive_failed();
  const grilling::Question* question = find_question(*thread, turn.turn);
  if (question == nullptr || question->superseded) return drive_failed();
  return std::pair{thread, question};
}

// Appends entries to the context's history in call order, so the sequence of calls below fixes
// what the agent reads.
class HistoryWriter {
 public:
  explicit HistoryWriter(harness::DriveContext& context) : context_(context) {}

  std::size_t add(harness::DriveHistoryRole role, std::string body) {
    context_.history.push_back(harness::DriveHistoryEntry{std::move(body), role});
    // The returned index lets history_attachments point at this entry; the third entry added
    // returns 2.
    return context_.history.size() - 1;
  }
  void system(std::string body) { add(harness::DriveHistoryRole::kSystem, std::move(body)); }
  void agent(std::string body) { add(harness::DriveHistoryRole::kAgent, std::move(body)); }

 private:
  harness::DriveContext& context_;
};

std::string spawn_text(const std::string& source_thread, const std::string& understanding,
                       const std::string& title, const std::string& body) {
  // With source S, understanding U, title T and body B the text reads: Resolved Question Thread S
  // as `U` and spawned independent Question Thread `T`: B.
  return "Resolved Question Thread " + source_thread + " as " + std::string(kBacktick) +
         understanding + std::string(kBacktick) + " and spawned independent Question Thread " +
         std::string(kBacktick) + title + std::string(kBacktick) + ": " + body;
}

std::string primary_text(const grilling::QuestionDrivePrimary& primary) {
  namespace qp = grilling::question_drive_primary;
  return std::visit(
      base::Overloaded{
          [](const qp::NextQuestion& next) {
            // Unlike add_result_lines, this wording carries no routed_to.
            return "Next Question for Question Thread " + next.thread_id.to_string() + ": " +
                   next.body;
          },
          [](const qp::SpawnQuestionThread& spawn) {
            return spawn_text(spawn.source_thread_id.to_string(), spawn.resolved_understanding,
                              spawn.title, spawn.body);
          },
          [](const qp::ResolvedUnderstanding& resolved) {
            return "Resolved Understanding for Question Thread " + resolved.thread_id.to_string() +
                   ": " + resolved.body;
          },
      },
      primary);
}

std::string assessment_text(const grilling::RelatedQuestionAssessment& related) {
  namespace ra = grilling::related_question_assessment;
  return std::visit(
      base::Overloaded{
          [](const ra::StillOpen& open) {
            // A still-open assessment is offered as non-authoritative and asks the agent to
            // reassess it from current evidence.
            return "Prior non-authoritative assessment: Related Question Thread " +
                   open.turn.thread_id.to_string() + ", turn " + std::to_string(open.turn.turn) +
                   " remained open; reassess it from current selected human evidence";
          },
          [](const ra::Resolved& resolved) {
            return "Related Resolved Understanding for Question Thread " +
                   resolved.turn.thread_id.to_string() + ", turn " +
                   std::to_string(resolved.turn.turn) + ": " + resolved.understanding;
          },
      },
      related);
}

void add_result_lines(HistoryWriter& history, const std::string& prefix,
                      const grilling::DriveResult& result) {
  // One agent entry per initial question; both initial-result variants are rendered alike, and the
  // grilling title is not written.
  auto initial = [&](const std::vector<grilling::InitialQuestion>& questions) {
    for (const auto& question : questions) {
      history.agent(prefix + ": Initial Question " + std::string(kBacktick) + question.title +
                    std::string(kBacktick) + " routed_to=" + routed(question.routed_to) + ": " +
                    question.body);
    }
  };
  auto next = [&](const grilling::QuestionThreadId& thread, const std::optional<std::string>& to,
                  const std::string& body) {
    history.agent(prefix + ": Next Question for Question Thread " + thread.to_string() +
                  ", routed_to=" + routed(to) + ": " + body);
  };
  std::visit(base::Overloaded{
                 [&](const dr::InitialQuestions& r) { initial(r.questions); },
                 [&](const dr::InitialQuestionsWithTitle& r) { initial(r.questions); },
                 [&](const dr::NextQuestion& r) { next(r.thread_id, r.routed_to, r.body); },
                 [&](const dr::NextQuestionWithPresentation& r) {
                   next(r.thread_id, r.routed_to, r.body);
                 },
                 [&](const dr::SpawnQuestionThread& r) {
                   history.agent(prefix + ": " +
                                 spawn_text(r.source_thread_id.to_string(),
                                            r.resolved_understanding, r.title, r.body));
                 },
                 [&](const dr::ResolvedUnderstanding& r) {
                   history.agent(prefix + ": Resolved Understanding for Question Thread " +
                                 r.thread_id.to_string() + ": " + r.body);
                 },
                 [&](const dr::GrillingOutcome& r) {
                   history.agent(prefix + ": Grilling Outcome: " + r.body);
                 },
                 [&](const dr::QuestionDrive& r) {
                   // A Question Drive writes its primary first, then one entry per related
                   // assessment in stored order.
                   history.agent(prefix + ": " + primary_text(r.primary));
                   for (const auto& related : r.related_question_assessments) {
                     history.agent(prefix + ": " + assessment_text(related));
                   }
                 },
             },
             result);
}

std::expected<harness::DriveInstruction, DriveRunnerError> instruction_for(
    const DomainDriveRequest& request, const grilling::DriveTarget& target) {
  const grilling::Grilling& g = request.grilling;
  // Initial carries no data; Outcome carries the Drive's guidance and fails if the request's Drive
  // id is absent.
  if (std::holds_alternative<grilling::drive_target::Initial>(target)) {
    return harness::drive_instruction::DeriveInitialQuestions{};
  }
  if (std::holds_alternative<grilling::drive_target::Outcome>(target)) {
    auto drive = std::ranges::find(g.drives, request.drive_id, &grilling::Drive::id);
    if (drive == g.drives.end()) return drive_failed();
    return harness::drive_instruction::DeriveGrillingOutcome{drive->guidance};
  }
  const auto& turn = std::get<grilling::drive_target::Question>(target).turn;
  // The target turn must be live before any related turn is gathered.
  if (auto checked = live_turn(g, turn); !checked) return std::unexpected(checked.error());
  harness::drive_instruction::AdvanceQuestionThread advance;
  advance.thread_id = turn.thread_id.to_string();
  // Each related turn from the snapshot must also be live; it is passed on in snapshot order with
  // its thread title and question body.
  for (const auto& related : request.snapshot.related_question_assessment_turns) {
    auto found = live_turn(g, related);
    if (!found) return std::unexpected(found.error());
    advance.related_question_assessment_turns.push_back(harness::QuestionAssessmentTurn{
        related.thread_id.to_string(), related.turn, found->first->title, found->second->body});
  }
  return advance;
}

std::expected<grilling::InitialQuestion, DriveRunnerError> initial_question(
    const harness::GeneratedQuestion& generated) {
  // A presentation that cannot be mapped fails this question.
  auto presentation = map_generated_presentation(generated.presentation);
  if (!presentation) return std::unexpected(presentation.error());
  return grilling::InitialQuestion{generated.title, generated.body, generated.routed_to,
                                   std::move(*presentation)};
}

std::expected<std::vector<grilling::InitialQuestion>, DriveRunnerError> initial_questions(
    const std::vector<harness::GeneratedQuestion>& generated) {
  std::vector<grilling::InitialQuestion> out;
  // TRY returns the first failure, so one bad question fails the whole list.
  for (const auto& question : generated) out.push_back(TRY(initial_question(question)));
  return out;
}

// The primary answer of a Question Drive, which must concern the target's thread.
std::expected<grilling::QuestionDrivePrimary, DriveRunnerError> map_primary(
    const grilling::QuestionThreadId& target_thread,
    const harness::StructuredQuestionDrivePrimary& answer) {
  namespace qp = grilling::question_drive_primary;
  // The harness names threads by string, so ids are compared in their string form.
  const std::string target_text = target_thread.to_string();
  return std::visit(
      base::Overloaded{
          [&](const primary::NextQuestion& next)
              -> std::expected<grilling::QuestionDrivePrimary, DriveRunnerError> {
            // An answer about any other thread is rejected; the result then carries the target's
            // typed id, not the harness string.
            if (next.thread_id != target_text) return drive_failed();
            return qp::NextQuestion{target_thread, next.body, next.routed_to,
                                    TRY(map_generated_presentation(next.presentation))};
          },
          [&](const primary::SpawnQuestionThread& spawn)
              -> std::expected<grilling::QuestionDrivePrimary, DriveRunnerError> {
            if (spawn.thread_id != target_text) return drive_failed();
            // The spawn's source is always the target thread.
            return qp::SpawnQuestionThread{target_thread,
                                           spawn.title,
                                           spawn.body,
                                           spawn.routed_to,
                                           TRY(map_generated_presentation(spawn.presentation)),
                                           spawn.resolved_understanding};
          },
          [&](const primary::ResolvedUnderstanding& resolved)
              -> std::expected<grilling::QuestionDrivePrimary, DriveRunnerError> {
            if (resolved.thread_id != target_text) return drive_failed();
            return qp::ResolvedUnderstanding{target_thread, resolved.understanding};
          },
      },
      answer);
}

// The plain form of a mapped primary, as a whole Drive result.
grilling::DriveResult as_drive_result(grilling::QuestionDrivePrimary mapped) {
  namespace qp = grilling::question_drive_primary;
  // Consumes the primary and moves its strings; NextQuestion becomes NextQuestionWithPresentation
  // so the presentation survives.
  return std::visit(base::Overloaded{
                        [](qp::NextQuestion&& next) -> grilling::DriveResult {
                          return dr::NextQuestionWithPresentation{
                              next.thread_id, std::move(next.body), std::move(next.routed_to),
                              std::move(next.presentation)};
                        },
                        [](qp::SpawnQuestionThread&& spawn) -> grilling::DriveResult {
                          return dr::SpawnQuestionThread{
                              spawn.source_thread_id, std::move(spawn.title),
                              std::move(spawn.body), std::move(spawn.routed_to),
                              std::move(spawn.presentation),
                              std::move(spawn.resolved_understanding)};
                        },
                        [](qp::ResolvedUnderstanding&& resolved) -> grilling::DriveResult {
                          return dr::ResolvedUnderstanding{resolved.thread_id,
                                                           std::move(resolved.body)};
                        },
                    },
                    std::move(mapped));
}

std::expected<grilling::RelatedQuestionAssessment, DriveRunnerError> map_assessment(
    std::span<const grilling::QuestionTurnRef> related_turns,
    const harness::StructuredRelatedQuestionAssessment& answer) {
  namespace ra = grilling::related_question_assessment;
  // A reference matches on both turn number and thread string, and the first match wins. The
  // result stores the request's own reference, so only turns listed in related_turns can be
  // assessed.
  auto named = [&](const std::string& thread, std::uint32_t turn) {
    return std::ranges::find_if(related_turns, [&](const grilling::QuestionTurnRef& ref) {
      return ref.turn == turn && ref.thread_id.to_string() == thread;
    });
  };
  return std::visit(
      base::Overloaded{
          [&](const assessment::StillOpen& open)
              -> std::expected<grilling::RelatedQuestionAssessment, DriveRunnerError> {
            auto found = named(open.thread_id, open.turn);
            if (found == related_turns.end()) return drive_failed();
            return ra::StillOpen{*found};
          },
          [&](const assessment::Resolved& resolved)
              -> std::expected<grilling::RelatedQuestionAssessment, DriveRunnerError> {
            auto found = named(resolved.thread_id, resolved.turn);
            if (found == related_turns.end()) return drive_failed();
            return ra::Resolved{*found, resolved.understanding};
          },
      },
      answer);
}

}  // namespace

std::expected<grilling::DriveTarget, DriveRunnerError> validated_target(
    const DomainDriveRequest& request) {
  const auto& drives = request.grilling.drives;
  // The Drive must exist and be Running with exactly the request's snapshot.
  auto drive = std::ranges::find(drives, request.drive_id, &grilling::Drive::id);
  if (drive == drives.end()) return drive_failed();
  const auto* running = std::get_if<grilling::drive_status::Running>(&drive->status);
  if (running == nullptr || running->snapshot != request.snapshot) return drive_failed();
  const auto& selected = request.snapshot.selected_answer;
  // A Question target needs a selected answer on the same turn; any other target must have no
  // selected answer at all.
  if (const auto* question = std::get_if<grilling::drive_target::Question>(&drive->target)) {
    if (!selected || selected->turn != question->turn) return drive_failed();
  } else if (selected) {
    return drive_failed();
  }
  // The Drive's stored target is returned, not anything from the request.
  return drive->target;
}

std::expected<harness::DriveContext, DriveRunnerError> build_drive_context(
    const DomainDriveRequest& request, const grilling::DriveTarget& target) {
  const grilling::Grilling& g = request.grilling;
  const auto& snapshot_answer = request.snapshot.selected_answer;
  // If choosing the instruction fails, TRY returns before any history is built.
  harness::DriveContext context{
      .brief_title = g.brief.title,
      .brief_body = g.brief.body,
      .brief_attachments = g.brief.attachments,
      .history = {},
      .history_attachments = {},
      .selected_human_answers = {},
      .instruction = TRY(instruction_for(request, target)),
  };
  HistoryWriter history(context);
  // Records whether the snapshot's selected answer exists anywhere in the grilling.
  bool snapshot_answer_seen = false;

  // For each thread the order is: a title entry, then each question followed by its answers, then
  // the resolved understanding. Drive results and the outcome come after all threads.
  for (const auto& thread : g.threads) {
    const std::string thread_id = thread.id.to_string();
    history.system("Question Thread " + thread_id + " title: " + thread.title);
    for (const auto& question : thread.questions) {
      const std::string turn = std::to_string(question.turn.turn);
      history.agent("Question Thread " + thread_id + ", turn " + turn + ", branch_state=" +
                    (question.superseded ? "superseded_history" : "active") +
                    ", routed_to=" + routed(question.routed_to) + ": " + question.body);
      for (const auto& answer : question.answers) {
        const bool for_this_drive = snapshot_answer && snapshot_answer->id == answer.id;
        snapshot_answer_seen = snapshot_answer_seen || for_this_drive;
        const bool selected = question.selected_answer == answer.id;
        // Being chosen for this Drive outranks an ordinary selection in the label.
        const std::string selection =
            for_this_drive ? "selected_for_this_drive" : (selected ? "selected" : "alternative");
        std::string rejection;
        if (answer.attachment_rejection) {
          rejection = " attachment_state=rejected (" + std::string(kRejectedAttachmentsText) + ")";
        }
        const std::size_t index = history.add(
            harness::DriveHistoryRole::kHuman,
            "Answer Submission " + answer.id.to_string() + " by " + answer.answerer +
                " for Question Thread " + thread_id + ", turn " + turn + ", order " +
                std::to_string(answer.order) + ", selection=" + selection + ":" + rejection + " " +
                answer.body);
        // Only the selected answer and the one chosen for this Drive pass attachments on, linked
        // to their history entry by index.
        if ((for_this_drive || selected) && !answer.attachments.empty()) {
          context.history_attachments.push_back(
              harness::DriveHistoryAttachments{index, answer.attachments});
        }
      }
      // Evidence comes only from a live thread and question whose selected answer is present among
      // its answers.
      if (thread.superseded || question.superseded || !question.selected_answer) continue;
      auto chosen = std::ranges::find(question.answers, *question.selected_answer,
                                      &grilling::AnswerSubmission::id);
      if (chosen == question.answers.end()) continue;
      context.selected_human_answers.push_back(harness::SelectedHumanAnswerEvidence{
          thread_id, question.turn.turn, question.body, chosen->body,
          snapshot_answer && snapshot_answer->id == chosen->id});
    }
    if (const auto* resolved = std::get_if<grilling::question_thread_state::Resolved>(&thread.state)) {
      history.agent("Resolved Understanding for Question Thread " + thread_id + ": " +
                    resolved->understanding);
    }
  }

  for (const auto& drive : g.drives) {
    const std::string drive_id = drive.id.to_string();
    // A Drive without a result leaves a note only when superseded; an active one without a result
    // is not written.
    if (!drive.result) {
      if (drive.superseded) {
        history.system("Drive " + drive_id + " is superseded history and is not an active target.");
      }
      continue;
    }
    const std::string prefix = "Drive " + drive_id + " result, branch_state=" +
                               (drive.superseded ? "superseded_history" : "active_history");
    add_result_lines(history, prefix, *drive.result);
  }

  if (g.outcome) history.agent("Grilling Outcome: " + *g.outcome);
  // Checked after the whole grilling is walked: a snapshot answer found nowhere fails the context.
  if (snapshot_answer && !snapshot_answer_seen) return drive_failed();
  return context;
}

std::expected<grilling::QuestionPresentation, DriveRunnerError> map_generated_presentation(
    const harness::GeneratedQuestionPresentation& presentation) {
  const auto* choice =
      std::get_if<harness::generated_question_presentation::MultipleChoice>(&presentation);
  // Anything other than a multiple-choice presentation becomes free text.
  if (choice == nullptr) return grilling::question_presentation::FreeText{};
  auto mapped = grilling::question_presentation::choices(choice->options, choice->selection_mode,
                                                         choice->allow_custom_response);
  // Options that choices() rejects turn into DriveFailed.
  if (!mapped) return drive_failed();
  return std::move(*mapped);
}

std::expected<grilling::DriveResult, DriveRunnerError> map_result(
    const grilling::DriveTarget& target, std::span<const grilling::QuestionTurnRef> related_turns,
    const harness::StructuredDriveResult& answer) {
  const bool plain_question_answer = std::holds_alternative<sdr::NextQuestion>(answer) ||
                                     std::holds_alternative<sdr::SpawnQuestionThread>(answer) ||
                                     std::holds_alternative<sdr::ResolvedUnderstanding>(answer);
  // When related turns were requested, a plain question answer is rejected; for example, one
  // related turn plus a NextQuestion answer fails, and only a QuestionDrive can satisfy it.
  if (!related_turns.empty() && plain_question_answer) return drive_failed();

  // An Initial target accepts only the two initial variants, and an Outcome target accepts only a
  // grilling outcome.
  if (std::holds_alternative<grilling::drive_target::Initial>(target)) {
    if (const auto* r = std::get_if<sdr::InitialQuestions>(&answer)) {
      return dr::InitialQuestions{TRY(initial_questions(r->questions))};
    }
    if (const auto* r = std::get_if<sdr::InitialQuestionsWithTitle>(&answer)) {
      return dr::InitialQuestionsWithTitle{r->grilling_title, TRY(initial_questions(r->questions))};
    }
    return drive_failed();
  }
  if (std::holds_alternative<grilling::drive_target::Outcome>(target)) {
    if (const auto* r = std::get_if<sdr::GrillingOutcome>(&answer)) {
      return dr::GrillingOutcome{r->body};
    }
    return drive_failed();
  }

  const grilling::QuestionThreadId& thread =
      std::get<grilling::drive_target::Question>(target).turn.thread_id;
  // A Question target maps plain answers through map_primary into their plain results. A
  // QuestionDrive keeps its primary plus the assessments, and the catch-all rejects initial and
  // outcome answers.
  return std::visit(
      base::Overloaded{
          [&](const sdr::NextQuestion& r)
              -> std::expected<grilling::DriveResult, DriveRunnerError> {
            return as_drive_result(TRY(map_primary(thread, r)));
          },
          [&](const sdr::SpawnQuestionThread& r)
              -> std::expected<grilling::DriveResult, DriveRunnerError> {
            return as_drive_result(TRY(map_primary(thread, r)));
          },
          [&](const sdr::ResolvedUnderstanding& r)
              -> std::expected<grilling::DriveResult, DriveRunnerError> {
            return as_drive_result(TRY(map_primary(thread, r)));
          },
          [&](const sdr::QuestionDrive& r)
              -> std::expected<grilling::DriveResult, DriveRunnerError> {
            dr::QuestionDrive mapped{TRY(map_primary(thread, r.primary)), {}};
            // Each assessment must name a requested turn; duplicates are kept, and any unknown
            // turn fails the whole result.
            for (const auto& related : r.related_question_assessments) {
              mapped.related_question_assessments.push_back(
                  TRY(map_assessment(related_turns, related)));
            }
            return mapped;
          },
          [](const auto&) -> std::expected<grilling::DriveResult, DriveRunnerError> {
            return drive_failed();
          },
      },
      answer);
}

}  // namespace tarnwick::session
