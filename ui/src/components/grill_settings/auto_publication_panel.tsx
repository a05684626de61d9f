// The automatic-publication panel of the Settings dialog's App section: whether freshly completed
// Specs are published without the user, and to which single GitHub repository or Linear team. A
// destination is chosen only through the one-use ids the back end hands out.

import { createSignal, For, Match, onCleanup, onMount, Show, Switch, type JSX } from "solid-js";
import type { SpecAutoPublicationLinearOptionDto, StrictSetSpecAutoPublicationRequest } from "../../contract.gen";
import {
  autoPublicationBusy,
  autoPublicationLoaded,
  choosingFinished,
  currentSettingView,
  enableLinearLabel,
  githubRequest,
  initialAutoPublication,
  inspectionText,
  kAutoPublicationTexts,
  kBlockedReasonTexts,
  linearOptionTitle,
  nextCounter,
  reloadAutoPublication,
  savingFinished,
  startChoosing,
  startSaving,
  unavailableLinearLabel,
} from "../../view_model/grill_settings";
import { useWorkspace } from "../../view_model/workspace_store";
import { Button } from "../kit";

// Lives as long as the page: every showing of the panel and every closing of the Settings dialog
// (which removes the panel) starts a new generation.
let pageGeneration = 0;

function endAutoPublicationGeneration(): void {
  pageGeneration = nextCounter(pageGeneration);
}

function Caption(props: { children: JSX.Element }): JSX.Element {
  return <span class="text-xs font-medium text-muted-foreground">{props.children}</span>;
}

const kBoxClass = "flex min-w-0 flex-col gap-2 rounded-md border bg-background-3 px-3 py-3";

export function AutoPublicationPanel(): JSX.Element {
  const workspace = useWorkspace();
  const [panel, setPanel] = createSignal(initialAutoPublication(pageGeneration));

  async function load(): Promise<void> {
    pageGeneration = nextCounter(pageGeneration);
    const next = { ...reloadAutoPublication(panel()), generation: pageGeneration };
    setPanel(next);
    const outcome = await workspace.command("get_spec_auto_publication_settings");
    if (next.generation !== pageGeneration) return;
    setPanel((current) => autoPublicationLoaded(current, next.generation, outcome));
  }

  async function chooseFolder(): Promise<void> {
    const started = startChoosing(panel());
    setPanel(started);
    const outcome = await workspace.command("pick_spec_auto_publication_github_folder");
    if (started.generation !== pageGeneration) return;
    setPanel((current) => choosingFinished(current, started.generation, outcome));
  }

  async function save(request: StrictSetSpecAutoPublicationRequest): Promise<void> {
    const started = startSaving(panel());
    setPanel(started);
    const outcome = await workspace.command("set_spec_auto_publication", request);
    if (started.generation !== pageGeneration) return;
    const step = savingFinished(panel(), started.generation, outcome);
    setPanel(step.panel);
    if (!step.reload) return;
    workspace.pushToast(kAutoPublicationTexts.saved, "success");
    void load();
  }

  onMount(() => void load());
  onCleanup(endAutoPublicationGeneration);

  const busy = () => autoPublicationBusy(panel());
  const settings = () => {
    const current = panel().load;
    return current.kind === "loaded" ? current.settings : null;
  };
  const loadError = () => {
    const current = panel().load;
    return current.kind === "failed" ? current.error : null;
  };

  return (
    <section
      aria-labelledby="spec-auto-publication-heading"
      data-slot="spec-auto-publication"
      class="flex min-w-0 flex-col gap-4"
    >
      <div class="flex flex-col gap-1">
        <h3 id="spec-auto-publication-heading" tabindex="-1" class="text-base font-semibold focus:outline-none">
          {kAutoPublicationTexts.heading}
        </h3>
        <p class="text-sm text-muted-foreground">{kAutoPublicationTexts.description}</p>
      </div>
      <Switch>
        <Match when={panel().load.kind === "loading"}>
          <div data-slot="spec-auto-publication-loading" aria-hidden="true" class="flex flex-col gap-2">
            <div class="h-4 w-2/3 animate-pulse rounded bg-loading motion-reduce:animate-none" />
            <div class="h-4 w-1/2 animate-pulse rounded bg-loading motion-reduce:animate-none" />
          </div>
        </Match>
        <Match when={loadError()}>
          {(error) => (
            <div data-slot="spec-auto-publication-error" class="flex min-w-0 flex-wrap items-center gap-3">
              <p role="alert" class="min-w-0 flex-1 text-sm text-red">
                {error()}
              </p>
              <Button variant="outline" size="small" onClick={() => void load()}>
                Try again
              </Button>
            </div>
          )}
        </Match>
        <Match when={settings()}>
          {(loaded) => (
            <>
              <CurrentSetting
                view={currentSettingView(loaded().setting)}
                disabled={busy()}
                onTurnOff={() => void save({ state: "off" })}
              />
              <div data-slot="spec-auto-publication-github" class={kBoxClass}>
                <Caption>GitHub</Caption>
                {(() => {
                  const github = loaded().github;
                  if (github.state === "blocked") {
                    return <p class="text-sm text-muted-foreground">{kBlockedReasonTexts[github.reason]}</p>;
                  }
                  return (
                    <>
                      <p class="text-sm">
                        {`Signed in as ${github.accountLogin}. Choose the exact repository Working Folder.`}
                      </p>
                      <Show when={panel().inspection}>
                        {(inspection) => (
                          <p data-slot="spec-auto-publication-github-inspection" class="trw-wrap-anywhere font-mono text-sm">
                            {inspectionText(inspection())}
                          </p>
                        )}
                      </Show>
                      <div class="flex flex-wrap gap-2">
                        <Button variant="outline" size="small" disabled={busy()} onClick={() => void chooseFolder()}>
                          {panel().busy.choosing ? "Choosing…" : "Choose Working Folder"}
                        </Button>
                        <Button
                          size="small"
                          disabled={busy() || panel().inspection === null}
                          onClick={() => {
                            const request = githubRequest(panel());
                            if (request !== null) void save(request);
                          }}
                        >
                          Enable GitHub
                        </Button>
                      </div>
                    </>
                  );
                })()}
              </div>
              <div data-slot="spec-auto-publication-linear" class={kBoxClass}>
                <Caption>Linear</Caption>
                <Show
                  when={loaded().linear.length > 0}
                  fallback={<p class="text-sm text-muted-foreground">{kAutoPublicationTexts.noLinear}</p>}
                >
                  <ul class="flex flex-col gap-2">
                    <For each={loaded().linear}>
                      {(option) => (
                        <LinearOption
                          option={option}
                          disabled={busy()}
                          onEnable={(selectionId) => void save({ state: "linear", selectionId })}
                        />
                      )}
                    </For>
                  </ul>
                </Show>
              </div>
            </>
          )}
        </Match>
      </Switch>
      <Show when={panel().error}>
        {(error) => (
          <p role="alert" data-slot="spec-auto-publication-failure" class="text-sm text-red">
            {error()}
          </p>
        )}
      </Show>
    </section>
  );
}

