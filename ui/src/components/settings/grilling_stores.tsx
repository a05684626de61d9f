// The Grilling Stores section: the saved Store Connections with their sign-ins, credentials and
// local profile, and the form that adds one.

import { For, Index, Match, Show, Switch, createMemo, createSignal, type Accessor, type JSX, type Setter } from "solid-js";
import type { Action } from "../../view_model/actions";
import {
  chooseStoreMethod,
  environmentSubmission,
  initialProfileForm,
  initialStoreForm,
  kDefaultEnvironmentVariable,
  kFixedLocationNote,
  kOAuthNote,
  kStoreMethods,
  profileSubmission,
  showsAdvancedSwitch,
  storeFormFields,
  storeFormSubmission,
  storeMethod,
  storeRow,
  type ConfirmTarget,
  type ProfileForm,
  type StoreAction,
  type StoreForm,
  type StoreRow,
} from "../../view_model/settings";
import { useWorkspace } from "../../view_model/workspace_store";
import { Badge, Button, Choice, joinClasses } from "../kit";
import type { ActionRunner } from "./action_runner";
import { FormError, TextField } from "./fields";

interface SectionProps {
  runner: ActionRunner;
  onConfirm: (target: ConfirmTarget) => void;
  // Kept by the dialog, so switching sections does not lose what was typed.
  storeForm: Accessor<StoreForm>;
  setStoreForm: Setter<StoreForm>;
}

function EnvironmentForm(props: { row: StoreRow; runner: ActionRunner; onDone: () => void }): JSX.Element {
  const [value, setValue] = createSignal(kDefaultEnvironmentVariable);
  const [error, setError] = createSignal<string | null>(null);
  const id = `store-environment-${props.row.store.id}`;
  const probe = (): Action => ({
    kind: props.row.store.credentialPresent ? "rotateStoreCredential" : "importStoreCredential",
    storeConnectionId: props.row.store.id,
    environmentVariable: "",
  });
  const save = async (event: Event) => {
    event.preventDefault();
    const submission = environmentSubmission(props.row.store, value());
    if (!submission.ok) {
      setError(submission.error);
      return;
    }
    setError(null);
    if (await props.runner.run(submission.action)) props.onDone();
  };
  return (
    <form data-slot="store-environment-form" class="flex flex-col gap-2" onSubmit={(event) => void save(event)}>
      <div class="flex flex-wrap items-end gap-2">
        <TextField
          ref={(input) => queueMicrotask(() => input.focus())}
          id={id}
          class="min-w-48 flex-1"
          label="Credential environment variable"
          hiddenLabel
          noAutocomplete
          value={value()}
          onInput={(text) => {
            setValue(text);
            setError(null);
          }}
        />
        <Button type="submit" disabled={props.runner.busy(probe())}>
          Save
        </Button>
        <Button variant="outline" onClick={() => props.onDone()}>
          Cancel
        </Button>
      </div>
      <FormError id={`${id}-error`} text={error()} />
    </form>
  );
}

function ProfileEditor(props: { row: StoreRow; saved: () => boolean; runner: ActionRunner; onDone: () => void }): JSX.Element {
  const [form, setForm] = createSignal<ProfileForm>(initialProfileForm(props.row.store));
  const [error, setError] = createSignal<string | null>(null);
  const id = `store-profile-${props.row.store.id}`;
  const edit = (change: Partial<ProfileForm>) => {
    setForm((current) => ({ ...current, ...change }));
    setError(null);
  };
  const save = async (event: Event) => {
    event.preventDefault();
    const submission = profileSubmission(props.row.store.id, props.saved(), form());
    if (!submission.ok) {
      setError(submission.error);
      return;
    }
    setError(null);
    if (await props.runner.run(submission.action)) props.onDone();
  };
  return (
    <form
      data-slot="store-profile-editor"
      aria-labelledby={`${id}-heading`}
      class="flex flex-col gap-3 rounded-md border bg-background-3 p-3"
      onSubmit={(event) => void save(event)}
    >
      <div class="flex flex-col gap-1">
        <h4 id={`${id}-heading`} class="text-sm font-medium">
          Your Local profile
        </h4>
        <p class="text-sm text-muted-foreground">
          This changes how your name and icon appear. It never changes your durable Author identity.
        </p>
      </div>
      <TextField
        ref={(input) => queueMicrotask(() => input.focus())}
        id={`${id}-name`}
        label="Display name"
        value={form().displayName}
        onInput={(displayName) => edit({ displayName })}
      />
      <TextField
        id={`${id}-avatar`}
        label="Avatar URL (optional)"
        placeholder="https://…"
        value={form().avatar}
        onInput={(avatar) => edit({ avatar })}
      />
      <FormError id={`${id}-error`} text={error()} />
      <div class="flex flex-wrap gap-2">
        <Button type="submit" size="small" disabled={props.runner.busy({ kind: "updateLocalProfile", storeConnectionId: props.row.store.id, displayName: "", avatar: null })}>
          Save profile
        </Button>
        <Button variant="outline" size="small" onClick={() => props.onDone()}>
          Cancel
        </Button>
      </div>
    </form>
  );
}

