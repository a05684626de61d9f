/*
 * Runs the desktop shell. run creates the GtkApplication and enters its loop. Each activation
 * either presents the existing window or builds a new one: the first time it also installs the
 * menu and calls on_setup, then it creates the web context, settings and view and loads the start
 * URL. main_window_ and main_view_ are the shared state that every callback tests for null, and
 * on_window_destroy detaches the bridge and clears both. In automation mode the context accepts a
 * WebDriver session, which is handed the main view at most once.
 */
#include "shell/window.h"

#include <string>

#include "shell/app_config.h"
#include "shell/scheme.h"

namespace tarnwick::shell {

// options_ is declared before bridge_, so options_.state_events is already set when the bridge is
// built from it.
Shell::Shell(const EmbeddedAssetTable& assets, CommandDispatcher& dispatcher, ShellOptions options)
    : assets_(assets), options_(options), bridge_(dispatcher, options_.state_events) {}

// Only the application and context references taken by this class are dropped; the window and its
// view belong to GTK.
Shell::~Shell() {
  if (context_ != nullptr) g_object_unref(context_);
  if (app_ != nullptr) g_object_unref(app_);
}

int Shell::run(const char* program) {
  const std::string id(kIdentifier);
  // A driver-started instance must never hand over to one already running, or the session
  // would wait for a window that never comes.
  const auto flags = options_.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
  g_set_application_name(std::string(kProductName).c_str());
  // Without G_APPLICATION_NON_UNIQUE, a second launch with the same id activates the running
  // instance rather than opening its own window.
  app_ = gtk_application_new(id.c_str(), flags);
  // The Shell is passed raw as callback data; run blocks until the loop ends, so it outlives the
  // loop.
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
  // Our own arguments are already read; GApplication would refuse "--automation".
  char* argv[] = {const_cast<char*>(program), nullptr};
  return g_application_run(G_APPLICATION(app_), 1, argv);
}

// Only the label of kMainWindow is known. Any other label gives nullptr, and so does that label
// before the window exists or after it is destroyed.
GtkWindow* Shell::window(std::string_view label) const {
  return label == kMainWindow.label ? main_window_ : nullptr;
}

WebKitWebView* Shell::web_view(std::string_view label) const {
  return label == kMainWindow.label ? main_view_ : nullptr;
}

// Forwards unchanged to the bridge; this is the one call the header allows from threads other than
// the main one.
void Shell::emit(std::string_view event, std::string_view payload_json) {
  bridge_.emit(event, payload_json);
}

void Shell::on_activate(GtkApplication*, gpointer self) {
  auto& shell = *static_cast<Shell*>(self);
  if (shell.main_window_ != nullptr) {
    gtk_window_present(shell.main_window_);
    return;
  }
  // Set-up installs the menu and registers the application's state: once per process, even if
  // a later activation finds the window closed.
  if (!shell.set_up_) {
    shell.set_up_ = true;
    shell.install_menu();
    if (shell.options_.on_setup) shell.options_.on_setup();
  }
  // After the window has closed, a later activation reaches here again and builds a fresh context
  // and view.
  shell.create_main_window();
}

void Shell::create_main_window() {
  context_ = webkit_web_context_new();
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    // The same Shell pointer travels on to the session's create-web-view handler.
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  // The scheme is registered before any view of this context exists, so the first load can already
  // reach it.
  register_app_scheme(context_, assets_);
  // One local page that never navigates away: nothing to keep for pages seen before.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, kDeveloperTools);
  // The interface draws no 3D, plays no media and has no history to go back to.
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // window.open() must reach the view's "create" handler, which decides; WebKit would otherwise
  // drop calls made outside a user gesture before anyone sees them.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The web context, user content manager and automation flag are construct-only properties of the
  // view, so they are passed at creation.
  main_view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings,
      "user-content-manager", content, "is-controlled-by-automation",
      options_.automation ? TRUE : FALSE, nullptr));
  // The bridge is attached before the start URL is loaded at the end of this method, so it is in
  // place for the first page.
  bridge_.attach(content, main_view_);
  // The view now holds its own references to the settings and the content manager, so this
  // function's references are dropped.
  g_object_unref(settings);
  g_object_unref(content);
  // The guard receives the address of a member, which stays valid as long as the Shell does.
  install_navigation_guard(main_view_, &options_.open_external);
  // A page calling window.close() destroys the window, taking the same path as the user closing
  // it.
  g_signal_connect(main_view_, "close", G_CALLBACK(on_view_close), this);

  GtkWidget* window = gtk_application_window_new(app_);
  main_window_ = GTK_WINDOW(window);
  const std::string title(kMainWindow.title);
  gtk_window_set_title(main_window_, title.c_str());
  gtk_window_set_default_size(main_window_, kMainWindow.width, kMainWindow.height);
  gtk_window_set_resizable(main_window_, kMainWindow.resizable);
  gtk_window_set_decorated(main_window_, kMainWindow.decorated);
  gtk_window_set_focus_on_map(main_window_, kMainWindow.focused);
  gtk_window_set_position(main_window_, GTK_WIN_POS_NONE);
  gtk_widget_set_name(window, std::string(kMainWindow.label).c_str());
  // The destroy handler clears the window and view pointers before they would dangle.
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), this);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(main_view_));

  webkit_web_view_load_uri(main_view_, std::string(kStartUrl).c_str());
  gtk_widget_show_all(window);
}

