import { onMount, type JSX } from "solid-js";
import { createHostBridge, createPreviewBridge } from "../bridge";
import { hasHost, type HostFunctions } from "../host";
import { createPreviewBackend } from "../view_model/preview/backend";
import { WorkspaceContext, createWorkspace } from "../view_model/workspace_store";
import { LinkOpenerContext } from "./markdown";
import { PublicationFlow } from "./publication/publication_flow";
import { WorkspaceShell } from "./shell/root";

// The root view. Whether the desktop host is there is decided once: without it, the whole page
// runs against the in-memory preview for as long as it lives.
export function Root(props: { host: HostFunctions }): JSX.Element {
  const preview = hasHost() ? null : createPreviewBackend();
  const bridge = preview === null ? createHostBridge(props.host) : createPreviewBridge(preview, props.host);
  const workspace = createWorkspace({ bridge, preview });
  onMount(() => void workspace.start());
  return (
    <WorkspaceContext.Provider value={workspace}>
      <LinkOpenerContext.Provider value={props.host.openWindow}>
        <WorkspaceShell />
        <PublicationFlow />
      </LinkOpenerContext.Provider>
    </WorkspaceContext.Provider>
  );
}
