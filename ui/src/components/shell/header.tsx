// The header: the product mark, the active Store and AI Connection, and who is signed in.

import { Match, Show, Switch, type JSX } from "solid-js";
import { providerConnectionStatus } from "../../view_model/connection_status";
import { activePairing, storeActor, workspaceUnavailable } from "../../view_model/shell";
import { useWorkspace } from "../../view_model/workspace_store";
import { Avatar, Button, StatusDot, VisuallyHidden } from "../kit";

function Logo(): JSX.Element {
  return (
    <div
      class="flex size-8 shrink-0 items-center justify-center rounded-lg bg-primary font-black text-primary-foreground"
      aria-hidden="true"
    >
      T
    </div>
  );
}

function Placeholder(props: { class: string; slot?: string }): JSX.Element {
  return <div data-slot={props.slot} aria-hidden="true" class={`animate-pulse rounded-md bg-muted ${props.class}`} />;
}

function PairingChip(props: { onOpenSettings: () => void }): JSX.Element {
  const workspace = useWorkspace();
  const status = () => workspace.state().loadStatus;
  return (
    <Switch>
      <Match when={status().kind === "loading"}>
        <Placeholder slot="active-pairing-skeleton" class="h-8 w-48" />
      </Match>
      <Match when={workspaceUnavailable(status())}>
        <span data-slot="active-pairing-error" class="text-sm text-muted-foreground">
          Workspace unavailable
        </span>
      </Match>
      <Match when={workspace.state().snapshot}>
        {(snapshot) => {
          const pairing = () => activePairing(snapshot());
          const word = () => {
            const connection = pairing().provider;
            return connection === null ? null : providerConnectionStatus(connection, workspace.state().harnessAccounts);
          };
          return (
            <button
              type="button"
              data-slot="active-pairing"
              class="flex h-8 min-w-0 max-w-full items-center gap-2 rounded-md border px-3 text-sm hover:bg-accent focus-visible:ring-1 focus-visible:ring-ring focus-visible:outline-none"
              onClick={() => props.onOpenSettings()}
            >
              <Show when={word()}>
                {(w) => (
                  <>
                    <StatusDot tone={w().tone} />
                    <VisuallyHidden>{w().text}</VisuallyHidden>
                  </>
                )}
              </Show>
              <span class="min-w-0 truncate">{`${pairing().storeName} · ${pairing().providerName}`}</span>
              <VisuallyHidden>Active Store and AI Connection — open Settings</VisuallyHidden>
            </button>
          );
        }}
      </Match>
    </Switch>
  );
}

function StoreActor(props: { onOpenSettings: () => void }): JSX.Element {
  const workspace = useWorkspace();
  const status = () => workspace.state().loadStatus;
  const actor = () => {
    const snapshot = workspace.state().snapshot;
    return snapshot === null ? null : storeActor(snapshot);
  };
  return (
    <div class="flex items-center gap-3">
      <Switch>
        <Match when={status().kind === "loading"}>
          <Placeholder class="size-8 rounded-full" />
          <Placeholder class="hidden h-3 w-24 xl:block" />
        </Match>
        <Match when={workspaceUnavailable(status())}>
          <span data-slot="store-actor-error" class="text-sm text-muted-foreground">
            Connections unavailable
          </span>
        </Match>
        <Match when={actor()}>
          {(a) => (
            <div data-slot="store-actor" class="flex min-w-0 items-center gap-2" aria-label={`Signed in as ${a().displayName}`} role="group">
              <Avatar text={a().initials} image={a().avatar} />
              <span class="hidden max-w-40 truncate text-sm xl:inline">{a().displayName}</span>
            </div>
          )}
        </Match>
      </Switch>
      <Show when={status().kind === "loading"} fallback={<Button variant="outline" size="small" onClick={() => props.onOpenSettings()}>Settings</Button>}>
        <Placeholder class="h-8 w-20" />
      </Show>
    </div>
  );
}

export function Header(props: { onOpenSettings: () => void }): JSX.Element {
  return (
    <header class="flex min-h-14 flex-wrap items-center gap-3 border-b bg-background/95 px-4 py-2">
      <Logo />
      <span class="min-w-0 truncate text-base font-semibold">Tarnwick</span>
      <div class="ml-auto flex min-w-0 flex-wrap items-center justify-end gap-3">
        <PairingChip onOpenSettings={props.onOpenSettings} />
        <StoreActor onOpenSettings={props.onOpenSettings} />
      </div>
    </header>
  );
}
