#pragma once

// Store sign-ins: GitHub through `gh auth login` in a pseudo-terminal, Linear through the OAuth
// authorization-code flow with PKCE and a loopback listener that waits for the browser's
// redirect, and the refresh of a stored Linear login.
//
// The runtime operations below run under the runtime lock like every other LocalGrillingRuntime
// operation; they own the connection's entry of the sign-in progress table. The managed flows
// take the lock only for those steps: `gh`, the listener and the token exchange run without it.
//
// Threads: the managed flows are coroutines on the task runtime; the Linear waiting task runs on
// a strand of its own and owns its listener and the connections it has accepted.

#include <asio.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "contract/contract.h"
#include "session/runtime/local_runtime.h"
#include "session/runtime/managed_runtime.h"
#include "sign_in/gh_login.h"
#include "sign_in/linear_callback.h"
#include "sign_in/linear_oauth.h"

namespace tarnwick::session {

inline constexpr std::string_view kLinearLoopbackFailure =
    "Linear OAuth needs a fixed 127.0.0.1 callback URL.";
inline constexpr std::string_view kLinearCallbackIncomplete =
    "Linear did not complete its local callback.";
inline constexpr std::string_view kLinearCallbackRejected =
    "Linear rejected the local login callback.";
inline constexpr std::string_view kLinearLoginNotSaved =
    "The Linear Store login could not be saved on this machine.";
inline constexpr std::string_view kLinearReconnected =
    "Reconnected this Store to Linear using its machine-local login.";

// How long a sign-in may wait. Tests shorten them; the product uses the defaults.
struct StoreLoginLimits {
  // The whole `gh auth login`, after which its process group is killed.
  std::chrono::milliseconds github_login = sign_in::kGhLoginDeadline;
  // From the start of the waiting task to the browser's redirect.
  std::chrono::milliseconds linear_redirect = std::chrono::seconds(300);
  // From one connection to the listener to its whole request. Short, because a browser's
  // preconnect or any other local client may open a connection and send nothing.
  std::chrono::milliseconds linear_request = std::chrono::seconds(10);

  // The defaults; builds with test seams also read TARNWICK_TEST_GH_LOGIN_DEADLINE_MS,
  // TARNWICK_TEST_LINEAR_REDIRECT_MS and TARNWICK_TEST_LINEAR_REQUEST_MS.
  static StoreLoginLimits from_environment();
};

// --- Runtime operations (under the lock) -------------------------------------------------------

// Marks the GitHub connection waiting and answers its auth base URL.
[[nodiscard]] RuntimeResult<std::string> begin_github_store_login(LocalGrillingRuntime& runtime,
                                                                  std::string_view id);
// Removes the progress entry, whatever it holds, and reconnects the stores.
[[nodiscard]] RuntimeResult<void> complete_github_cli_login(LocalGrillingRuntime& runtime,
                                                            std::string_view id);
// Marks the Linear OAuth connection waiting and answers its validated OAuth settings.
[[nodiscard]] RuntimeResult<sign_in::LinearOAuthConfig> begin_linear_store_login(
    LocalGrillingRuntime& runtime, std::string_view id);
// Stores the credential in the keyring, removes the progress entry and reconnects the stores.
[[nodiscard]] RuntimeResult<void> complete_store_login(LocalGrillingRuntime& runtime,
                                                       std::string_view id,
                                                       std::string_view credential,
                                                       bool refreshable);
// Whether or not the connection still exists.
void fail_store_login(LocalGrillingRuntime& runtime, std::string_view id, std::string_view message);
// Holds the lock across the token refresh (the transport's own limits bound it).
[[nodiscard]] RuntimeResult<contract::RefreshLinearStoreLoginResponse> refresh_linear_store_login(
    LocalGrillingRuntime& runtime, std::string_view id, sign_in::LinearOAuthTransport& transport,
    sign_in::LinearOAuthClock& clock);

// --- Managed flows ------------------------------------------------------------------------------

// Records the failure and emits the workspace; nothing happens while the runtime is not loaded.
asio::awaitable<void> record_store_login_failure(ManagedGrillingRuntime runtime, std::string id,
                                                 std::string message);

// The whole GitHub sign-in; answers once `gh` has ended or been killed at the deadline.
asio::awaitable<RuntimeResult<void>> run_github_store_login(ManagedGrillingRuntime runtime,
                                                            std::string id,
                                                            StoreLoginLimits limits);

// Answers the authorization address at once and leaves a task waiting for the browser.
asio::awaitable<RuntimeResult<contract::LinearStoreLoginResponse>> start_linear_store_login(
    ManagedGrillingRuntime runtime, std::string id, StoreLoginLimits limits);

asio::awaitable<RuntimeResult<contract::RefreshLinearStoreLoginResponse>>
run_refresh_linear_store_login(ManagedGrillingRuntime runtime, std::string id);

// --- The loopback listener ----------------------------------------------------------------------

struct ReceivedLinearCallback {
  asio::ip::tcp::socket connection;
  sign_in::LinearCallback callback;
};

// Accepts connections until a GET of the callback path carrying `expected_state` arrives, or
// `redirect_limit` passes. Each connection has `request_limit` to send its whole request, of at
// most 8,192 bytes; a connection that does not is closed, and any other request is answered
// with the failure page. Neither ends the wait. The redirect with our state ends it: with the
// callback when it carries a code, else with nothing after the failure page. The listener and
// every other connection are closed when the wait ends. Run it on the listener's strand.
asio::awaitable<std::optional<ReceivedLinearCallback>> receive_linear_callback(
    asio::ip::tcp::acceptor& listener, std::string callback_path, std::string expected_state,
    std::chrono::milliseconds redirect_limit, std::chrono::milliseconds request_limit);

// Writes the page and shuts the writing side down; every failure is ignored.
asio::awaitable<void> respond_to_linear_callback(asio::ip::tcp::socket& connection, bool success);

}  // namespace tarnwick::session
