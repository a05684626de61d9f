#pragma once

// Connects the page's host object to the command dispatcher and carries events to the page.
//
// Thread use: created, attached and destroyed on the main thread; emit() and the reply sinks it
// hands the dispatcher may be called from any thread. WebKit and JSC objects are touched only by
// jobs of the main queue.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/command_channel.h"
#include "shell/event_pieces.h"
#include "shell/main_queue.h"

namespace tarnwick::shell {

class Bridge {
 public:
  // `state_events` reach the page in pieces (event_pieces.h); other events go whole.
  Bridge(CommandDispatcher& dispatcher, std::vector<std::string> state_events);
  ~Bridge();

  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Installs the host object script and the message handler into `content`, which belongs to
  // `view`. Call once, before the view loads anything.
  void attach(WebKitUserContentManager* content, WebKitWebView* view);

  // Forgets the view; call when it is destroyed. Later events are dropped, replies still go out.
  void detach();

  void emit(std::string_view event, std::string_view payload_json);

  // Runs `job` on the main thread, in order with replies and events.
  void post(MainQueue::Job job) { queue_.post(std::move(job)); }

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent load, gpointer self);
  static gboolean on_message(WebKitUserContentManager* content, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  bool view_on_app_origin() const;
  void evaluate(std::string script);

  CommandDispatcher& dispatcher_;
  MainQueue queue_;
  EventPieces pieces_;
  std::vector<std::string> state_events_;
  WebKitWebView* view_ = nullptr;  // owned by its window
};

}  // namespace tarnwick::shell
