#pragma once

// The Store sign-in commands (store_login_commands.cpp).

#include "commands/command_support.h"

namespace tarnwick::commands {

// Answers null once `gh` has signed in and the stores have reconnected.
asio::awaitable<shell::CommandReply> begin_github_store_login(Invocation invocation);
// Answers the authorization address at once; a background task waits for the browser.
asio::awaitable<shell::CommandReply> begin_linear_store_login(Invocation invocation);
asio::awaitable<shell::CommandReply> refresh_linear_store_login(Invocation invocation);

}  // namespace tarnwick::commands
