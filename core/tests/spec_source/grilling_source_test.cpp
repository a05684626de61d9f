// The question decisions of the grilling source, its title, its order and its determinism.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/hash.h"
#include "spec_source_fixtures.h"

namespace tarnwick::spec_source {
namespace {

using namespace testing;
namespace dr = grilling::drive_result;

// Tests which questions grilling_source_json writes as rows and with which answer and
// understanding. It also covers how grillingTitle is chosen, how rows are sorted and kept stable,
// that the output is the same for the same content, and that each durable edit changes the
// snapshot's source hash. Some Grillings are built through the model's operations, and others are
// put together by hand with the `question` helper to get shapes the model would not produce. Rows
// are compared after rows_of parses the JSON back. title_of does the same for grillingTitle,
// failing the test and returning an empty string when the source does not parse.
std::string title_of(const std::string& source) {
  auto parsed = base::json::parse(source);
  EXPECT_TRUE(parsed.has_value());
  return parsed ? parsed->find("grillingTitle")->as_string() : "";
}

// Thread "Thread 1": question 1 answered; question 2 answered, then answered again with a second
// take that is selected and driven to a resolution, which supersedes question 3. Thread "Thread
// 2" resolved directly.
grilling::Grilling grilling_with_a_rethought_resolution() {
  // Two answered threads: thread 1's first question gets number 1 and thread 2's gets number 2.
  grilling::Grilling g = grilling_with_answered_threads(2);
  const auto first = turn_of(g, 0, 1);
  drive_turn(g, first, next_question(first, "second?"));
  const auto second = turn_of(g, 0, 2);
  // The first answer to the second question, which is driven on to a third question.
  answer(g, second, "first take");
  drive_turn(g, second, next_question(second, "third?"));
  // Answering a turn that has already been driven gives an Alternative, not a replacement.
  const auto rethought = answer(g, second, "second take");
  EXPECT_EQ(rethought.disposition, grilling::AnswerDisposition::kAlternative);
  must(g.select_answer(kAuthor, rethought.submission.id));
  // Driving the second turn again after selecting the second take leaves the third question
  // superseded.
  must(g.drive_again(kAuthor, second));
  drive_turn(g, second, resolve(second, "settled"));
  drive_turn(g, turn_of(g, 1), resolve(turn_of(g, 1), "also settled"));
  // The Outcome is completed through the model last, so the Grilling has an exact current Outcome.
  start_and_complete(g, outcome_drive(g), dr::GrillingOutcome{std::string(kOutcome)});
  return g;
}

// Only live questions give rows. A resolved understanding appears only on a thread's last live
// question: thread 1's question 1 gets null, and "settled" sits on its question numbered 3.
TEST(GrillingSourceTest, DecisionsOfLiveQuestionsWithTheUnderstandingOnTheLastLiveOne) {
  const grilling::Grilling g = grilling_with_a_rethought_resolution();
  ASSERT_TRUE(g.threads[0].questions[2].superseded);
  ASSERT_TRUE(has_exact_current_outcome(g));

  // Thread 1's questions were numbered 1, 3 and 4 after thread 2's first took 2.
  EXPECT_EQ(rows_of(source_of(g)),
            (std::vector<Row>{
                {1, 1, "Thread 1", "Question 1", "an answer", std::nullopt},
                {2, 1, "Thread 2", "Question 2", "an answer", "also settled"},
                {3, 2, "Thread 1", "second?", "second take", "settled"},
            }));
}

// The thread's question is not marked superseded itself, so it is dropped only because its thread
// is superseded.
TEST(GrillingSourceTest, QuestionsOfASupersededThreadAreLeftOut) {
  grilling::Grilling g = grilling_with_outcome(3);
  g.threads[1].superseded = true;
  ASSERT_FALSE(g.threads[1].questions[0].superseded);
  const std::vector<Row> rows = rows_of(source_of(g));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].thread_title, "Thread 1");
  EXPECT_EQ(rows[1].thread_title, "Thread 3");
}

