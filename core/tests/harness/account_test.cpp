/*
 * Checks how an account-status answer given as JSON text becomes a harness account status. The
 * text is parsed to JSON, read by the app-server parser, then converted for the harness. A table
 * ties each account kind to a state and a plan label, and lists the answer shapes that must be
 * refused outright. Further tests check the parser's own result, the two-way mapping between plan
 * codes and enum values, and which harness name and state pairs yield a sign-in or install
 * command.
 */
#include "harness/account.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::harness {
namespace {

using app_server::AccountParseError;
using app_server::ChatGptPlan;
using S = HarnessAccountState;

// Builds the status that every row of the first table expects. The harness name is fixed and the
// fourth field is always empty. Identity and plan default to absent, so a signed-out row needs
// only the state.
HarnessAccountStatus codex_status(S state, std::optional<std::string> identity = std::nullopt,
                                  std::optional<std::string> plan = std::nullopt) {
  return HarnessAccountStatus{"codex", std::move(identity), std::move(plan), std::nullopt, state};
}

// Parses `result` and converts it: none for an answer that does not parse.
std::optional<HarnessAccountStatus> read(const std::string& result) {
  auto value = base::json::parse(result);
  // Every table reply is valid JSON, so this failure marks a malformed row, not a refused answer.
  // Refused answers show up as the parser returning nothing below.
  if (!value) ADD_FAILURE() << "not JSON: " << result;
  auto status = app_server::parse_account_status(*value);
  if (!status) return std::nullopt;
  return to_harness_account_status(*status);
}

// The accepted rows show the mapping. A missing or null account means signed out whatever
// requiresOpenaiAuth says. An apiKey or amazonBedrock account is connected with a snake_case plan
// label and no identity. A chatgpt account carries its email as identity and its plan code as the
// plan. A missing or non-string email or plan is dropped, leaving no identity and the label
// "unknown", rather than refusing the answer. For example, email 7 is ignored and "Plus" is not an
// exact code.
TEST(CodexAccountStatus, MapsEachAccountKindToAStatus) {
  struct Case {
    std::string result;
    std::optional<HarnessAccountStatus> expected;
  };
  // The refused rows show what refusal needs: requiresOpenaiAuth missing or not a boolean; an
  // account that is not an object; a type that is missing, not a string or not an exact kind (the
  // capitalised "ChatGPT" fails); or a top level that is not an object.
  const std::vector<Case> cases = {
      {R"({"requiresOpenaiAuth":true})", codex_status(S::kSignedOut)},
      {R"({"requiresOpenaiAuth":false,"account":null})", codex_status(S::kSignedOut)},
      {R"({"requiresOpenaiAuth":true,"account":{"type":"apiKey"}})",
       codex_status(S::kConnected, std::nullopt, "api_key")},
      {R"({"requiresOpenaiAuth":true,"account":{"type":"amazonBedrock"}})",
       codex_status(S::kConnected, std::nullopt, "amazon_bedrock")},
      {R"({"requiresOpenaiAuth":true,"account":{"type":"chatgpt","email":"a@b.c",)"
       R"("planType":"prolite"}})",
       codex_status(S::kConnected, "a@b.c", "prolite")},
      {R"({"requiresOpenaiAuth":true,"account":{"type":"chatgpt"}})",
       codex_status(S::kConnected, std::nullopt, "unknown")},
      {R"({"requiresOpenaiAuth":true,"account":{"type":"chatgpt","email":7,"planType":"Plus"}})",
       codex_status(S::kConnected, std::nullopt, "unknown")},
      {R"({"requiresOpenaiAuth":true,"account":{"type":"chatgpt","planType":3}})",
       codex_status(S::kConnected, std::nullopt, "unknown")},
      // Unusable answers.
      {R"({"account":null})", std::nullopt},
      {R"({"requiresOpenaiAuth":"true","account":{"type":"apiKey"}})", std::nullopt},
      {R"({"requiresOpenaiAuth":true,"account":{"type":"ChatGPT"}})", std::nullopt},
      {R"({"requiresOpenaiAuth":true,"account":{}})", std::nullopt},
      {R"({"requiresOpenaiAuth":true,"account":"chatgpt"})", std::nullopt},
      {R"({"requiresOpenaiAuth":true,"account":{"type":1}})", std::nullopt},
      {R"([true])", std::nullopt},
  };
  for (const auto& test : cases) {
    // The trace prints the reply text with any failure, so a broken row is found by its JSON.
    SCOPED_TRACE(test.result);
    // Comparing optionals means a refused answer matches only a nullopt row, and an accepted one
    // only a row with an equal status.
    EXPECT_EQ(read(test.result), test.expected);
  }
}

// Checks the parsed value before conversion: the flag is kept as read, and an apiKey account
// becomes the empty ApiKey alternative.
TEST(CodexAccountStatus, KeepsRequiresOpenaiAuth) {
  auto value = base::json::parse(R"({"requiresOpenaiAuth":true,"account":{"type":"apiKey"}})");
  auto status = app_server::parse_account_status(*value);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->requires_openai_auth);
  EXPECT_EQ(status->account, app_server::CodexAccount(app_server::codex_account::ApiKey{}));
}

