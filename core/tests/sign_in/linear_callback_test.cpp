#include "sign_in/linear_callback.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::sign_in {
namespace {

LinearOAuthConfig config_with_redirect(std::string redirect_uri) {
  LinearOAuthConfig config;
  config.client_id = "client";
  config.redirect_uri = std::move(redirect_uri);
  return config;
}

TEST(LinearLoopbackAddress, AcceptsOnlyAFixed127Port) {
  struct Case {
    const char* redirect;
    std::optional<LinearLoopbackAddress> address;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8123/oauth/callback", LinearLoopbackAddress{8123, "/oauth/callback"}},
      {"http://127.0.0.1:8123", LinearLoopbackAddress{8123, "/"}},
      {"http://127.0.0.1/oauth/callback", std::nullopt},
      {"http://127.0.0.1:80/oauth/callback", std::nullopt},
      {"http://localhost:8123/oauth/callback", std::nullopt},
      {"http://[::1]:8123/oauth/callback", std::nullopt},
      {"https://127.0.0.1:8123/oauth/callback", std::nullopt},
      {"http://127.0.0.1:8123/oauth/callback?x=1", std::nullopt},
      {"http://127.0.0.1:8123/oauth/callback#top", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linear_loopback_address(config_with_redirect(c.redirect)), c.address) << c.redirect;
  }
}

TEST(ParseLinearCallbackRequest, TakesTheFirstStateAndCodeOfAGetOfTheCallbackPath) {
  struct Case {
    const char* request;
    std::optional<LinearCallback> callback;
  };
  const std::vector<Case> cases = {
      {"GET /cb?code=c1&state=s1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", LinearCallback{"s1", "c1"}},
      {"GET /cb?state=s1&code=c1&state=s2&code=c2 HTTP/1.1\r\n\r\n", LinearCallback{"s1", "c1"}},
      {"GET /cb?state=a%2Bb+c&code=%E2%9C%93 HTTP/1.1", LinearCallback{"a+b c", "\u2713"}},
      {"GET  /cb?state=s&code=c\tHTTP/1.1\n", LinearCallback{"s", "c"}},
      {"GET /cb?state=s&code=c", LinearCallback{"s", "c"}},
      {"GET /cb?error=access_denied&state=s1 HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET /cb?state=s1&code= HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET /cb?state=&code=c1 HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET /cb/?state=s&code=c HTTP/1.1\r\n\r\n", std::nullopt},
      {"POST /cb?state=s&code=c HTTP/1.1\r\n\r\n", std::nullopt},
      {"get /cb?state=s&code=c HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET\r\n/cb?state=s&code=c HTTP/1.1\r\n\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_linear_callback_request(c.request, "/cb"), c.callback) << c.request;
  }
}

TEST(ParseLinearRedirect, KeepsAMissingOrEmptyStateOrCodeForTheListenerToJudge) {
  struct Case {
    const char* request;
    std::optional<LinearRedirect> redirect;
  };
  const std::vector<Case> cases = {
      {"GET /cb?state=s1&code=c1 HTTP/1.1\r\n\r\n", LinearRedirect{"s1", "c1"}},
      {"GET /cb?error=access_denied&state=s1 HTTP/1.1\r\n\r\n",
       LinearRedirect{"s1", std::nullopt}},
      {"GET /cb?state=&code=c1 HTTP/1.1\r\n\r\n", LinearRedirect{"", "c1"}},
      {"GET /cb HTTP/1.1\r\n\r\n", LinearRedirect{}},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", std::nullopt},
      {"HEAD /cb?state=s1&code=c1 HTTP/1.1\r\n\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_linear_redirect(c.request, "/cb"), c.redirect) << c.request;
  }
}

TEST(LinearCallbackRequestComplete, OnlyABlankLineEndsTheHead) {
  struct Case {
    const char* bytes;
    bool complete;
  };
  const std::vector<Case> cases = {
      {"GET /cb?state=s&code=c HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true},
      {"GET /cb?state=s&code=c HTTP/1.1\n\n", true},
      {"GET /cb?state=s&code=c HTTP/1.1\nHost: x\n\r\n", true},
      {"GET /cb?state=s&code=c HTTP/1.1\r\nHost: 127.0.0.1\r\n", false},
      {"GET /cb?state=s&code=c HTTP/1.1\r\n\r", false},
      {"GET /cb?state=s&co", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linear_callback_request_complete(c.bytes), c.complete) << c.bytes;
  }
}

TEST(LinearCallbackResponse, IsExactlyTheFixedPageWithItsLength) {
  EXPECT_EQ(kLinearCallbackSuccessBody.size(), 84u);
  EXPECT_EQ(kLinearCallbackFailureBody.size(), 94u);
  EXPECT_EQ(linear_callback_response(true),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 84\r\n"
            "Connection: close\r\n\r\n<html><body><h1>Linear connected</h1><p>You can close this "
            "window.</p></body></html>");
  EXPECT_EQ(linear_callback_response(false),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 94\r\n"
            "Connection: close\r\n\r\n<html><body><h1>Linear login failed</h1><p>Return to "
            "Tarnwick and try again.</p></body></html>");
}

}  // namespace
}  // namespace tarnwick::sign_in
