/*
 * Builds the text that crosses between native code and the page: JSON reply envelopes,
 * event-delivery scripts and the host-object script itself. json_string quotes arbitrary text for
 * all of them, envelope_pieces lays out an envelope so a large value is not copied, and
 * envelope_json joins those pieces. The host-object script is one literal with a placeholder that
 * host_object_script fills with the pieced event names, and static assertions tie that literal to
 * the resend command name and the placeholder. On the page, the script turns envelopes back into
 * resolved or rejected promises and rebuilds pieced payloads from the pieces it kept.
 */
#include "shell/command_channel.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "shell/event_pieces.h"

namespace tarnwick::shell {

// Text from the page can carry lone surrogates turned into invalid UTF-8; replace rather than
// throw.
std::string json_string(std::string_view text) {
  // Dumped compact, with non-ASCII left as UTF-8 and ill-formed bytes replaced by U+FFFD instead
  // of throwing.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false,
                                                nlohmann::json::error_handler_t::replace);
}

namespace {

// In _emitPieces, `base` 0 starts fresh; otherwise it must match the generation last kept for the
// event. Each top-level list entry is either [id, piece], a new piece, or a bare id naming a piece
// kept earlier or already given in this payload: base 4 with {rows:[[9,{...}],3]} needs piece 3
// from generation 4. Any miss drops the event and asks for its payload again, once, until it
// arrives or the request fails.
constexpr std::string_view kHostObjectScript = R"js((() => {
  'use strict';
  if (location.protocol !== 'tarnwick:' || location.host !== 'localhost') return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tarnwick;
  if (!channel) return;
  // Captured now, so that later changes by page code cannot redirect the channel.
  const post = channel.postMessage.bind(channel);
  const { stringify, parse } = JSON;
  const { defineProperty, freeze, isFrozen, keys } = Object;
  const { isArray } = Array;
  const RESEND = 'tarnwick:resend-event';
  // The events that come in pieces: only their last payload can be had again.
  const PIECED = new Set(/*PIECED_EVENTS*/);
  const listeners = new Map();
  let nextListener = 1;

  const unpack = (reply) => {
    const envelope = typeof reply === 'string' ? parse(reply) : undefined;
    if (envelope !== null && typeof envelope === 'object') {
      if ('ok' in envelope) return envelope.ok;
      if ('err' in envelope) throw envelope.err;
      if ('fw' in envelope) throw envelope.fw;
    }
    throw 'invalid reply to a command';
  };

  const invoke = (name, args) => {
    let text;
    try {
      text = stringify(args ?? {});
    } catch (error) {
      return Promise.reject(String(error));
    }
    if (typeof text !== 'string') return Promise.reject('command arguments are not JSON');
    return post({ cmd: String(name), args: text }).then(unpack);
  };

  // Pieced events: the elements of the payload's top-level lists, kept from one event to the
  // next by id, so that an event spells out only what changed. Kept pieces are frozen: they are
  // handed out again with every event, so no one may change them in place.
  const pieced = new Map();
  const resendAsked = new Set();
  const primed = new Set();
  const listen = (event, handler) => {
    if (typeof handler !== 'function') return Promise.reject('listener is not a function');
    const name = String(event);
    let group = listeners.get(name);
    if (!group) {
      group = new Map();
      listeners.set(name, group);
    }
    const id = nextListener++;
    group.set(id, handler);
    // A page loaded after the event's last payload holds none of its pieces: have that payload
    // again now, while the page starts, rather than whole with the first change.
    if (PIECED.has(name) && !primed.has(name) && !pieced.has(name)) {
      primed.add(name);
      askResend(name);
    }
    return Promise.resolve(() => {
      group.delete(id);
    });
  };