type OpenForm = "none" | "environment" | "profile";

function StoreRowView(props: { id: string; runner: ActionRunner; onConfirm: (target: ConfirmTarget) => void }): JSX.Element {
  const workspace = useWorkspace();
  const store = createMemo(() => workspace.state().snapshot?.storeConnections.find((item) => item.id === props.id) ?? null);
  const row = createMemo(() => {
    const current = store();
    return current === null ? null : storeRow(current, workspace.state().snapshot?.activeStoreConnectionId ?? null);
  });
  const [open, setOpen] = createSignal<OpenForm>("none");
  const toggle = (form: OpenForm) => setOpen((current) => (current === form ? "none" : form));

  const actionButton = (r: Accessor<StoreRow>, action: StoreAction): JSX.Element => {
    const id = props.id;
    const name = () => r().store.name;
    const send = (sent: Action, label: string) => (
      <Button size="small" variant="outline" disabled={props.runner.busy(sent)} onClick={() => void props.runner.run(sent)}>
        {label}
      </Button>
    );
    switch (action) {
      case "use": {
        const sent: Action = { kind: "selectActiveStore", storeConnectionId: id };
        return (
          <Button size="small" aria-label={r().useLabel} disabled={props.runner.busy(sent)} onClick={() => void props.runner.run(sent)}>
            Use for this workspace
          </Button>
        );
      }
      case "editProfile":
        return (
          <Button size="small" variant="outline" aria-expanded={open() === "profile"} onClick={() => toggle("profile")}>
            Edit profile
          </Button>
        );
      case "connectGithub":
        return send({ kind: "beginGithubLogin", storeConnectionId: id }, "Connect GitHub CLI");
      case "loginLinear":
        return send({ kind: "beginLinearLogin", storeConnectionId: id }, "Log in to Linear");
      case "refreshLinear":
        return send({ kind: "refreshLinearLogin", storeConnectionId: id }, "Refresh login");
      case "importEnvKey":
      case "rotateEnvKey":
        return (
          <Button size="small" variant="outline" aria-expanded={open() === "environment"} onClick={() => toggle("environment")}>
            {action === "importEnvKey" ? "Import env key" : "Rotate env key"}
          </Button>
        );
      case "clearCredential":
        return (
          <Button
            size="small"
            variant="outline"
            disabled={props.runner.busy({ kind: "clearStoreCredential", storeConnectionId: id })}
            onClick={() => props.onConfirm({ kind: "clearCredential", id, name: name() })}
          >
            Clear credential
          </Button>
        );
      case "remove":
        return (
          <Button
            size="small"
            variant="outline"
            disabled={props.runner.busy({ kind: "removeStoreConnection", storeConnectionId: id })}
            onClick={() => props.onConfirm({ kind: "removeStore", id, name: name() })}
          >
            Remove
          </Button>
        );
    }
  };

  return (
    <Show when={row()}>
      {(r) => (
        <li
          data-slot="store-connection"
          data-store-id={props.id}
          aria-labelledby={`store-connection-${props.id}-name`}
          class="flex flex-col gap-3 rounded-lg border p-4"
        >
          <div class="flex min-w-0 flex-wrap items-start justify-between gap-2">
            <h3 id={`store-connection-${props.id}-name`} class="trw-wrap-anywhere min-w-0 font-medium">
              {r().store.name}
            </h3>
            <div class="flex flex-wrap gap-1.5">
              <Badge tone="link" data-slot="store-method-badge">
                {r().method.badge}
              </Badge>
              <Badge tone={r().loginBadge.tone} data-slot="store-login-badge">
                {r().loginBadge.text}
              </Badge>
            </div>
          </div>
          <div class="flex min-w-0 flex-col gap-0.5 text-sm">
            <p data-slot="store-location" class="trw-wrap-anywhere font-mono text-xs">
              {r().location}
            </p>
            <p data-slot="store-actor-name" class="trw-wrap-anywhere text-muted-foreground">
              {r().actorName}
            </p>
            <Show when={r().availabilityMessage}>
              {(message) => (
                <p data-slot="store-availability" class="text-warning">
                  {message()}
                </p>
              )}
            </Show>
          </div>
          <Show when={r().legacyNote}>
            {(note) => (
              <p data-slot="store-legacy-note" class="rounded-md border border-warning/40 bg-warning/10 px-3 py-2 text-sm">
                {note()}
              </p>
            )}
          </Show>
          <div class="flex flex-wrap items-center gap-2">
            <Show when={r().active}>
              <span data-slot="store-active" class="inline-flex items-center gap-1.5 text-sm font-medium text-primary">
                <span aria-hidden="true" class="size-2 rounded-full bg-primary" />
                {r().activeText}
              </span>
            </Show>
            <For each={r().actions}>{(action) => actionButton(r, action)}</For>
          </div>
          <Switch>
            <Match when={open() === "environment" && (r().actions.includes("importEnvKey") || r().actions.includes("rotateEnvKey"))}>
              <EnvironmentForm row={r()} runner={props.runner} onDone={() => setOpen("none")} />
            </Match>
            <Match when={open() === "profile" && r().actions.includes("editProfile")}>
              <ProfileEditor row={r()} saved={() => store() !== null} runner={props.runner} onDone={() => setOpen("none")} />
            </Match>
          </Switch>
          <p class="text-xs text-muted-foreground">{kFixedLocationNote}</p>
        </li>
      )}
    </Show>
  );
}

