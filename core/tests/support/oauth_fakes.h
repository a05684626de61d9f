/*
 * Fakes for the Linear OAuth client's transport, clock and random source, each steered through
 * public fields or constructor data: the transport logs every token request and pops prepared
 * answers, the clock returns a set time or fails, and the random source hands out scripted bytes.
 * bearer_grant and stored_secret build the matching grant and stored credential text for
 * expectations.
 */
#pragma once

// Stand-ins for the three outside interfaces of the Linear OAuth client.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "sign_in/linear_oauth.h"

namespace tarnwick::test_support {

// Records each token request and answers from a queue (a failure once the queue is empty).
class FakeTransport : public sign_in::LinearOAuthTransport {
 public:
  struct Call {
    std::string endpoint;
    std::vector<sign_in::FormField> fields;
  };

  std::expected<sign_in::LinearOAuthTokenGrant, sign_in::LinearOAuthError> request_token(
      const net::HttpUrl& token_endpoint, const std::vector<sign_in::FormField>& fields) override {
    // Logged before answering, so calls that fail are recorded too.
    calls.push_back({token_endpoint.href(), fields});
    if (answers.empty()) return std::unexpected(sign_in::LinearOAuthError::kTransport);
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::deque<std::expected<sign_in::LinearOAuthTokenGrant, sign_in::LinearOAuthError>> answers;
  std::vector<Call> calls;
};

class FixedClock : public sign_in::LinearOAuthClock {
 public:
  explicit FixedClock(std::uint64_t now) : now(now) {}
  std::expected<std::uint64_t, sign_in::LinearOAuthError> now_unix_seconds() override {
    // The flag lets a test reach the clock-before-epoch path; now may be changed between calls.
    if (before_epoch) return std::unexpected(sign_in::LinearOAuthError::kClockBeforeEpoch);
    return now;
  }
  std::uint64_t now;
  bool before_epoch = false;
};

// Hands out the given bytes in order, then fails.
class ScriptedRandom : public sign_in::LinearOAuthRandom {
 public:
  explicit ScriptedRandom(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::expected<void, sign_in::LinearOAuthError> fill_bytes(std::span<std::uint8_t> buffer) override {
    // All or nothing: with 40 bytes scripted, a 32-byte fill succeeds and a second one fails with
    // 8 left, consuming none of them.
    if (bytes_.size() - used_ < buffer.size()) {
      return std::unexpected(sign_in::LinearOAuthError::kRandomUnavailable);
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

inline sign_in::LinearOAuthTokenGrant bearer_grant(std::string access, std::string refresh,
                                          std::uint64_t expires_in) {
  // The token type is always "bearer".
  return {std::move(access), std::move(refresh), "bearer", expires_in};
}

// The stored form of a credential with the given tokens and expiry.
inline std::string stored_secret(std::string_view access, std::string_view refresh,
                                 std::uint64_t expires_at) {
  // The prefix, then version 1 JSON; the tokens are pasted in without escaping, so they must
  // contain no quote or backslash.
  return std::string(sign_in::kStoredLinearOAuthPrefix) + R"({"version":1,"access_token":")" +
         std::string(access) + R"(","refresh_token":")" + std::string(refresh) +
         R"(","expires_at_unix_seconds":)" + std::to_string(expires_at) + "}";
}

}  // namespace tarnwick::test_support