TEST(GrillingSourceTest, SelectedAnswerIsTheBodyOfTheMatchingSubmissionOrNull) {
  grilling::Grilling g = grilling_with_threads(3);
  answer(g, turn_of(g, 0), "chosen");
  answer(g, turn_of(g, 0), "not chosen");
  answer(g, turn_of(g, 1), "orphaned");
  // A random id matches none of the thread's answers, so the row must fall back to null.
  g.threads[1].questions[0].selected_answer = grilling::AnswerSubmissionId::make();
  // Only the Outcome text is set and no Outcome Drive is completed, so grilling_source_json needs
  // just the text, not an exact current Outcome.
  g.outcome = std::string(kOutcome);

  const std::vector<Row> rows = rows_of(source_of(g));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].selected_answer, "chosen");
  EXPECT_EQ(rows[1].selected_answer, std::nullopt) << "a selection that matches no answer";
  EXPECT_EQ(rows[2].selected_answer, std::nullopt) << "no answer at all";
  // No thread was resolved, so every understanding is null.
  for (const auto& row : rows) EXPECT_EQ(row.resolved_understanding, std::nullopt) << row;
}

TEST(GrillingSourceTest, GrillingTitleIsTheGeneratedTitleWhenItHasContent) {
  struct Case {
    std::optional<std::string> generated;
    std::string expected;
  };
  // Absent, empty or white-space-only generated titles fall back to the Brief title. A zero-width
  // space is not white space, so it counts as content. A title with content is used untrimmed,
  // spaces kept.
  const std::vector<Case> cases = {
      {std::nullopt, "Brief title"}, {"", "Brief title"},
      {"   ", "Brief title"},        {" \u3000\u2028\u00a0\t", "Brief title"},
      {"\u200b", "\u200b"},  // not white space
      {"  Spaced  ", "  Spaced  "},
  };
  for (const auto& c : cases) {
    grilling::Grilling g = new_grilling();
    g.generated_title = c.generated;
    g.outcome = std::string(kOutcome);
    EXPECT_EQ(title_of(source_of(g)), c.expected) << c.generated.value_or("<none>");
  }
}

// The exact bytes fix the key order and the compact form, with no spaces, and show an empty
// questions array rather than a missing key.
TEST(GrillingSourceTest, AGrillingWithoutLiveQuestionsHasAnEmptyList) {
  grilling::Grilling g = new_grilling();
  g.outcome = std::string(kOutcome);
  EXPECT_EQ(source_of(g),
            R"({"grillingTitle":"Brief title","briefTitle":"Brief title","briefBody":"Brief body",)"
            R"("questions":[],"outcome":"The outcome"})");
}

// Without an Outcome there is no source at all, not one with an empty outcome.
TEST(GrillingSourceTest, AGrillingWithoutAnOutcomeHasNoSource) {
  const grilling::Grilling g = grilling_with_answered_threads(1);
  EXPECT_EQ(grilling_source_json(g), std::unexpected(SpecSourceError::kSourceUnavailable));
}

// Builds a bare question with no answers or selection that is not superseded, for hand-made orders
// the model would not produce.
grilling::Question question(const grilling::QuestionThread& thread, std::uint64_t number,
                            std::uint32_t turn, std::string body) {
  grilling::Question q;
  q.number = number;
  q.turn = grilling::QuestionTurnRef{thread.id, turn};
  q.body = std::move(body);
  return q;
}

// Numbers are unique in a Grilling built by the model, but a stored document is read as
// written; ties keep thread order.
TEST(GrillingSourceTest, SortedByNumberThenTurnKeepingThreadOrderOnTies) {
  grilling::Grilling g = new_grilling();
  g.outcome = std::string(kOutcome);
  // Sorting by (number, turn) gives c (5,1), then d and b (5,2) in thread order, then e and a
  // (7,1) in thread order; so "c, d, b, e, a".
  const std::vector<std::pair<std::uint64_t, std::uint32_t>> shape = {
      {7, 1}, {5, 2}, {5, 1}, {5, 2}, {7, 1}};
  const std::vector<std::string> titles = {"e", "d", "c", "b", "a"};
  for (std::size_t i = 0; i < shape.size(); ++i) {
    grilling::QuestionThread thread;
    thread.id = grilling::QuestionThreadId::make();
    thread.title = titles[i];
    thread.questions.push_back(question(thread, shape[i].first, shape[i].second, "q"));
    g.threads.push_back(std::move(thread));
  }

  std::vector<std::string> order;
  for (const auto& row : rows_of(source_of(g))) order.push_back(row.thread_title);
  EXPECT_EQ(order, (std::vector<std::string>{"c", "d", "b", "e", "a"}));
}

