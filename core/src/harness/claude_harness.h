#pragma once

// Runs Drives through the `claude` command-line agent and reads its sign-in state. One Drive is
// one non-interactive claude run in the Drive's working folder: the prompt on standard input, the
// answer's schema on the command line, one JSON result envelope on standard output. A resumed
// session claude no longer knows is retried once as a new session.
//
// Every call blocks its calling thread until claude has ended; a Drive has no time limit and ends
// early only through the request's DriveCancellation. The harness is immutable after set-up and
// holds no lock, so any number of threads may share one.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "config/provider_connections.h"
#include "harness/account.h"
#include "harness/catalog.h"
#include "harness/claude.h"
#include "harness/drive_context.h"
#include "harness/process.h"
#include "harness/usage.h"

namespace tarnwick::harness {

using ClaudeDriveOutcome = std::expected<DriveResponse, DriveFailure<ClaudeError>>;

class ClaudeHarness {
 public:
  ClaudeHarness(std::filesystem::path executable, RuntimeCatalog catalog,
                std::shared_ptr<const ProcessRunner> runner);

  // Over a SystemProcessRunner, with the built-in catalogue.
  [[nodiscard]] static std::expected<ClaudeHarness, ClaudeError> discover(
      const std::optional<std::filesystem::path>& explicit_path = std::nullopt);

  ClaudeHarness with_runtime_catalog(RuntimeCatalog catalog) &&;
  // The time limit of `auth status` (kProbeTimeLimit unless changed).
  ClaudeHarness with_probe_time_limit(std::chrono::nanoseconds limit) &&;

  const std::filesystem::path& executable() const { return executable_; }
  const RuntimeCatalog& catalog() const { return catalog_; }

  [[nodiscard]] ClaudeDriveOutcome drive_with_usage(
      const DriveRequest& request, const config::ProviderConnection& connection) const;

  // One claude invocation: attachments, prompt, arguments, the child, then the envelope.
  [[nodiscard]] ClaudeDriveOutcome run_drive(const DriveRequest& request,
                                             const ResolvedRuntime& runtime,
                                             const ClaudeSession& session, std::string_view schema,
                                             const ClaudeEnvironment& environment) const;

  // `claude auth status` in `folder`; a run that could not start or failed is not installed;
  // unreadable output, or a run killed at its time limit, unavailable. Never fails.
  HarnessAccountStatus account_status(const std::filesystem::path& folder) const;

 private:
  std::filesystem::path executable_;
  RuntimeCatalog catalog_;
  std::shared_ptr<const ProcessRunner> runner_;
  std::chrono::nanoseconds probe_time_limit_ = kProbeTimeLimit;
};

}  // namespace tarnwick::harness
