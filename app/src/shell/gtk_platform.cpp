#include "shell/gtk_platform.h"

#include <unistd.h>

#include <climits>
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

// No command of this build opens the folder dialog yet; a caller still gets its one answer.
void GtkPlatform::pick_folder(std::string, std::function<void(commands::FolderChoice)> done) {
  done(commands::folder_choice::Closed{});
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
