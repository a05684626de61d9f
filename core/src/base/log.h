#pragma once

// The back end's log: warnings and errors, one line per event on standard error, so that a fault
// the user cannot see (a swallowed exception, a poisoned lock, a child killed at its time limit,
// a roll-back that failed) leaves a trace. A line reads
//
//   tarnwick 12.345678 [4242] warning: <message>
//
// with the monotonic time in seconds and the id of the thread that logged. A message is kept on
// one line: line breaks and other controls are written as escapes.
//
// Never log a secret, a Brief, an Answer or a request body: say what failed, not with what.
//
// Threads: any thread; each line is written with one write call.

#include <functional>
#include <string>
#include <string_view>

namespace tarnwick::base::log {

enum class Level {
  kWarning,
  kError,
};

void write(Level level, std::string_view message);
inline void warning(std::string_view message) { write(Level::kWarning, message); }
inline void error(std::string_view message) { write(Level::kError, message); }

// The whole line as write() emits it, with its final line break.
std::string format_line(Level level, double monotonic_seconds, long thread_id,
                        std::string_view message);

// Where lines go instead of standard error, for tests; an empty function restores standard error.
// Returns the previous sink.
using Sink = std::function<void(std::string_view line)>;
Sink set_sink(Sink sink);

// The current exception's description for a `catch (...)` block: its what() for a standard
// exception, else a fixed text.
std::string current_exception_text();

}  // namespace tarnwick::base::log
