/*
 * Checks how an OpenRouter model list becomes ModelCapability records, how a provider connection
 * is vetted before any fetch, and how the HTTP transport fetches the list. The parsing tests build
 * JSON bodies from small string helpers and compare the whole std::expected result, kept models or
 * error, in one assertion. The discovery tests swap in a FakeTransport that records every key
 * passed to it, so a case can show that a rejected credential never reaches the network. The
 * transport tests point HttpOpenRouterModelTransport at a LoopbackHttpServer holding a canned
 * reply, then read back the requests the server captured.
 */
#include "harness/openrouter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/loopback_http_server.h"

namespace tarnwick::harness::openrouter {
namespace {

using L = ReasoningLevel;
using E = OpenRouterDiscoveryError;
using test_support::LoopbackHttpServer;

// Every entry() gets these three parameters and the text-in, text-out modalities; the filter cases
// that need one of them missing write their whole object out by hand. The fragment ends without a
// comma, so entry() decides whether another member follows.
constexpr const char* kUsable =
    R"("supported_parameters":["tools","structured_outputs","reasoning"],)"
    R"("architecture":{"input_modalities":["text","image"],"output_modalities":["text"]})";

// One model entry with the usable parameters and modalities plus `extra` members.
std::string entry(const std::string& id, const std::string& extra) {
  // Gives `{"id":"<id>",<usable members>}`, with `,<extra>` before the closing brace only when
  // `extra` is non-empty, so an empty `extra` still yields valid JSON. The id is pasted in without
  // escaping, so ids here must not contain quotes or backslashes.
  return R"({"id":")" + id + R"(",)" + kUsable + (extra.empty() ? "" : "," + extra) + "}";
}

// Wraps the entries in `{"data":[...]}`; no entries gives `{"data":[]}`, which the parser reads
// but finds nothing usable in.
std::string document(const std::vector<std::string>& entries) {
  std::string out = R"({"data":[)";
  // A comma goes before every entry but the first, so {"a","b"} becomes `a,b`.
  for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
  return out + "]}";
}

// A null efforts list, which the cases expect to mean all six levels of kNullEffortLevels, in that
// order, highest first.
constexpr const char* kNullEfforts = R"("reasoning":{"supported_efforts":null})";
const std::vector<L> kNullEffortLevels = {L::kMax,    L::kXhigh, L::kHigh,
                                          L::kMedium, L::kLow,   L::kMinimal};

// By these cases a model is kept only with the tools, structured_outputs and reasoning parameters,
// text among its output modalities, a non-null reasoning record holding a supported_efforts key,
// at least one known effort and a non-blank trimmed id. Models that fail drop out silently and the
// rest keep document order; kNoUsableModels comes only when the body reads but nothing survives.
TEST(ParseOpenRouterModels, KeepsOnlyModelsThatCanDriveAGrilling) {
  struct Case {
    std::string name;
    // Most bodies come from document() and entry(); the array-form case gives a record by position
    // as id, name, parameters, [efforts, default], [input modalities, output modalities], where a
    // null efforts slot again yields the six levels and "max" is kept as the default.
    std::string body;
    // A malformed shape is kInvalidResponse rather than a dropped model: no data member, a model
    // without an id, a null name, a key given twice, a non-string effort, non-JSON text or
    // anything after the top-level value.
    std::expected<std::vector<ModelCapability>, E> expected;
  };
  // Effort rules shown here: null entries, unknown words and case variants such as "High" are
  // dropped, a repeat is kept once at its first place, and a default counts only when it is among
  // the kept levels, so "ultra" against the null-effort six and "high" against ["low"] both give
  // none. Ids and names are trimmed; after trimming the first model with an id wins, and a blank
  // name falls back to the id.
  const std::vector<Case> cases = {
      {"null efforts give six levels, ultra is not a default",
       document({entry("a/b", R"("name":"A B","reasoning":{"supported_efforts":null,)"
                              R"("default_effort":"ultra"})")}),
       std::vector{ModelCapability::make("a/b", "A B", kNullEffortLevels, std::nullopt)}},
      {"known efforts once, in list order, with a default among them",
       document({entry("m", R"("reasoning":{"supported_efforts":["high","High",null,"high",)"
                            R"("low"],"default_effort":"low"})")}),
       std::vector{ModelCapability::make("m", "m", {L::kHigh, L::kLow}, L::kLow)}},
      {"a default outside the levels is none",
       document(
           {entry("m", R"("reasoning":{"supported_efforts":["low"],"default_effort":"high"})")}),
       std::vector{ModelCapability::make("m", "m", {L::kLow}, std::nullopt)}},
      {"trimmed id, first of a trimmed id wins, blank name falls back to the id",
       document({entry(" m ", std::string(R"("name":"  ",)") + kNullEfforts),
                 entry("m", std::string(R"("name":"Second",)") + kNullEfforts)}),
       std::vector{ModelCapability::make("m", "m", kNullEffortLevels, std::nullopt)}},
      {"display name is trimmed",
       document({entry("m", std::string(R"("name":"  Pretty  ",)") + kNullEfforts)}),
       std::vector{ModelCapability::make("m", "Pretty", kNullEffortLevels, std::nullopt)}},
      {"filters, in document order",
       document({
           // No structured outputs.
           R"({"id":"x1","supported_parameters":["tools","reasoning"],)"
           R"("architecture":{"input_modalities":["text"],"output_modalities":["text"]},)" +
               std::string(kNullEfforts) + "}",
           // Image output only.
           R"({"id":"x2","supported_parameters":["tools","structured_outputs","reasoning"],)"
           R"("architecture":{"input_modalities":["text"],"output_modalities":["image"]},)" +
               std::string(kNullEfforts) + "}",
           // Reasoning without the efforts key.
           entry("x3", R"("reasoning":{"default_effort":"low"})"),
           // No reasoning record; then a null one.
           entry("x4", ""),
           entry("x5", R"("reasoning":null)"),
           // Only unknown efforts.
           entry("x6", R"("reasoning":{"supported_efforts":["turbo"]})"),
           // A blank id.
           entry(" ", kNullEfforts),
           entry("kept", kNullEfforts),
       }),
       std::vector{ModelCapability::make("kept", "kept", kNullEffortLevels, std::nullopt)}},
      {"array form of a record",
       R"({"data":[["m","M",["tools","structured_outputs","reasoning"],[null,"max"],)"
       R"([["text"],["text"]]]]})",
       std::vector{ModelCapability::make("m", "M", kNullEffortLevels, L::kMax)}},
      {"models with no optional members read but are not usable",
       R"({"data":[{"id":"a"},{"id":"b","other":1}]})", std::unexpected(E::kNoUsableModels)},
      {"empty data", R"({"data":[]})", std::unexpected(E::kNoUsableModels)},
      {"empty object", "{}", std::unexpected(E::kInvalidResponse)},
      {"model without id", R"({"data":[{"name":"x"}]})", std::unexpected(E::kInvalidResponse)},
      {"name of the wrong type", R"({"data":[{"id":"a","name":null}]})",
       std::unexpected(E::kInvalidResponse)},
      {"repeated key", R"({"data":[{"id":"a","id":"b"}]})", std::unexpected(E::kInvalidResponse)},
      {"effort of the wrong type",
       document({entry("m", R"("reasoning":{"supported_efforts":[1]})")}),
       std::unexpected(E::kInvalidResponse)},
      {"not JSON", "<html>", std::unexpected(E::kInvalidResponse)},
      {"trailing text", R"({"data":[]} x)", std::unexpected(E::kInvalidResponse)},
  };
  // SCOPED_TRACE tags any failure with the case name, since one loop runs every case.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(parse_openrouter_models(test.body), test.expected);
  }
}

// Records every key it is asked with and answers with a fixed reply.
class FakeTransport : public OpenRouterModelTransport {
 public:
  explicit FakeTransport(std::optional<std::string> reply) : reply_(std::move(reply)) {}
  // The override is const yet must record each key, hence the mutable `keys`. Every call gets the
  // same reply; nullopt stands for a failed request.
  std::optional<std::string> fetch_models(std::string_view api_key) const override {
    keys.emplace_back(api_key);
    return reply_;
  }
  // Keys in call order exactly as given, with no trimming; empty after a run means the transport
  // was never asked.
  mutable std::vector<std::string> keys;

