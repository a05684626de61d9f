/*
 * Turns one line of a tool's standard output into a progress summary. The line is parsed as JSON,
 * and only an event whose type is item.completed, with an item whose type is reasoning and whose
 * text is a string, goes on to from_provider_summary. That function collapses the text into one
 * short line. Every member is looked up through unique_member, so a key given twice counts as
 * absent and such an event yields nothing rather than either value.
 */
#include "harness/progress.h"

#include "base/json_value.h"
#include "base/unicode.h"

namespace tarnwick::harness {

namespace {

// The one member named `key` of an object; nothing when it is absent or given twice.
const base::json::Value* unique_member(const base::json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const base::json::Value* found = nullptr;
  for (const base::json::Member& member : object.as_object()) {
    if (member.key != key) continue;
    if (found != nullptr) return nullptr;
    found = &member.value;
  }
  return found;
}

const std::string* unique_string_member(const base::json::Value& object, std::string_view key) {
  const base::json::Value* found = unique_member(object, key);
  return found != nullptr && found->is_string() ? &found->as_string() : nullptr;
}

}  // namespace

std::optional<HarnessProgressSummary> HarnessProgressSummary::from_provider_summary(
    std::string_view text) {
  // Ill-formed bytes are replaced first, so decode_next below always finds a whole character.
  std::string valid = base::is_valid_utf8(text) ? std::string(text) : base::to_utf8_lossy(text);
  std::string out;
  bool pending_space = false;
  std::size_t characters = 0;
  std::size_t cut = std::string::npos;  // byte length of the first 159 characters
  std::size_t pos = 0;
  while (pos < valid.size()) {
    std::size_t start = pos;
    auto c = base::decode_next(valid, pos);
    if (!c) break;  // unreachable on valid UTF-8
    // A run of white space or control characters becomes at most one space, and only after some
    // text has been kept: leading runs vanish, and a trailing run leaves pending_space set and is
    // dropped at the loop's end.
    if (base::is_control(*c) || base::is_white_space(*c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out.push_back(' ');
      // A pending space counts as a character, so the cut point may fall just after a space.
      if (++characters == kMaxProgressSummaryCharacters - 1) cut = out.size();
      pending_space = false;
    }
    out.append(valid, start, pos - start);
    if (++characters == kMaxProgressSummaryCharacters - 1) cut = out.size();
  }
  if (out.empty()) return std::nullopt;
  // cut holds the byte length after character 159, so an overlong text keeps 159 characters plus
  // the ellipsis, which makes 160. For example, 200 visible characters come out as the first 159
  // and the ellipsis, while exactly 160 are kept whole.
  if (characters > kMaxProgressSummaryCharacters) {
    out.resize(cut);
    out += "\u2026";
  }
  return HarnessProgressSummary{std::move(out)};
}

std::optional<HarnessProgressSummary> progress_from_stdout_line(std::string_view line) {
  auto event = base::json::parse(line);
  if (!event || !event->is_object()) return std::nullopt;
  const std::string* type = unique_string_member(*event, "type");
  if (type == nullptr || *type != "item.completed") return std::nullopt;
  const base::json::Value* item = unique_member(*event, "item");
  if (item == nullptr) return std::nullopt;
  const std::string* item_type = unique_string_member(*item, "type");
  if (item_type == nullptr || *item_type != "reasoning") return std::nullopt;
  const std::string* text = unique_string_member(*item, "text");
  if (text == nullptr) return std::nullopt;
  return HarnessProgressSummary::from_provider_summary(*text);
}

}  // namespace tarnwick::harness
