#include "shell/gtk_platform.h"

#include <unistd.h>

#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/app_config.h"

namespace tarnwick::shell {

void GtkPlatform::attach(Shell& shell) {
  std::lock_guard lock(mutex_);
  shell_ = &shell;
}

void GtkPlatform::detach() {
  std::lock_guard lock(mutex_);
  shell_ = nullptr;
}

// The lock is held while a job is handed over, so detach() waits for it. Main-queue jobs run only
// while the event loop does, so a job never outlives the shell.
void GtkPlatform::emit(std::string_view event, std::string_view payload_json) {
  std::lock_guard lock(mutex_);
  if (shell_ != nullptr) shell_->emit(event, payload_json);
}

bool GtkPlatform::evaluate_script(std::string_view window, std::string_view script) {
  std::lock_guard lock(mutex_);
  Shell* target = shell_;
  if (target == nullptr || window != kMainWindow.label) return false;
  target->post([shell = target, script = std::string(script)] {
    WebKitWebView* view = shell->web_view(kMainWindow.label);
    if (view == nullptr) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
  return true;
}

bool GtkPlatform::reload(std::string_view window) {
  std::lock_guard lock(mutex_);
  Shell* target = shell_;
  if (target == nullptr || window != kMainWindow.label) return false;
  target->post([shell = target] {
    if (WebKitWebView* view = shell->web_view(kMainWindow.label)) webkit_web_view_reload(view);
  });
  return true;
}

namespace {

namespace choice = folder_choice;

// Calls `done` once: with the dialog's answer, or with Closed when the last holder lets go first
// (the main queue dropped the job, the dialog could not open).
class FolderReply {
 public:
  explicit FolderReply(std::function<void(FolderChoice)> done) : done_(std::move(done)) {}
  FolderReply(const FolderReply&) = delete;
  FolderReply& operator=(const FolderReply&) = delete;
  ~FolderReply() { answer(choice::Closed{}); }

  void answer(FolderChoice chosen) {
    auto done = std::exchange(done_, nullptr);
    if (done) done(std::move(chosen));
  }

 private:
  std::function<void(FolderChoice)> done_;
};

// One open dialog; lives on the main thread from show to its response or its window's end.
struct OpenFolderDialog {
  GtkFileChooserNative* dialog = nullptr;
  GtkWindow* parent = nullptr;  // weak: cleared by GObject when the window goes
  std::shared_ptr<FolderReply> reply;

  ~OpenFolderDialog() {
    if (parent != nullptr) {
      g_signal_handlers_disconnect_by_data(parent, this);
      g_object_remove_weak_pointer(G_OBJECT(parent), reinterpret_cast<gpointer*>(&parent));
    }
    g_signal_handlers_disconnect_by_data(dialog, this);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
    g_object_unref(dialog);
  }
};

FolderChoice chosen_folder(GtkFileChooser* chooser) {
  GFile* file = gtk_file_chooser_get_file(chooser);
  if (file == nullptr) return choice::Closed{};
  char* path = g_file_get_path(file);
  g_object_unref(file);
  if (path == nullptr) return choice::NonLocal{};
  FolderChoice chosen = choice::Path{path};
  g_free(path);
  return chosen;
}

void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* open = static_cast<OpenFolderDialog*>(data);
  switch (response) {
    case GTK_RESPONSE_ACCEPT:
      open->reply->answer(chosen_folder(GTK_FILE_CHOOSER(dialog)));
      break;
    // Escape and the window manager's close button are the user's "no" as much as Cancel is.
    case GTK_RESPONSE_CANCEL:
    case GTK_RESPONSE_DELETE_EVENT:
      open->reply->answer(choice::Cancelled{});
      break;
    default:
      open->reply->answer(choice::Closed{});
      break;
  }
  delete open;
}

void on_parent_destroyed(GtkWidget*, gpointer data) {
  auto* open = static_cast<OpenFolderDialog*>(data);
  open->reply->answer(choice::Closed{});
  delete open;
}

// Main thread only.
void show_folder_dialog(GtkWindow* parent, const std::string& title,
                        const std::optional<std::string>& start_folder,
                        std::shared_ptr<FolderReply> reply) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  if (start_folder) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start_folder->c_str());
  }
  auto* open = new OpenFolderDialog{dialog, parent, std::move(reply)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response), open);
  if (parent != nullptr) {
    g_object_add_weak_pointer(G_OBJECT(parent), reinterpret_cast<gpointer*>(&open->parent));
    g_signal_connect(parent, "destroy", G_CALLBACK(on_parent_destroyed), open);
  }
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void GtkPlatform::pick_folder(std::string title, std::function<void(FolderChoice)> done) {
  pick_folder_in(std::move(title), std::nullopt, std::move(done));
}

void GtkPlatform::pick_folder_in(std::string title, std::optional<std::string> start_folder,
                                 std::function<void(FolderChoice)> done) {
  // Declared before the lock: without a shell it answers Closed once the lock is released.
  auto reply = std::make_shared<FolderReply>(std::move(done));
  std::lock_guard lock(mutex_);
  Shell* target = shell_;
  if (target == nullptr) return;
  target->post([shell = target, title = std::move(title), start_folder = std::move(start_folder),
                reply = std::move(reply)]() mutable {
    show_folder_dialog(shell->window(kMainWindow.label), title, start_folder, std::move(reply));
  });
}

bool GtkPlatform::open_url(std::string_view url) {
  GError* error = nullptr;
  const std::string uri(url);
  const gboolean opened = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return opened == TRUE;
}

void GtkPlatform::restart() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return;
  path[length] = '\0';
  char* const argv[] = {path, nullptr};
  execv(path, argv);
}

}  // namespace tarnwick::shell
