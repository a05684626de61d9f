/*
 * Runs the store sign-ins for GitHub, through the `gh` CLI, and for Linear, through OAuth with a
 * loopback redirect. Short steps run under the runtime lock, and long waits run outside it on the
 * blocking pool or a strand. GitHub takes a locked begin that yields the auth base URL, then `gh
 * auth status`, a `gh auth login` if needed and a second status check, then a locked completion
 * that rebuilds the runtime. Linear binds a listener and returns the authorization URL at once,
 * while a detached task waits for the redirect, exchanges the code and saves the credential.
 * Failures after begin are recorded against the sign-in id.
 */
#include "session/store_sign_in/store_login.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <list>
#include <memory>
#include <utility>

#include "base/log.h"
#include "base/try.h"
#include "base/unicode.h"
#include "gh/gh_runner.h"
#include "net/url.h"

namespace tarnwick::session {

namespace {

namespace code = contract::code;
using asio::ip::tcp;

// Wraps a fixed contract message as a command error with no extra text.
GrillingCommandError fixed(contract::ErrorMessage message) {
  return GrillingCommandError::make(message);
}

#if defined(TARNWICK_TEST_SEAMS)
// Only a whole positive decimal number replaces the limit. "250" gives 250 ms, while "250ms", "0"
// or an unset variable leave the default in place.
void shorten_from_environment(std::chrono::milliseconds& limit, const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (*end == '\0' && value > 0) limit = std::chrono::milliseconds(value);
}
#endif

// Runs `fn` on the blocking pool; none when the job was lost.
template <class F>
asio::awaitable<std::optional<std::invoke_result_t<F&>>> on_blocking_pool(
    const ManagedGrillingRuntime& runtime, F fn) {
  // The job runs off the runtime lock, so a blocking `gh` or HTTP call never holds it.
  auto job = runtime.tasks().spawn_blocking(std::move(fn));
  auto outcome = co_await job.async_wait();
  // A lost job gives none, and the callers turn that into runtime_unavailable.
  if (!outcome) co_return std::nullopt;
  co_return std::move(*outcome);
}

// The GitHub sign-in between its begin and completion steps.
asio::awaitable<RuntimeResult<void>> sign_gh_in(const ManagedGrillingRuntime& runtime,
                                                const std::string& auth_base,
                                                StoreLoginLimits limits) {
  auto url = net::parse_http_url(auth_base);
  if (!url || url->host.empty()) co_return std::unexpected(configuration_failed());
  const std::string host = url->host;
  auto found = gh::SystemGhRunner::discover();
  if (!found) co_return std::unexpected(fixed(contract::error::kGithubCliUnavailable));
  // The runner is copied into each job, so every job owns what it runs.
  const gh::SystemGhRunner runner = *found;

  auto first_status_step =
      on_blocking_pool(runtime, [runner, host] { return gh::gh_auth_status(runner, host); });
  auto first_status = co_await std::move(first_status_step);
  if (!first_status) co_return std::unexpected(runtime_unavailable());
  // A status that could not be read counts as not signed in, so the login below is still tried.
  const bool signed_in =
      first_status->has_value() && (*first_status)->kind == gh::GhAuthState::Kind::kSignedIn;
  if (!first_status->has_value()) {
    // The usual cause is a `gh` too old for `auth status --json`; the sign-in then fails too.
    base::log::warning("gh could not report its sign-in state for " + host +
                       "; Tarnwick needs a GitHub CLI with `gh auth status --json`");
  }
  // An account already signed in skips the interactive login altogether.
  if (!signed_in) {
    auto login_step = on_blocking_pool(runtime, [runner, host, limits] {
      return sign_in::run_github_login(runner.program, gh::GhLoginRequest::make(host),
                                  sign_in::GhLoginOptions{limits.github_login});
    });
    auto login = co_await std::move(login_step);
    if (!login) co_return std::unexpected(runtime_unavailable());
    if (*login != sign_in::GhLoginOutcome::kSucceeded) {
      base::log::warning("gh auth login did not succeed for " + host +
                         (*login == sign_in::GhLoginOutcome::kFailedToStart
                              ? std::string(": gh could not be started")
                              : std::string(": it failed, or ended at its deadline")));
      co_return std::unexpected(fixed(contract::error::kGithubCliLoginIncomplete));
    }
  }
  // The second check is the one the result rests on. It confirms the account after a login, and it
  // confirms it again when the first check already saw it signed in.
  auto second_status_step =
      on_blocking_pool(runtime, [runner, host] { return gh::gh_auth_status(runner, host); });
  auto second_status = co_await std::move(second_status_step);
  if (!second_status) co_return std::unexpected(runtime_unavailable());
  // An unreadable status and a signed-out account give different errors, so the interface can tell
  // "could not check" from "not signed in".
  if (!second_status->has_value()) {
    co_return std::unexpected(fixed(contract::error::kGithubCliAccountUnverified));
  }
  if ((*second_status)->kind != gh::GhAuthState::Kind::kSignedIn) {
    co_return std::unexpected(fixed(contract::error::kGithubCliSignedOut));
  }
  co_return RuntimeResult<void>{};
}

// Everything the waiting task owns.
struct LinearSignIn {
  // The runtime handle is held by value, so the task keeps it after start_linear_store_login has
  // returned.
  ManagedGrillingRuntime runtime;
  std::string id;
  sign_in::LinearOAuthConfig config;
  sign_in::LinearAuthorization authorization;
  // Only a request to this path can end the wait; other paths get a failure page.
  std::string callback_path;
  StoreLoginLimits limits;
};

asio::awaitable<bool> complete_background_store_login(const ManagedGrillingRuntime& runtime,
                                                      std::string id, std::string credential) {
  // The credential is saved as refreshable. Only success is returned, and the caller records its
  // own "not saved" message when the save fails.
  auto step = runtime.mutate(
      [id = std::move(id), credential = std::move(credential)](LocalGrillingRuntime& local) {
        return complete_store_login(local, id, credential, true);
      });
  auto done = co_await std::move(step);
  co_return done.has_value();
}

asio::awaitable<void> wait_for_linear_callback(std::shared_ptr<tcp::acceptor> owned_listener,
                                               std::shared_ptr<LinearSignIn> owned_sign_in) {
  tcp::acceptor& listener = *owned_listener;
  LinearSignIn& sign_in = *owned_sign_in;
  auto receiving =
      receive_linear_callback(listener, sign_in.callback_path, sign_in.authorization.state,
                              sign_in.limits.linear_redirect, sign_in.limits.linear_request);
  auto received = co_await std::move(receiving);
  // There is no connection to answer here: a declined redirect has already been answered by its
  // reader, and a deadline or listener failure has none.
  if (!received) {
    auto recording = record_store_login_failure(sign_in.runtime, sign_in.id,
                                                std::string(kLinearCallbackIncomplete));
    co_await std::move(recording);
    co_return;
  }
  // The state is compared inside the exchange, before any token request is made.
  auto exchanged_step = on_blocking_pool(
      sign_in.runtime, [config = sign_in.config, authorization = sign_in.authorization,
                        callback = received->callback]() mutable {
        sign_in::HttpLinearOAuthTransport transport;
        sign_in::SystemLinearOAuthClock clock;
        return sign_in::linear_oauth::exchange_code(config, std::move(authorization), callback.state,
                                                   callback.code, transport, clock);
      });
  auto exchanged = co_await std::move(exchanged_step);
  // Both a lost job and a refused exchange tell the browser first and then record the failure.
  if (!exchanged || !exchanged->has_value()) {
    co_await respond_to_linear_callback(received->connection, false);
    auto recording = record_store_login_failure(sign_in.runtime, sign_in.id,
                                                std::string(kLinearCallbackRejected));
    co_await std::move(recording);
    co_return;
  }
  auto saved_step =
      complete_background_store_login(sign_in.runtime, sign_in.id, std::move((*exchanged)->secret));
  const bool saved = co_await std::move(saved_step);
  // The browser is answered only after the save, so its page shows whether the credential was
  // actually stored.
  co_await respond_to_linear_callback(received->connection, saved);
  if (!saved) {
    auto recording =
        record_store_login_failure(sign_in.runtime, sign_in.id, std::string(kLinearLoginNotSaved));
    co_await std::move(recording);
  }
}

// Cancels `target` when the limit passes before disarm(). Everything runs on the target's
// strand, so a timer that fired just as the operation ended finds itself disarmed and never
// touches a target that may be gone by then.
class Limit {
 public:
  template <class Target>
  Limit(Target& target, std::chrono::milliseconds limit)
      : timer_(std::make_shared<asio::steady_timer>(target.get_executor(), limit)) {
    // The handler captures the shared flag rather than `this`, so it stays valid after the Limit
    // is destroyed.
    timer_->async_wait([&target, armed = armed_](const asio::error_code& error) {
      // disarm() cancels the timer, and the handler then gets an error and returns. A handler
      // already queued sees the flag cleared instead.
      if (error || !*armed) return;
      asio::error_code ignored;
      // Cancelling aborts the target's pending operation, which then completes with an error in
      // its own coroutine.
      target.cancel(ignored);
    });
  }
  Limit(const Limit&) = delete;
  Limit& operator=(const Limit&) = delete;
  ~Limit() { disarm(); }

