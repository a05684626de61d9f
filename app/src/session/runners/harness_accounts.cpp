/*
 * Reports the install and sign-in state of codex and claude. statuses asks codex first, then
 * claude. Each runs its Finder afresh and returns a bare NotInstalled status when nothing is
 * found; otherwise it asks the tool itself. Codex is asked through an app-server transport that
 * lives only for the call, and claude through ClaudeHarness::account_status. On the codex path, a
 * failed call and an unparsable reply both become Unavailable rather than an error. Tests can
 * replace how the app-server is started through set_app_server_factory.
 */
#include "session/runners/harness_accounts.h"

#include <string>
#include <utility>

#include "harness/catalog.h"
#include "harness/claude.h"
#include "harness/claude_harness.h"
#include "harness/codex.h"

namespace tarnwick::session {

namespace {

// Carries only the harness id and the state; every other field keeps its default value.
harness::HarnessAccountStatus bare_status(std::string_view harness_id,
                                          harness::HarnessAccountState state) {
  harness::HarnessAccountStatus status;
  status.harness_id = std::string(harness_id);
  status.state = state;
  return status;
}

}  // namespace

// By default, each codex check gets a new system process factory for the executable just found.
ManagedHarnessAccounts::ManagedHarnessAccounts(
    std::filesystem::path working_folder, Finder codex_finder, Finder claude_finder,
    std::shared_ptr<const harness::ProcessRunner> process_runner,
    std::chrono::nanoseconds codex_reply_deadline)
    : working_folder_(std::move(working_folder)),
      codex_finder_(std::move(codex_finder)),
      claude_finder_(std::move(claude_finder)),
      process_runner_(std::move(process_runner)),
      codex_reply_deadline_(codex_reply_deadline),
      app_server_([](const std::filesystem::path& executable) {
        return std::make_shared<const SystemCodexAppServerProcessFactory>(executable);
      }) {}

ManagedHarnessAccounts ManagedHarnessAccounts::system(std::filesystem::path working_folder) {
  // Both finders drop the discovery error's detail; any error becomes no executable.
  Finder codex = []() -> std::optional<std::filesystem::path> {
    auto found = harness::codex::discover_codex_binary();
    if (!found) return std::nullopt;
    return std::move(*found);
  };
  Finder claude = []() -> std::optional<std::filesystem::path> {
    auto found = harness::claude::discover_claude_binary(std::nullopt);
    if (!found) return std::nullopt;
    return std::move(*found);
  };
  return ManagedHarnessAccounts(std::move(working_folder), std::move(codex), std::move(claude),
                                std::make_shared<const harness::SystemProcessRunner>());
}

std::vector<harness::HarnessAccountStatus> ManagedHarnessAccounts::statuses() const {
  std::vector<harness::HarnessAccountStatus> out;
  out.reserve(2);
  out.push_back(codex_status());
  out.push_back(claude_status());
  return out;
}

harness::HarnessAccountStatus ManagedHarnessAccounts::codex_status() const {
  using harness::HarnessAccountState;
  // An empty Finder counts the same as a tool that is not installed.
  const std::optional<std::filesystem::path> executable =
      codex_finder_ ? codex_finder_() : std::nullopt;
  if (!executable) return bare_status(harness::kCodexHarnessId, HarnessAccountState::kNotInstalled);

  // One server per call: the transport, and with it the server, ends with this scope.
  StdioCodexAppServerTransport transport(app_server_(*executable), working_folder_,
                                         codex_reply_deadline_);
  // A failed call and a reply that does not parse both yield Unavailable, so the two cases look
  // the same to the caller.
  auto result = transport.call(false);
  if (!result) return bare_status(harness::kCodexHarnessId, HarnessAccountState::kUnavailable);
  auto parsed = harness::app_server::parse_account_status(*result);
  if (!parsed) return bare_status(harness::kCodexHarnessId, HarnessAccountState::kUnavailable);
  return harness::to_harness_account_status(*parsed);
}

harness::HarnessAccountStatus ManagedHarnessAccounts::claude_status() const {
  const std::optional<std::filesystem::path> executable =
      claude_finder_ ? claude_finder_() : std::nullopt;
  if (!executable) {
    return bare_status(harness::kClaudeHarnessId, harness::HarnessAccountState::kNotInstalled);
  }
  // A new ClaudeHarness with the default catalogue is built on every call. Its account status is
  // returned unchanged, so claude's failure states come from the harness itself.
  harness::ClaudeHarness claude(*executable, harness::RuntimeCatalog::local_default(),
                                process_runner_);
  return claude.account_status(working_folder_);
}

}  // namespace tarnwick::session