// Enough equal keys that an unstable sort would move some of them.
TEST(GrillingSourceTest, ManyTiesKeepThreadOrder) {
  grilling::Grilling g = new_grilling();
  g.outcome = std::string(kOutcome);
  std::vector<std::string> eights;
  std::vector<std::string> nines;
  for (std::size_t i = 0; i < 64; ++i) {
    grilling::QuestionThread thread;
    thread.id = grilling::QuestionThreadId::make();
    thread.title = "thread " + std::to_string(i);
    // Every third index (0, 3, …, 63) gets number 8, which makes 22 eights and 42 nines, each list
    // in thread order.
    const std::uint64_t number = i % 3 == 0 ? 8 : 9;
    (number == 8 ? eights : nines).push_back(thread.title);
    thread.questions.push_back(question(thread, number, 1, "q"));
    g.threads.push_back(std::move(thread));
  }

  std::vector<std::string> order;
  for (const auto& row : rows_of(source_of(g))) order.push_back(row.thread_title);
  std::vector<std::string> expected = eights;
  expected.insert(expected.end(), nines.begin(), nines.end());
  EXPECT_EQ(order, expected);
}

TEST(GrillingSourceTest, TheSameGrillingAlwaysGivesTheSameBytes) {
  const grilling::Grilling g = grilling_with_a_rethought_resolution();
  const std::string once = source_of(g);
  EXPECT_EQ(source_of(g), once);
  // A copied Grilling must give the same bytes as the original.
  EXPECT_EQ(source_of(grilling::Grilling(g)), once);
  // Ids are not part of the source: the same steps with other random ids give the same bytes.
  EXPECT_EQ(source_of(grilling_with_a_rethought_resolution()), once);
}

// Each edit is applied to its own copy of one base Grilling. Every resulting hash must be new to
// the set, so no two edits, and no edit and the base, share a hash.
TEST(GrillingSourceTest, EveryDurableChangeChangesTheSourceHash) {
  const std::vector<std::pair<std::string, std::function<void(grilling::Grilling&)>>> edits = {
      {"an answer selected",
       [](grilling::Grilling& g) {
         const auto other = answer(g, turn_of(g, 0), "another answer");
         // Selecting the new answer changes the selected answer on thread 0's first question.
         must(g.select_answer(kAuthor, other.submission.id));
       }},
      {"a thread title", [](grilling::Grilling& g) { g.threads[1].title += "!"; }},
      {"a question body", [](grilling::Grilling& g) { g.threads[0].questions[0].body += "?"; }},
      {"a question superseded",
       [](grilling::Grilling& g) { g.threads[0].questions[0].superseded = true; }},
      {"an understanding",
       [](grilling::Grilling& g) {
         g.threads[0].state = grilling::question_thread_state::Resolved{"understood otherwise"};
       }},
      {"the Brief's title", [](grilling::Grilling& g) { g.brief.title = "Brief title."; }},
      {"the Brief's body", [](grilling::Grilling& g) { g.brief.body = "Brief body "; }},
      {"a generated title", [](grilling::Grilling& g) { g.generated_title = "Generated"; }},
      {"the Outcome", [](grilling::Grilling& g) { set_outcome(g, "The outcome."); }},
  };
  const grilling::Grilling base = grilling_with_outcome();
  auto hash_of = [](const grilling::Grilling& g) {
    auto snapshot = spec_source_for_current_outcome_at("connection-1", kStore, g);
    EXPECT_TRUE(snapshot.has_value()) << snapshot.error();
    // A failed snapshot yields an empty string. A second failure would then collide in the set, on
    // top of the EXPECT above.
    return snapshot ? snapshot->source_hash : "";
  };
  std::set<std::string> hashes = {hash_of(base)};
  for (const auto& [name, edit] : edits) {
    grilling::Grilling g = base;
    edit(g);
    EXPECT_TRUE(hashes.insert(hash_of(g)).second) << name;
  }
}

}  // namespace
}  // namespace tarnwick::spec_source