  // The flag is cleared before the timer is cancelled, so a handler that fired but has not yet run
  // still finds the Limit disarmed.
  void disarm() {
    *armed_ = false;
    timer_->cancel();
  }

 private:
  std::shared_ptr<bool> armed_ = std::make_shared<bool>(true);
  std::shared_ptr<asio::steady_timer> timer_;
};

}  // namespace

// Builds without test seams always get the defaults.
StoreLoginLimits StoreLoginLimits::from_environment() {
  StoreLoginLimits limits;
#if defined(TARNWICK_TEST_SEAMS)
  shorten_from_environment(limits.github_login, "TARNWICK_TEST_GH_LOGIN_DEADLINE_MS");
  shorten_from_environment(limits.linear_redirect, "TARNWICK_TEST_LINEAR_REDIRECT_MS");
  shorten_from_environment(limits.linear_request, "TARNWICK_TEST_LINEAR_REQUEST_MS");
#endif
  return limits;
}

// --- Runtime operations ----------------------------------------------------------------------

RuntimeResult<std::string> begin_github_store_login(LocalGrillingRuntime& runtime,
                                                    std::string_view id) {
  return runtime.store_sign_ins().begin_github(runtime.store_connections().registry(), id);
}

RuntimeResult<void> complete_github_cli_login(LocalGrillingRuntime& runtime, std::string_view id) {
  // The sign-in is finished before the rebuild, so the rebuild runs with that sign-in already
  // closed.
  runtime.store_sign_ins().finish(id);
  // `gh` may act as another account now: its stores are opened anew, as that account.
  runtime.connected().note_github_sign_in();
  return runtime.rebuild();
}

RuntimeResult<sign_in::LinearOAuthConfig> begin_linear_store_login(LocalGrillingRuntime& runtime,
                                                                  std::string_view id) {
  return runtime.store_sign_ins().begin_linear(runtime.store_connections().registry(), id);
}

RuntimeResult<void> complete_store_login(LocalGrillingRuntime& runtime, std::string_view id,
                                         std::string_view credential, bool refreshable) {
  // A failed save returns before the rebuild, so the runtime is left as it was.
  TRY(runtime.store_sign_ins().save_credential(runtime.store_connections().registry(), id,
                                               credential, refreshable));
  return runtime.rebuild();
}

void fail_store_login(LocalGrillingRuntime& runtime, std::string_view id,
                      std::string_view message) {
  runtime.store_sign_ins().fail(id, message);
}

RuntimeResult<contract::RefreshLinearStoreLoginResponse> refresh_linear_store_login(
    LocalGrillingRuntime& runtime, std::string_view id, sign_in::LinearOAuthTransport& transport,
    sign_in::LinearOAuthClock& clock) {
  // The descriptor comes back as a copy: the rebuild leaves the registry as it is, but the
  // answer must not lean on a pointer across it.
  auto refreshed = TRY(runtime.store_sign_ins().refresh_linear(
      runtime.store_connections().registry(), runtime.store_connections().credential_stores(), id,
      transport, clock));
  // The response is built from the refreshed descriptor only once the rebuild has succeeded.
  TRY(runtime.rebuild());
  return contract::RefreshLinearStoreLoginResponse{
      runtime.store_connections().store_connection_dto(refreshed), std::string(kLinearReconnected)};
}

// --- Managed flows -----------------------------------------------------------------------------

asio::awaitable<void> record_store_login_failure(ManagedGrillingRuntime runtime, std::string id,
                                                 std::string message) {
  // The mutation always reports success. Its outcome is then discarded, so a failure here goes
  // unreported.
  auto step = runtime.mutate([id = std::move(id), message = std::move(message)](
                                 LocalGrillingRuntime& local) -> RuntimeResult<void> {
    fail_store_login(local, id, message);
    return {};
  });
  (void)co_await std::move(step);
}

asio::awaitable<RuntimeResult<void>> run_github_store_login(ManagedGrillingRuntime runtime,
                                                            std::string id,
                                                            StoreLoginLimits limits) {
  auto begin = runtime.mutate(
      [id](LocalGrillingRuntime& local) { return begin_github_store_login(local, id); });
  CO_TRY(auto auth_base, co_await std::move(begin));

  auto signing = sign_gh_in(runtime, auth_base, limits);
  auto signed_in = co_await std::move(signing);
  if (!signed_in) {
    // The recorded message is the same one returned to the caller, so both show the same cause.
    auto recording = record_store_login_failure(runtime, id, signed_in.error().message);
    co_await std::move(recording);
    co_return std::unexpected(std::move(signed_in).error());
  }
  auto complete = runtime.mutate(
      [id](LocalGrillingRuntime& local) { return complete_github_cli_login(local, id); });
  co_return co_await std::move(complete);
}

asio::awaitable<RuntimeResult<contract::LinearStoreLoginResponse>> start_linear_store_login(
    ManagedGrillingRuntime runtime, std::string id, StoreLoginLimits limits) {
  auto begin = runtime.mutate(
      [id](LocalGrillingRuntime& local) { return begin_linear_store_login(local, id); });
  CO_TRY(auto config, co_await std::move(begin));

  // Only a fixed loopback callback URL in the config yields an address. Any other form is refused
  // before a socket is opened.
  const auto address = sign_in::linear_loopback_address(config);
  if (!address) {
    auto recording = record_store_login_failure(runtime, id, std::string(kLinearLoopbackFailure));
    co_await std::move(recording);
    co_return std::unexpected(GrillingCommandError::make(
        code::kLinearLoginNotConfigured, "Linear OAuth must use a fixed 127.0.0.1 callback URL."));
  }

  // The waiting task runs on this strand; the listener and its timers live on it too.
  auto strand = asio::make_strand(runtime.tasks().executor());
  auto owned_listener = std::make_shared<tcp::acceptor>(strand);
  tcp::acceptor& listener = *owned_listener;
  asio::error_code error;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), address->port);
  // Each step runs only when the ones before it succeeded, so the first error found is the one
  // that decides.
  listener.open(endpoint.protocol(), error);
  // Allows the port to be bound again while an earlier connection on it is still in TIME_WAIT.
  if (!error) listener.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) listener.bind(endpoint, error);
  if (!error) listener.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    auto recording = record_store_login_failure(
        runtime, id, std::string(contract::error::kLinearCallbackUnavailable.message));
    co_await std::move(recording);
    co_return std::unexpected(fixed(contract::error::kLinearCallbackUnavailable));
  }

  sign_in::SystemLinearOAuthRandom random;
  auto authorization = sign_in::linear_oauth::begin_authorization(config, random);
  if (!authorization) {
    // The listener is closed here because no waiting task will ever own it.
    listener.close(error);
    auto recording = record_store_login_failure(
        runtime, id, std::string(contract::error::kLinearStoreLoginFailed.message));
    co_await std::move(recording);
    co_return std::unexpected(fixed(contract::error::kLinearStoreLoginFailed));
  }

  // The URL is copied out before the authorization is moved into the shared state below.
  contract::LinearStoreLoginResponse response{authorization->authorization_url};
  auto sign_in = std::make_shared<LinearSignIn>(LinearSignIn{
      runtime, id, std::move(config), std::move(*authorization), address->callback_path, limits});
  // The task holds shared pointers to the listener and the sign-in state, so both stay alive after
  // this coroutine returns with the URL.
  const bool started = runtime.tasks().spawn([strand, owned_listener, sign_in] {
    return asio::co_spawn(strand, wait_for_linear_callback(owned_listener, sign_in),
                          asio::use_awaitable);
  });
  // Only while the application shuts down; nobody is left to sign in for.
  if (!started) co_return std::unexpected(runtime_unavailable());
  co_return response;
}

