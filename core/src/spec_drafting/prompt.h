#pragma once

// The spec draft protocol shared by both contained agents: the prompt on standard input, the JSON
// Schema of the answer, the answer's reader and the check that a request and a Provider
// Connection belong to the harness about to run. Pure functions.

#include <expected>
#include <string>
#include <string_view>

#include "config/provider_connections.h"
#include "spec_drafting/request.h"

namespace tarnwick::spec_drafting {

// The fixed instruction paragraph, two line feeds, "Bounded source:" and a line feed: 900 bytes.
std::string_view prompt_prefix();

// The prefix followed directly by the pack's compact JSON.
[[nodiscard]] std::expected<std::string, SpecGenerationError> render_prompt(
    const SpecContextPack& pack);

// Compact, keys in ascending order at every level.
std::string_view output_schema();

// The answer as a validated, trimmed draft, or kDraftMalformed.
[[nodiscard]] std::expected<GeneratedSpec, SpecGenerationError> parse_generated_spec(
    std::string_view answer);

// kHarnessUnsupported, kConnectionMismatch or kCredentialUnsupported, checked in that order.
[[nodiscard]] std::expected<void, SpecGenerationError> validate_spec_connection(
    const SpecGenerationRequest& request, const config::ProviderConnection& connection,
    std::string_view harness);

}  // namespace tarnwick::spec_drafting
