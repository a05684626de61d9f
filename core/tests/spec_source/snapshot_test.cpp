// The snapshot of the exact current Outcome: what it holds, and why there is none.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/hash.h"
#include "spec_source_fixtures.h"

namespace tarnwick::spec_source {
namespace {

using namespace testing;

// Tests spec_source_for_current_outcome_at: what a snapshot holds, and which error it returns when
// there is none. A snapshot is only built when the given authority matches the Grilling's own
// store and the copy is active there. That check comes before the exact-current-Outcome check,
// which comes before writing and packing the source. So each failing case has to keep the earlier
// checks passing to reach its own error.
TEST(SpecSourceSnapshotTest, HoldsTheSourceTheOutcomeDrivesRuntimeAndTheRevision) {
  grilling::Grilling g = grilling_with_outcome();
  // What the next Drive would use is not what the Outcome ran with.
  must(g.update_runtime_selection(kAuthor, sample_selection("model-b")));
  const std::string source = source_of(g);

  const auto snapshot = spec_source_for_current_outcome_at("connection-7", kStore, g);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  EXPECT_EQ(snapshot->locator_store_connection_id, "connection-7");
  EXPECT_EQ(snapshot->runtime, sample_selection("model-a"));
  // The hash is the lowercase hex SHA-256 of the exact source bytes: 64 characters drawn only from
  // 0-9 and a-f.
  EXPECT_EQ(snapshot->source_hash, base::to_hex(base::sha256(source)));
  EXPECT_EQ(snapshot->source_hash.size(), 64u);
  EXPECT_EQ(snapshot->source_hash.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(snapshot->context_pack.grilling_source(), source);
  EXPECT_EQ(snapshot->context_pack.outcome(), kOutcome);
  EXPECT_TRUE(snapshot->context_pack.documents().empty());
  // The revision names the Grilling and its exact current Outcome Drive.
  EXPECT_EQ(snapshot->revision,
            (spec_publication::records::OutcomeRevision{g.id, outcome_drive(g)}));

  // Building again from the same input gives an equal snapshot, hash and revision included.
  EXPECT_EQ(spec_source_for_current_outcome_at("connection-7", kStore, g), snapshot)
      << "built twice";
}

// The authority must match byte for byte: case, a trailing space and an empty string all fail. A
// copy staged in a destination store, or a source copy left inactive after migration, is refused
// until activated.
TEST(SpecSourceSnapshotTest, OnlyTheAuthoritativeCopyInItsOwnStoreHasASource) {
  const grilling::Grilling g = grilling_with_outcome();
  struct Case {
    std::string name;
    grilling::Grilling grilling;
    std::string authority;
  };
  grilling::Grilling inactive = g;
  inactive.mark_migrated_source_inactive("authority-b");
  const std::vector<Case> cases = {
      {"staged in the destination",
       g.copy_for_destination_staged("authority-b", "ada", std::string(kStore)), "authority-b"},
      {"left inactive in the source", inactive, "authority-b"},
      {"another store", g, "authority-b"},
      {"differing in case", g, "Authority-a"},
      {"with a trailing space", g, std::string(kStore) + " "},
      {"empty", g, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spec_source_for_current_outcome_at("connection-1", c.authority, c.grilling),
              std::unexpected(SpecSourceError::kNotAuthoritativeHere))
        << c.name;
  }

  grilling::Grilling staged_without_outcome =
      g.copy_for_destination_staged("authority-b", "ada", std::string(kStore));
  staged_without_outcome.outcome.reset();
  // This staged copy also has no Outcome, yet the error is about authority, which shows authority
  // is checked first.
  EXPECT_EQ(
      spec_source_for_current_outcome_at("connection-1", "authority-b", staged_without_outcome),
      std::unexpected(SpecSourceError::kNotAuthoritativeHere))
      << "checked before the Outcome";

  grilling::Grilling activated =
      g.copy_for_destination_staged("authority-b", "ada", std::string(kStore));
  // After activation, the destination copy is accepted under the destination's authority.
  ASSERT_TRUE(activated.activate_staged_destination());
  EXPECT_TRUE(spec_source_for_current_outcome_at("connection-2", "authority-b", activated));
}

TEST(SpecSourceSnapshotTest, NoExactCurrentOutcome) {
  grilling::Grilling g = grilling_with_outcome();
  // Reopening one thread removes the exact current Outcome while authority still holds.
  g.threads[0].state = grilling::question_thread_state::Open{};
  EXPECT_EQ(spec_source_for_current_outcome_at("connection-1", kStore, g),
            std::unexpected(SpecSourceError::kNoExactCurrentOutcome));
}

// Each edit keeps an exact current Outcome, which the ASSERT checks, so the refusal must come from
// building the source. The cases are a blank Outcome, an Outcome that alone is kMaxPackCharacters
// long, and a Brief body with a lone byte that is not valid UTF-8.
TEST(SpecSourceSnapshotTest, SourceUnavailableWhenItCannotBeWrittenOrPacked) {
  const std::vector<std::pair<std::string, std::function<void(grilling::Grilling&)>>> cases = {
      {"a blank Outcome", [](grilling::Grilling& g) { set_outcome(g, " \n\t\u3000"); }},
      {"an Outcome over the pack's limit",
       [](grilling::Grilling& g) {
         // set_outcome keeps the Drive result and the Outcome text equal, so only the length can
         // cause the refusal.
         set_outcome(g, std::string(spec_drafting::kMaxPackCharacters, 'x'));
       }},
      {"text that is not UTF-8", [](grilling::Grilling& g) { g.brief.body = "caf\xe9"; }},
  };
  for (const auto& [name, edit] : cases) {
    grilling::Grilling g = grilling_with_outcome();
    edit(g);
    ASSERT_TRUE(has_exact_current_outcome(g)) << name;
    EXPECT_EQ(spec_source_for_current_outcome_at("connection-1", kStore, g),
              std::unexpected(SpecSourceError::kSourceUnavailable))
        << name;
  }
}

}  // namespace
}  // namespace tarnwick::spec_source