asio::awaitable<RuntimeResult<contract::RefreshLinearStoreLoginResponse>>
run_refresh_linear_store_login(ManagedGrillingRuntime runtime, std::string id) {
  auto step = runtime.mutate([id = std::move(id)](LocalGrillingRuntime& local) {
    sign_in::HttpLinearOAuthTransport transport;
    sign_in::SystemLinearOAuthClock clock;
    return refresh_linear_store_login(local, id, transport, clock);
  });
  co_return co_await std::move(step);
}

// --- The loopback listener ---------------------------------------------------------------------

namespace {

// More idle connections than this and the oldest is dropped: a browser opens a few, and one
// that sits idle past its own limit is closed anyway.
constexpr std::size_t kMaxWaitingConnections = 16;

// What the waiting task and each connection's reader share, on the listener's strand.
struct CallbackWait {
  // The `ended` timer is built on the listener's executor, so it shares the strand with the accept
  // loop and the readers.
  CallbackWait(tcp::acceptor& listener, std::string callback_path, std::string expected_state,
               std::chrono::milliseconds request_limit)
      : listener(listener),
        callback_path(std::move(callback_path)),
        expected_state(std::move(expected_state)),
        request_limit(request_limit),
        ended(listener.get_executor()) {}

  tcp::acceptor& listener;
  const std::string callback_path;
  const std::string expected_state;
  const std::chrono::milliseconds request_limit;
  // Expires at the deadline; set to expire at once when the wait ends before it.
  asio::steady_timer ended;
  // Set once, by end(). Every coroutine checks it after resuming, because end() may have closed
  // its socket in the meantime.
  bool over = false;
  std::optional<ReceivedLinearCallback> received;
  // Idle connections in arrival order, so the cap can drop the oldest one from the front.
  std::list<std::shared_ptr<tcp::socket>> connections;

