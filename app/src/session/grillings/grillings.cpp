/*
 * Binds Grillings to the collaborators it works through, holding references, so each of them must
 * outlive this object.
 */
#include "session/grillings/grillings.h"

#include <utility>

namespace tarnwick::session {

// The reconnect callback is moved in and kept; recovery_ is not in the list and starts
// default-constructed.
Grillings::Grillings(ConnectedSession& connected, WorkingFolders& working_folders,
                     config::WorkspaceSettingsStore& settings, const ProviderConnections& providers,
                     spec_publication::persistence::SpecPublicationStore& spec_publications,
                     Reconnect reconnect)
    : connected_(connected),
      working_folders_(working_folders),
      settings_(settings),
      providers_(providers),
      spec_publications_(spec_publications),
      reconnect_(std::move(reconnect)) {}

}  // namespace tarnwick::session
