#pragma once

// The interactive `gh auth login`, run in a pseudo-terminal of 24 rows by 100 columns. `gh`
// prints a one-time code and waits for Enter before it opens the device page in the browser; we
// press Enter once when one of those prompts shows and then only drain the output. Any other
// question is left unanswered: the whole sign-in has a deadline (long enough for a person to
// finish the browser flow), after which `gh`'s process group is killed.
//
// run_github_login blocks its thread until `gh` has ended or been killed; run it on a blocking
// thread. SIGPIPE must be ignored process-wide (a write to a closed terminal then fails with an
// error instead of ending the process).

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "gh/gh_runner.h"

namespace tarnwick::sign_in {

inline constexpr std::size_t kGhLoginReadChunk = 1'024;
inline constexpr std::size_t kGhLoginTailCap = 8'192;
inline constexpr std::chrono::milliseconds kGhLoginDeadline = std::chrono::minutes(10);

enum class GhLoginOutcome {
  kFailedToStart,
  kUnsuccessful,
  kSucceeded,
};

struct GhLoginOptions {
  // From the start of `gh` to its exit; past it the process group is killed.
  std::chrono::milliseconds deadline = kGhLoginDeadline;
};

// Watches `gh`'s output for the prompts that ask for Enter, across reads.
class GhLoginPromptWatcher {
 public:
  // Appends a piece of output; true exactly once, when a prompt shows for the first time.
  bool feed(std::string_view piece);
  bool answered() const { return answered_; }

 private:
  std::string tail_;
  bool answered_ = false;
};

[[nodiscard]] GhLoginOutcome run_github_login(const std::filesystem::path& gh,
                                              const gh::GhLoginRequest& request,
                                              GhLoginOptions options = {});

}  // namespace tarnwick::sign_in
