/*
 * Joins a WebKit view to the command dispatcher in both directions. attach registers a
 * script-message handler, whose messages on_message checks and turns into dispatches, and injects
 * the host-object script. Each message gets a shared PendingReply that answers the page once,
 * whichever thread or path gets there first. Events flow the other way through emit, either whole
 * or through EventPieces. Every reply and script is posted to the MainQueue so that WebKit objects
 * are used only in its jobs, and a committed load clears the kept pieces so a new document asks
 * for them again.
 */
#include "shell/bridge.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "base/memory.h"
#include "shell/asset_server.h"

namespace tarnwick::shell {

namespace {

// Runs as a one-shot idle source: it drains the queue and removes itself, so each scheduling by
// the queue's callback causes one drain.
gboolean drain_queue(gpointer queue) {
  static_cast<MainQueue*>(queue)->drain();
  return G_SOURCE_REMOVE;
}

// Gives the named property only when it is a string, so a number or a missing property yields
// nothing; the property's reference is released on every path.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> text;
  if (value != nullptr && jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw;
    g_free(raw);
  }
  if (value != nullptr) g_object_unref(value);
  return text;
}

// One message awaiting its reply. Whoever holds the last reference answers it, so a dispatcher
// that drops the sink still settles the page's promise. The WebKit references travel into a
// main-queue job, which alone uses and releases them.
class PendingReply {
 public:
  PendingReply(MainQueue& queue, WebKitScriptMessageReply* reply, JSCContext* context,
               std::string name)
      : queue_(queue),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        name_(std::move(name)) {}

  ~PendingReply() {
    // The refusal names the command, which is empty when the message had no readable name.
    if (!answered_.load()) answer(FrameworkRefusal{"command " + name_ + " gave no reply"});
  }

  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const CommandReply& reply) {
    // exchange lets the first answer win across threads; later calls, including the destructor's,
    // post nothing, so the references taken in the constructor are released exactly once, by that
    // one job.
    if (answered_.exchange(true)) return;
    // The envelope is built here on the answering thread; only the WebKit calls wait for the main
    // queue.
    queue_.post([reply = reply_, context = context_, envelope = envelope_json(reply)] {
      JSCValue* value = jsc_value_new_string(context, envelope.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
      if (envelope.size() >= base::kMemoryBurstBytes) base::note_memory_burst();
    });
  }

 private:
  MainQueue& queue_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::string name_;
  std::atomic<bool> answered_{false};
};

}  // namespace

Bridge::Bridge(CommandDispatcher& dispatcher, std::vector<std::string> state_events)
    : dispatcher_(dispatcher),
      queue_([this] { g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, &queue_, nullptr); }),
      state_events_(std::move(state_events)) {}

Bridge::~Bridge() = default;

void Bridge::attach(WebKitUserContentManager* content, WebKitWebView* view) {
  view_ = view;
  const std::string handler(kMessageHandlerName);
  // The signal detail must equal the registered handler name, or messages posted to that handler
  // would not reach on_message.
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                          nullptr);

  // A page loaded again holds none of the pieces earlier events left it.
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);

  const std::string source = host_object_script(state_events_);
  // Injected into the top frame only, and only for documents under the app origin; the script
  // checks the origin again itself.
  const char* const allow[] = {"tarnwick://localhost/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The content manager keeps its own reference to the script, so this one can be released.
  webkit_user_script_unref(script);
}

void Bridge::detach() { view_ = nullptr; }

bool Bridge::view_on_app_origin() const {
  const char* uri = view_ == nullptr ? nullptr : webkit_web_view_get_uri(view_);
  return uri != nullptr && is_app_origin(uri);
}

void Bridge::on_load_changed(WebKitWebView*, WebKitLoadEvent load, gpointer self) {
  // Only the committed stage clears pieces; the other load stages leave them as they are.
  if (load == WEBKIT_LOAD_COMMITTED) static_cast<Bridge*>(self)->pieces_.forget();
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self) {
  auto& bridge = *static_cast<Bridge*>(self);
  std::optional<std::string> name;
  std::optional<std::string> args;
  if (jsc_value_is_object(message)) {
    name = string_property(message, "cmd");
    args = string_property(message, "args");
  }
  // Created before any check so that every path, refusals included, answers through the same
  // once-only reply.
  auto pending = std::make_shared<PendingReply>(bridge.queue_, reply,
                                                jsc_value_get_context(message), name.value_or(""));
  // Checks run in order: a message lacking a string cmd or args, then a view off the app origin,
  // then the resend command handled here, and only then the dispatcher.
  if (!name || !args) {
    pending->answer(FrameworkRefusal{"invalid command message"});
  } else if (!bridge.view_on_app_origin()) {
    pending->answer(FrameworkRefusal{"command " + *name + " refused off the application origin"});
  } else if (*name == kResendEventCommand) {
    // Parsed without exceptions; text that is not a JSON object with a string "event" is refused
    // like a false answer from resend.
    const auto request = nlohmann::json::parse(*args, nullptr, false);
    const auto event = request.is_object() ? request.find("event") : request.end();
    const bool resent = event != request.end() && event->is_string() &&
                        bridge.pieces_.resend(
                            event->get<std::string>(),
                            [&bridge](std::string script) { bridge.evaluate(std::move(script)); });
    pending->answer(resent ? CommandReply(CommandOk{"null"})
                           : CommandReply(FrameworkRefusal{"no event to send again"}));
  } else {
    // The sink holds a shared reference, so the pending reply lives until the dispatcher calls the
    // sink or drops it.
    bridge.dispatcher_.dispatch(CommandRequest{std::move(*name), std::move(*args)},
                                [pending](CommandReply answer) { pending->answer(answer); });
  }
  // TRUE tells WebKit the reply has been taken over and will be given later through the held
  // reference.
  return TRUE;
}

void Bridge::emit(std::string_view event, std::string_view payload_json) {
  // A message about one moment, such as a Drive's progress, goes whole and is never sent again.
  if (std::find(state_events_.begin(), state_events_.end(), event) == state_events_.end()) {
    evaluate(event_script(event, payload_json));
    return;
  }
  // State events pass through the kept pieces, which produce the script to send; evaluate then
  // runs it.
  pieces_.emit(event, payload_json, [this](std::string script) { evaluate(std::move(script)); });
}

void Bridge::evaluate(std::string script) {
  queue_.post([this, script = std::move(script)] {
    // Checked when the job runs, not when posted: after detach or a navigation away from the app
    // origin, the script is dropped.
    if (!view_on_app_origin()) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    // Large scripts are reported through note_memory_burst after they are handed to the view.
    if (script.size() >= base::kMemoryBurstBytes) base::note_memory_burst();
  });
}

}  // namespace tarnwick::shell
