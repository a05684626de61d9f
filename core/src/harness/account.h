#pragma once

// Harness account status: whether each agent tool is installed and signed in, who is signed in
// and on which plan, and the command the user must run to install the tool or sign in; and the
// reading of codex's answer to "account/read" into that record. Plain values and pure
// functions; any thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"

namespace tarnwick::harness {

enum class HarnessAccountState { kConnected, kSignedOut, kNotInstalled, kUnavailable };

struct HarnessAccountStatus {
  std::string harness_id;
  std::optional<std::string> identity;
  std::optional<std::string> plan;
  std::optional<std::string> cli_version;
  HarnessAccountState state = HarnessAccountState::kUnavailable;

  // The install or sign-in command for a tool that is missing or signed out; none otherwise and
  // for any harness id other than "claude" and "codex".
  static std::optional<std::string_view> sign_in_command(const HarnessAccountStatus& status);

  friend bool operator==(const HarnessAccountStatus&, const HarnessAccountStatus&) = default;
};

namespace app_server {

// In declaration order; kUnknown stands for a missing code and every code not listed.
enum class ChatGptPlan {
  kFree,
  kGo,
  kPlus,
  kPro,
  kProlite,
  kTeam,
  kSelfServeBusinessUsageBased,
  kBusiness,
  kEnt26,
  kEnterpriseCbpUsageBased,
  kEnterprise,
  kEdu,
  kUnknown,
};

// The text a plan is written as, which is also the code it is read from.
std::string_view chatgpt_plan_text(ChatGptPlan plan);
// Exact, case-sensitive match of the whole code.
ChatGptPlan parse_chatgpt_plan(std::string_view code);

namespace codex_account {

struct SignedOut {
  friend bool operator==(const SignedOut&, const SignedOut&) = default;
};
struct ApiKey {
  friend bool operator==(const ApiKey&, const ApiKey&) = default;
};
struct AmazonBedrock {
  friend bool operator==(const AmazonBedrock&, const AmazonBedrock&) = default;
};
struct ChatGpt {
  std::optional<std::string> email;
  ChatGptPlan plan = ChatGptPlan::kUnknown;
  friend bool operator==(const ChatGpt&, const ChatGpt&) = default;
};

}  // namespace codex_account

using CodexAccount = std::variant<codex_account::SignedOut, codex_account::ApiKey,
                                  codex_account::AmazonBedrock, codex_account::ChatGpt>;

// codex's answer to "account/read".
struct CodexAccountStatus {
  CodexAccount account;
  bool requires_openai_auth = false;  // kept as answered; nothing reads it

  friend bool operator==(const CodexAccountStatus&, const CodexAccountStatus&) = default;
};

// The failure carries nothing: the caller treats the answer as unusable.
struct AccountParseError {
  friend bool operator==(const AccountParseError&, const AccountParseError&) = default;
};

// `result` is the "result" member of the reply.
[[nodiscard]] std::expected<CodexAccountStatus, AccountParseError> parse_account_status(
    const base::json::Value& result);

}  // namespace app_server

// Always harness "codex", never a CLI version.
HarnessAccountStatus to_harness_account_status(const app_server::CodexAccountStatus& status);

}  // namespace tarnwick::harness
