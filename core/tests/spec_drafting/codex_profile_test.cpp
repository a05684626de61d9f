// The codex containment profile: its argument list and the child environment that goes with it.

#include "spec_drafting/codex_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/child_test_support.h"

namespace tarnwick::spec_drafting {
namespace {

// With the variables `gh` reads a GitHub token from, in byte order.
const std::vector<std::string> kCodexFixedRemovals = {
    "ALL_PROXY",         "CODEX_API_KEY",      "CODEX_LOG",      "DEBUG",
    "GH_ENTERPRISE_TOKEN", "GH_TOKEN",         "GITHUB_ENTERPRISE_TOKEN", "GITHUB_TOKEN",
    "HTTPS_PROXY",       "HTTP_PROXY",         "NO_PROXY",       "OPENAI_API_KEY",
    "OPENAI_BASE_URL",   "OPENAI_ORG_ID",      "OPENAI_PROJECT_ID", "OPENROUTER_API_KEY",
    "RUST_LOG",
};

TEST(CodexSpecProfile, IsOneFixedListOfOverridesThenFeatureSwitches) {
  const std::vector<std::string> args = codex_spec_profile_args();
  // The 244 entries are 122 flag and value pairs: 20 "-c" overrides (40 entries) followed by 102
  // "--disable" switches (204 entries). The loop below checks these pairs one by one.
  ASSERT_EQ(args.size(), 244u);
  // A second call must return the identical list, so the profile cannot depend on call order or on
  // process state.
  EXPECT_EQ(codex_spec_profile_args(), args);
  // Positions counted from 1.
  EXPECT_EQ(args[0], "-c");
  EXPECT_EQ(args[1],
            "permissions.tarnwick_spec={workspace_roots={read=true,write=false},network={enabled="
            "false}}");
  EXPECT_EQ(args[3], R"(default_permissions="tarnwick_spec")");
  // The override values sit at the odd indexes 1 through 39. Index 23 is the value of the twelfth
  // pair, and index 40 starts the first "--disable".
  EXPECT_EQ(args[23], R"(developer_instructions="")");
  EXPECT_EQ(args[39], "otel.log_user_prompt=false");
  EXPECT_EQ(args[40], "--disable");
  EXPECT_EQ(args[41], "apply_patch_freeform");
  // Index 243 is the value of the 122nd pair, so the last feature name closes the list.
  EXPECT_EQ(args[243], "workspace_owner_usage_nudge");

  const auto features = codex_feature_names();
  // For pair i, the flag is at 2i and its value at 2i+1. From i = 20 on, the value is feature i -
  // 20, so features must hold at least 102 names.
  for (std::size_t i = 0; i < 122; ++i) {
    EXPECT_EQ(args[2 * i], i < 20 ? "-c" : "--disable") << i;
    if (i >= 20) EXPECT_EQ(args[2 * i + 1], features[i - 20]) << i;
  }
  // A sorted list with no adjacent duplicates means each feature is switched off once. It also
  // makes the binary_search below valid.
  EXPECT_TRUE(std::ranges::is_sorted(features));
  EXPECT_EQ(std::ranges::adjacent_find(features), features.end());
  // Every feature reported as enabled must still be among the ones the profile disables.
  for (std::string_view enabled : codex_features_reported_enabled()) {
    EXPECT_TRUE(std::ranges::binary_search(features, enabled)) << enabled;
  }
  EXPECT_EQ(codex_features_reported_enabled().size(), 5u);
}

TEST(CodexSpecContainmentEnvironment, RemovesTheFixedNamesAndEveryOtelNameAndSetsNothing) {
  // With no inherited names, the result removes exactly the fixed list, which is already in byte
  // order, and sets nothing.
  EXPECT_EQ(codex_spec_containment_environment({}), (SpecEnvironment{{}, kCodexFixedRemovals}));
  // The variables Store credentials were imported from, once each.
  std::vector<std::string> with_imported = kCodexFixedRemovals;
  with_imported.push_back("LINEAR_KEY");
  std::ranges::sort(with_imported);
  // Imported names are merged in once and the list is re-sorted. The repeated LINEAR_KEY gives one
  // entry, and GH_TOKEN, already fixed, is not added again.
  EXPECT_EQ(codex_spec_containment_environment({}, {"LINEAR_KEY", "GH_TOKEN", "LINEAR_KEY"}),
            (SpecEnvironment{{}, with_imported}));

  // Only "OTEL_" and "OTEL_SERVICE_NAME" join the list, because the match is a case-sensitive
  // "OTEL_" prefix. "otel_debug", "OTEL" and "XOTEL_A" are not matched, "OTEL_\xff" is left out,
  // and the repeated name and DEBUG each appear once.
  const SpecEnvironment env = codex_spec_containment_environment(
      {"PATH", "OTEL_SERVICE_NAME", "otel_debug", "OTEL_", "OTEL", "OTEL_\xff", "XOTEL_A",
       "OTEL_SERVICE_NAME", "DEBUG"});
  std::vector<std::string> expected = kCodexFixedRemovals;
  expected.insert(expected.end(), {"OTEL_", "OTEL_SERVICE_NAME"});
  std::ranges::sort(expected);
  EXPECT_TRUE(env.set.empty());
  EXPECT_EQ(env.remove, expected);
}

TEST(CodexSpecContainmentEnvironment, ReadsTheNamesOfThisProcess) {
  test_support::ScopedEnv env;
  env.set("OTEL_CODEX_SPEC_TEST", "x");
  // With no argument, the names come from this process's environment at each call, so the unset
  // below drops the variable from the next result.
  const auto removed = codex_spec_containment_environment().remove;
  EXPECT_TRUE(std::ranges::binary_search(removed, std::string("OTEL_CODEX_SPEC_TEST")));
  EXPECT_TRUE(std::ranges::is_sorted(removed));
  env.unset("OTEL_CODEX_SPEC_TEST");
  EXPECT_FALSE(std::ranges::binary_search(codex_spec_containment_environment().remove,
                                          std::string("OTEL_CODEX_SPEC_TEST")));
}

}  // namespace
}  // namespace tarnwick::spec_drafting
