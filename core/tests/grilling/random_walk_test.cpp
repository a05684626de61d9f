// A seeded random walk over the operations of a Grilling, checking after every step that a refused
// operation changed nothing and that the aggregate's invariants hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include "grilling/grilling.h"
#include "grilling/stored_document.h"
#include "grilling_fixtures.h"

namespace tarnwick::grilling {
namespace {

using namespace testing;
namespace dr = drive_result;
namespace qdp = question_drive_primary;
namespace rqa = related_question_assessment;

// Cancelled and Succeeded count as final because the walk checks that such a status never changes
// afterwards; Failed and Interrupted are left out since a retry may move a Drive on from them.
bool is_final(const DriveStatus& status) {
  return std::holds_alternative<drive_status::Cancelled>(status) ||
         std::holds_alternative<drive_status::Succeeded>(status);
}

// Draws every choice from one seeded 64-bit Mersenne Twister, so a seed replays the same sequence
// of operations as long as the Grilling reacts the same way.
class Walk {
 public:
  explicit Walk(std::uint64_t seed) : rng_(seed) {}

  // Uniform over 0 to n - 1 inclusive, so n must be at least 1.
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  bool coin(double p = 0.5) { return std::bernoulli_distribution(p)(rng_); }

  // About one call in twenty acts as a stranger, so operations also meet an actor other than the
  // author.
  std::string actor() { return coin(0.95) ? std::string(kAuthor) : std::string(kStranger); }

  // Any Drive id, occasionally one the Grilling does not have.
  DriveId any_drive(const Grilling& g) {
    // The fresh id matches no Drive, so operations given it meet an unknown Drive.
    return coin(0.05) ? DriveId::make() : g.drives[pick(g.drives.size())].id;
  }

  // Mostly a Drive whose status is one of `Statuses`, so that operations get past their checks.
  template <class... Statuses>
  DriveId drive_in(const Grilling& g) {
    std::vector<DriveId> matching;
    for (const auto& drive : g.drives) {
      if ((std::holds_alternative<Statuses>(drive.status) || ...)) matching.push_back(drive.id);
    }
    // With no match, or 15% of the time anyway, the pick falls back to any Drive so status checks
    // still meet wrong statuses; when matches exist, about 85% of calls return one of them.
    if (matching.empty() || coin(0.15)) return any_drive(g);
    return matching[pick(matching.size())];
  }

  std::optional<QuestionTurnRef> any_turn(const Grilling& g) {
    if (g.threads.empty()) return std::nullopt;
    const QuestionThread& thread = g.threads[pick(g.threads.size())];
    // A thread without questions yields none, and the step then counts as a success that changed
    // nothing.
    if (thread.questions.empty()) return std::nullopt;
    return thread.questions[pick(thread.questions.size())].turn;
  }

  QuestionPresentation presentation() {
    if (coin()) return question_presentation::FreeText{};
    return colours(coin() ? ChoiceSelectionMode::kSingle : ChoiceSelectionMode::kMultiple, coin());
  }

