/*
 * Holds the cancelled flag and the registered group in one shared Inner; cancel sets the flag
 * before locking, and watch registers under the lock, then reads the flag, so whichever of them
 * runs second kills the group.
 */
#include "harness/cancellation.h"

#include <utility>

#include "base/child_process.h"

namespace tarnwick::harness {

DriveCancellation::DriveCancellation()
    : DriveCancellation([](std::int32_t group) { base::kill_process_group(group); }) {}

DriveCancellation::DriveCancellation(GroupKiller killer) : inner_(std::make_shared<Inner>()) {
  inner_->killer = std::move(killer);
}

bool DriveCancellation::is_cancelled() const {
  return inner_->cancelled.load(std::memory_order_acquire);
}

void DriveCancellation::kill(std::int32_t group) const {
  // Group 0 is our own group and negative ids are not groups: never signal those.
  if (group > 0 && inner_->killer) inner_->killer(group);
}

void DriveCancellation::cancel() const {
  inner_->cancelled.store(true, std::memory_order_release);
  std::lock_guard lock(inner_->mutex);
  if (inner_->process_group) kill(*inner_->process_group);
}

bool DriveCancellation::watch(std::int32_t group) const {
  if (is_cancelled()) {
    kill(group);
    return false;
  }
  std::lock_guard lock(inner_->mutex);
  inner_->process_group = group;
  // When cancel ran before this lock was taken, it found no group, so the group is unregistered
  // and killed here.
  if (!is_cancelled()) return true;
  inner_->process_group.reset();
  kill(group);
  return false;
}

void DriveCancellation::release() const {
  std::lock_guard lock(inner_->mutex);
  inner_->process_group.reset();
}

}  // namespace tarnwick::harness