namespace {

// The Edit items, as the web view's own editing commands.
struct EditingItem {
  const char* action;
  const char* text;
  const char* command;
};
// Each action name becomes an application action, such as "cut" as "app.cut".
constexpr EditingItem kEditingItems[] = {
    {"cut", "Cut", WEBKIT_EDITING_COMMAND_CUT},
    {"copy", "Copy", WEBKIT_EDITING_COMMAND_COPY},
    {"paste", "Paste", WEBKIT_EDITING_COMMAND_PASTE},
    {"select-all", "Select All", WEBKIT_EDITING_COMMAND_SELECT_ALL},
};

// The action map keeps its own reference to the action, so the one from g_simple_action_new is
// dropped. The returned pointer stays usable while the map holds the action.
GSimpleAction* add_action(GtkApplication* app, const char* name, GCallback activate,
                          gpointer data) {
  GSimpleAction* action = g_simple_action_new(name, nullptr);
  g_signal_connect(action, "activate", activate, data);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
  g_object_unref(action);
  return action;
}

// For example, "reload" gives "app.reload".
std::string app_action(std::string_view name) { return "app." + std::string(name); }

}  // namespace

void Shell::install_menu() {
  GMenu* bar = g_menu_new();

  add_action(app_, "quit", G_CALLBACK(on_quit), this);
  const char* quit_accels[] = {"<Primary>q", nullptr};
  gtk_application_set_accels_for_action(app_, "app.quit", quit_accels);
  GMenu* file = g_menu_new();
  g_menu_append(file, "Quit", "app.quit");
  g_menu_append_submenu(bar, "File", G_MENU_MODEL(file));
  g_object_unref(file);

  // Their shortcuts stay the web view's own, which knows when a text field has the focus.
  GMenu* edit = g_menu_new();
  for (const EditingItem& item : kEditingItems) {
    GSimpleAction* action = add_action(app_, item.action, G_CALLBACK(on_editing), this);
    // The command is a constant string from WebKit, stored without a destroy function; on_editing
    // reads it back by the same key.
    g_object_set_data(G_OBJECT(action), "tarnwick-editing-command",
                      const_cast<char*>(item.command));
    g_menu_append(edit, item.text, app_action(item.action).c_str());
  }
  g_menu_append_submenu(bar, "Edit", G_MENU_MODEL(edit));
  g_object_unref(edit);

  GMenu* view = g_menu_new();
  // Each item's id is also its action name, so on_menu_action reports exactly the configured id.
  for (const MenuItemConfig& item : kViewMenuItems) {
    const std::string id(item.id);
    const std::string action = app_action(item.id);
    add_action(app_, id.c_str(), G_CALLBACK(on_menu_action), this);
    // An item with an empty accelerator gets no shortcut.
    if (!item.accelerator.empty()) {
      const std::string accelerator(item.accelerator);
      const char* accels[] = {accelerator.c_str(), nullptr};
      gtk_application_set_accels_for_action(app_, action.c_str(), accels);
    }
    g_menu_append(view, std::string(item.text).c_str(), action.c_str());
  }
  g_menu_append_submenu(bar, std::string(kViewMenuTitle).c_str(), G_MENU_MODEL(view));
  g_object_unref(view);

  gtk_application_set_menubar(app_, G_MENU_MODEL(bar));
  g_object_unref(bar);
}

// The action name is passed as it stands, whether the user chose the item or the action was
// activated from outside.
void Shell::on_menu_action(GSimpleAction* action, GVariant*, gpointer self) {
  auto& shell = *static_cast<Shell*>(self);
  if (shell.options_.on_menu_event) {
    shell.options_.on_menu_event(g_action_get_name(G_ACTION(action)));
  }
}

void Shell::on_quit(GSimpleAction*, GVariant*, gpointer self) {
  auto& shell = *static_cast<Shell*>(self);
  // Closing the window ends the process as the window's own close button does.
  if (shell.main_window_ != nullptr) {
    gtk_widget_destroy(GTK_WIDGET(shell.main_window_));
  } else {
    // Between a close and the next activation there is no window, so the application is asked to
    // quit directly.
    g_application_quit(G_APPLICATION(shell.app_));
  }
}

void Shell::on_editing(GSimpleAction* action, GVariant*, gpointer self) {
  auto& shell = *static_cast<Shell*>(self);
  const auto* command =
      static_cast<const char*>(g_object_get_data(G_OBJECT(action), "tarnwick-editing-command"));
  // The view is null after the window closes, and the command is null for an action that carries
  // no data.
  if (shell.main_view_ != nullptr && command != nullptr) {
    webkit_web_view_execute_editing_command(shell.main_view_, command);
  }
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                  gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kAutomationName).c_str());
  webkit_application_info_set_version(info, kVersionMajor, kVersionMinor, kVersionPatch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The handler will hand out this application's view instead of WebKit creating a new one.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

WebKitWebView* Shell::on_create_web_view(WebKitAutomationSession*, gpointer self) {
  auto& shell = *static_cast<Shell*>(self);
  // The application has one window; a session gets it once and no other.
  if (shell.view_handed_to_automation_ || shell.main_view_ == nullptr) return nullptr;
  shell.view_handed_to_automation_ = true;
  return shell.main_view_;
}

void Shell::on_view_close(WebKitWebView*, gpointer self) {
  auto& shell = *static_cast<Shell*>(self);
  if (shell.main_window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(shell.main_window_));
}

// Detaches the bridge and clears both pointers. Afterwards the quit, editing and automation
// callbacks and window() all see that there is no window.
void Shell::on_window_destroy(GtkWidget*, gpointer self) {
  auto& shell = *static_cast<Shell*>(self);
  shell.bridge_.detach();
  shell.main_window_ = nullptr;
  shell.main_view_ = nullptr;
}

}  // namespace tarnwick::shell
