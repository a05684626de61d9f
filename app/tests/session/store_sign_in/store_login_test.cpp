// Store sign-ins: the progress entry each step leaves, the Linear refresh around its threshold,
// the loopback listener and the connections it must outlast, and the GitHub sign-in against the
// fake `gh` in a pseudo-terminal, deadline included.

#include "session/store_sign_in/store_login.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../test_support/managed_test_support.h"
#include "../test_support/runtime_test_support.h"

namespace tarnwick::session {
namespace {

using namespace std::chrono_literals;
using tarnwick::test_support::kEventDeadline;
using test_support::RuntimeFixture;

constexpr std::string_view kRedirect = "http://127.0.0.1:47613/callback";

// Builds an add request for a Linear store. With `oauth` set it fills in the client id, the
// redirect and both Linear endpoints and asks for "oauth_token". Without it, those stay unset and
// the kind is "api_key", which gives the key connection that the OAuth steps below refuse.
contract::AddLinearStoreRequest linear_request(std::string name, bool oauth) {
  contract::AddLinearStoreRequest r;
  r.name = std::move(name);
  r.team_id = "team-1";
  // Nothing listens there: the store fails to open at once, which these tests do not mind.
  r.api_base = "http://127.0.0.1:9";
  r.credential_kind = oauth ? "oauth_token" : "api_key";
  if (oauth) {
    r.client_id = "client-1";
    r.redirect_uri = std::string(kRedirect);
    r.authorization_endpoint = std::string(sign_in::kLinearAuthorizationEndpoint);
    r.token_endpoint = std::string(sign_in::kLinearTokenEndpoint);
  }
  return r;
}

// Looks the id up in the registry and dereferences the result, so it may only be called with an id
// that is registered. It returns the login part of the connection as the client is shown it.
contract::StoreLoginDto login_of(LocalGrillingRuntime& runtime, const std::string& id) {
  return runtime.store_connections()
      .store_connection_dto(*runtime.store_connections().registry().find(id))
      .login;
}

// The ids of one connection of each kind, added through the runtime.
struct Connections {
  // `sqlite` is the connection the fixture's configuration already holds; the other three are
  // added by `add_connections`.
  std::string sqlite, github, linear_oauth, linear_key;
};

// Assumes the loaded configuration has at least one connection, because `front()` is read. Each
// add result is dereferenced without a check, so every add must succeed.
Connections add_connections(LocalGrillingRuntime& runtime) {
  Connections c;
  c.sqlite = runtime.store_connections().registry().config().connections.front().id;
  c.github = runtime.store_connections().add_github_store({"GitHub", "octo", "repo"})->id;
  c.linear_oauth = runtime.store_connections().add_linear_store(linear_request("Linear", true))->id;
  c.linear_key =
      runtime.store_connections().add_linear_store(linear_request("Linear key", false))->id;
  return c;
}

// Members are initialised in declaration order. `f` must come before `runtime`, because `f.load()`
// supplies the runtime. `ids` must come last, because it is built through `runtime`.
class StoreLoginSteps : public ::testing::Test {
 protected:
  StoreLoginSteps() : runtime(f.load()), ids(add_connections(runtime)) {}

