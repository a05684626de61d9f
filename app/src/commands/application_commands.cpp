// The commands that serve the application itself: the system browser, the window reload, and
// the update check and installation.

#include "commands/command_support.h"
#include "net/url.h"
#include "updater/installation.h"
#include "updater/update_check.h"

namespace tarnwick::commands {

namespace {

session::GrillingCommandError invalid_login_url() {
  return session::GrillingCommandError::make(contract::error::kInvalidLoginUrl);
}

}  // namespace

// Only sign-in pages reach the browser: HTTPS anywhere, plain HTTP only to this machine, and
// never with user information that a crafted link could use to mislead.
std::expected<std::string, session::GrillingCommandError> validated_login_url(
    std::string_view text) {
  auto url = net::parse_http_url(text);
  if (!url) return std::unexpected(invalid_login_url());
  if (url->has_credentials() || url->host.empty()) return std::unexpected(invalid_login_url());
  if (url->scheme == "http" && !url->has_loopback_host()) {
    return std::unexpected(invalid_login_url());
  }
  return url->href();
}

shell::CommandReply open_login_url(const Invocation& invocation) {
  const json::Value* url = invocation.args.find("url");
  if (url == nullptr) {
    return invalid_argument("url", invocation.name,
                            "command open_login_url missing required key url");
  }
  auto text = json::read<std::string>(*url);
  if (!text) return invalid_argument("url", invocation.name, text.error().message);
  auto checked = validated_login_url(*text);
  if (!checked) return error_reply(checked.error());
  if (!invocation.surface->platform().open_url(*checked)) {
    return error_reply(session::GrillingCommandError::make(contract::error::kLoginUrlOpenFailed));
  }
  return null_reply();
}

shell::CommandReply reload_tarnwick_window(const Invocation& invocation) {
  if (!invocation.surface->platform().reload("main")) {
    return error_reply(session::GrillingCommandError::make(contract::error::kWindowReloadFailed));
  }
  return null_reply();
}

// The check may wait on the release site for up to 30 seconds, so it runs on the blocking pool.
// Every problem it meets means "no update": only a lost worker is an error.
asio::awaitable<shell::CommandReply> check_for_tarnwick_update(Invocation invocation) {
  auto job = invocation.surface->tasks().spawn_blocking(
      [] { return updater::check_for_tarnwick_update(); });
  auto outcome = co_await job.async_wait();
  if (!outcome) co_return error_reply(session::runtime_unavailable());
  co_return value_reply(*outcome);
}

// On success this process becomes the new build by exec and no answer is ever sent; the job
// returns only with the reason the update did not happen.
asio::awaitable<shell::CommandReply> apply_tarnwick_update(Invocation invocation) {
  auto job = invocation.surface->tasks().spawn_blocking([] {
    return updater::apply_and_restart(updater::InstallOptions::system());
  });
  auto outcome = co_await job.async_wait();
  if (!outcome) co_return error_reply(session::runtime_unavailable());
  co_return error_reply(
      session::GrillingCommandError::make(contract::code::kUpdateFailed, outcome->text()));
}

}  // namespace tarnwick::commands
