// The token request over real HTTP, against a loopback server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "net/http.h"
#include "sign_in/linear_oauth.h"
#include "support/loopback_http_server.h"

namespace tarnwick::sign_in {
namespace {

using test_support::LoopbackHttpServer;
using ::testing::ElementsAre;
using ::testing::Pair;

constexpr std::string_view kGrant =
    R"({"access_token":"at-1","refresh_token":"rt-1","token_type":"Bearer","expires_in":3600,"scope":"read,write"})";

net::HttpUrl endpoint(const LoopbackHttpServer& server) {
  return net::parse_http_url(server.url("/oauth/token?x=1")).value();
}

TEST(TokenTransport, PostsTheFieldsInOrderWithOnlyTheTwoHeaders) {
  LoopbackHttpServer server(LoopbackHttpServer::answer(200, "OK", kGrant));
  HttpLinearOAuthTransport transport;
  auto grant = transport.request_token(
      endpoint(server),
      {{"grant_type", "refresh_token"}, {"refresh_token", "r t/+&="}, {"client_id", "c,1"}});
  ASSERT_TRUE(grant.has_value());
  EXPECT_EQ(*grant, (LinearOAuthTokenGrant{"at-1", "rt-1", "Bearer", 3600}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/oauth/token?x=1");
  EXPECT_EQ(requests[0].body, "grant_type=refresh_token&refresh_token=r+t%2F%2B%26%3D&client_id=c%2C1");
  const std::string port = server.url("").substr(std::string("http://").size());
  EXPECT_THAT(requests[0].headers,
              ElementsAre(Pair("host", port), Pair("accept", "application/json"),
                          Pair("content-type", "application/x-www-form-urlencoded"),
                          Pair("content-length", std::to_string(requests[0].body.size()))));
}

TEST(TokenTransport, AnswersOutsideSuccessAreTransportFailures) {
  struct Case {
    std::string response;
    LinearOAuthError error;
  };
  const std::string too_long(kTokenReplyCap + 1, ' ');
  const Case cases[] = {
      // A redirect is reported, never followed.
      {LoopbackHttpServer::answer(302, "Found", kGrant, "Location: http://127.0.0.1:9/x\r\n"),
       LinearOAuthError::kTransport},
      {LoopbackHttpServer::answer(400, "Bad Request", R"({"error":"invalid_grant"})"),
       LinearOAuthError::kTransport},
      // Refusals are not read, so an oversized one is still a refusal.
      {LoopbackHttpServer::answer(500, "Oops", too_long), LinearOAuthError::kTransport},
      {LoopbackHttpServer::answer(200, "OK", "not json"), LinearOAuthError::kInvalidCredential},
      {LoopbackHttpServer::answer(200, "OK", R"({"access_token":"a","refresh_token":"r",)"
                                             R"("token_type":"bearer","expires_in":-1})"),
       LinearOAuthError::kInvalidCredential},
      {LoopbackHttpServer::answer(200, "OK", R"({"access_token":"a","access_token":"b",)"
                                             R"("refresh_token":"r","token_type":"bearer",)"
                                             R"("expires_in":1})"),
       LinearOAuthError::kInvalidCredential},
      {"garbage\r\n\r\n", LinearOAuthError::kTransport},
  };
  for (const auto& c : cases) {
    LoopbackHttpServer server(c.response);
    HttpLinearOAuthTransport transport;
    auto grant = transport.request_token(endpoint(server), {{"grant_type", "x"}});
    ASSERT_FALSE(grant.has_value()) << c.response.substr(0, 40);
    EXPECT_EQ(grant.error(), c.error) << c.response.substr(0, 40);
    EXPECT_EQ(server.connections(), 1u);
  }
}

TEST(TokenTransport, BodyCapAllowsExactlyTheLimit) {
  std::string exact(kGrant);
  exact.resize(kTokenReplyCap, ' ');
  const std::string over = exact + " ";
  // Declared lengths, and the same bodies without one, ended by closing the connection.
  auto undeclared = [](const std::string& body) {
    return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
  };
  struct Case {
    std::string response;
    bool accepted;
  };
  const Case cases[] = {
      {LoopbackHttpServer::answer(200, "OK", exact), true},
      {LoopbackHttpServer::answer(200, "OK", over), false},
      {undeclared(exact), true},
      {undeclared(over), false},
  };
  for (const auto& c : cases) {
    LoopbackHttpServer server(c.response);
    HttpLinearOAuthTransport transport;
    auto grant = transport.request_token(endpoint(server), {});
    if (c.accepted) {
      EXPECT_TRUE(grant.has_value());
    } else {
      ASSERT_FALSE(grant.has_value());
      EXPECT_EQ(grant.error(), LinearOAuthError::kInvalidCredential);
    }
  }
}

TEST(TokenTransport, AServerThatNeverAnswersEndsAtTheTimeLimit) {
  LoopbackHttpServer server(std::nullopt);
  HttpLinearOAuthTransport transport(net::HttpLimits{.connect_timeout = std::chrono::milliseconds(500),
                                                .total_timeout = std::chrono::milliseconds(500),
                                                .body_cap = kTokenReplyCap});
  auto grant = transport.request_token(endpoint(server), {});
  ASSERT_FALSE(grant.has_value());
  EXPECT_EQ(grant.error(), LinearOAuthError::kTransport);
}

TEST(HttpClientHeaders, ValuesThatWouldSplitAHeaderAreRefusedBeforeSending) {
  LoopbackHttpServer server(LoopbackHttpServer::answer(200, "OK", "{}"));
  auto client = net::HttpClient::make();
  ASSERT_TRUE(client.has_value());
  for (const std::string& value : {std::string("Bearer token\n"), std::string("a\rb"),
                                  std::string("a\0b", 3), std::string("x\r\nInjected: 1")}) {
    net::HttpRequest request;
    request.url = server.url("/");
    request.headers = {{"Authorization", value}};
    auto response = client->send(request);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), net::HttpError::kUnsafeHeader);
  }
  EXPECT_EQ(server.connections(), 0u);

  net::HttpRequest ordinary;
  ordinary.url = server.url("/");
  ordinary.headers = {{"Authorization", "Bearer token"}};
  auto response = client->send(ordinary);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "{}");
}

}  // namespace
}  // namespace tarnwick::sign_in
