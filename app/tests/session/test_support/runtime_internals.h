#pragma once

// What some tests set up by hand inside a runtime service: a lease flag without a lease, a
// capability chain a runner never offered, folder bindings written behind the service's back.

#include <filesystem>

#include "config/grilling_context_roots.h"
#include "contract/runtime_capability.h"
#include "session/grillings/connected_session.h"
#include "session/grillings/working_folders.h"

namespace tarnwick::session::test_support {

struct RuntimeInternals {
  // The flag alone: the runner stays in the session.
  static void set_leased(ConnectedSession& connected, bool leased) { connected.leased_ = leased; }
  // The next reconnect opens the store anew, as if its opening had changed.
  static void forget_opening(ConnectedSession& connected, const std::string& id) {
    connected.openings_.erase(id);
  }
  static contract::RuntimeCapabilityChainDto& capability_chain(ConnectedSession& connected) {
    return connected.capability_chain_;
  }
  static config::GrillingContextRoots& roots(WorkingFolders& folders) { return folders.roots_; }
  static std::filesystem::path& default_context_root(WorkingFolders& folders) {
    return folders.default_context_root_;
  }
};

}  // namespace tarnwick::session::test_support