  // The first call decides; the listener and every other connection close.
  void end(std::optional<ReceivedLinearCallback> answer) {
    // Later calls, from a second reader or from the deadline, change nothing.
    if (over) return;
    over = true;
    received = std::move(answer);
    asio::error_code ignored;
    listener.close(ignored);
    for (auto& connection : connections) connection->close(ignored);
    connections.clear();
    // Moving the expiry into the past cancels the pending wait in receive_linear_callback, so that
    // wait returns at once.
    ended.expires_at(asio::steady_timer::time_point::min());
  }

  void forget(const std::shared_ptr<tcp::socket>& connection) {
    // Removing a connection already dropped by the cap does nothing.
    connections.remove(connection);
  }
};

// Reads one request whole, within its own limit, and judges it. Only the redirect that carries
// our state ends the wait; anything else is answered or closed and the wait goes on.
asio::awaitable<void> read_callback_request(std::shared_ptr<CallbackWait> wait,
                                            std::shared_ptr<tcp::socket> connection) {
  std::string request;
  bool whole = false;
  {
    // The limit covers only the reading loop. Leaving the block disarms it before the request is
    // judged.
    Limit limit(*connection, wait->request_limit);
    std::array<char, 2'048> buffer;
    for (;;) {
      // The room shrinks as the cap nears, so the request can never grow past it. With 100 bytes
      // left, at most 100 are read.
      const std::size_t room =
          std::min(buffer.size(), sign_in::kLinearCallbackRequestCap - request.size());
      asio::error_code error;
      const std::size_t got = co_await connection->async_read_some(
          asio::buffer(buffer.data(), room), asio::redirect_error(asio::use_awaitable, error));
      // The bytes are kept before the error is checked, because a read can return data together
      // with an end-of-stream error.
      request.append(buffer.data(), got);
      if (error) break;
      if (sign_in::linear_callback_request_complete(request)) {
        whole = true;
        break;
      }
      // A full buffer that is still incomplete ends the read, to be treated as oversized below.
      if (request.size() == sign_in::kLinearCallbackRequestCap) break;
    }
  }
  // Another reader or the deadline has already ended the wait and closed this connection.
  if (wait->over) co_return;
  wait->forget(connection);
  asio::error_code ignored;
  const bool oversized = !whole && request.size() == sign_in::kLinearCallbackRequestCap;
  // A request cut short, whether by the peer or by its limit, or one that is not valid UTF-8, is
  // closed without an answer. A valid oversized one gets the failure page.
  if ((!whole && !oversized) || !base::is_valid_utf8(request)) {
    connection->close(ignored);
    co_return;
  }
  const auto redirect =
      oversized ? std::nullopt : sign_in::parse_linear_redirect(request, wait->callback_path);
  // A wrong path or a different state gets a failure page, but the wait goes on, so a stray or
  // forged request cannot end the sign-in.
  if (!redirect || redirect->state != wait->expected_state) {
    co_await respond_to_linear_callback(*connection, false);
    co_return;
  }
  // Linear's own answer: without a code the user turned the sign-in down.
  if (!redirect->code || redirect->code->empty()) {
    // A declined sign-in ends the wait with none. The waiting task then records the callback as
    // incomplete.
    wait->end(std::nullopt);
    co_await respond_to_linear_callback(*connection, false);
    co_return;
  }
  // The connection moves into the answer, so the browser can be told the outcome only after the
  // code has been exchanged and saved.
  wait->end(ReceivedLinearCallback{std::move(*connection),
                                   sign_in::LinearCallback{*redirect->state, *redirect->code}});
}

asio::awaitable<void> accept_callback_connections(std::shared_ptr<CallbackWait> wait) {
  while (!wait->over) {
    auto connection = std::make_shared<tcp::socket>(wait->listener.get_executor());
    asio::error_code error;
    co_await wait->listener.async_accept(*connection,
                                         asio::redirect_error(asio::use_awaitable, error));
    // The wait ended during the accept. The socket just accepted is dropped unread.
    if (wait->over) co_return;
    // A peer that reset before we took it is no reason to stop listening.
    if (error == asio::error::connection_aborted) continue;
    // Any other accept error stops listening and ends the wait with none.
    if (error) {
      wait->end(std::nullopt);
      co_return;
    }
    // At the cap, the oldest idle connection is closed. Its reader then fails its read and closes
    // it.
    if (wait->connections.size() == kMaxWaitingConnections) {
      asio::error_code ignored;
      wait->connections.front()->close(ignored);
      wait->connections.pop_front();
    }
    wait->connections.push_back(connection);
    // Each reader runs detached on the same strand, so it touches the shared state without
    // locking.
    asio::co_spawn(wait->listener.get_executor(), read_callback_request(wait, connection),
                   asio::detached);
  }
}

}  // namespace