  RuntimeFixture f;
  LocalGrillingRuntime& runtime;
  Connections ids;
};

// `.error()` is read from every result, so every case must be a refusal. The final check shows
// that a refusal records no progress entry at all.
TEST_F(StoreLoginSteps, BeginStepsRefuseWhatTheyCannotSignIn) {
  struct Case {
    bool github;
    std::string id;
    std::string code;
    std::string message;
  };
  // A missing id is reported as unavailable before its kind is looked at. The GitHub step refuses
  // the SQLite connection and the Linear OAuth one. The Linear step refuses the GitHub connection
  // and the API-key Linear one.
  const std::vector<Case> cases = {
      {true, "store-missing", "store_connection_unavailable",
       "The Store Connection is unavailable."},
      {true, ids.sqlite, "store_login_unsupported",
       "This Store Connection does not use GitHub CLI."},
      {true, ids.linear_oauth, "store_login_unsupported",
       "This Store Connection does not use GitHub CLI."},
      {false, "store-missing", "store_connection_unavailable",
       "The Store Connection is unavailable."},
      {false, ids.github, "store_login_unsupported",
       "This Store Connection does not use native Linear OAuth."},
      {false, ids.linear_key, "store_login_unsupported",
       "This Store Connection does not use native Linear OAuth."},
  };
  for (const auto& c : cases) {
    const auto error = c.github ? begin_github_store_login(runtime, c.id).error()
                                : begin_linear_store_login(runtime, c.id).error();
    // The id is streamed into any failure so the case that broke can be told apart.
    EXPECT_EQ(error.code, c.code) << c.id;
    EXPECT_EQ(error.message, c.message) << c.id;
  }
  EXPECT_TRUE(runtime.store_sign_ins().entries().empty());
}

TEST_F(StoreLoginSteps, OneSignInPerConnectionUntilItFailsOrCompletes) {
  ASSERT_EQ(begin_github_store_login(runtime, ids.github), "https://github.com");
  ASSERT_TRUE(begin_linear_store_login(runtime, ids.linear_oauth));
  EXPECT_EQ(login_of(runtime, ids.github), (contract::StoreLoginDto{"authorizing", std::nullopt}));

  // Either kind of sign-in is refused while one waits, and leaves the entry alone.
  for (const auto& id : {ids.github, ids.linear_oauth}) {
    // Both kinds are tried on each waiting connection. The refusal is the same whichever kind of
    // connection is waiting.
    const auto github = begin_github_store_login(runtime, id);
    const auto linear = begin_linear_store_login(runtime, id);
    EXPECT_EQ(github.error().code, "store_login_in_progress");
    EXPECT_EQ(github.error().message, "This Store login is already waiting for authorization.");
    EXPECT_EQ(linear.error().code, "store_login_in_progress");
    EXPECT_EQ(login_of(runtime, id).state, "authorizing");
  }

  // Failing moves the entry to "failed" and keeps the message. A failed entry no longer blocks, as
  // the begin step that follows succeeds.
  fail_store_login(runtime, ids.github, "GitHub CLI sign-in did not complete.");
  EXPECT_EQ(login_of(runtime, ids.github),
            (contract::StoreLoginDto{"failed", "GitHub CLI sign-in did not complete."}));
  ASSERT_TRUE(begin_github_store_login(runtime, ids.github));
  // Completing removes the entry entirely rather than keeping a finished one.
  ASSERT_TRUE(complete_github_cli_login(runtime, ids.github));
  EXPECT_FALSE(runtime.store_sign_ins().entries().contains(ids.github));

  // A failure is recorded for a connection that is gone as well; it is never shown.
  fail_store_login(runtime, "store-gone", "Linear did not complete its local callback.");
  EXPECT_TRUE(runtime.store_sign_ins().entries().contains("store-gone"));
}

TEST_F(StoreLoginSteps, CompletingALinearSignInStoresTheCredentialOnlyForAnOAuthConnection) {
  // Begins the sign-in so that the completion that follows has an "authorizing" entry to settle.
  ASSERT_TRUE(begin_linear_store_login(runtime, ids.linear_oauth));
  EXPECT_EQ(login_of(runtime, ids.linear_oauth).state, "authorizing");
  // Builds the stored secret from a grant as if it had been issued at second 1,000,000, with 3,600
  // seconds to run.
  const auto credential =
      sign_in::linear_oauth::credential_from_grant_at({"at-1", "rt-1", "Bearer", 3600}, 1'000'000);
  ASSERT_TRUE(credential);
  // Completing an OAuth connection both marks it "ready" and writes the secret into the machine's
  // credential store, as the two checks that follow show.
  ASSERT_TRUE(complete_store_login(runtime, ids.linear_oauth, credential->secret, true));
  EXPECT_EQ(login_of(runtime, ids.linear_oauth), (contract::StoreLoginDto{"ready", std::nullopt}));
  EXPECT_EQ(*runtime.store_connections().credential_stores()()->get(ids.linear_oauth),
            credential->secret);

  // The API-key connection, the GitHub connection and an id that does not exist all get the same
  // "could not be saved" refusal.
  for (const auto& id : {ids.linear_key, ids.github, std::string("store-gone")}) {
    const auto refused = complete_store_login(runtime, id, credential->secret, true);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().code, "store_login_failed");
    EXPECT_EQ(refused.error().message, "The Store login could not be saved on this machine.");
  }
}

// A token transport that records the form fields of each request, so a test can count the
// refreshes that were made. With `refuse` set it answers with a transport error instead of a
// grant. Its grant ("at-2", "rt-2") differs from the stored one, so a refresh visibly changes the
// secret.
class RecordingTransport : public sign_in::LinearOAuthTransport {
 public:
  std::expected<sign_in::LinearOAuthTokenGrant, sign_in::LinearOAuthError> request_token(
      const net::HttpUrl&, const std::vector<sign_in::FormField>& fields) override {
    requests.push_back(fields);
    if (refuse) return std::unexpected(sign_in::LinearOAuthError::kTransport);
    return sign_in::LinearOAuthTokenGrant{"at-2", "rt-2", "Bearer", 3600};
  }
  std::vector<std::vector<sign_in::FormField>> requests;
  bool refuse = false;
};

// A clock that always answers the second it was given, which makes the refresh threshold exact.
class FixedClock : public sign_in::LinearOAuthClock {
 public:
  explicit FixedClock(std::uint64_t now) : now_(now) {}
  std::expected<std::uint64_t, sign_in::LinearOAuthError> now_unix_seconds() override {
    return now_;
  }

