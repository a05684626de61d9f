#pragma once

// Keeps the view on the application origin: navigations and new-window actions elsewhere are
// refused, and window.open() creates nothing. Main thread only.

#include <webkit2/webkit2.h>

namespace tarnwick::shell {

void install_navigation_guard(WebKitWebView* view);

}  // namespace tarnwick::shell
