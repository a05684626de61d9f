#pragma once

// Stand-ins for the three outside interfaces of the Linear OAuth client.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "config/linear_oauth.h"

namespace tarnwick::config::test_support {

// Records each token request and answers from a queue (a failure once the queue is empty).
class FakeTransport : public LinearOAuthTransport {
 public:
  struct Call {
    std::string endpoint;
    std::vector<FormField> fields;
  };

  std::expected<LinearOAuthTokenGrant, LinearOAuthError> request_token(
      const HttpUrl& token_endpoint, const std::vector<FormField>& fields) override {
    calls.push_back({token_endpoint.href(), fields});
    if (answers.empty()) return std::unexpected(LinearOAuthError::kTransport);
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::deque<std::expected<LinearOAuthTokenGrant, LinearOAuthError>> answers;
  std::vector<Call> calls;
};

class FixedClock : public LinearOAuthClock {
 public:
  explicit FixedClock(std::uint64_t now) : now(now) {}
  std::expected<std::uint64_t, LinearOAuthError> now_unix_seconds() override {
    if (before_epoch) return std::unexpected(LinearOAuthError::kClockBeforeEpoch);
    return now;
  }
  std::uint64_t now;
  bool before_epoch = false;
};

// Hands out the given bytes in order, then fails.
class ScriptedRandom : public LinearOAuthRandom {
 public:
  explicit ScriptedRandom(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::expected<void, LinearOAuthError> fill_bytes(std::span<std::uint8_t> buffer) override {
    if (bytes_.size() - used_ < buffer.size()) {
      return std::unexpected(LinearOAuthError::kRandomUnavailable);
    }
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(used_), buffer.size(),
                buffer.begin());
    used_ += buffer.size();
    return {};
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t used_ = 0;
};

inline LinearOAuthTokenGrant bearer_grant(std::string access, std::string refresh,
                                          std::uint64_t expires_in) {
  return {std::move(access), std::move(refresh), "bearer", expires_in};
}

// The stored form of a credential with the given tokens and expiry.
inline std::string stored_secret(std::string_view access, std::string_view refresh,
                                 std::uint64_t expires_at) {
  return std::string(kStoredLinearOAuthPrefix) + R"({"version":1,"access_token":")" +
         std::string(access) + R"(","refresh_token":")" + std::string(refresh) +
         R"(","expires_at_unix_seconds":)" + std::to_string(expires_at) + "}";
}

}  // namespace tarnwick::config::test_support