  const emit = (event, payload) => {
    const group = listeners.get(event);
    if (!group) return;
    for (const handler of [...group.values()]) {
      try {
        handler({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };

  const deepFreeze = (value) => {
    if (value === null || typeof value !== 'object' || isFrozen(value)) return;
    freeze(value);
    if (isArray(value)) {
      for (let i = 0; i < value.length; i += 1) deepFreeze(value[i]);
    } else {
      for (const key in value) deepFreeze(value[key]);
    }
  };
  const askResend = (event) => {
    pieced.delete(event);
    if (resendAsked.has(event)) return;
    resendAsked.add(event);
    invoke(RESEND, { event }).catch(() => resendAsked.delete(event));
  };
  const emitPieces = (event, generation, base, shape) => {
    const last = pieced.get(event);
    let held = null;
    if (base !== 0) {
      if (!last || last.generation !== base) return askResend(event);
      held = last.pieces;
    }
    const pieces = new Map();
    for (const key of keys(shape)) {
      const entries = shape[key];
      if (!isArray(entries)) continue;
      for (let i = 0; i < entries.length; i += 1) {
        const entry = entries[i];
        let id;
        let piece;
        if (typeof entry === 'number') {
          id = entry;
          if (pieces.has(id)) piece = pieces.get(id);
          else if (held !== null && held.has(id)) piece = held.get(id);
          else return askResend(event);
        } else {
          id = entry[0];
          piece = entry[1];
          deepFreeze(piece);
        }
        pieces.set(id, piece);
        entries[i] = piece;
      }
    }
    pieced.set(event, { generation, pieces });
    resendAsked.delete(event);
    emit(event, shape);
  };

  const host = { invoke, listen };
  defineProperty(host, '_emit', { value: emit });
  defineProperty(host, '_emitPieces', { value: emitPieces });
  defineProperty(window, '__TARNWICK__', {
    value: freeze(host),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)js";

// The script must name the resend command as a quoted literal, so the name the page sends is the
// one on_message handles.
static_assert(kHostObjectScript.find(std::string("'") + std::string(kResendEventCommand) + "'") !=
              std::string_view::npos);
constexpr std::string_view kPiecedEventsPlaceholder = "/*PIECED_EVENTS*/";
// host_object_script replaces this placeholder; without it, find would return npos and replace
// would throw out_of_range.
static_assert(kHostObjectScript.find(kPiecedEventsPlaceholder) != std::string_view::npos);

}  // namespace

// Only CommandOk has a separate value and tail; an error or refusal is written whole into head.
// With leading members "\"id\":7,", a CommandOk of "[1]" gives head {"id":7,"ok":, value [1] and
// tail }.
EnvelopePieces envelope_pieces(const CommandReply& reply, std::string_view leading_members) {
  const auto opened = [&](std::string_view member) {
    std::string head;
    head.reserve(1 + leading_members.size() + member.size());
    head += '{';
    head += leading_members;
    head += member;
    return head;
  };
  return std::visit(
      [&](const auto& r) -> EnvelopePieces {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, CommandOk>) {
          // The value is inserted raw, so it must already be JSON text.
          return {opened("\"ok\":"), r.value, "}"};
        } else if constexpr (std::is_same_v<R, CommandErr>) {
          // code and message go through json_string, so any text in them stays a single JSON
          // string.
          return {opened("\"err\":") + "{\"code\":" + json_string(r.code) +
                      ",\"message\":" + json_string(r.message) + "}}",
                  {},
                  {}};
        } else {
          return {opened("\"fw\":") + json_string(r.text) + "}", {}, {}};
        }
      },
      reply);
}

std::string envelope_json(const CommandReply& reply, std::string_view leading_members) {
  // A workspace answer runs to megabytes: the envelope is written into one buffer of the right
  // size.
  const EnvelopePieces pieces = envelope_pieces(reply, leading_members);
  std::string out;
  out.reserve(pieces.head.size() + pieces.value.size() + pieces.tail.size());
  out += pieces.head;
  out += pieces.value;
  out += pieces.tail;
  return out;
}

FrameworkRefusal command_not_found(std::string_view name) {
  return FrameworkRefusal{"command " + std::string(name) + " not found"};
}

void NoCommands::dispatch(CommandRequest request, ReplySink reply) {
  // The request is answered at once, on the calling thread, as a framework refusal.
  reply(command_not_found(request.name));
}

std::string host_object_script(std::span<const std::string> pieced_events) {
  // Builds a JSON array of the names: {"a","b"} gives ["a","b"] and no names give [], which
  // becomes the argument of the script's new Set(...).
  std::string names = "[";
  for (const std::string& event : pieced_events) {
    if (names.size() > 1) names += ',';
    names += json_string(event);
  }
  names += ']';
  std::string script(kHostObjectScript);
  // Only the first occurrence of the placeholder is replaced.
  script.replace(script.find(kPiecedEventsPlaceholder), kPiecedEventsPlaceholder.size(), names);
  return script;
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  // The guard makes the script do nothing in a document where the host object was never defined,
  // such as a page off the app origin.
  constexpr std::string_view kHead = "window.__TARNWICK__ && window.__TARNWICK__._emit(";
  const std::string name = json_string(event);
  std::string out;
  // Reserved for the head, the quoted name, ", ", the payload and ");": event "x" with payload
  // {"n":1} becomes window.__TARNWICK__ && window.__TARNWICK__._emit("x", {"n":1});
  out.reserve(kHead.size() + name.size() + 2 + payload_json.size() + 2);
  out += kHead;
  out += name;
  out += ", ";
  out += payload_json;
  out += ");";
  return out;
}

}  // namespace tarnwick::shell
