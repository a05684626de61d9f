/*
 * Refuses each page navigation that leaves the application origin and each request for a new view.
 * Links meant for another window go to an external opener instead. Both WebKit handlers share the
 * ExternalOpener pointer given at install time.
 */
#include "shell/guard.h"

#include "shell/asset_server.h"

namespace tarnwick::shell {

namespace {

void hand_off(const ExternalOpener* open_external, const char* uri) {
  // A missing URI, a missing opener or an empty function opens nothing, and a URI is opened only
  // when external_link returns a link for it.
  if (uri == nullptr || open_external == nullptr || !*open_external) return;
  if (auto link = external_link(uri)) (*open_external)(*link);
}

// A click on a link with Control or Shift held asks for another window, not this view.
bool wants_another_window(WebKitNavigationAction* action) {
  return webkit_navigation_action_get_navigation_type(action) ==
             WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
         (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) !=
             0;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Returning FALSE leaves other decisions, such as responses, to WebKit's default handling.
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const auto* open_external = static_cast<const ExternalOpener*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || wants_another_window(action)) {
    hand_off(open_external, uri);
    // The decision is ignored after the hand-off, so the link loads neither in this view nor in a
    // new one.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Returning FALSE lets WebKit's default handling go ahead for the application origin; any other
  // URI, and a missing one, is ignored.
  if (uri != nullptr && is_app_origin(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open() asks for a new view here rather than through a policy decision.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  hand_off(static_cast<const ExternalOpener*>(data),
           webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  // Because no widget is returned, WebKit creates no view.
  return nullptr;
}

}  // namespace

void install_navigation_guard(WebKitWebView* view, const ExternalOpener* open_external) {
  auto* data = const_cast<ExternalOpener*>(open_external);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
  g_signal_connect(view, "create", G_CALLBACK(on_create), data);
}

}  // namespace tarnwick::shell