function AddStoreForm(props: SectionProps): JSX.Element {
  const [error, setError] = createSignal<string | null>(null);
  const form = props.storeForm;
  const edit = (change: Partial<StoreForm>) => {
    props.setStoreForm((current) => ({ ...current, ...change }));
    setError(null);
  };
  const fields = createMemo(() => storeFormFields(form()));
  const plainFields = () => fields().filter((field) => !field.advanced);
  const advancedFields = () => fields().filter((field) => field.advanced);
  const fieldList = (list: typeof plainFields) => (
    <Index each={list()}>
      {(field) => (
        <TextField
          id={`add-store-${field().field}`}
          label={field().label}
          placeholder={field().placeholder}
          noAutocomplete={field().noAutocomplete}
          value={form()[field().field]}
          onInput={(value) => edit({ [field().field]: value } as Partial<StoreForm>)}
        />
      )}
    </Index>
  );
  const save = async (event: Event) => {
    event.preventDefault();
    const submission = storeFormSubmission(form());
    if (!submission.ok) {
      setError(submission.error);
      return;
    }
    setError(null);
    const method = form().method;
    if (await props.runner.run(submission.action)) props.setStoreForm(initialStoreForm(method));
  };
  return (
    <form
      data-slot="add-store-form"
      aria-labelledby="add-store-heading"
      class="flex flex-col gap-4 rounded-lg border p-4"
      onSubmit={(event) => void save(event)}
    >
      <h3 id="add-store-heading" class="font-medium">
        Add a Grilling Store
      </h3>
      <Choice
        kind="single"
        name="add-store-method"
        label="Store connection method"
        options={() =>
          kStoreMethods.map((method) => ({
            id: method.id,
            label: method.label,
            description: method.description,
            checked: form().method === method.id,
          }))
        }
        onSelect={(id) => {
          props.setStoreForm((current) => chooseStoreMethod(current, id as StoreForm["method"]));
          setError(null);
        }}
        onDeselect={() => {}}
      />
      <div class="grid gap-3 sm:grid-cols-2">{fieldList(plainFields)}</div>
      <Show when={showsAdvancedSwitch(form())}>
        <button
          type="button"
          role="switch"
          aria-checked={form().showAdvanced}
          data-slot="add-store-advanced-switch"
          class="flex items-center gap-3 self-start rounded-md text-sm focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring/50"
          onClick={() => edit({ showAdvanced: !form().showAdvanced })}
        >
          <span
            aria-hidden="true"
            class={joinClasses(
              "relative inline-flex h-5 w-9 shrink-0 rounded-full border transition-colors motion-reduce:transition-none",
              form().showAdvanced ? "border-primary bg-primary" : "border-input bg-muted",
            )}
          >
            <span
              class={joinClasses(
                "absolute top-0.5 size-3.5 rounded-full bg-background shadow transition-[left] motion-reduce:transition-none",
                form().showAdvanced ? "left-4.5" : "left-0.5",
              )}
            />
          </span>
          Show advanced OAuth endpoints
        </button>
        <Show when={form().showAdvanced}>
          <div class="grid gap-3 sm:grid-cols-2">{fieldList(advancedFields)}</div>
          <p class="text-sm text-muted-foreground">{kOAuthNote}</p>
        </Show>
      </Show>
      <FormError id="add-store-error" text={error()} />
      <div class="flex flex-wrap items-center gap-3">
        <Button type="submit" disabled={props.runner.busy({ kind: "addStoreConnection", storeKind: "sqlite", name: "" })}>
          Save Store Connection
        </Button>
      </div>
      <Show when={storeMethod(form().method).note}>
        {(note) => <p class="text-sm text-muted-foreground">{note()}</p>}
      </Show>
    </form>
  );
}

export function GrillingStoresSection(props: SectionProps): JSX.Element {
  const workspace = useWorkspace();
  const ids = createMemo(() => workspace.state().snapshot?.storeConnections.map((store) => store.id) ?? []);
  return (
    <div class="flex flex-col gap-6">
      <Show when={ids().length > 0}>
        <ul aria-label="Store Connections" class="flex flex-col gap-3">
          <For each={ids()}>{(id) => <StoreRowView id={id} runner={props.runner} onConfirm={props.onConfirm} />}</For>
        </ul>
      </Show>
      <AddStoreForm {...props} />
    </div>
  );
}
