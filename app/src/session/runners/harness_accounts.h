#pragma once

// ManagedHarnessAccounts: which agent tools are installed on this machine and who is signed in
// to each. `codex` is asked through its app-server, `claude` through `claude auth status`. The
// tools are looked for afresh on every call and nothing is kept between calls.
//
// Threads: immutable after construction and shared by every command; `statuses` blocks its
// thread while the tools answer, so it runs on the blocking pool. It never takes the runtime
// lock.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "harness/account.h"
#include "harness/process.h"
#include "session/runners/codex_app_server.h"

namespace tarnwick::session {

class ManagedHarnessAccounts {
 public:
  // The executable, or none on any failure to find it.
  using Finder = std::function<std::optional<std::filesystem::path>()>;
  using AppServerFactoryMaker = std::function<std::shared_ptr<const CodexAppServerProcessFactory>(
      const std::filesystem::path& executable)>;

  ManagedHarnessAccounts(std::filesystem::path working_folder, Finder codex_finder,
                         Finder claude_finder,
                         std::shared_ptr<const harness::ProcessRunner> process_runner,
                         std::chrono::nanoseconds codex_reply_deadline = kCodexReplyDeadline);

  // The product: the tools' own discovery, a SystemProcessRunner and the system app-server.
  static ManagedHarnessAccounts system(std::filesystem::path working_folder);

  // Exactly two statuses, `codex` then `claude`; every problem is a state, never a failure.
  std::vector<harness::HarnessAccountStatus> statuses() const;

  // How the codex app-server is started; the system factory unless a test replaces it.
  void set_app_server_factory(AppServerFactoryMaker maker) { app_server_ = std::move(maker); }

 private:
  harness::HarnessAccountStatus codex_status() const;
  harness::HarnessAccountStatus claude_status() const;

  std::filesystem::path working_folder_;
  Finder codex_finder_;
  Finder claude_finder_;
  std::shared_ptr<const harness::ProcessRunner> process_runner_;
  std::chrono::nanoseconds codex_reply_deadline_;
  AppServerFactoryMaker app_server_;
};

}  // namespace tarnwick::session