 private:
  std::uint64_t now_;
};

TEST_F(StoreLoginSteps, RefreshRenewsATokenWithThreeHundredSecondsLeftAndNoSooner) {
  constexpr std::uint64_t kIssued = 1'000'000;
  const auto stored =
      sign_in::linear_oauth::credential_from_grant_at({"at-1", "rt-1", "Bearer", 3600}, kIssued);
  ASSERT_TRUE(stored);
  // With the token issued at 1,000,000 and 3,600 seconds to run, expiry is 1,003,600.
  const std::uint64_t expiry = kIssued + 3600;
  struct Case {
    std::string secret;
    std::uint64_t now;
    bool refreshed;
  };
  // At 1,003,299 there are 301 seconds left and no request is made. At 300 or 299 seconds left one
  // request is made. A secret not built from a grant is never refreshed, even at expiry.
  const std::vector<Case> cases = {
      {stored->secret, expiry - 301, false},
      {stored->secret, expiry - 300, true},
      {stored->secret, expiry - 299, true},
      {"lin_oauth_plain_token", expiry, false},
  };
  for (const auto& c : cases) {
    // Each case restores its secret and leaves a failed entry. The answer then shows the entry
    // back at "ready" whether or not a request was made.
    ASSERT_TRUE(runtime.store_connections().credential_stores()()->put(ids.linear_oauth, c.secret));
    fail_store_login(runtime, ids.linear_oauth, "Linear rejected the local login callback.");
    RecordingTransport transport;
    FixedClock clock(c.now);
    const auto answer = refresh_linear_store_login(runtime, ids.linear_oauth, transport, clock);
    ASSERT_TRUE(answer) << c.now;
    EXPECT_EQ(answer->message, "Reconnected this Store to Linear using its machine-local login.");
    EXPECT_EQ(answer->store.login, (contract::StoreLoginDto{"ready", std::nullopt}));
    EXPECT_EQ(transport.requests.size(), c.refreshed ? 1u : 0u) << c.now;
    const auto kept = *runtime.store_connections().credential_stores()()->get(ids.linear_oauth);
    // The kept secret differs from the one put in exactly when a refresh happened.
    EXPECT_EQ(*kept != c.secret, c.refreshed) << c.now;
  }
}

TEST_F(StoreLoginSteps, AFailedRefreshChangesNothing) {
  const auto stored =
      sign_in::linear_oauth::credential_from_grant_at({"at-1", "rt-1", "Bearer", 100}, 1'000);
  RecordingTransport refusing;
  refusing.refuse = true;
  FixedClock clock(1'000);
  struct Case {
    std::string id;
    std::optional<std::string> secret;
    std::string code;
  };
  // The cases are, in order: an unknown id; the GitHub connection; the API-key connection; the
  // OAuth connection with no secret; and the OAuth connection with a secret that is due for a
  // refresh while the transport refuses.
  const std::vector<Case> cases = {
      {"store-missing", std::nullopt, "store_connection_unavailable"},
      {ids.github, std::nullopt, "store_login_unsupported"},
      {ids.linear_key, std::string("lin_api_key"), "store_login_unsupported"},
      {ids.linear_oauth, std::nullopt, "linear_reconnect_failed"},
      {ids.linear_oauth, stored->secret, "linear_reconnect_failed"},
  };
  for (const auto& c : cases) {
    auto credentials = runtime.store_connections().credential_stores()();
    if (c.secret) {
      ASSERT_TRUE(credentials->put(c.id, *c.secret));
    } else if (runtime.store_connections().registry().find(c.id) != nullptr) {
      ASSERT_TRUE(credentials->remove(c.id));
    }
    // A known failed entry is set first, so the check below proves that a failed refresh leaves
    // the entry as it was.
    fail_store_login(runtime, c.id, "earlier failure");
    const auto answer = refresh_linear_store_login(runtime, c.id, refusing, clock);
    ASSERT_FALSE(answer) << c.id;
    EXPECT_EQ(answer.error().code, c.code) << c.id;
    if (c.code == "linear_reconnect_failed") {
      EXPECT_EQ(answer.error().message,
                "Could not reconnect this Store to Linear. Start a new Linear login if needed.");
    }
    EXPECT_EQ(runtime.store_sign_ins().entries().at(c.id),
              StoreLoginProgress(store_login_progress::Failed{"earlier failure"}));
    // The stored secret is unchanged: an absent one stays absent, and a present one keeps its
    // value.
    EXPECT_EQ(*credentials->get(c.id), c.secret) << c.id;
  }
}

// --- The loopback listener --------------------------------------------------------------------

// One blocking client connection to 127.0.0.1:port.
class Client {
 public:
  // The result of `connect` is kept rather than asserted, so a test can check that a connection is
  // refused. The 30-second receive timeout bounds `answer()` if the server never closes.
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval limit{30, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  bool connected() const { return connected_; }
  // `ASSERT_TRUE` inside a void member only ends this call, not the test that called it.
  void send(std::string_view bytes) { ASSERT_TRUE(base::write_all(fd_.get(), bytes)); }
  // Everything until the server closes.
  std::string answer() {
    std::string out;
    char buffer[4096];
    for (;;) {
      // Reading stops on any failed read or on a zero-byte read, which is the server's close.
      auto got = base::read_some(fd_.get(), buffer);
      if (!got || *got == 0) return out;
      out.append(buffer, *got);
    }
  }
  // Sends nothing more; the answer can still be read.
  void finish() { ::shutdown(fd_.get(), SHUT_WR); }
  // Closes with a reset, as a browser tab that went away.
  void reset() {
    // Lingering on with a zero timeout makes the close send a reset instead of an orderly
    // shutdown.
    linger abort{1, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    fd_.reset();
  }

 private:
  base::UniqueFd fd_;
  bool connected_ = false;
};

class LoopbackListener : public ::testing::Test {
 protected:
  // `listen(0)` lets the system pick a free port. The port is kept so that later reopenings and
  // every `Client` use the same one.
  LoopbackListener() : strand(asio::make_strand(tasks.executor())), listener(strand) {
    listen(0);
    port = listener.local_endpoint().port();
  }

  void listen(std::uint16_t on) {
    listener.open(asio::ip::tcp::v4());
    // Address reuse lets the same port be bound again right after an earlier listener on it has
    // closed.
    listener.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    listener.bind({asio::ip::address_v4::loopback(), on});
    listener.listen();
  }

  // Starts receive_linear_callback for the state "s1"; on success answers the browser with
  // `success`.
  std::future<std::optional<sign_in::LinearCallback>> receive(
      std::chrono::milliseconds redirect_limit = 30s, std::chrono::milliseconds request_limit = 30s,
      bool success = true) {
    // A finished receive closes the listener, as `port_free` shows. The listener is then reopened
    // on the same port for the next case.
    if (!listener.is_open()) listen(port);
    // The promise is shared because the detached coroutine outlives this call. Each path sets it
    // once.
    auto promise = std::make_shared<std::promise<std::optional<sign_in::LinearCallback>>>();
    auto future = promise->get_future();
    // The coroutine runs on the strand the acceptor was built on.
    asio::co_spawn(
        strand,
        [this, promise, redirect_limit, request_limit, success]() -> asio::awaitable<void> {
          auto receiving =
              receive_linear_callback(listener, "/callback", "s1", redirect_limit, request_limit);
          auto received = co_await std::move(receiving);
          if (!received) {
            promise->set_value(std::nullopt);
            co_return;
          }
          // Only a received callback gets a page, either success or failure as `success` says. The
          // callback is handed over after the page is sent.
          co_await respond_to_linear_callback(received->connection, success);
          promise->set_value(received->callback);
        },
        asio::detached);
    return future;
  }

  static std::optional<sign_in::LinearCallback> result(
      std::future<std::optional<sign_in::LinearCallback>>& future) {
    // Aborting ends the process rather than let the fixture be destroyed while the detached
    // coroutine, which captures `this`, may still be running.
    if (future.wait_for(kEventDeadline) != std::future_status::ready) {
      ADD_FAILURE() << "the listener did not end";
      std::abort();
    }
    return future.get();
  }

  // Binds a fresh acceptor to the port in a context of its own; succeeding means the listener has
  // released the port. Only the error of the last call is checked, and a failed open also makes
  // the bind fail.
  bool port_free() const {
    asio::io_context context;
    asio::ip::tcp::acceptor again(context);
    asio::error_code error;
    again.open(asio::ip::tcp::v4(), error);
    again.set_option(asio::ip::tcp::acceptor::reuse_address(true), error);
    again.bind({asio::ip::address_v4::loopback(), port}, error);
    return !error;
  }

  // Declared in this order, the acceptor is destroyed before the strand and the task runtime it
  // runs on.
  async::Runtime tasks;
  asio::strand<asio::any_io_executor> strand;
  asio::ip::tcp::acceptor listener;
  std::uint16_t port = 0;
};

// A complete redirect carrying code "c1" and the state "s1" that `receive` waits for.
constexpr std::string_view kRedirectRequest =
    "GET /callback?code=c1&state=s1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

TEST_F(LoopbackListener, AnswersTheCallbackWithTheSuccessPageAndAcceptsNoSecondConnection) {
  auto future = receive();
  Client browser(port);
  ASSERT_TRUE(browser.connected());
  browser.send(kRedirectRequest);
  EXPECT_EQ(browser.answer(), sign_in::linear_callback_response(true));
  EXPECT_EQ(result(future), (sign_in::LinearCallback{"s1", "c1"}));
  // After the callback the listener is closed: a new connection is refused and the port can be
  // bound again.
  EXPECT_FALSE(Client(port).connected());
  EXPECT_TRUE(port_free());
}

// A browser opens connections of its own (a preconnect, a favicon), a port scan or any local
// page may connect too: none of them ends the sign-in, and the real redirect still does.
TEST_F(LoopbackListener, OtherConnectionsBeforeTheRedirectLeaveTheSignInWaiting) {
  const std::string failure_page = sign_in::linear_callback_response(false);
  struct Case {
    const char* name;
    std::string request;
    // What the other connection hears; empty when it is closed without an answer.
    std::string answer;
  };
  // Both an oversized request and a wrong state get the failure page, even when the state and code
  // are right. Bytes that are not UTF-8 and a request cut short are closed without any answer.
  const std::vector<Case> cases = {
      {"an idle connection", "", ""},
      {"a wrong path", "GET /favicon.ico HTTP/1.1\r\n\r\n", failure_page},
      {"a wrong state", "GET /callback?code=c9&state=s9 HTTP/1.1\r\n\r\n", failure_page},
      {"no state", "GET /callback?code=c9 HTTP/1.1\r\n\r\n", failure_page},
      {"a refusal with a wrong state",
       "GET /callback?error=access_denied&state=s9 HTTP/1.1\r\n\r\n", failure_page},
      {"a request past 8,192 bytes",
       "GET /callback?pad=" + std::string(9'000, 'x') + "&state=s1&code=c1 HTTP/1.1\r\n\r\n",
       failure_page},
      {"bytes that are not UTF-8", "GET /callback?state=\xff&code=c HTTP/1.1\r\n\r\n", ""},
      {"a request cut short", "GET /callback?code=c1&state=s1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts a fresh receive, which reopens the listener on the same port.
    auto future = receive();
    Client other(port);
    ASSERT_TRUE(other.connected());
    if (!c.request.empty()) {
      other.send(c.request);
      // Ends the sending side: the listener has all there is and judges it now.
      other.finish();
      EXPECT_EQ(other.answer(), c.answer);
    }
    Client browser(port);
    ASSERT_TRUE(browser.connected());
    browser.send(kRedirectRequest);
    EXPECT_EQ(browser.answer(), sign_in::linear_callback_response(true));
    EXPECT_EQ(result(future), (sign_in::LinearCallback{"s1", "c1"}));
    // The idle one is closed with the listener, unanswered.
    if (c.request.empty()) EXPECT_EQ(other.answer(), "");
    EXPECT_TRUE(port_free());
  }
}

TEST_F(LoopbackListener, ARedirectInTwoWritesIsReadWhole) {
  auto future = receive();
  Client browser(port);
  ASSERT_TRUE(browser.connected());
  // The first 24 bytes end inside the state parameter ("GET /callback?code=c1&st"). The request
  // can only be parsed once both writes are joined.
  browser.send(kRedirectRequest.substr(0, 24));
  // A whole exchange on another connection: the listener has taken up the first half by the
  // time it answers, as the events of one strand are handled in order.
  Client other(port);
  ASSERT_TRUE(other.connected());
  other.send("GET /favicon.ico HTTP/1.1\r\n\r\n");
  EXPECT_EQ(other.answer(), sign_in::linear_callback_response(false));
  browser.send(kRedirectRequest.substr(24));
  EXPECT_EQ(browser.answer(), sign_in::linear_callback_response(true));
  EXPECT_EQ(result(future), (sign_in::LinearCallback{"s1", "c1"}));
}

TEST_F(LoopbackListener, AConnectionThatSaysNothingIsClosedAtItsOwnLimit) {
  // The request limit of 100 ms closes a connection that sends nothing, while the redirect limit
  // of 30 s keeps the wait open for the browser that follows.
  auto future = receive(30s, 100ms);
  Client idle(port);
  ASSERT_TRUE(idle.connected());
  EXPECT_EQ(idle.answer(), "");
  Client browser(port);
  ASSERT_TRUE(browser.connected());
  browser.send(kRedirectRequest);
  EXPECT_EQ(browser.answer(), sign_in::linear_callback_response(true));
  EXPECT_EQ(result(future), (sign_in::LinearCallback{"s1", "c1"}));
}

TEST_F(LoopbackListener, OnlyTheRedirectWithOurStateEndsTheWaitWithoutACallback) {
  // Linear's answer when the user turns the sign-in down.
  auto future = receive();
  Client browser(port);
  ASSERT_TRUE(browser.connected());
  // A refusal carrying our state ends the wait: the browser gets the failure page, there is no
  // callback, and the port is released.
  browser.send("GET /callback?error=access_denied&state=s1 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(browser.answer(), sign_in::linear_callback_response(false));
  EXPECT_EQ(result(future), std::nullopt);
  EXPECT_TRUE(port_free());
}

TEST_F(LoopbackListener, NoRedirectEndsTheWaitAtItsLimit) {
  // A redirect limit of 100 ms ends the wait with no callback. The idle connection is closed
  // without an answer.
  auto nobody = receive(100ms, 30s);
  Client idle(port);
  ASSERT_TRUE(idle.connected());
  EXPECT_EQ(result(nobody), std::nullopt);
  EXPECT_EQ(idle.answer(), "");
  EXPECT_TRUE(port_free());
}

TEST_F(LoopbackListener, ABrowserThatWentAwayIsNoCrash) {
  auto future = receive();
  Client browser(port);
  ASSERT_TRUE(browser.connected());
  browser.send(kRedirectRequest);
  // Resetting after sending leaves the listener to write its page into a dead connection. The
  // callback is still returned.
  browser.reset();
  EXPECT_EQ(result(future), (sign_in::LinearCallback{"s1", "c1"}));
}

// --- The GitHub sign-in -------------------------------------------------------------------------

// The workspaces the hook received, for waiting on one that shows something.
class Workspaces {
 public:
  // Called from the runtime's workspace hook. It parses the workspace and wakes any waiter.
  void add(std::string_view json) {
    std::lock_guard lock(mutex_);
    seen_.push_back(nlohmann::json::parse(json));
    changed_.notify_all();
  }
  // The login of the connection in the newest workspace.
  nlohmann::json login(const std::string& id) {
    std::lock_guard lock(mutex_);
    return login_in(seen_.back(), id);
  }
  // Searches every workspace seen, not only the newest, so a state that was soon replaced still
  // counts.
  bool wait_for_state(const std::string& id, const std::string& state) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kEventDeadline, [&] {
      return std::ranges::any_of(seen_,
                                 [&](const auto& w) { return login_in(w, id)["state"] == state; });
    });
  }

 private:
  // Answers null when no connection in the workspace has the id.
  static nlohmann::json login_in(const nlohmann::json& workspace, const std::string& id) {
    for (const auto& c : workspace["storeConnections"]) {
      if (c["id"] == id) return c["login"];
    }
    return nullptr;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> seen_;
};

class GithubSignIn : public ::testing::Test {
 protected:
  // The managed runtime forwards each workspace it publishes into `workspaces` and ignores drive
  // progress. It is initialised and given one GitHub connection before the fake `gh` is put on the
  // path. Starting signed out (`nullptr`) means a sign-in has to run `gh auth login`.
  GithubSignIn() {
    f.add_provider();
    f.write_configuration();
    managed.emplace(
        tasks, ManagedGrillingRuntime::Options{f.config_dir(), f.default_root(), f.environment(),
                                               [this](std::string_view w) { workspaces.add(w); },
                                               [](contract::DriveProgressDto) {}, false});
    EXPECT_TRUE(test_support::block_on(tasks, managed->initialize()));
    auto added = test_support::block_on(tasks, managed->mutate([](LocalGrillingRuntime& local) {
      return local.store_connections().add_github_store({"GitHub", "octo", "repo"});
    }));
    id = added->id;
    env.set("TARNWICK_GH_PATH", (tarnwick::test_support::fakes_dir() / "gh").string());
    signed_in_as(nullptr);
  }

  void signed_in_as(nlohmann::json login) {
    // The fake `gh` reads this file as the host's repository state. A null login means signed out.
    std::ofstream(repository()) << nlohmann::json{{"login", login}}.dump();
  }
  std::filesystem::path repository() const { return f.dir().path() / "github.json"; }
  std::filesystem::path login_record() const { return f.dir().path() / "login.json"; }
  std::filesystem::path pid_file() const { return f.dir().path() / "login.pid"; }
  // Adds the paths where the fake writes its login record and process ids, then passes the whole
  // scenario through the environment.
  void scenario(nlohmann::json login) {
    login["record"] = login_record().string();
    login["pid_file"] = pid_file().string();
    env.set("FAKE_GH_SCENARIO",
            nlohmann::json{{"repository", repository().string()}, {"auth_login", login}}.dump());
  }
  // The deadline goes into `limits.github_login`. A copy of the managed runtime, taken from
  // `*managed`, is captured by value into the spawned coroutine.
  std::future<RuntimeResult<void>> sign_in(std::chrono::milliseconds deadline = 30s) {
    StoreLoginLimits limits;
    limits.github_login = deadline;
    auto promise = std::make_shared<std::promise<RuntimeResult<void>>>();
    auto future = promise->get_future();
    auto runtime = *managed;
    tasks.spawn([runtime, promise, limits, id = id]() -> asio::awaitable<void> {
      auto run = run_github_store_login(runtime, id, limits);
      promise->set_value(co_await std::move(run));
    });
    return future;
  }
  // Aborts for the same reason as `result`, because the spawned coroutine holds the promise.
  static RuntimeResult<void> answer(std::future<RuntimeResult<void>>& future) {
    if (future.wait_for(kEventDeadline) != std::future_status::ready) {
      ADD_FAILURE() << "the sign-in did not answer";
      std::abort();
    }
    return future.get();
  }

  // Destroyed in reverse order: `managed` goes before `tasks` and `workspaces`, which its hook and
  // coroutines use, and `env` is restored before `f` goes.
  RuntimeFixture f;
  tarnwick::test_support::ScopedEnv env;
  Workspaces workspaces;
  async::Runtime tasks;
  std::optional<ManagedGrillingRuntime> managed;
  std::string id;
};

TEST_F(GithubSignIn, SignsGhInShowingAuthorizingMeanwhile) {
  scenario({{"mode", "ok"}, {"account", "octocat"}});
  auto future = sign_in();
  EXPECT_TRUE(answer(future));
  // "authorizing" was published at some point, while the newest state is neither "authorizing" nor
  // "failed".
  EXPECT_TRUE(workspaces.wait_for_state(id, "authorizing"));
  EXPECT_NE(workspaces.login(id)["state"], "authorizing");
  EXPECT_NE(workspaces.login(id)["state"], "failed");
  EXPECT_EQ(nlohmann::json::parse(tarnwick::test_support::read_file(repository()))["login"],
            "octocat");
}

TEST_F(GithubSignIn, AnAccountAlreadySignedInStartsNoLogin) {
  signed_in_as("octocat");
  // The "exit" scenario would fail if it ran. The success and the missing login record show that
  // no login was started for a host already signed in.
  scenario({{"mode", "exit"}, {"exit", 1}});
  auto future = sign_in();
  EXPECT_TRUE(answer(future));
  EXPECT_FALSE(std::filesystem::exists(login_record()));
}

TEST_F(GithubSignIn, AFailedLoginIsRecordedWithTheAnswersMessage) {
  struct Case {
    nlohmann::json login;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{"mode", "exit"}, {"exit", 1}}, "GitHub CLI sign-in did not complete."},
      // `gh` says it signed in, yet the host stays signed out.
      {{{"mode", "ok"}, {"account", nullptr}},
       "GitHub CLI is not signed in for this Store Connection."},
  };
  for (const auto& c : cases) {
    // Every case reuses the same connection, since a failed entry does not block the next sign-in.
    scenario(c.login);
    auto future = sign_in();
    const auto failed = answer(future);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "github_cli_login_failed");
    EXPECT_EQ(failed.error().message, c.message);
    EXPECT_EQ(workspaces.login(id), (nlohmann::json{{"state", "failed"}, {"message", c.message}}));
  }
}

// A `gh` that asks something else would wait for ever; the deadline ends it, kills its group,
// and frees the connection for the next sign-in.
TEST_F(GithubSignIn, AnUnexpectedQuestionEndsAtTheDeadline) {
  // The body returns false when the pid file does not hold two ids, and true once everything has
  // been checked.
  tarnwick::test_support::with_growing_time_limit(1'000ms, [&](std::chrono::milliseconds limit) {
    // Removes any earlier pid file so that only this run's processes are read.
    std::filesystem::remove(pid_file());
    scenario({{"mode", "question"}, {"grandchild", true}});
    auto future = sign_in(limit);
    EXPECT_TRUE(workspaces.wait_for_state(id, "authorizing"));
    // A second sign-in while the first one waits is refused as already in progress.
    const auto second = test_support::block_on(tasks, run_github_store_login(*managed, id, {}));
    EXPECT_EQ(second.error().code, "store_login_in_progress");
    const auto failed = answer(future);
    std::vector<pid_t> group;
    std::ifstream in(pid_file());
    for (long pid; in >> pid;) group.push_back(static_cast<pid_t>(pid));
    // The scenario starts a grandchild, so two ids are expected: `gh` and that grandchild.
    if (group.size() != 2) return false;
    EXPECT_EQ(failed.error().message, "GitHub CLI sign-in did not complete.");
    EXPECT_EQ(workspaces.login(id)["state"], "failed");
    // Every process in the group is gone once the deadline has ended the sign-in.
    for (pid_t pid : group) EXPECT_TRUE(tarnwick::test_support::process_is_gone(pid));
    return true;
  });
  // A sign-in that succeeds afterwards shows that the connection was freed.
  scenario({{"mode", "ok"}});
  auto again = sign_in();
  EXPECT_TRUE(answer(again));
}

}  // namespace
}  // namespace tarnwick::session
