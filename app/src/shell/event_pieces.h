#pragma once

// Events carry the whole workspace after every change: with many Grillings that is megabytes, of
// which one Grilling changed. Handing the page the whole text each time costs it the script's
// parse, a JSON parse and a fresh object for every record, a second or more per change. The page
// instead keeps the elements of the payload's top-level lists ("pieces") from one event to the
// next, and each event names the pieces the page holds and spells out only the new ones.
//
// The script of a pieced event calls the host object's `_emitPieces(event, generation, base,
// shape)`: `shape` is the payload object with every top-level list replaced by a list of entries,
// one per element: a number, the id of a piece the page holds, or [id, value], a new piece. `base`
// is the generation the entries refer to, or 0 when they need none. The page rebuilds the payload
// and keeps exactly the pieces of this generation. When it does not hold `base` (a reload, an
// event it missed) it asks for the last payload again with the command `kResendEventCommand`.
// A page that starts listening asks the same, so that its first change after loading is not sent
// whole. Only events whose every payload is a whole state go this way: sending a message about
// one moment (a Drive's progress) again would show what is over.
//
// Thread use: one instance, called from any thread. Each script is handed to `deliver` under the
// instance's lock, so scripts reach the page in the order of their generations when `deliver`
// queues them in order.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnwick::shell {

// What the page's host object sends, with {"event": name} as its arguments, to have the last
// payload of an event again.
inline constexpr std::string_view kResendEventCommand = "tarnwick:resend-event";

// The top level of a JSON object text: each member's value, and for a list its elements, as
// spans of the text. Empty when `text` is not one JSON object.
struct JsonListSpan {
  std::size_t begin = 0;  // at '['
  std::size_t end = 0;    // after ']'
  std::vector<std::string_view> elements;
};
std::optional<std::vector<JsonListSpan>> top_level_lists(std::string_view text);

class EventPieces {
 public:
  using Deliver = std::function<void(std::string script)>;

  // Gives `deliver` the script that hands `payload_json` of `event` to the page: in pieces when
  // the payload is a JSON object, whole otherwise.
  void emit(std::string_view event, std::string_view payload_json, const Deliver& deliver);

  // Gives `deliver` a script with the last payload of `event` again, needing nothing the page
  // holds. False, and nothing delivered, when no payload of `event` went out in pieces.
  bool resend(std::string_view event, const Deliver& deliver);

  // The page holds nothing any more (it was loaded again): the next event of each name goes out
  // needing nothing.
  void forget();

 private:
  struct Piece {
    std::string_view text;  // in *Sent::payload
    std::uint64_t id = 0;
  };
  struct Sent {
    // On the heap of its own, so that the views into it stay valid when a Sent moves, however
    // short the text.
    std::unique_ptr<const std::string> payload;
    std::vector<JsonListSpan> shape;
    std::vector<std::vector<Piece>> lists;  // the pieces of each list in `shape`
    std::uint64_t generation = 0;
    bool page_holds = false;
  };

  std::string script_of(std::string_view event, const Sent& sent, std::uint64_t base,
                        const Sent* previous) const;

  std::mutex mutex_;
  std::unordered_map<std::string, Sent> sent_;
  std::uint64_t next_generation_ = 1;
  std::uint64_t next_piece_ = 1;
};

}  // namespace tarnwick::shell
