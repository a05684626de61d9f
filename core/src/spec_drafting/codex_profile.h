#pragma once

// The containment profile of a contained `codex` run: the configuration overrides and feature
// switches that leave the tool no tools, no shell, no writes, no network beyond the model
// provider, no project instructions, skills or configuration and no telemetry, and the child
// environment that goes with them. The spec run and the containment probes take both from here,
// so what the probes prove about an executable holds for the run.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "spec_drafting/claude_spec.h"

namespace tarnwick::spec_drafting {

// A containment proof naming any other profile is never accepted.
inline constexpr std::string_view kCodexSpecProfileId = "tarnwick-codex-spec-0.147-no-tools-v2";

inline constexpr std::size_t kCodexProfileOverrideCount = 20;
inline constexpr std::size_t kCodexFeatureCount = 102;
inline constexpr std::size_t kCodexProfileArgCount =
    2 * (kCodexProfileOverrideCount + kCodexFeatureCount);

// The complete feature catalogue of the pinned codex, in ascending byte order. The profile
// disables every one, and the catalogue probe requires exactly these names.
std::span<const std::string_view, kCodexFeatureCount> codex_feature_names();

// The features the pinned codex still reports enabled under the profile's switches.
std::span<const std::string_view> codex_features_reported_enabled();

// 244 arguments: 20 "-c" overrides, then "--disable" and a name for every feature.
std::vector<std::string> codex_spec_profile_args();

// Nothing set; removed: the fixed credential, endpoint, proxy and log names, the GitHub token
// variables, `credential_variables` and every OTEL_* name of `environment_names`, sorted in
// byte order without duplicates.
SpecEnvironment codex_spec_containment_environment(
    const std::vector<std::string>& environment_names,
    const std::vector<std::string>& credential_variables = {});
// The same for the names of this process's environment and the variables recorded in
// config/credential_variables.h.
SpecEnvironment codex_spec_containment_environment();

}  // namespace tarnwick::spec_drafting