  // Only for a Running Drive, whose snapshot lists the related turns; the result's shape follows
  // the target: Initial gets a title and one to three free-text questions, Outcome an outcome
  // text, a Question turn one of three primaries.
  DriveResult result_for(const Drive& drive) {
    const auto& running = std::get<drive_status::Running>(drive.status);
    if (std::holds_alternative<drive_target::Initial>(drive.target)) {
      return dr::InitialQuestionsWithTitle{"Walk " + std::to_string(pick(100)),
                                           free_text_questions(1 + pick(3))};
    }
    if (std::holds_alternative<drive_target::Outcome>(drive.target)) {
      return dr::GrillingOutcome{"outcome " + std::to_string(pick(100))};
    }
    const QuestionThreadId thread = std::get<drive_target::Question>(drive.target).turn.thread_id;
    const std::size_t kind = pick(3);
    QuestionDrivePrimary primary;
    if (kind == 0) {
      primary = qdp::NextQuestion{thread, "next", std::nullopt, presentation()};
    } else if (kind == 1) {
      primary = qdp::SpawnQuestionThread{thread,       "spawned",      "first",
                                         std::nullopt, presentation(), "resolved by spawning"};
    } else {
      primary = qdp::ResolvedUnderstanding{thread, "resolved"};
    }
    const auto& related = running.snapshot.related_question_assessment_turns;
    // With no related turns, half the time the primary is returned in its own plain result form
    // instead of wrapped in a Question Drive result.
    if (related.empty() && coin()) {
      return std::visit(
          [](auto& p) -> DriveResult {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, qdp::NextQuestion>) {
              return dr::NextQuestionWithPresentation{p.thread_id, p.body, p.routed_to,
                                                      p.presentation};
            } else if constexpr (std::is_same_v<P, qdp::SpawnQuestionThread>) {
              return dr::SpawnQuestionThread{
                  p.source_thread_id, p.title,        p.body,
                  p.routed_to,        p.presentation, p.resolved_understanding};
            } else {
              return dr::ResolvedUnderstanding{p.thread_id, p.body};
            }
          },
          primary);
    }
    // Wrapped, the result carries one assessment per related turn, each Resolved or StillOpen at
    // random.
    dr::QuestionDrive result{primary, {}};
    for (const auto& turn : related) {
      if (coin()) {
        result.related_question_assessments.push_back(rqa::Resolved{turn, "collateral"});
      } else {
        result.related_question_assessments.push_back(rqa::StillOpen{turn});
      }
    }
    return result;
  }

  // One random operation; its error, or none when it succeeded.
  std::optional<GrillingError> step(Grilling& g) {
    // pick(14) weights the operations: starting 2 in 14, completing 3, answering 2, and one slot
    // each for fail or cancel, usage or retry, selection, driving again, redrive or reopen, claim
    // and, through default, the remaining slot 13.
    switch (pick(14)) {
      case 0:
      case 1: {
        const DriveId id = drive_in<drive_status::Due>(g);
        return error_of(g.start_drive(actor(), id));
      }
      case 2:
      case 3:
      case 4: {
        std::vector<std::size_t> running;
        for (std::size_t i = 0; i < g.drives.size(); ++i) {
          if (std::holds_alternative<drive_status::Running>(g.drives[i].status))
            running.push_back(i);
        }
        if (running.empty()) return std::nullopt;
        // Only Running Drives are picked here, because result_for needs the Running status and its
        // snapshot.
        const Drive& drive = g.drives[running[pick(running.size())]];
        const DriveId id = drive.id;
        return error_of(g.complete_drive(actor(), id, result_for(drive)));
      }
      case 5: {
        const DriveId id = drive_in<drive_status::Running>(g);
        if (coin()) return error_of(g.fail_drive_with_reason(actor(), id, "failed", std::nullopt));
        return error_of(g.cancel_drive(actor(), id));
      }
      case 6: {
        // Drives that are Failed or Interrupted, the statuses a retry is expected to accept.
        const DriveId id = drive_in<drive_status::Failed, drive_status::Interrupted>(g);
        if (coin(0.3)) {
          return error_of(g.record_drive_usage(actor(), id, drive_usage_report::Unavailable{}));
        }
        return error_of(g.retry_drive(actor(), id));
      }
      case 7:
      case 8: {
        auto turn = any_turn(g);
        if (!turn) return std::nullopt;
        const Question* question = nullptr;
        for (const auto& t : g.threads) {
          for (const auto& q : t.questions) {
            // The turn came from the threads, so a matching question is found and question is not
            // null below.
            if (q.turn == *turn) question = &q;
          }
        }
        AnswerResponse response = free_text("answer " + std::to_string(pick(1000)));
        // A multiple-choice question gets one of its own option ids, with custom words one time in
        // five, so the answer can pass the presentation's checks.
        if (const auto* choice =
                std::get_if<question_presentation::MultipleChoice>(&question->presentation)) {
          response = AnswerResponse::choices(coin(0.2) ? "own words" : "",
                                             {choice->options[pick(choice->options.size())].id});
        }
        std::vector<FileAttachment> files;
        if (coin(0.2)) files.push_back(file_of_size(pick(3000)));
        // 70% of the time the expected next order; otherwise a number from 1 to 40 that may repeat
        // or skip one, to reach the order checks.
        const std::uint64_t order = coin(0.7) ? g.next_submission_order : 1 + pick(40);
        return error_of(g.ingest_answer_response_with_attachments(
            AnswerSubmissionId::make(), DriveId::make(), *turn, "walker", response, files, order));
      }
      case 9: {
        std::vector<AnswerSubmissionId> answers;
        for (const auto& t : g.threads) {
          for (const auto& q : t.questions) {
            for (const auto& a : q.answers) answers.push_back(a.id);
          }
        }
        if (answers.empty()) return std::nullopt;
        return error_of(g.select_answer(actor(), answers[pick(answers.size())]));
      }
      case 10: {
        auto turn = any_turn(g);
        if (!turn) return std::nullopt;
        return error_of(g.drive_again(actor(), *turn));
      }
      case 11: {
        // The guide is sometimes a lone space, to exercise how a blank guide is handled.
        if (coin()) return error_of(g.redrive_outcome(actor(), coin() ? "guide" : " "));
        if (g.threads.empty()) return std::nullopt;
        return error_of(g.reopen_thread(actor(), g.threads[pick(g.threads.size())].id));
      }
      case 12: {
        if (g.threads.empty()) return std::nullopt;
        return error_of(g.claim_current_question(g.threads[pick(g.threads.size())].id, "claimer"));
      }
      default: {
        // Of this slot, 30% interrupts all running Drives, which returns no error; of the rest,
        // 20% archives and 80% restores, about 14% and 56% of the slot.
        if (coin(0.3)) {
          g.interrupt_running_drives();
          return std::nullopt;
        }
        if (coin(0.2)) return error_of(g.archive(actor()));
        return error_of(g.restore(actor()));
      }
    }
  }

