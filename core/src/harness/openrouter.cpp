/*
 * Reads OpenRouter's model list, filters it into catalogue models, and fetches that list over
 * HTTP. parse_openrouter_models reads the whole body first. It keeps each model that lists the
 * required parameters and text modalities, has a non-empty trimmed id not already accepted, and
 * has at least one reasoning level that maps to a known level. discover_openrouter_models checks
 * the connection's kind and key, asks the transport for the body, and hands it to the parser.
 */
#include "harness/openrouter.h"

#include <algorithm>
#include <utility>

#include "base/unicode.h"
#include "net/http.h"

namespace tarnwick::harness::openrouter {

namespace json = base::json;

namespace {

// Keeps a present null apart from a missing key, which the record reads as the outer none.
struct SupportedEffortsCodec {
  using Present = std::optional<std::vector<std::optional<std::string>>>;
  // A JSON null reads as an engaged outer optional holding an empty inner one, meaning present but
  // null; the outer none arises only when the record finds the key missing.
  static std::expected<SupportedEfforts, json::Error> read(const json::Value& value) {
    auto present = json::Codec<Present>::read(value);
    if (!present) return std::unexpected(std::move(present).error());
    return SupportedEfforts(std::move(*present));
  }
  // A missing value is written the same way as a present null, because value_or gives an empty
  // Present.
  static void write(json::Writer& writer, const SupportedEfforts& value) {
    json::Codec<Present>::write(writer, value.value_or(Present{}));
  }
  static json::TypeDescription describe() { return json::describe<Present>(); }
};

bool contains(const std::vector<std::string>& list, std::string_view wanted) {
  return std::find(list.begin(), list.end(), wanted) != list.end();
}

// Levels of an accepted model, or nothing when it must be dropped.
std::optional<std::vector<ReasoningLevel>> levels_of(const OpenRouterModel& model) {
  // A model with no reasoning record, or with no supported_efforts member, is dropped.
  if (!model.reasoning || !model.reasoning->supported_efforts) return std::nullopt;
  const auto& efforts = *model.reasoning->supported_efforts;
  using L = ReasoningLevel;
  // A null list stands for every effort OpenRouter knows, and "ultra" is not one of them.
  if (!efforts)
    return std::vector<L>{L::kMax, L::kXhigh, L::kHigh, L::kMedium, L::kLow, L::kMinimal};
  std::vector<ReasoningLevel> levels;
  // Null entries and names that reasoning_level_from_codex_value does not know are skipped, and
  // repeats keep their first position, so ["high","low","high"] gives [kHigh, kLow].
  for (const auto& effort : *efforts) {
    if (!effort) continue;
    auto level = reasoning_level_from_codex_value(*effort);
    if (level && std::find(levels.begin(), levels.end(), *level) == levels.end()) {
      levels.push_back(*level);
    }
  }
  // An empty list, or one whose entries are all null or unknown, drops the model just as a missing
  // member does.
  if (levels.empty()) return std::nullopt;
  return levels;
}

}  // namespace

json::RecordTable<OpenRouterReasoning> json_table(json::Tag<OpenRouterReasoning>) {
  using T = OpenRouterReasoning;
  return json::record<T>(
      "OpenRouterReasoning",
      json::field<SupportedEffortsCodec>("supported_efforts", &T::supported_efforts),
      json::field("default_effort", &T::default_effort));
}

json::RecordTable<OpenRouterArchitecture> json_table(json::Tag<OpenRouterArchitecture>) {
  using T = OpenRouterArchitecture;
  // A missing modality list reads as empty, which then fails the "text" checks in
  // parse_openrouter_models.
  return json::record<T>("OpenRouterArchitecture",
                         json::field("input_modalities", &T::input_modalities).or_default(),
                         json::field("output_modalities", &T::output_modalities).or_default());
}

json::RecordTable<OpenRouterModel> json_table(json::Tag<OpenRouterModel>) {
  using T = OpenRouterModel;
  return json::record<T>("OpenRouterModel", json::field("id", &T::id),
                         json::field("name", &T::name).or_default(),
                         json::field("supported_parameters", &T::supported_parameters).or_default(),
                         json::field("reasoning", &T::reasoning),
                         json::field("architecture", &T::architecture).or_default());
}

json::RecordTable<OpenRouterCatalog> json_table(json::Tag<OpenRouterCatalog>) {
  return json::record<OpenRouterCatalog>("OpenRouterCatalog",
                                         json::field("data", &OpenRouterCatalog::data));
}

std::optional<std::string> HttpOpenRouterModelTransport::fetch_models(
    std::string_view api_key) const {
  // Connect time and total time are both bounded by kRequestTimeLimit, and the body by
  // kMaxModelListBytes.
  auto client = net::HttpClient::make(net::HttpLimits{
      .connect_timeout = kRequestTimeLimit,
      .total_timeout = kRequestTimeLimit,
      .body_cap = kMaxModelListBytes,
  });
  if (!client) return std::nullopt;
  net::HttpRequest request;
  request.method = "GET";
  request.url = api_base_ + std::string(kModelsPath);
  request.headers.emplace_back("Authorization", "Bearer " + std::string(api_key));
  auto response = client->send(request);
  // A status outside 200–299, or a body that is not valid UTF-8, yields nothing, which
  // discover_openrouter_models reports as kRequestFailed.
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  if (!base::is_valid_utf8(response->body)) return std::nullopt;
  return std::move(response->body);
}

std::optional<std::string> openrouter_api_key(const config::ProviderConnection& connection) {
  if (connection.kind != config::ProviderConnectionKind::kOpenRouterApiKey) return std::nullopt;
  // A key of only white space counts as missing; a non-blank key is returned untrimmed.
  if (!connection.api_key || base::is_blank(*connection.api_key)) return std::nullopt;
  return connection.api_key;
}

std::expected<std::vector<ModelCapability>, OpenRouterDiscoveryError> parse_openrouter_models(
    std::string_view body) {
  auto catalog = json::read_text<OpenRouterCatalog>(body);
  if (!catalog) return std::unexpected(OpenRouterDiscoveryError::kInvalidResponse);

  std::vector<ModelCapability> accepted;
  for (const OpenRouterModel& model : catalog->data) {
    // The id is trimmed before the checks, so " a/b " and "a/b" count as one model and the trimmed
    // form is kept.
    std::string id(base::trim_white_space(model.id));
    if (!contains(model.supported_parameters, "tools") ||
        !contains(model.supported_parameters, "structured_outputs") ||
        !contains(model.supported_parameters, "reasoning") ||
        !contains(model.architecture.input_modalities, "text") ||
        !contains(model.architecture.output_modalities, "text") || id.empty()) {
      continue;
    }
    // Only accepted models are compared, so a rejected earlier record with the same id does not
    // block a later one; among accepted records, the first one wins.
    if (std::any_of(accepted.begin(), accepted.end(),
                    [&](const ModelCapability& taken) { return taken.id == id; })) {
      continue;
    }
    auto levels = levels_of(model);
    if (!levels) continue;

    std::optional<ReasoningLevel> default_level;
    // The default counts only when it names a level in the model's list; for example, "high" with
    // supported ["low","medium"] leaves no default.
    if (model.reasoning->default_effort) {
      auto named = reasoning_level_from_codex_value(*model.reasoning->default_effort);
      if (named && std::find(levels->begin(), levels->end(), *named) != levels->end()) {
        default_level = named;
      }
    }
    std::string display(base::trim_white_space(model.name));
    // A blank name falls back to the trimmed id.
    if (display.empty()) display = id;
    accepted.push_back(ModelCapability::make(std::move(id), std::move(display), std::move(*levels),
                                             default_level));
  }
  if (accepted.empty()) return std::unexpected(OpenRouterDiscoveryError::kNoUsableModels);
  return accepted;
}

std::expected<std::vector<ModelCapability>, OpenRouterDiscoveryError> discover_openrouter_models(
    const config::ProviderConnection& connection, const OpenRouterModelTransport& transport) {
  // The kind is checked before the key, so a connection of another kind reports kNotOpenRouter
  // even when it has no key.
  if (connection.kind != config::ProviderConnectionKind::kOpenRouterApiKey) {
    return std::unexpected(OpenRouterDiscoveryError::kNotOpenRouter);
  }
  auto key = openrouter_api_key(connection);
  if (!key) return std::unexpected(OpenRouterDiscoveryError::kMissingApiKey);
  auto body = transport.fetch_models(*key);
  if (!body) return std::unexpected(OpenRouterDiscoveryError::kRequestFailed);
  return parse_openrouter_models(*body);
}

}  // namespace tarnwick::harness::openrouter
