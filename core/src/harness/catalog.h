#pragma once

// The catalogue's typed runtime selection and what resolving it yields: the values the Drive
// protocol reads. Plain values, safe to copy between threads.

#include <cstdint>
#include <string>

namespace tarnwick::harness {

enum class ReasoningLevel : std::uint8_t { kMinimal, kLow, kMedium, kHigh, kXhigh, kMax, kUltra };

// In the order of the Provider Connection kinds, so that a connection's kind stands for the
// provider in the same position.
enum class Provider : std::uint8_t {
  kOpenAiSubscription,
  kOpenRouter,
  kAnthropicSubscription,
  kAnthropicApiKey,
};

struct RuntimeSelection {
  std::string harness;
  Provider provider = Provider::kOpenAiSubscription;
  std::string provider_connection;
  std::string model;
  ReasoningLevel reasoning_level = ReasoningLevel::kMedium;

  friend bool operator==(const RuntimeSelection&, const RuntimeSelection&) = default;
};

// A selection the catalogue accepted.
struct ResolvedRuntime {
  RuntimeSelection selection;
  bool supports_resume = false;

  friend bool operator==(const ResolvedRuntime&, const ResolvedRuntime&) = default;
};

}  // namespace tarnwick::harness
