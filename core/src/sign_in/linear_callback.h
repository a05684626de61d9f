#pragma once

// The loopback end of a Linear sign-in: which address the redirect URI lets us listen on, when
// a request to the listener is whole, how the browser's redirect is read from it, and the two
// small pages it is answered with. No socket lives here (the listener belongs to the runtime);
// everything is pure and stateless.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sign_in/linear_oauth.h"

namespace tarnwick::sign_in {

// 127.0.0.1 with this port, and the redirect URI's path.
struct LinearLoopbackAddress {
  std::uint16_t port = 0;
  std::string callback_path;

  friend bool operator==(const LinearLoopbackAddress&, const LinearLoopbackAddress&) = default;
};

// What the browser's redirect carried.
struct LinearCallback {
  std::string state;
  std::string code;

  friend bool operator==(const LinearCallback&, const LinearCallback&) = default;
};

inline constexpr std::string_view kLinearCallbackSuccessBody =
    "<html><body><h1>Linear connected</h1><p>You can close this window.</p></body></html>";
inline constexpr std::string_view kLinearCallbackFailureBody =
    "<html><body><h1>Linear login failed</h1><p>Return to Tarnwick and try again.</p></body>"
    "</html>";
// The most bytes a request to the listener may take, its blank line included.
inline constexpr std::size_t kLinearCallbackRequestCap = 8'192;

// The members a "GET" of exactly the callback path carried: the first "state" and the first
// "code", each missing or empty when the redirect said so.
struct LinearRedirect {
  std::optional<std::string> state;
  std::optional<std::string> code;

  friend bool operator==(const LinearRedirect&, const LinearRedirect&) = default;
};

// None unless the redirect URI is "http", names the host 127.0.0.1 and an explicit port other
// than 80 (the URL rules drop a default port), and has neither query nor fragment.
std::optional<LinearLoopbackAddress> linear_loopback_address(const LinearOAuthConfig& config);

// Whether `bytes` hold a whole request head. The redirect is a GET, which has no body, so the
// blank line after the headers ends it.
bool linear_callback_request_complete(std::string_view bytes);

// None unless the request's first line is a "GET" of exactly the callback path.
std::optional<LinearRedirect> parse_linear_redirect(std::string_view request,
                                                    std::string_view callback_path);

// The first state and the first code of a "GET" of exactly the callback path; none when either
// is missing or empty, or the request is anything else.
std::optional<LinearCallback> parse_linear_callback_request(std::string_view request,
                                                            std::string_view callback_path);

// The whole HTTP answer: status 200, the page's length, "Connection: close", then the page.
std::string linear_callback_response(bool success);

// application/x-www-form-urlencoded pairs in their order: "+" is a space, percent escapes are
// decoded (a broken one stays as written), and the bytes are read as UTF-8 with replacement.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text);

}  // namespace tarnwick::sign_in
