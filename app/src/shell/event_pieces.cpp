/*
 * Rewrites a JSON object payload as a script that names by id the list elements the page already
 * holds and spells out only the new ones. top_level_lists uses the Scanner to find each top-level
 * list and its element texts. emit matches each element against the last payload the page holds,
 * and script_of then rebuilds the payload text with those ids. The state for each event name lives
 * in sent_ under one mutex, and generations and piece ids each come from a single counter.
 */
#include "shell/event_pieces.h"

#include <cstring>
#include <functional>
#include <memory>
#include <unordered_set>
#include <utility>

#include "shell/command_channel.h"

namespace tarnwick::shell {

namespace {

// A reader of one JSON text that trusts it to be JSON (our own writers made it) and only finds
// where values begin and end. Anything it does not expect ends the reading with a failure.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::size_t position() const { return at_; }
  bool at_end() {
    skip_space();
    return at_ == text_.size();
  }

  bool take(char c) {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  bool peek(char c) {
    skip_space();
    return at_ < text_.size() && text_[at_] == c;
  }

  // Moves past one string starting at the current position.
  bool skip_string() {
    // Counts the backslashes just before each quote found, stopping at the character after the
    // opening quote. An odd count means the quote is escaped and the search goes on. In "a\"b" the
    // first quote found has one backslash and is passed over; in "a\\" it has two and ends the
    // string.
    if (at_ >= text_.size() || text_[at_] != '"') return false;
    const char* const data = text_.data();
    std::size_t from = at_ + 1;
    for (;;) {
      const void* quote =
          from < text_.size() ? std::memchr(data + from, '"', text_.size() - from) : nullptr;
      if (quote == nullptr) return false;
      const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(quote) - data);
      std::size_t slashes = 0;
      while (q - slashes > at_ + 1 && data[q - slashes - 1] == '\\') ++slashes;
      from = q + 1;
      if (slashes % 2 == 0) break;
    }
    at_ = from;
    return true;
  }

  // Moves past one value of any kind.
  bool skip_value() {
    skip_space();
    if (at_ >= text_.size()) return false;
    const char first = text_[at_];
    if (first == '"') return skip_string();
    // A number, true, false or null runs up to the next comma, closing bracket or whitespace; a
    // run of no characters fails.
    if (first != '{' && first != '[') {
      const std::size_t begin = at_;
      while (at_ < text_.size() && !is_end_of_scalar(text_[at_])) ++at_;
      return at_ > begin;
    }
    // Braces and brackets are counted together, and strings are skipped whole so brackets inside
    // them never change the depth.
    std::size_t depth = 0;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        if (!skip_string()) return false;
        continue;
      }
      ++at_;
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return true;
      }
    }
    return false;
  }

  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }

 private:
  static bool is_end_of_scalar(char c) {
    return c == ',' || c == '}' || c == ']' || c == ' ' || c == '\n' || c == '\r' || c == '\t';
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// Equal texts have equal fingerprints; a match is confirmed by comparing the texts. The ends
// suffice to tell most records apart cheaply: they hold ids and, for changed ones, often sizes.
std::uint64_t fingerprint(std::string_view text) {
  // A text of 48 characters or fewer is hashed whole as its head, with a tail hash of 0.
  constexpr std::size_t kEnd = 48;
  const std::hash<std::string_view> hash;
  const std::size_t head = hash(text.substr(0, kEnd));
  const std::size_t tail = text.size() > kEnd ? hash(text.substr(text.size() - kEnd)) : 0;
  return (static_cast<std::uint64_t>(head) * 0x9E3779B97F4A7C15ULL) ^
         (static_cast<std::uint64_t>(tail) + 0x7F4A7C159E3779B9ULL + text.size());
}

}  // namespace

// For {"a":[1,{"b":2}],"n":3} the result is one span, running from the '[' to just after the ']',
// with elements "1" and {"b":2}. "n" gets no span, because only lists get spans. Any text after
// the closing brace gives no result.
std::optional<std::vector<JsonListSpan>> top_level_lists(std::string_view text) {
  Scanner scan(text);
  if (!scan.take('{')) return std::nullopt;
  std::vector<JsonListSpan> lists;
  if (!scan.take('}')) {
    do {
      scan.skip_space();
      if (!scan.skip_string() || !scan.take(':')) return std::nullopt;
      if (!scan.peek('[')) {
        if (!scan.skip_value()) return std::nullopt;
        continue;
      }
      JsonListSpan list;
      list.begin = scan.position();
      scan.take('[');
      if (!scan.take(']')) {
        do {
          scan.skip_space();
          const std::size_t begin = scan.position();
          if (!scan.skip_value()) return std::nullopt;
          list.elements.push_back(text.substr(begin, scan.position() - begin));
        } while (scan.take(','));
        if (!scan.take(']')) return std::nullopt;
      }
      list.end = scan.position();
      lists.push_back(std::move(list));
    } while (scan.take(','));
    if (!scan.take('}')) return std::nullopt;
  }
  if (!scan.at_end()) return std::nullopt;
  return lists;
}

