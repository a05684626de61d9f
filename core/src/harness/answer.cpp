/*
 * Turns the agent's raw reply text into a StructuredDriveResult. parse_structured_result reads the
 * text into a WireResult, refuses the three single-thread kinds when the instruction carries
 * related targets, then hands the reply to one helper per kind. Each helper checks that its
 * required texts are present and non-blank, builds any answer presentation through
 * parse_generated_presentation, and moves fields out of the WireResult, so the reply is consumed
 * and must not be read afterwards. question_drive also pins the primary answer to the
 * instruction's thread and requires the related assessments to cover exactly the instruction's
 * (thread, turn) targets.
 */
#include "harness/answer.h"

#include <set>
#include <utility>

#include "base/unicode.h"
#include "grilling/grilling.h"

namespace tarnwick::harness {

namespace {

// Every content check here refuses with this one error; errors from try_into_generated_questions
// and parse_generated_presentation are passed on as they come.
constexpr auto kRefused = DriveProtocolError::kInvalidStructuredResult;

using Result = std::expected<StructuredDriveResult, DriveProtocolError>;

// A missing optional counts as absent, just like one holding only blank text.
bool present(const std::optional<std::string>& text) {
  return text.has_value() && !base::is_blank(*text);
}

bool present(const std::string& text) { return !base::is_blank(text); }

// At least one question is required, and each converted question needs a non-blank title and body;
// with two questions where the second has a blank body, the whole reply is refused and the first
// is not kept.
Result initial_questions(WireResult& reply) {
  if (reply.questions.empty()) return std::unexpected(kRefused);
  auto questions = try_into_generated_questions(std::move(reply.questions));
  if (!questions) return std::unexpected(questions.error());
  for (const auto& question : *questions) {
    if (!present(question.title) || !present(question.body)) return std::unexpected(kRefused);
  }
  if (reply.grilling_title) {
    // An unusable title is dropped, not refused: the questions are what the Drive is for.
    if (auto title = grilling::normalize_generated_grilling_title(*reply.grilling_title)) {
      return structured_drive_result::InitialQuestionsWithTitle{std::move(*title),
                                                                std::move(*questions)};
    }
  }
  // Reached when no title was given or when normalisation gave nothing back.
  return structured_drive_result::InitialQuestions{std::move(*questions)};
}

Result next_question(WireResult& reply) {
  // routed_to is carried over unchecked, present or not.
  if (!present(reply.thread_id) || !present(reply.body)) return std::unexpected(kRefused);
  auto presentation =
      parse_generated_presentation(reply.answer_mode, std::move(reply.options),
                                   reply.allow_custom_response, reply.selection_mode);
  if (!presentation) return std::unexpected(presentation.error());
  return structured_drive_result::NextQuestion{std::move(*reply.thread_id), std::move(*reply.body),
                                               std::move(reply.routed_to),
                                               std::move(*presentation)};
}

Result spawn_question_thread(WireResult& reply) {
  // The thread id names the source thread, whose conclusion travels in resolved_understanding next
  // to the new thread's title and body, so all four must be non-blank.
  if (!present(reply.thread_id) || !present(reply.title) || !present(reply.body) ||
      !present(reply.resolved_understanding)) {
    return std::unexpected(kRefused);
  }
  auto presentation =
      parse_generated_presentation(reply.answer_mode, std::move(reply.options),
                                   reply.allow_custom_response, reply.selection_mode);
  if (!presentation) return std::unexpected(presentation.error());
  return structured_drive_result::SpawnQuestionThread{std::move(*reply.thread_id),
                                                      std::move(*reply.title),
                                                      std::move(*reply.body),
                                                      std::move(reply.routed_to),
                                                      std::move(*reply.resolved_understanding),
                                                      std::move(*presentation)};
}

Result resolved_understanding(WireResult& reply) {
  if (!present(reply.thread_id) || !present(reply.body)) return std::unexpected(kRefused);
  return structured_drive_result::ResolvedUnderstanding{std::move(*reply.thread_id),
                                                        std::move(*reply.body)};
}

// Only the body is read; any other field of the reply is ignored for this kind.
Result grilling_outcome(WireResult& reply) {
  if (!present(reply.body)) return std::unexpected(kRefused);
  return structured_drive_result::GrillingOutcome{std::move(*reply.body)};
}

// The same checks as the top-level helpers, but on the nested primary, where thread_id and body
// are plain strings and present() takes its string overload.
std::expected<StructuredQuestionDrivePrimary, DriveProtocolError> primary_of(
    WireQuestionDrivePrimary wire) {
  namespace in = wire_question_drive_primary;
  namespace out = structured_question_drive_primary;
  if (auto* next = std::get_if<in::NextQuestion>(&wire)) {
    if (!present(next->thread_id) || !present(next->body)) return std::unexpected(kRefused);
    auto presentation =
        parse_generated_presentation(next->answer_mode, std::move(next->options),
                                     next->allow_custom_response, next->selection_mode);
    if (!presentation) return std::unexpected(presentation.error());
    return out::NextQuestion{std::move(next->thread_id), std::move(next->body),
                             std::move(next->routed_to), std::move(*presentation)};
  }
  if (auto* spawn = std::get_if<in::SpawnQuestionThread>(&wire)) {
    if (!present(spawn->thread_id) || !present(spawn->title) || !present(spawn->body) ||
        !present(spawn->resolved_understanding)) {
      return std::unexpected(kRefused);
    }
    auto presentation =
        parse_generated_presentation(spawn->answer_mode, std::move(spawn->options),
                                     spawn->allow_custom_response, spawn->selection_mode);
    if (!presentation) return std::unexpected(presentation.error());
    return out::SpawnQuestionThread{std::move(spawn->thread_id),
                                    std::move(spawn->title),
                                    std::move(spawn->body),
                                    std::move(spawn->routed_to),
                                    std::move(spawn->resolved_understanding),
                                    std::move(*presentation)};
  }
  // The two branches above leave ResolvedUnderstanding as the only remaining alternative.
  auto& resolved = std::get<in::ResolvedUnderstanding>(wire);
  // The conclusion belongs in resolved_understanding alone; a question text in body means the
  // agent mixed up the two decisions.
  if (!present(resolved.thread_id) || !present(resolved.resolved_understanding) ||
      present(resolved.body)) {
    return std::unexpected(kRefused);
  }
  return out::ResolvedUnderstanding{std::move(resolved.thread_id),
                                    std::move(*resolved.resolved_understanding)};
}

Result question_drive(WireResult& reply, const DriveInstruction& instruction) {
  const auto* advance = std::get_if<drive_instruction::AdvanceQuestionThread>(&instruction);
  // A question drive is only valid as the answer to an AdvanceQuestionThread instruction, and only
  // with a primary.
  if (advance == nullptr || !reply.primary) return std::unexpected(kRefused);
  auto primary = primary_of(std::move(*reply.primary));
  if (!primary) return std::unexpected(primary.error());
  // Every primary alternative has a thread_id string, so one generic lambda reads it; the
  // reference stays valid while `primary` lives.
  const std::string& primary_thread = std::visit(
      [](const auto& variant) -> const std::string& { return variant.thread_id; }, *primary);
  if (primary_thread != advance->thread_id) return std::unexpected(kRefused);

  using Target = std::pair<std::string, std::uint32_t>;
  std::set<Target> expected;
  for (const auto& turn : advance->related_question_assessment_turns) {
    // A (thread, turn) pair listed twice in the instruction makes any reply refused, since the
    // second emplace fails.
    if (!expected.emplace(turn.thread_id, turn.turn).second) return std::unexpected(kRefused);
  }

  namespace in = wire_related_question_assessment;
  namespace out = structured_related_question_assessment;
  std::set<Target> assessed;
  std::vector<StructuredRelatedQuestionAssessment> assessments;
  assessments.reserve(reply.related_question_assessments.size());
  for (auto& wire : reply.related_question_assessments) {
    if (auto* open = std::get_if<in::StillOpen>(&wire)) {
      if (!present(open->thread_id)) return std::unexpected(kRefused);
      // The same pair assessed twice in the reply is refused here, before the set comparison
      // below.
      if (!assessed.emplace(open->thread_id, open->turn).second) return std::unexpected(kRefused);
      assessments.push_back(out::StillOpen{std::move(open->thread_id), open->turn});
      continue;
    }
    auto& resolved = std::get<in::Resolved>(wire);
    if (!present(resolved.thread_id) || !present(resolved.understanding)) {
      return std::unexpected(kRefused);
    }
    if (!assessed.emplace(resolved.thread_id, resolved.turn).second) {
      return std::unexpected(kRefused);
    }
    assessments.push_back(out::Resolved{std::move(resolved.thread_id), resolved.turn,
                                        std::move(*resolved.understanding)});
  }
  // Set equality means every target is assessed exactly once and nothing else is; with targets
  // {(A,1),(B,2)}, assessing only (A,1) is refused, and so is adding (C,3). Order does not matter,
  // and the assessments keep reply order. No targets and no assessments are equal and accepted.
  if (assessed != expected) return std::unexpected(kRefused);
  return structured_drive_result::QuestionDrive{std::move(*primary), std::move(assessments)};
}

}  // namespace

std::expected<StructuredDriveResult, DriveProtocolError> parse_structured_result(
    std::string_view answer, const DriveInstruction& instruction) {
  auto read = parse_wire_result(answer);
  // The reading failure's detail is dropped; only the single refusal is reported.
  if (!read) return std::unexpected(kRefused);
  WireResult& reply = *read;
  // These three answer one thread only, so they cannot stand where related targets need
  // assessing too.
  const bool single_thread_kind = reply.kind == WireResultKind::kNextQuestion ||
                                  reply.kind == WireResultKind::kSpawnQuestionThread ||
                                  reply.kind == WireResultKind::kResolvedUnderstanding;
  // Checked before dispatch, so a well-formed single-thread reply is still refused when
  // has_related_targets reports targets for the instruction.
  if (single_thread_kind && has_related_targets(instruction)) return std::unexpected(kRefused);
  switch (reply.kind) {
    case WireResultKind::kInitialQuestions:
      return initial_questions(reply);
    case WireResultKind::kNextQuestion:
      return next_question(reply);
    case WireResultKind::kSpawnQuestionThread:
      return spawn_question_thread(reply);
    case WireResultKind::kResolvedUnderstanding:
      return resolved_understanding(reply);
    case WireResultKind::kGrillingOutcome:
      return grilling_outcome(reply);
    case WireResultKind::kQuestionDrive:
      return question_drive(reply, instruction);
  }
  // Reached only when the kind holds a value outside the listed enumerators.
  return std::unexpected(kRefused);
}

}  // namespace tarnwick::harness