TEST(ChatGptPlanCodes, ReadExactlyAndEverythingElseIsUnknown) {
  const std::vector<std::string> codes = {"free",
                                          "go",
                                          "plus",
                                          "pro",
                                          "prolite",
                                          "team",
                                          "self_serve_business_usage_based",
                                          "business",
                                          "ent26",
                                          "enterprise_cbp_usage_based",
                                          "enterprise",
                                          "edu"};
  // Index i is cast to the plan enum, so this list must follow the enum's order exactly. A code
  // inserted here at a different position breaks both checks. Parsing and printing are checked as
  // inverses for every listed code.
  for (std::size_t i = 0; i < codes.size(); ++i) {
    SCOPED_TRACE(codes[i]);
    EXPECT_EQ(app_server::parse_chatgpt_plan(codes[i]), static_cast<ChatGptPlan>(i));
    EXPECT_EQ(app_server::chatgpt_plan_text(static_cast<ChatGptPlan>(i)), codes[i]);
  }
  // Matching is exact. A case change, a leading space, a code's prefix or extension, the empty
  // string and even the text "unknown" all parse to kUnknown.
  for (const char* other : {"unknown", "Plus", "ent2", "ent266", "", " free"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(app_server::parse_chatgpt_plan(other), ChatGptPlan::kUnknown);
  }
  // kUnknown still prints as "unknown", so printing an unknown plan and parsing it back gives
  // kUnknown again.
  EXPECT_EQ(app_server::chatgpt_plan_text(ChatGptPlan::kUnknown), "unknown");
}

// Only the two lowercase harness names listed get commands. Signed out gives a login command, and
// not installed gives a global npm install. Connected and unavailable give none. A name in another
// case, or an unlisted name, gives none even when signed out or missing.
TEST(SignInCommand, OnlyForMissingOrSignedOutKnownTools) {
  struct Case {
    std::string harness;
    S state;
    std::optional<std::string_view> command;
  };
  const std::vector<Case> cases = {
      {"claude", S::kSignedOut, "claude auth login"},
      {"claude", S::kNotInstalled, "npm install -g @anthropic-ai/claude-code"},
      {"claude", S::kConnected, std::nullopt},
      {"claude", S::kUnavailable, std::nullopt},
      {"codex", S::kSignedOut, "codex login"},
      {"codex", S::kNotInstalled, "npm install -g @openai/codex"},
      {"codex", S::kConnected, std::nullopt},
      {"codex", S::kUnavailable, std::nullopt},
      {"Codex", S::kSignedOut, std::nullopt},
      {"gemini", S::kNotInstalled, std::nullopt},
  };
  for (const auto& test : cases) {
    // The state is printed as its integer value because the trace takes text.
    SCOPED_TRACE(test.harness + " " + std::to_string(static_cast<int>(test.state)));
    // Identity, plan and the fourth field are left empty, so in these rows the command is chosen
    // from the name and state alone.
    HarnessAccountStatus status{test.harness, std::nullopt, std::nullopt, std::nullopt, test.state};
    EXPECT_EQ(HarnessAccountStatus::sign_in_command(status), test.command);
  }
}

}  // namespace
}  // namespace tarnwick::harness
