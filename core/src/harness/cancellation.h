#pragma once

// The per-Drive cancellation handle. The Drive chain makes one per Drive, the process runner
// registers the agent's process group in it right after the start (watch) and forgets it once
// the child has ended but before reaping it (release), and the cancel command may call cancel at
// any moment from another thread. Whoever finds both the flag set and the group registered
// kills the whole group with SIGKILL, so exactly one party kills it when cancel and watch race.
//
// Copies share one inner record; every operation is safe from any thread.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tarnwick::harness {

class DriveCancellation {
 public:
  // Sends SIGKILL to a process group; called only with ids above 0.
  using GroupKiller = std::function<void(std::int32_t group)>;

  // Not cancelled, no process group; kills with killpg.
  DriveCancellation();
  // Kills through `killer`, so tests can see every signal without sending one.
  explicit DriveCancellation(GroupKiller killer);

  bool is_cancelled() const;
  // Sets the flag for good, then kills the registered group, if any; the registration stays.
  void cancel() const;
  // Registers the group of a just-started child. False when the Drive was already cancelled:
  // the group has then been killed and is not registered.
  bool watch(std::int32_t group) const;
  // Forgets the registered group; sends nothing.
  void release() const;

  // Whether both handles share one inner record.
  bool same_handle(const DriveCancellation& other) const { return inner_ == other.inner_; }

 private:
  struct Inner {
    std::mutex mutex;
    std::optional<std::int32_t> process_group;
    std::atomic<bool> cancelled{false};
    GroupKiller killer;
  };

  void kill(std::int32_t group) const;

  std::shared_ptr<Inner> inner_;
};

}  // namespace tarnwick::harness
