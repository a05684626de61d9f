/*
 * A relaxed flag links the two calls: a noted burst causes one malloc_trim(0) at the next quiet
 * call, then clears.
 */
#include "base/memory.h"

#include <malloc.h>

#include <atomic>

namespace tarnwick::base {
namespace {

std::atomic<bool> burst_noted{false};

}  // namespace

void note_memory_burst() { burst_noted.store(true, std::memory_order_relaxed); }

void return_memory_after_burst() {
  if (burst_noted.exchange(false, std::memory_order_relaxed)) malloc_trim(0);
}

}  // namespace tarnwick::base
