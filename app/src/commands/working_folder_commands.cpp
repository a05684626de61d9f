// The folder dialog, whose choice becomes the newest recent folder, and the list of recent
// folders. The other working-folder commands are rows of the table in command_surface.cpp.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "async/wake.h"
#include "commands/command_support.h"
#include "config/grilling_context_roots.h"

namespace tarnwick::commands {

namespace {

using session::LocalGrillingRuntime;
using session::ManagedGrillingRuntime;
using session::RuntimeResult;

// The one answer of a folder dialog. The platform's callback and every copy of it share a
// guard: should the platform drop the callback without calling it, the guard answers Closed, so
// the waiting command always resumes.
class PickerAnswer {
 public:
  // The waker must be stored before any delivery. deliver() drops an answer that finds no waker,
  // and choose_folder calls this before opening the dialog.
  void expect(async::detail::Waker wake) {
    std::lock_guard lock(mutex_);
    wake_.emplace(std::move(wake));
  }
  // Only the first answer counts.
  void deliver(shell::FolderChoice choice) {
    std::optional<async::detail::Waker> wake;
    {
      std::lock_guard lock(mutex_);
      // A second delivery finds choice_ already set and is ignored. This happens, for example,
      // when the guard's Closed follows a real answer.
      if (choice_ || !wake_) return;
      choice_ = std::move(choice);
      // The waker is moved out under the lock but called after the lock is released. The resumed
      // coroutine can then call take() without contending on mutex_.
      wake.swap(wake_);
    }
    (*wake)();
  }
  shell::FolderChoice take() {
    std::lock_guard lock(mutex_);
    // If nothing was ever delivered, take() reports Closed.
    return choice_ ? std::move(*choice_) : shell::FolderChoice{shell::folder_choice::Closed{}};
  }

 private:
  std::mutex mutex_;
  std::optional<async::detail::Waker> wake_;
  std::optional<shell::FolderChoice> choice_;
};

// The guard cannot be copied, so every copy of the callback shares one guard through a shared
// pointer. Its destructor runs when the last copy is dropped; after a real answer, the Closed it
// sends is ignored.
class PickerGuard {
 public:
  explicit PickerGuard(std::shared_ptr<PickerAnswer> answer) : answer_(std::move(answer)) {}
  PickerGuard(const PickerGuard&) = delete;
  PickerGuard& operator=(const PickerGuard&) = delete;
  ~PickerGuard() { answer_->deliver(shell::folder_choice::Closed{}); }

  void deliver(shell::FolderChoice choice) const { answer_->deliver(std::move(choice)); }

 private:
  std::shared_ptr<PickerAnswer> answer_;
};

}  // namespace

asio::awaitable<shell::FolderChoice> choose_folder(shell::Platform& platform, std::string title,
                                                   std::optional<std::string> start_folder) {
  auto answer = std::make_shared<PickerAnswer>();
  // Inside the registration, expect() runs before pick_folder_in. An answer the platform gives at
  // once still finds the waker.
  co_await async::detail::wait_for_wake([&](async::detail::Waker wake) {
    answer->expect(std::move(wake));
    // The guard is held as a shared const pointer so the callback stays copyable while the guard
    // itself is not.
    auto guard = std::make_shared<const PickerGuard>(answer);
    platform.pick_folder_in(std::move(title), std::move(start_folder),
                            [guard = std::move(guard)](shell::FolderChoice choice) {
                              guard->deliver(std::move(choice));
                            });
  });
  // The choice is read only after the wake.
  co_return answer->take();
}

asio::awaitable<std::optional<std::string>> start_folder_for(
    async::Runtime& tasks, const ManagedGrillingRuntime& runtime,
    std::optional<std::string> current_root) {
  // Looking at the disk may block (a stale network mount, say), so it runs on the pool.
  auto job = tasks.spawn_blocking(
      [current_root = std::move(current_root), default_root = runtime.default_context_root()] {
        return folder_picker_start(current_root, default_root);
      });
  auto found = co_await job.async_wait();
  // If the pool job yields nothing, the dialog opens with no start folder.
  co_return found ? std::move(*found) : std::nullopt;
}

// The current root wins if it is an existing canonical directory; otherwise the default root is
// used; otherwise nothing. For example, a deleted current root falls back to the default.
std::optional<std::string> folder_picker_start(const std::optional<std::string>& current_root,
                                               const std::filesystem::path& default_root) {
  namespace roots = config::grilling_context_roots;
  if (current_root) {
    if (auto canonical = roots::canonical_directory(std::filesystem::path(*current_root))) {
      return canonical->path().native();
    }
  }
  if (auto canonical = roots::canonical_directory(default_root)) return canonical->path().native();
  return std::nullopt;
}

asio::awaitable<shell::CommandReply> pick_grilling_context_root(Invocation invocation) {
  auto runtime = runtime_parameter(invocation);
  if (!runtime) co_return runtime.error();
  auto request = request_parameter(invocation, contract::read_pick_grilling_context_root_request);
  if (!request) co_return request.error();

  // The start folder is resolved before the dialog opens, so the dialog is never blocked on disk
  // access.
  auto start =
      start_folder_for(invocation.surface->tasks(), *runtime, std::move(request->current_root));
  std::optional<std::string> start_folder = co_await std::move(start);
  auto dialog = choose_folder(invocation.surface->platform(), std::string(kWorkingFolderPickerTitle),
                              std::move(start_folder));
  const shell::FolderChoice choice = co_await std::move(dialog);

  // The choice is checked in order. Cancelled answers null, Closed answers
  // kFolderPickerIncomplete, and NonLocal answers kFolderNotRepresentable. Only a Path reaches the
  // runtime.
  if (std::holds_alternative<shell::folder_choice::Cancelled>(choice)) co_return null_reply();
  if (std::holds_alternative<shell::folder_choice::Closed>(choice)) {
    co_return error_reply(
        session::GrillingCommandError::make(contract::error::kFolderPickerIncomplete));
  }
  if (std::holds_alternative<shell::folder_choice::NonLocal>(choice)) {
    co_return error_reply(
        session::GrillingCommandError::make(contract::error::kFolderNotRepresentable));
  }
  // Only now, with the choice made, is the runtime needed.
  auto record = runtime->mutate_without_workspace(
      [path = std::get<shell::folder_choice::Path>(choice).path](LocalGrillingRuntime& local) {
        return local.working_folders().record_picked_working_folder(path);
      });
  co_return result_reply(co_await std::move(record));
}

asio::awaitable<shell::CommandReply> list_recent_working_folders(Invocation invocation) {
  auto runtime = runtime_parameter(invocation);
  if (!runtime) co_return runtime.error();
  // Listing goes through inspect, because reading recent folders changes nothing.
  auto step = runtime->inspect([](LocalGrillingRuntime& local)
                                   -> RuntimeResult<std::vector<contract::RecentWorkingFolderDto>> {
    return local.working_folders().recent_working_folders();
  });
  co_return result_reply(co_await std::move(step));
}

}  // namespace tarnwick::commands