function CurrentSetting(props: {
  view: ReturnType<typeof currentSettingView>;
  disabled: boolean;
  onTurnOff: () => void;
}): JSX.Element {
  return (
    <div data-slot="spec-auto-publication-current" class={kBoxClass}>
      <Caption>Current</Caption>
      <div class="flex min-w-0 flex-wrap items-start justify-between gap-3">
        <div class="flex min-w-0 flex-1 flex-col gap-1">
          <span class="trw-wrap-anywhere text-sm font-medium">{props.view.title}</span>
          <span class="text-sm text-muted-foreground">{props.view.detail}</span>
        </div>
        <Show when={props.view.turnOff}>
          <Button variant="outline" size="small" disabled={props.disabled} onClick={props.onTurnOff}>
            Turn off
          </Button>
        </Show>
      </div>
    </div>
  );
}

function LinearOption(props: {
  option: SpecAutoPublicationLinearOptionDto;
  disabled: boolean;
  onEnable: (selectionId: string) => void;
}): JSX.Element {
  const option = props.option;
  return (
    <li
      data-slot="spec-auto-publication-linear-option"
      class="flex min-w-0 flex-wrap items-center justify-between gap-3 rounded-md border px-3 py-2"
    >
      <div class="flex min-w-0 flex-1 flex-col gap-0.5">
        <span class="trw-wrap-anywhere text-sm font-medium">{linearOptionTitle(option)}</span>
        <span class="text-sm text-muted-foreground">
          {option.state === "available" ? `Acting as ${option.actorDisplayName}` : kBlockedReasonTexts[option.reason]}
        </span>
      </div>
      {option.state === "available" ? (
        <Button
          size="small"
          aria-label={enableLinearLabel(option)}
          disabled={props.disabled}
          onClick={() => props.onEnable(option.selectionId)}
        >
          Enable Linear
        </Button>
      ) : (
        <Button size="small" variant="outline" aria-label={unavailableLinearLabel(option)} disabled>
          Unavailable
        </Button>
      )}
    </li>
  );
}
