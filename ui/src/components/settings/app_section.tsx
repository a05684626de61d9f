// The App section: what this machine runs Grillings from, and the automatic publication of
// completed Specs below it.

import type { JSX } from "solid-js";
import { useWorkspace } from "../../view_model/workspace_store";
import { AutoPublicationPanel } from "../grill_settings/auto_publication_panel";

export function AppSection(): JSX.Element {
  const workspace = useWorkspace();
  const contextRoot = () => workspace.state().snapshot?.runtime.contextRoot ?? null;
  return (
    <div class="flex flex-col gap-6">
      <p data-slot="machine-context-root" class="text-sm">
        {"Machine context root: "}
        <span class="font-mono break-all">{contextRoot() ?? "Not set"}</span>
      </p>
      {/* Mounted and unmounted with the App section, so it reloads each time it is shown. */}
      <AutoPublicationPanel />
    </div>
  );
}