 private:
  std::mt19937_64 rng_;
};

// Takes the Grilling from before the step as well, so it checks both rules on the state alone and
// rules on how state may change from one step to the next.
void check_invariants(const Grilling& before, const Grilling& g) {
  std::set<std::uint64_t> numbers;
  std::set<std::uint64_t> orders;
  for (const auto& thread : g.threads) {
    for (std::size_t i = 0; i < thread.questions.size(); ++i) {
      const Question& q = thread.questions[i];
      // Turns number questions from 1 by position in their thread: the third question has turn
      // number 3.
      ASSERT_EQ(q.turn, (QuestionTurnRef{thread.id, static_cast<std::uint32_t>(i + 1)}));
      ASSERT_TRUE(numbers.insert(q.number).second) << "question number " << q.number << " twice";
      // Question numbers are unique across the whole Grilling and all below the counter that hands
      // them out.
      ASSERT_LT(q.number, g.next_question_number);
      if (q.selected_answer) {
        ASSERT_TRUE(std::ranges::find(q.answers, *q.selected_answer, &AnswerSubmission::id) !=
                    q.answers.end());
      }
      for (const auto& a : q.answers) {
        // Submission orders are likewise unique across all answers and below
        // next_submission_order.
        ASSERT_TRUE(orders.insert(a.order).second) << "order " << a.order << " twice";
        ASSERT_LT(a.order, g.next_submission_order);
      }
    }
  }
  // Neither counter may go backwards from one step to the next.
  ASSERT_GE(g.next_submission_order, before.next_submission_order);
  ASSERT_GE(g.next_question_number, before.next_question_number);
  ASSERT_TRUE(attachments::validate_grilling_attachments(g).has_value());

  // The first Drive targets the initial questions and no later Drive does.
  ASSERT_FALSE(g.drives.empty());
  ASSERT_TRUE(std::holds_alternative<drive_target::Initial>(g.drives[0].target));
  for (std::size_t i = 1; i < g.drives.size(); ++i) {
    ASSERT_FALSE(std::holds_alternative<drive_target::Initial>(g.drives[i].target));
  }
  // Drives and threads are only appended; final statuses and superseded marks stay.
  ASSERT_GE(g.drives.size(), before.drives.size());
  for (std::size_t i = 0; i < before.drives.size(); ++i) {
    const Drive& old = before.drives[i];
    const Drive& now = g.drives[i];
    ASSERT_EQ(now.id, old.id);
    ASSERT_EQ(now.target, old.target);
    // Only Cancelled and Succeeded are held fixed; other statuses may move.
    if (is_final(old.status)) {
      ASSERT_EQ(now.status, old.status);
    }
    if (old.superseded) {
      ASSERT_TRUE(now.superseded);
    }
  }
  ASSERT_GE(g.threads.size(), before.threads.size());
  for (std::size_t i = 0; i < before.threads.size(); ++i) {
    ASSERT_EQ(g.threads[i].id, before.threads[i].id);
    ASSERT_GE(g.threads[i].questions.size(), before.threads[i].questions.size());
    if (before.threads[i].superseded) {
      ASSERT_TRUE(g.threads[i].superseded);
    }
  }
  // A Succeeded Drive must carry the result it completed with.
  for (const auto& drive : g.drives) {
    if (std::holds_alternative<drive_status::Succeeded>(drive.status)) {
      ASSERT_TRUE(drive.result.has_value());
    }
  }
}

// Every Grilling the operations produce survives its stored document unchanged, byte for byte.
void check_round_trip(const Grilling& g) {
  // Writing may itself refuse a Grilling, so the text is checked before reading it back.
  auto text = write_stored_grilling(g);
  ASSERT_TRUE(text.has_value()) << text.error().message;
  auto read = read_stored_grilling(*text);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  // Equal values write equal text, so this also makes the second write byte-identical.
  ASSERT_EQ(*read, g);
}

TEST(RandomWalkTest, OperationsKeepTheInvariants) {
  // A fixed seed makes any failure reproducible by rerunning the test.
  Walk walk(0x7a3c'2024'5eedULL);
  Grilling g = new_grilling();
  std::size_t succeeded = 0;
  std::size_t most_threads = 0;
  for (int i = 0; i < 4000; ++i) {
    SCOPED_TRACE(i);
    // A cancelled Initial Drive leaves a Grilling that can never get questions: start over.
    if (g.threads.empty() && is_final(g.drives[0].status)) g = new_grilling();
    const Grilling before = g;
    // Each step works on g in place; the copy taken before it lets a refusal be compared with the
    // untouched state.
    const std::optional<GrillingError> refused = walk.step(g);
    if (refused) {
      ASSERT_EQ(g, before) << "refused with " << describe(*refused) << " but changed the Grilling";
    } else {
      ++succeeded;
    }
    check_invariants(before, g);
    // An ASSERT inside check_invariants ends only that helper, so the loop stops here itself on a
    // fatal failure.
    if (HasFatalFailure()) return;
    most_threads = std::max(most_threads, g.threads.size());
  }
  // The walk must get somewhere, not only collect refusals.
  EXPECT_GT(succeeded, 1000u);
  // More than five threads shows that completions and spawns actually grew the Grilling.
  EXPECT_GT(most_threads, 5u);
  // Only the final Grilling is stored and read back here; the next test covers the ones along the
  // way.
  check_round_trip(g);
}

// Shorter walks from many seeds, so that every Grilling they produce can be stored and read back
// without the cost growing with the square of one long walk.
TEST(RandomWalkTest, EveryGrillingSurvivesItsStoredDocument) {
  std::size_t checked = 0;
  // Ten seeds of 200 steps each, 2000 steps in all.
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    Walk walk(seed * 0x9e37'79b9'7f4a'7c15ULL);
    Grilling g = new_grilling();
    for (int i = 0; i < 200; ++i) {
      if (g.threads.empty() && is_final(g.drives[0].status)) g = new_grilling();
      // A refused step is skipped without a round trip, since the other test already checks that a
      // refusal leaves the Grilling unchanged.
      if (walk.step(g)) continue;
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " step " << i);
      check_round_trip(g);
      if (HasFatalFailure()) return;
      ++checked;
    }
  }
  // More than 900 of the 2000 steps, about 45%, must have succeeded and been stored and read back.
  EXPECT_GT(checked, 900u);
}

}  // namespace
}  // namespace tarnwick::grilling
