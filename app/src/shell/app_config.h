#pragma once

// The packaged configuration: fixed at build time, the same for every run.

#include <string_view>

namespace tarnwick::shell {

inline constexpr std::string_view kProductName = "Tarnwick";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr int kVersionMajor = 0;
inline constexpr int kVersionMinor = 1;
inline constexpr int kVersionPatch = 0;
inline constexpr std::string_view kIdentifier = "com.coppervale.tarnwick";
inline constexpr std::string_view kDescription =
    "Tarnwick \u2014 local, end-to-end Grilling workspace.";
inline constexpr std::string_view kPackageName = "tarnwick-app";

// The application-private origin the window shows and the only one it may navigate to.
inline constexpr std::string_view kAppScheme = "tarnwick";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "tarnwick://localhost";

// The name an automation client must use as its browserName.
inline constexpr std::string_view kAutomationName = "tarnwick";

struct WindowConfig {
  std::string_view label;
  std::string_view content;  // relative to kAppOrigin
  std::string_view title;
  int width;  // logical pixels
  int height;
  bool resizable;
  bool maximized;
  bool decorated;
  bool focused;
  bool visible;
};

inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .content = "index.html",
    .title = "Tarnwick",
    .width = 1280,
    .height = 840,
    .resizable = true,
    .maximized = false,
    .decorated = true,
    .focused = true,
    .visible = true,
};

inline constexpr std::string_view kStartUrl = "tarnwick://localhost/index.html";

// The application's own menu items, in the "View" submenu in this order. The id is the item's
// action name and what the menu handler receives.
struct MenuItemConfig {
  std::string_view id;
  std::string_view text;
  std::string_view accelerator;  // GTK accelerator text; empty for none
};
inline constexpr std::string_view kMenuAppRefreshRequest = "app-refresh-request";
inline constexpr std::string_view kMenuRefreshStores = "refresh-stores";
inline constexpr std::string_view kViewMenuTitle = "View";
inline constexpr MenuItemConfig kViewMenuItems[] = {
    {kMenuAppRefreshRequest, "Reload Tarnwick", "<Primary>r"},
    {kMenuRefreshStores, "Refresh Stores and Run Due Drives", ""},
};

#ifdef NDEBUG
inline constexpr bool kDeveloperTools = false;
#else
inline constexpr bool kDeveloperTools = true;
#endif

}  // namespace tarnwick::shell
