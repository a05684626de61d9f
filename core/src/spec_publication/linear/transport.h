#pragma once

// How the Linear publisher's requests reach Linear. HttpLinearTransport is the product: one
// libcurl client with a 20 s connect limit, a 20 s limit for the whole request, no redirects
// and answers capped at 1 MiB. Other transports stand in for it where a whole exchange must be
// scripted.
//
// A transport is shared by the publishers built on it and must allow one send per thread at a
// time; HttpLinearTransport opens a fresh connection per send.

#include <chrono>
#include <expected>
#include <memory>

#include "net/http.h"
#include "spec_publication/linear/graphql.h"

namespace tarnwick::spec_publication::linear {

inline constexpr net::HttpLimits kLinearHttpLimits{
    .connect_timeout = std::chrono::milliseconds{20'000},
    .total_timeout = std::chrono::milliseconds{20'000},
    .body_cap = kMaxAnswerBytes,
};

class LinearTransport {
 public:
  virtual ~LinearTransport() = default;
  // As net::HttpClient::send: redirects are answers, bodies only for 2xx, kBodyTooLarge for a
  // 2xx answer over the cap, kTimedOut when a time limit ran out.
  [[nodiscard]] virtual std::expected<net::HttpResponse, net::HttpError> send(
      const net::HttpRequest& request) const = 0;
};

class HttpLinearTransport final : public LinearTransport {
 public:
  // Fails when libcurl cannot be set up.
  [[nodiscard]] static std::expected<std::shared_ptr<const HttpLinearTransport>, net::HttpError>
  make(net::HttpLimits limits = kLinearHttpLimits);

  [[nodiscard]] std::expected<net::HttpResponse, net::HttpError> send(
      const net::HttpRequest& request) const override {
    return client_.send(request);
  }

  explicit HttpLinearTransport(net::HttpClient client) : client_(std::move(client)) {}

 private:
  net::HttpClient client_;
};

}  // namespace tarnwick::spec_publication::linear
