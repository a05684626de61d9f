#pragma once

// The application-private URL scheme, answered from the embedded asset table. Main thread only.

#include <webkit2/webkit2.h>

#include "shell/embedded_assets.h"

namespace tarnwick::shell {

// Registers the scheme on `context` as secure and CORS-enabled. `table` must outlive the context.
void register_app_scheme(WebKitWebContext* context, const EmbeddedAssetTable& table);

}  // namespace tarnwick::shell