void EventPieces::emit(std::string_view event, std::string_view payload_json,
                       const Deliver& deliver) {
  std::lock_guard lock(mutex_);
  Sent next;
  // The payload gets its own copy because every Piece text is a view into it and must outlive the
  // caller's buffer.
  next.payload = std::make_unique<const std::string>(payload_json);
  auto shape = top_level_lists(*next.payload);
  // Dropping the state means the next pieced payload of this event assumes the page holds nothing.
  if (!shape) {
    sent_.erase(std::string(event));
    deliver(event_script(event, payload_json));
    return;
  }
  next.shape = std::move(*shape);

  const auto found = sent_.find(std::string(event));
  // For a first payload, or after forget(), nothing refers back: no id is reused from before and
  // the base is 0.
  const Sent* previous =
      found != sent_.end() && found->second.page_holds ? &found->second : nullptr;

  // Each element takes the id of an equal piece the page holds, or of an equal element earlier in
  // this payload, or a new one. Most elements are equal to the one at the same place last time,
  // so the other pieces are indexed only when one is not.
  std::unordered_multimap<std::uint64_t, const Piece*> held;
  bool indexed = false;
  std::unordered_multimap<std::uint64_t, std::pair<std::size_t, std::size_t>> earlier;
  next.lists.resize(next.shape.size());
  for (std::size_t l = 0; l < next.shape.size(); ++l) {
    const auto& elements = next.shape[l].elements;
    const std::vector<Piece>* same_place =
        previous != nullptr && l < previous->lists.size() ? &previous->lists[l] : nullptr;
    auto& pieces = next.lists[l];
    pieces.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
      const std::string_view text = elements[i];
      std::uint64_t id = 0;
      if (same_place != nullptr && i < same_place->size() && (*same_place)[i].text == text) {
        id = (*same_place)[i].id;
      }
      const std::uint64_t print = fingerprint(text);
      if (id == 0 && previous != nullptr) {
        if (!indexed) {
          for (const auto& list : previous->lists) {
            for (const Piece& piece : list) held.emplace(fingerprint(piece.text), &piece);
          }
          indexed = true;
        }
        // Fingerprints can collide, so each candidate's text is compared before its id is taken.
        for (auto [at, end] = held.equal_range(print); at != end && id == 0; ++at) {
          if (at->second->text == text) id = at->second->id;
        }
      }
      if (id == 0) {
        // Equal elements within one payload share an id, so script_of spells the text out once and
        // names it by id after that.
        for (auto [at, end] = earlier.equal_range(print); at != end && id == 0; ++at) {
          const Piece& piece = next.lists[at->second.first][at->second.second];
          if (piece.text == text) id = piece.id;
        }
      }
      if (id == 0) id = next_piece_++;
      earlier.emplace(print, std::pair(l, i));
      pieces.push_back(Piece{text, id});
    }
  }

  next.generation = next_generation_++;
  next.page_holds = true;
  // The script is built before insert_or_assign because `previous` points into sent_, and the
  // entry it points to would be replaced.
  deliver(script_of(event, next, previous != nullptr ? previous->generation : 0, previous));
  sent_.insert_or_assign(std::string(event), std::move(next));
}

bool EventPieces::resend(std::string_view event, const Deliver& deliver) {
  std::lock_guard lock(mutex_);
  const auto found = sent_.find(std::string(event));
  if (found == sent_.end()) return false;
  Sent& sent = found->second;
  // The generation is new, the base is 0 and there is no previous, so every piece is spelled out
  // with its old id and a page that holds nothing can rebuild the payload.
  sent.generation = next_generation_++;
  sent.page_holds = true;
  deliver(script_of(event, sent, 0, nullptr));
  return true;
}

void EventPieces::forget() {
  std::lock_guard lock(mutex_);
  // The payloads are kept so that resend still works; only the next emit stops referring back to
  // them.
  for (auto& [event, sent] : sent_) sent.page_holds = false;
}

std::string EventPieces::script_of(std::string_view event, const Sent& sent, std::uint64_t base,
                                   const Sent* previous) const {
  std::unordered_set<std::uint64_t> page_has;
  if (previous != nullptr) {
    for (const auto& list : previous->lists) {
      for (const Piece& piece : list) page_has.insert(piece.id);
    }
  }
  std::size_t size = 0;
  for (const auto& list : sent.lists) {
    for (const Piece& piece : list) {
      // The estimate allows up to 20 digits and a comma for a held id, and brackets, the id and
      // commas around a new text.
      size += page_has.contains(piece.id) ? 21 : piece.text.size() + 24;
    }
  }
  const std::string_view payload = *sent.payload;
  std::string out;
  out.reserve(payload.size() + size + event.size() + 128);
  out += "window.__TARNWICK__ && window.__TARNWICK__._emitPieces(";
  out += json_string(event);
  out += ',';
  out += std::to_string(sent.generation);
  out += ',';
  out += std::to_string(base);
  out += ',';
  std::size_t cursor = 0;
  for (std::size_t l = 0; l < sent.shape.size(); ++l) {
    const JsonListSpan& span = sent.shape[l];
    // Text between the lists is copied as it is, up to and including each '['; the cursor then
    // moves past the list's ']', which is written again after the entries. For {"a":[1,2],"n":3},
    // with nothing held and ids 1 and 2, this gives {"a":[[1,1],[2,2]],"n":3}.
    out += payload.substr(cursor, span.begin + 1 - cursor);
    bool first = true;
    for (const Piece& piece : sent.lists[l]) {
      if (!first) out += ',';
      first = false;
      if (page_has.contains(piece.id)) {
        out += std::to_string(piece.id);
        continue;
      }
      // Once an id is spelled out, later duplicates in this script become bare ids: texts
      // "x","y","y" with ids 3, 7 and 7, where the page holds 3, become [3,[7,"y"],7].
      page_has.insert(piece.id);
      out += '[';
      out += std::to_string(piece.id);
      out += ',';
      out += piece.text;
      out += ']';
    }
    out += ']';
    cursor = span.end;
  }
  out += payload.substr(cursor);
  out += ");";
  return out;
}

}  // namespace tarnwick::shell
