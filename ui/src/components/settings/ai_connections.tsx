// The AI Connections section: one row per connection method, with its status, its account or
// key, the sign-in help of a subscription and the key form of an API-key method.

import { For, Match, Show, Switch, createMemo, createSignal, onCleanup, type JSX } from "solid-js";
import type { Action } from "../../view_model/actions";
import {
  keyFormMode,
  keyPrompt,
  keySubmission,
  kProviderMethods,
  providerMethodRow,
  useForNewGrillings,
  type ConfirmTarget,
  type ProviderMethod,
  type ProviderMethodRow,
  type SignInHint,
} from "../../view_model/settings";
import { useWorkspace } from "../../view_model/workspace_store";
import { Badge, Button, VisuallyHidden } from "../kit";
import type { ActionRunner } from "./action_runner";
import { FormError, TextField } from "./fields";

interface SectionProps {
  runner: ActionRunner;
  onConfirm: (target: ConfirmTarget) => void;
}

const kNoConnections = { providerConnections: [], activeProviderConnectionId: null };

function HintBlock(props: { hint: SignInHint; runner: ActionRunner }): JSX.Element {
  const workspace = useWorkspace();
  const [copied, setCopied] = createSignal(false);
  let timer: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => clearTimeout(timer));
  const recheck: Action = { kind: "recheckHarnessAccounts" };
  const copy = async (command: string) => {
    try {
      await navigator.clipboard.writeText(command);
      setCopied(true);
      clearTimeout(timer);
      timer = setTimeout(() => setCopied(false), 2000);
    } catch {
      workspace.pushToast("Tarnwick could not copy the sign-in command.", "error");
    }
  };
  return (
    <div data-slot="ai-connection-hint" class="flex flex-col gap-2 rounded-md border bg-background-3 p-3 text-sm">
      <p>{props.hint.text}</p>
      <div class="flex flex-wrap items-center gap-2">
        <Show when={props.hint.command}>
          {(command) => (
            <>
              <code data-slot="ai-connection-sign-in-command" class="min-w-0 rounded bg-muted px-2 py-1 font-mono text-xs break-all">
                {command()}
              </code>
              <Button variant="outline" size="small" aria-label="Copy this sign-in command" onClick={() => void copy(command())}>
                {copied() ? "Copied" : "Copy"}
              </Button>
            </>
          )}
        </Show>
        <Button
          variant="outline"
          size="small"
          disabled={props.runner.busy(recheck)}
          onClick={() => void props.runner.run({ kind: "recheckHarnessAccounts" })}
        >
          Recheck
        </Button>
      </div>
    </div>
  );
}

