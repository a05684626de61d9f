#pragma once

// The allocator keeps the memory a process frees for its next allocations, and frees from many
// threads leave it scattered over several arenas, where it stays resident long after a burst of
// work (a whole workspace parsed and written, megabytes at a time) has passed. Whoever builds
// such a burst notes it; a task that runs when the process is quiet hands the memory back.

#include <cstddef>

namespace tarnwick::base {

// Below this, a text's memory is not worth a note.
inline constexpr std::size_t kMemoryBurstBytes = std::size_t{1} << 20;

// Notes that megabytes were just built and freed. Any thread.
void note_memory_burst();
// Hands every whole free page back to the system when a burst was noted since the last call.
// It walks the free lists of every arena (about 15 ms with a thousand Grillings loaded), so it
// belongs to a quiet moment, never to a hot path. Any thread.
void return_memory_after_burst();

}  // namespace tarnwick::base