asio::awaitable<std::optional<ReceivedLinearCallback>> receive_linear_callback(
    tcp::acceptor& listener, std::string callback_path, std::string expected_state,
    std::chrono::milliseconds redirect_limit, std::chrono::milliseconds request_limit) {
  auto wait = std::make_shared<CallbackWait>(listener, std::move(callback_path),
                                             std::move(expected_state), request_limit);
  // The timer is set before the accept loop starts, so the deadline covers the whole wait.
  wait->ended.expires_after(redirect_limit);
  asio::co_spawn(listener.get_executor(), accept_callback_connections(wait), asio::detached);
  asio::error_code ignored;
  // Its error is ignored because both outcomes, the deadline and an early end, lead to the same
  // step.
  co_await wait->ended.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  // At the deadline nothing has ended the wait yet.
  wait->end(std::nullopt);
  // Holds the callback recorded by the first end() call, or none at the deadline.
  co_return std::move(wait->received);
}

asio::awaitable<void> respond_to_linear_callback(tcp::socket& connection, bool success) {
  // The page depends only on success; the same two pages serve every caller.
  const std::string answer = sign_in::linear_callback_response(success);
  // A browser that went away is no failure of the sign-in: the write fails with EPIPE or
  // ECONNRESET (SIGPIPE is ignored) and is dropped.
  asio::error_code ignored;
  co_await asio::async_write(connection, asio::buffer(answer),
                             asio::redirect_error(asio::use_awaitable, ignored));
  // The send side is shut down before closing, so the browser sees the response end rather than a
  // reset.
  connection.shutdown(tcp::socket::shutdown_send, ignored);
  connection.close(ignored);
}

}  // namespace tarnwick::session