function ProviderRow(props: { method: ProviderMethod } & SectionProps): JSX.Element {
  const workspace = useWorkspace();
  const row = createMemo<ProviderMethodRow>(() =>
    providerMethodRow(props.method, workspace.state().snapshot ?? kNoConnections, workspace.state().harnessAccounts),
  );
  const [replacing, setReplacing] = createSignal(false);
  const [key, setKey] = createSignal("");
  const [error, setError] = createSignal<string | null>(null);
  const mode = () => keyFormMode(row(), replacing());
  const inputId = `ai-connection-key-${props.method.providerId}`;
  const errorId = `${inputId}-error`;
  let keyInput: HTMLInputElement | undefined;

  const closeKeyForm = () => {
    setKey("");
    setError(null);
    setReplacing(false);
  };

  // Only the tag of the action matters here, not the key typed so far.
  const keyAction = (): Action => {
    const connection = row().connection;
    return connection === null
      ? { kind: "addProviderConnection", providerKind: props.method.providerId, name: props.method.defaultName, apiKey: null }
      : { kind: "rotateProviderCredential", providerConnectionId: connection.id, apiKey: "" };
  };

  const saveKey = async (event: Event) => {
    event.preventDefault();
    const submission = keySubmission(row(), key());
    if (!submission.ok) {
      setError(submission.error);
      keyInput?.focus();
      return;
    }
    setError(null);
    if (await props.runner.run(submission.action)) closeKeyForm();
  };

  const use = () => {
    const decision = useForNewGrillings(row());
    if (decision.kind === "needsKey") {
      setError(decision.error);
      keyInput?.focus();
      return;
    }
    void props.runner.run(decision.action);
  };
  const useBusy = () => {
    const decision = useForNewGrillings(row());
    return decision.kind === "send" && props.runner.busy(decision.action);
  };

  return (
    <li
      data-slot="ai-connection"
      data-provider={props.method.providerId}
      aria-labelledby={`${inputId}-title`}
      class="flex flex-col gap-3 rounded-lg border p-4"
    >
      <div class="flex min-w-0 items-start justify-between gap-3">
        <div class="flex min-w-0 flex-col gap-0.5">
          <h3 id={`${inputId}-title`} class="trw-wrap-anywhere font-medium">
            {row().title}
          </h3>
          <p class="text-xs text-muted-foreground">{row().subtitle}</p>
          <p class="text-sm text-muted-foreground">{props.method.description}</p>
        </div>
        <Badge tone={row().badge.tone} data-slot="ai-connection-status">
          {row().badge.text}
        </Badge>
      </div>
      <Show when={row().accountLine}>
        {(line) => (
          <p data-slot="ai-connection-account" class="trw-wrap-anywhere text-sm">
            {line()}
          </p>
        )}
      </Show>
      <Show when={row().hint}>{(hint) => <HintBlock hint={hint()} runner={props.runner} />}</Show>
      <Switch>
        <Match when={mode() === "open" || mode() === "replacing"}>
          <form data-slot="ai-connection-key-form" class="flex flex-col gap-2" onSubmit={(event) => void saveKey(event)}>
            <div class="flex flex-wrap items-end gap-2">
              <TextField
                ref={(input) => (keyInput = input)}
                id={inputId}
                class="min-w-48 flex-1"
                type="password"
                label={keyPrompt(props.method.providerId)}
                hiddenLabel
                placeholder={keyPrompt(props.method.providerId)}
                value={key()}
                onInput={(value) => {
                  setKey(value);
                  setError(null);
                }}
              />
              <Button type="submit" disabled={props.runner.busy(keyAction())}>
                Save key
              </Button>
              <Show when={mode() === "replacing"}>
                <Button variant="outline" onClick={closeKeyForm}>
                  Cancel
                </Button>
              </Show>
            </div>
            <FormError id={errorId} text={error()} />
          </form>
        </Match>
        <Match when={mode() === "replace"}>
          <div>
            <Button variant="outline" size="small" onClick={() => setReplacing(true)}>
              Replace key
            </Button>
          </div>
        </Match>
      </Switch>
      <div class="flex flex-wrap items-center gap-2">
        <Show
          when={!row().active}
          fallback={
            <Badge tone="green" data-slot="ai-connection-active">
              <span aria-hidden="true">Active</span>
              <VisuallyHidden>{row().activeText}</VisuallyHidden>
            </Badge>
          }
        >
          <Button size="small" aria-label={row().useLabel} disabled={useBusy()} onClick={use}>
            Use for new Grillings
          </Button>
        </Show>
        <Show when={row().connection}>
          {(connection) => (
            <Button
              variant="outline"
              size="small"
              disabled={props.runner.busy({ kind: "removeProviderConnection", providerConnectionId: connection().id })}
              onClick={() => props.onConfirm({ kind: "removeProvider", id: connection().id, name: connection().name })}
            >
              Remove
            </Button>
          )}
        </Show>
      </div>
    </li>
  );
}

export function AiConnectionsSection(props: SectionProps): JSX.Element {
  return (
    <ul aria-label="AI Connections" class="flex flex-col gap-3">
      <For each={kProviderMethods}>{(method) => <ProviderRow method={method} runner={props.runner} onConfirm={props.onConfirm} />}</For>
    </ul>
  );
}
