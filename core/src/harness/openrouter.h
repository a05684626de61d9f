#pragma once

// OpenRouter model discovery: fetch OpenRouter's model list with an OpenRouter connection's key
// and keep the models that can drive a Grilling (tools, structured outputs and reasoning; text
// in and out). Nothing is retried or cached; a failure only leaves that connection without
// models.
//
// The key goes into the Authorization header and nowhere else; it is never logged. A transport
// may be used from one thread at a time; the functions are pure and safe on any thread.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "config/provider_connections.h"
#include "harness/catalog.h"

namespace tarnwick::harness::openrouter {

// The secure base address of OpenRouter's API; codex's provider override names it too.
inline constexpr std::string_view kOpenRouterApiBase = "https://openrouter.ai/api/v1";
inline constexpr std::string_view kModelsPath = "/models";
inline constexpr std::chrono::seconds kRequestTimeLimit{30};
// The list is read whole; the cap only keeps a runaway answer from exhausting memory.
inline constexpr std::size_t kMaxModelListBytes = 16 * 1024 * 1024;

enum class OpenRouterDiscoveryError {
  kNotOpenRouter,
  kMissingApiKey,
  kRequestFailed,
  kInvalidResponse,
  kNoUsableModels,
};

class OpenRouterModelTransport {
 public:
  virtual ~OpenRouterModelTransport() = default;
  // The body of a 2xx answer to GET <base>/models, or nothing on any failure.
  virtual std::optional<std::string> fetch_models(std::string_view api_key) const = 0;
};

class HttpOpenRouterModelTransport final : public OpenRouterModelTransport {
 public:
  // Talks to kOpenRouterApiBase, 30 seconds at most per request.
  static HttpOpenRouterModelTransport make() {
    return HttpOpenRouterModelTransport(std::string(kOpenRouterApiBase));
  }
  // Another base address (no trailing slash), for tests against a loopback server.
  explicit HttpOpenRouterModelTransport(std::string api_base) : api_base_(std::move(api_base)) {}

  std::optional<std::string> fetch_models(std::string_view api_key) const override;

 private:
  std::string api_base_;
};

// The model list's records. A present member of the wrong type, or a member given twice, makes
// the whole document unreadable; members not listed are skipped.

// "supported_efforts": missing (outer none), null (inner none), or a list of texts and nulls.
using SupportedEfforts = std::optional<std::optional<std::vector<std::optional<std::string>>>>;

struct OpenRouterReasoning {
  SupportedEfforts supported_efforts;
  std::optional<std::string> default_effort;

  friend bool operator==(const OpenRouterReasoning&, const OpenRouterReasoning&) = default;
};

struct OpenRouterArchitecture {
  std::vector<std::string> input_modalities;
  std::vector<std::string> output_modalities;

  friend bool operator==(const OpenRouterArchitecture&, const OpenRouterArchitecture&) = default;
};

struct OpenRouterModel {
  std::string id;
  std::string name;
  std::vector<std::string> supported_parameters;
  std::optional<OpenRouterReasoning> reasoning;
  OpenRouterArchitecture architecture;

  friend bool operator==(const OpenRouterModel&, const OpenRouterModel&) = default;
};

struct OpenRouterCatalog {
  std::vector<OpenRouterModel> data;

  friend bool operator==(const OpenRouterCatalog&, const OpenRouterCatalog&) = default;
};

base::json::RecordTable<OpenRouterReasoning> json_table(base::json::Tag<OpenRouterReasoning>);
base::json::RecordTable<OpenRouterArchitecture> json_table(base::json::Tag<OpenRouterArchitecture>);
base::json::RecordTable<OpenRouterModel> json_table(base::json::Tag<OpenRouterModel>);
base::json::RecordTable<OpenRouterCatalog> json_table(base::json::Tag<OpenRouterCatalog>);

// The key, unchanged, of an OpenRouter connection whose key is not blank; nothing otherwise.
std::optional<std::string> openrouter_api_key(const config::ProviderConnection& connection);

// The usable models in document order: kInvalidResponse for a document that does not read,
// kNoUsableModels when none passes the filter.
[[nodiscard]] std::expected<std::vector<ModelCapability>, OpenRouterDiscoveryError>
parse_openrouter_models(std::string_view body);

// Checks the credential before anything is sent.
[[nodiscard]] std::expected<std::vector<ModelCapability>, OpenRouterDiscoveryError>
discover_openrouter_models(const config::ProviderConnection& connection,
                           const OpenRouterModelTransport& transport);

}  // namespace tarnwick::harness::openrouter