 private:
  std::optional<std::string> reply_;
};

// The third member is the same fixed string in every connection these tests build.
config::ProviderConnection connection(config::ProviderConnectionKind kind,
                                      std::optional<std::string> key) {
  return config::ProviderConnection{kind, std::move(key), "6f1c3f2e-9a7b-4c1d-8e2f-3a4b5c6d7e8f"};
}

// The order the cases pin down: a connection of any other kind gives kNotOpenRouter even with a
// key present, then an absent or white-space-only key gives kMissingApiKey, and in both the
// transport is never called. Only then is one fetch made; a nullopt reply becomes kRequestFailed
// and an unreadable body such as "[]" kInvalidResponse. The blank check looks at the trimmed key,
// but the key is sent untrimmed, as " sk \n" shows.
TEST(DiscoverOpenRouterModels, ChecksTheCredentialBeforeAnyRequest) {
  using K = config::ProviderConnectionKind;
  const std::string good = document({entry("m", kNullEfforts)});
  struct Case {
    std::string name;
    config::ProviderConnection connection;
    std::optional<std::string> reply;
    std::expected<std::vector<ModelCapability>, E> expected;
    std::vector<std::string> keys_sent;
  };
  const std::vector<Case> cases = {
      {"OpenAI subscription",
       connection(K::kOpenAiSubscription, std::nullopt),
       good,
       std::unexpected(E::kNotOpenRouter),
       {}},
      {"Anthropic key",
       connection(K::kAnthropicApiKey, "sk"),
       good,
       std::unexpected(E::kNotOpenRouter),
       {}},
      {"blank key",
       connection(K::kOpenRouterApiKey, " \n "),
       good,
       std::unexpected(E::kMissingApiKey),
       {}},
      {"no key",
       connection(K::kOpenRouterApiKey, std::nullopt),
       good,
       std::unexpected(E::kMissingApiKey),
       {}},
      {"request failed",
       connection(K::kOpenRouterApiKey, "sk"),
       std::nullopt,
       std::unexpected(E::kRequestFailed),
       {"sk"}},
      {"unreadable",
       connection(K::kOpenRouterApiKey, "sk"),
       "[]",
       std::unexpected(E::kInvalidResponse),
       {"sk"}},
      {"key sent untrimmed",
       connection(K::kOpenRouterApiKey, " sk \n"),
       good,
       std::vector{ModelCapability::make("m", "m", kNullEffortLevels, std::nullopt)},
       {" sk \n"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh transport per case, so keys recorded in one case cannot show up in the next.
    FakeTransport transport(test.reply);
    EXPECT_EQ(discover_openrouter_models(test.connection, transport), test.expected);
    EXPECT_EQ(transport.keys, test.keys_sent);
  }
}

// A complete HTTP/1.1 reply for the loopback server to answer with; Content-Length is the body's
// byte count and Connection: close ends the exchange after one response.
std::string http_response(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Exactly one request: a GET to the base URL plus "/models", with no body and a single "Bearer
// <key>" authorization header; the body comes back unchanged.
TEST(HttpOpenRouterModelTransport, SendsOneGetWithTheBearerKey) {
  const std::string body = document({entry("m", kNullEfforts)});
  LoopbackHttpServer server(http_response("200 OK", body));
  HttpOpenRouterModelTransport transport(server.url("/api/v1"));

  EXPECT_EQ(transport.fetch_models("sk-or-test"), body);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/v1/models");
  EXPECT_TRUE(requests[0].body.empty());
  std::vector<std::string> authorization;
  // Collecting every authorization header, rather than stopping at the first, also fails the test
  // when the header is sent twice; names are compared in lower case.
  for (const auto& [name, value] : requests[0].headers) {
    if (name == "authorization") authorization.push_back(value);
  }
  EXPECT_EQ(authorization, std::vector<std::string>{"Bearer sk-or-test"});
}

// Each of these replies makes fetch_models give nullopt, which discovery reports as
// kRequestFailed: a refusal status, a redirect, a body one byte over kMaxModelListBytes, or a body
// that is not valid UTF-8.
TEST(HttpOpenRouterModelTransport, GivesNothingForRefusalsAndOversizedOrBrokenBodies) {
  struct Case {
    std::string name;
    std::string response;
  };
  const std::vector<Case> cases = {
      {"401", http_response("401 Unauthorized", R"({"data":[]})")},
      {"429", http_response("429 Too Many Requests", R"({"data":[]})")},
      {"redirect not followed",
       "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n"},
      {"over the cap", http_response("200 OK", std::string(kMaxModelListBytes + 1, ' '))},
      {"not UTF-8", http_response("200 OK", "{\"data\":[\"\xff\"]}")},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    LoopbackHttpServer server(test.response);
    // The base URL carries the "/api/v1" prefix, to which the transport adds "/models".
    HttpOpenRouterModelTransport transport(server.url("/api/v1"));
    EXPECT_EQ(transport.fetch_models("sk"), std::nullopt);
  }
}

// Runs discovery over the real transport against a 401, then calls fetch_models directly with a
// key that carries CRLF and a header of its own.
TEST(HttpOpenRouterModelTransport, DiscoveryThroughTheNetworkTransport) {
  LoopbackHttpServer server(http_response("401 Unauthorized", "{}"));
  HttpOpenRouterModelTransport transport(server.url("/api/v1"));
  EXPECT_EQ(discover_openrouter_models(
                connection(config::ProviderConnectionKind::kOpenRouterApiKey, "sk"), transport),
            std::unexpected(E::kRequestFailed));
  // A key that would split the header is refused before anything is sent.
  EXPECT_EQ(transport.fetch_models("sk\r\nX-Injected: 1"), std::nullopt);
  // Still one request, the 401 fetch, which shows that the CRLF key never reached the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace tarnwick::harness::openrouter
