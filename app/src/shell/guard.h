#pragma once

// Keeps the view on the application origin: navigations elsewhere are refused and window.open()
// creates no view. A web or mail link the page opens in a new window (target="_blank",
// window.open) or that the user clicks with Control or Shift held goes to `open_external`
// instead, as external_link() rewrote it; every other such link opens nothing. Main thread only.

#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

namespace tarnwick::shell {

using ExternalOpener = std::function<void(std::string_view url)>;

// `open_external` must outlive the view.
void install_navigation_guard(WebKitWebView* view, const ExternalOpener* open_external);

}  // namespace tarnwick::shell
