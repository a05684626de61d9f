#pragma once

// Grillings of a realistic size, shared by the benchmarks that need a store of 1,000 of them: by
// default a 1.5 KB Brief, five lines of questioning four questions deep, every question answered
// and some 20 Drives run.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "grilling/grilling.h"

namespace tarnwick::bench {

using grilling::Grilling;

inline constexpr std::size_t kGrillings = 1000;
inline constexpr std::size_t kThreads = 5;
inline constexpr std::uint32_t kTurns = 4;

// How much questioning a Grilling holds.
struct GrillingSize {
  std::size_t brief_bytes = 1500;
  std::size_t threads = kThreads;
  std::uint32_t turns = kTurns;
};

// About 36 KB stored at the default size; {500, 3, 1} gives about 6 KB, the size of the Grillings
// teams keep most.
inline Grilling realistic_grilling(const std::string& authority, GrillingSize size = {},
                                   const std::string& author = "ada") {
  const auto selection =
      grilling::RuntimeSelection::make("claude", "anthropic", "provider-1", "model-a", "high");
  Grilling g = Grilling::new_with_id(
      grilling::GrillingId::make(),
      grilling::GrillingBrief{"Rework the billing export", std::string(size.brief_bytes, 'b'), {}},
      author, selection, authority);
  std::vector<grilling::InitialQuestion> questions;
  for (std::size_t t = 0; t < size.threads; ++t) {
    questions.push_back(grilling::InitialQuestion::make(
        "Line " + std::to_string(t),
        "What should the export do about case " + std::to_string(t) +
            ", and who relies on the current behaviour?",
        std::nullopt));
  }
  const auto initial = g.drives.front().id;
  g.start_drive(author, initial).value();
  g.complete_drive(author, initial, grilling::drive_result::InitialQuestions{questions}).value();
  for (std::uint32_t turn = 1; turn <= size.turns; ++turn) {
    for (std::size_t t = 0; t < size.threads; ++t) {
      const grilling::QuestionTurnRef ref{g.threads[t].id, turn};
      const auto receipt =
          g.append_answer_response_with_attachments(
               grilling::AnswerSubmissionId::make(), grilling::DriveId::make(), ref, author,
               grilling::AnswerResponse{std::string(280, 'a'), {}}, {})
              .value();
      if (turn == size.turns) continue;
      const auto drive = *receipt.scheduled_drive_id;
      const auto snapshot = g.start_drive(author, drive).value();
      std::vector<grilling::RelatedQuestionAssessment> assessments;
      for (const auto& related : snapshot.related_question_assessment_turns) {
        assessments.push_back(grilling::related_question_assessment::StillOpen{related});
      }
      g.complete_drive(
           author, drive,
           grilling::drive_result::QuestionDrive{
               grilling::question_drive_primary::NextQuestion{
                   g.threads[t].id, "And then, given that answer, what about the follow-up?",
                   std::nullopt, grilling::question_presentation::FreeText{}},
               std::move(assessments)})
          .value();
    }
  }
  return g;
}

}  // namespace tarnwick::bench
