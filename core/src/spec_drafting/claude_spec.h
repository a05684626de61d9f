#pragma once

// One spec drafted by one contained `claude` run: no tools, no settings, no slash commands, no
// session kept, a fixed system prompt, the spec prompt on standard input and the draft returned
// as structured output. Bounded in time and output, in the Grilling's working folder, with a
// cleaned child environment.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/provider_connections.h"
#include "harness/process.h"
#include "spec_drafting/request.h"

namespace tarnwick::spec_drafting {

inline constexpr std::string_view kClaudeSpecSystemPrompt =
    "Draft a reviewable implementation spec only from the bounded Grilling and Outcome source "
    "supplied by Tarnwick. You have no tools. Never inspect the filesystem, use external network "
    "resources, publish, mutate state, or invoke commands. Return only the requested structured "
    "title and body.";

inline constexpr std::chrono::seconds kClaudeSpecTimeLimit{600};
inline constexpr harness::OutputLimits kClaudeSpecOutputLimits{131'072, 65'536};

// Applied to a copy of the application's environment: every name of `remove` is removed, then
// every pair of `set` is set.
struct SpecEnvironment {
  std::vector<std::pair<std::string, std::string>> set;
  std::vector<std::string> remove;  // sorted in byte order, no duplicates

  friend bool operator==(const SpecEnvironment&, const SpecEnvironment&) = default;
};

// `fixed`, the variables `gh` reads a GitHub token from, `credential_variables` (those a Store
// credential was imported from) and every valid UTF-8 name of `environment_names` that begins
// with "OTEL_", sorted in byte order without duplicates: the remove list of every contained
// tool run, which must see no credential but the one it is given.
std::vector<std::string> containment_remove_list(
    std::span<const std::string_view> fixed, const std::vector<std::string>& environment_names,
    const std::vector<std::string>& credential_variables);
// The names of this process's environment.
std::vector<std::string> process_environment_names();

// The six switches and the remove list (the fixed names, the GitHub token variables,
// `credential_variables` and every OTEL_* name of `environment_names`). Also the environment of
// the claude version probe.
SpecEnvironment claude_spec_containment_environment(
    const std::vector<std::string>& environment_names,
    const std::vector<std::string>& credential_variables = {});
// The same for the names of this process's environment and the variables recorded in
// config/credential_variables.h.
SpecEnvironment claude_spec_containment_environment();

// The containment environment plus, for an API-key connection only, ANTHROPIC_API_KEY as stored.
// kCredentialUnsupported for an OpenAI or OpenRouter kind; kCredentialMissing for a blank key.
[[nodiscard]] std::expected<SpecEnvironment, SpecGenerationError> claude_environment(
    const config::ProviderConnection& connection);

// The 22 arguments. kCredentialUnsupported for an OpenAI or OpenRouter provider kind;
// kInvalidContext for the reasoning levels minimal and ultra.
[[nodiscard]] std::expected<std::vector<std::string>, SpecGenerationError> claude_spec_args(
    const SpecGenerationRequest& request, std::string_view schema);

class ClaudeSpecGenerator final : public SpecGenerator {
 public:
  // `time_limit` is shorter only in tests of a run that outlives it.
  ClaudeSpecGenerator(std::filesystem::path executable, std::shared_ptr<const harness::ProcessRunner> runner,
                      std::chrono::nanoseconds time_limit = kClaudeSpecTimeLimit)
      : executable_(std::move(executable)),
        runner_(std::move(runner)),
        time_limit_(time_limit) {}

  [[nodiscard]] std::expected<GeneratedSpec, SpecGenerationError> generate(
      const SpecGenerationRequest& request,
      const config::ProviderConnection& connection) const override;

 private:
  std::filesystem::path executable_;
  std::shared_ptr<const harness::ProcessRunner> runner_;
  std::chrono::nanoseconds time_limit_;
};

}  // namespace tarnwick::spec_drafting
