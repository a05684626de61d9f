/*
 * Derives the spec source and snapshot for a Grilling's current outcome. It first requires the
 * Grilling to be authoritative at this store and its outcome to be exactly the result of a single
 * live, succeeded outcome drive with an execution record. It then writes a JSON source of the
 * titles, brief, every live question with its chosen answer and any resolved understanding, and
 * the outcome, and hashes that text with SHA-256. Because the hash covers those bytes, key order
 * and question order fix the source hash. The snapshot ties the source, context pack and runtime
 * selection to the Grilling id and outcome drive id.
 */
#include "spec_source/spec_source.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/hash.h"
#include "base/json_writer.h"
#include "base/unicode.h"

namespace tarnwick::spec_source {

namespace {

namespace json = base::json;

// Views into the Grilling, which outlives the writing of the source.
struct DurableQuestionDecision {
  std::uint64_t number = 0;
  std::uint32_t turn = 0;
  std::string_view thread_title;
  std::string_view question_body;
  // Absent both when no answer was selected and when the selected id matches none of the
  // question's answers.
  std::optional<std::string_view> selected_answer;
  // Set only on the last live question of a resolved thread.
  std::optional<std::string_view> resolved_understanding;
};

bool is_resolved(const grilling::QuestionThread& thread) {
  return std::holds_alternative<grilling::question_thread_state::Resolved>(thread.state);
}

// A dangling selected id yields no answer rather than an error.
std::optional<std::string_view> selected_answer_body(const grilling::Question& question) {
  if (!question.selected_answer) return std::nullopt;
  const auto answer = std::ranges::find(question.answers, *question.selected_answer,
                                        &grilling::AnswerSubmission::id);
  if (answer == question.answers.end()) return std::nullopt;
  return answer->body;
}

// Superseded threads and questions are skipped. In a resolved thread the scan from the back finds
// the last live question, which alone receives the thread's understanding: live 3, superseded 5
// and live 7 put it on 7. If every question is superseded, last_live stays null and no
// understanding is written.
std::vector<DurableQuestionDecision> question_decisions(const grilling::Grilling& grilling) {
  std::vector<DurableQuestionDecision> decisions;
  for (const auto& thread : grilling.threads) {
    if (thread.superseded) continue;
    const auto* resolved = std::get_if<grilling::question_thread_state::Resolved>(&thread.state);
    const grilling::Question* last_live = nullptr;
    if (resolved != nullptr) {
      const auto last = std::ranges::find_if(thread.questions.rbegin(), thread.questions.rend(),
                                             [](const auto& q) { return !q.superseded; });
      if (last != thread.questions.rend()) last_live = &*last;
    }
    for (const auto& question : thread.questions) {
      if (question.superseded) continue;
      std::optional<std::string_view> understanding;
      // resolved is non-null whenever last_live is set, so this dereference only runs for resolved
      // threads.
      if (&question == last_live) understanding = resolved->understanding;
      decisions.push_back(DurableQuestionDecision{question.number, question.turn.turn, thread.title,
                                                  question.body, selected_answer_body(question),
                                                  understanding});
    }
  }
  // Questions from all threads are ordered by (number, turn); stable_sort keeps equal keys in
  // thread order, so the same Grilling always writes the same bytes and hash.
  std::ranges::stable_sort(decisions, [](const auto& a, const auto& b) {
    return std::pair(a.number, a.turn) < std::pair(b.number, b.turn);
  });
  return decisions;
}

// An absent value is written as JSON null, not omitted, so every question object has the same
// keys.
void optional_string(json::Writer& writer, const std::optional<std::string_view>& text) {
  if (text) {
    writer.string(*text);
  } else {
    writer.null();
  }
}

// A generated title is used unless absent or blank; otherwise the brief title stands in.
std::string_view grilling_title(const grilling::Grilling& grilling) {
  if (grilling.generated_title && !base::is_blank(*grilling.generated_title)) {
    return *grilling.generated_title;
  }
  return grilling.brief.title;
}

// Both the copy state and the authority id must match; an authoritative copy from another store
// fails.
bool is_authoritative_at(const grilling::Grilling& grilling, std::string_view store_authority_id) {
  return std::holds_alternative<grilling::store_copy_state::Authoritative>(grilling.copy_state) &&
         grilling.authoritative_store == store_authority_id;
}

}  // namespace

// Returns null when the Grilling has no outcome, any live thread is unresolved, there is no live
// outcome drive or more than one, or that drive has not succeeded.
const grilling::Drive* exact_current_outcome_drive(const grilling::Grilling& grilling) {
  if (!grilling.outcome) return nullptr;
  const bool open_thread_left = std::ranges::any_of(grilling.threads, [](const auto& thread) {
    return !thread.superseded && !is_resolved(thread);
  });
  if (open_thread_left) return nullptr;

  const grilling::Drive* live = nullptr;
  for (const auto& drive : grilling.drives) {
    if (drive.superseded ||
        !std::holds_alternative<grilling::drive_target::Outcome>(drive.target)) {
      continue;
    }
    // A second live outcome drive makes the current outcome ambiguous.
    if (live != nullptr) return nullptr;
    live = &drive;
  }
  if (live == nullptr) return nullptr;
  if (!std::holds_alternative<grilling::drive_status::Succeeded>(live->status)) return nullptr;

  const auto* result =
      live->result ? std::get_if<grilling::drive_result::GrillingOutcome>(&*live->result) : nullptr;
  // The drive's result must be an outcome whose body equals the stored outcome byte for byte.
  if (result == nullptr || result->body != *grilling.outcome) return nullptr;
  // The snapshot reads the runtime selection from this record, so a drive without one is refused.
  if (!live->execution_record) return nullptr;
  return live;
}

bool has_exact_current_outcome(const grilling::Grilling& grilling) {
  return exact_current_outcome_drive(grilling) != nullptr;
}

std::expected<std::string, SpecSourceError> grilling_source_json(
    const grilling::Grilling& grilling) {
  // A source always carries the Outcome it was drafted from.
  if (!grilling.outcome) return std::unexpected(SpecSourceError::kSourceUnavailable);

  json::Writer writer;
  writer.begin_object();
  writer.key("grillingTitle");
  writer.string(grilling_title(grilling));
  writer.key("briefTitle");
  writer.string(grilling.brief.title);
  writer.key("briefBody");
  writer.string(grilling.brief.body);
  writer.key("questions");
  writer.begin_array();
  for (const auto& decision : question_decisions(grilling)) {
    writer.begin_object();
    writer.key("number");
    writer.unsigned_integer(decision.number);
    writer.key("turn");
    writer.unsigned_integer(decision.turn);
    writer.key("threadTitle");
    writer.string(decision.thread_title);
    writer.key("questionBody");
    writer.string(decision.question_body);
    writer.key("selectedAnswer");
    optional_string(writer, decision.selected_answer);
    writer.key("resolvedUnderstanding");
    optional_string(writer, decision.resolved_understanding);
    writer.end_object();
  }
  writer.end_array();
  writer.key("outcome");
  writer.string(*grilling.outcome);
  writer.end_object();

  auto text = std::move(writer).finish();
  // A writer that cannot finish its text makes the source unavailable.
  if (!text) return std::unexpected(SpecSourceError::kSourceUnavailable);
  return std::move(*text);
}

std::expected<SpecSourceSnapshot, SpecSourceError> spec_source_for_current_outcome_at(
    std::string_view locator_store_connection_id, std::string_view store_authority_id,
    const grilling::Grilling& grilling) {
  // Authority is checked before the outcome, so a Grilling held elsewhere reports
  // kNotAuthoritativeHere even when its outcome is also stale.
  if (!is_authoritative_at(grilling, store_authority_id)) {
    return std::unexpected(SpecSourceError::kNotAuthoritativeHere);
  }
  const grilling::Drive* outcome_drive = exact_current_outcome_drive(grilling);
  if (outcome_drive == nullptr) return std::unexpected(SpecSourceError::kNoExactCurrentOutcome);

  auto source = grilling_source_json(grilling);
  if (!source) return std::unexpected(source.error());
  // The hash is taken before the source text is moved into the pack.
  std::string source_hash = base::to_hex(base::sha256(*source));

  // A pack that cannot be made is reported as an unavailable source.
  auto pack = spec_drafting::SpecContextPack::make(std::move(*source), *grilling.outcome, {});
  if (!pack) return std::unexpected(SpecSourceError::kSourceUnavailable);

  // The revision pairs the Grilling id with the drive chosen above, naming exactly which outcome
  // the draft came from.
  return SpecSourceSnapshot{
      std::string(locator_store_connection_id),
      outcome_drive->execution_record->runtime_selection,
      std::move(source_hash),
      std::move(*pack),
      spec_publication::records::OutcomeRevision{grilling.id, outcome_drive->id},
  };
}

}  // namespace tarnwick::spec_source
