/*
 * Turns a harness's account state into facts the user can act on: a sign-in or install command, a
 * plan's text, and a parse of the app server's account result into CodexAccountStatus.
 * to_harness_account_status then maps that status onto the shared HarnessAccountStatus. Plan codes
 * and ChatGptPlan enumerators are linked only by their position in kPlanTexts.
 */
#include "harness/account.h"

#include <array>

namespace tarnwick::harness {

namespace {

// Indexed by the ChatGptPlan value, so the entry order must match the enumerator order, with
// unknown last; parse_chatgpt_plan relies on unknown being in that last place.
constexpr std::array<std::string_view, 13> kPlanTexts = {
    "free",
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
    "edu",
    "unknown",
};

}  // namespace

// Gives a command only for the claude and codex ids, and only when the harness is signed out or
// not installed. Every other state or id gives nullopt.
std::optional<std::string_view> HarnessAccountStatus::sign_in_command(
    const HarnessAccountStatus& status) {
  const bool signed_out = status.state == HarnessAccountState::kSignedOut;
  const bool not_installed = status.state == HarnessAccountState::kNotInstalled;
  if (status.harness_id == "claude") {
    if (signed_out) return "claude auth login";
    if (not_installed) return "npm install -g @anthropic-ai/claude-code";
  } else if (status.harness_id == "codex") {
    if (signed_out) return "codex login";
    if (not_installed) return "npm install -g @openai/codex";
  }
  return std::nullopt;
}

namespace app_server {

std::string_view chatgpt_plan_text(ChatGptPlan plan) {
  return kPlanTexts[static_cast<std::size_t>(plan)];
}

ChatGptPlan parse_chatgpt_plan(std::string_view code) {
  // "unknown" is what unreadable codes become, never a code that is read.
  for (std::size_t i = 0; i + 1 < kPlanTexts.size(); ++i) {
    // A code of team matches index 5 and returns ChatGptPlan(5). The text unknown itself is never
    // matched and falls through to kUnknown below.
    if (kPlanTexts[i] == code) return static_cast<ChatGptPlan>(i);
  }
  return ChatGptPlan::kUnknown;
}

// requiresOpenaiAuth must be a boolean, or the whole result is refused. A missing or null account
// reads as SignedOut; for example, requiresOpenaiAuth true with a null account gives SignedOut
// with the flag set to true. A type that is missing, not a string or not one of the three known
// kinds is refused.
std::expected<CodexAccountStatus, AccountParseError> parse_account_status(
    const base::json::Value& result) {
  const base::json::Value* requires_auth = result.find("requiresOpenaiAuth");
  if (requires_auth == nullptr || !requires_auth->is_bool()) {
    return std::unexpected(AccountParseError{});
  }
  CodexAccountStatus status{codex_account::SignedOut{}, requires_auth->as_bool()};

  const base::json::Value* account = result.find("account");
  if (account == nullptr || account->is_null()) return status;
  const base::json::Value* type = account->find("type");
  if (type == nullptr || !type->is_string()) return std::unexpected(AccountParseError{});

  const std::string& kind = type->as_string();
  if (kind == "apiKey") {
    status.account = codex_account::ApiKey{};
  } else if (kind == "amazonBedrock") {
    status.account = codex_account::AmazonBedrock{};
  } else if (kind == "chatgpt") {
    codex_account::ChatGpt chatgpt;
    // email and planType are optional. A missing or non-string value keeps the ChatGpt default
    // instead of failing the parse.
    if (const auto* email = account->find("email"); email != nullptr && email->is_string()) {
      chatgpt.email = email->as_string();
    }
    if (const auto* plan = account->find("planType"); plan != nullptr && plan->is_string()) {
      chatgpt.plan = parse_chatgpt_plan(plan->as_string());
    }
    status.account = std::move(chatgpt);
  } else {
    return std::unexpected(AccountParseError{});
  }
  return status;
}

}  // namespace app_server

// Starts from kConnected and lowers the state only for SignedOut. identity is set only for the
// ChatGpt alternative, and std::get is reached only after the other three alternatives have been
// ruled out.
HarnessAccountStatus to_harness_account_status(const app_server::CodexAccountStatus& status) {
  namespace a = app_server::codex_account;
  HarnessAccountStatus out;
  out.harness_id = "codex";
  out.state = HarnessAccountState::kConnected;
  if (std::holds_alternative<a::SignedOut>(status.account)) {
    out.state = HarnessAccountState::kSignedOut;
  } else if (std::holds_alternative<a::ApiKey>(status.account)) {
    out.plan = "api_key";
  } else if (std::holds_alternative<a::AmazonBedrock>(status.account)) {
    out.plan = "amazon_bedrock";
  } else {
    const auto& chatgpt = std::get<a::ChatGpt>(status.account);
    out.identity = chatgpt.email;
    out.plan = std::string(app_server::chatgpt_plan_text(chatgpt.plan));
  }
  return out;
}

}  // namespace tarnwick::harness
