// The one writing surface: a content area given by its use, the attached files, the footer with
// the use's controls, the attach and submit buttons, the error paragraph and a polite status.
// It sends nothing itself; its use's submit callback does.

import { createEffect, createMemo, createSignal, For, on, Show, type JSX } from "solid-js";
import {
  acceptSelection,
  attachmentItems,
  composerError,
  composerStatus,
  enterSubmits,
  failFile,
  finishRead,
  kAttachmentHelpText,
  kUnopenableText,
  removeFile,
  removeLabel,
  submissionStep,
  submitDisabled,
  type ComposerMessages,
  type ComposerState,
  type ComposerView,
  type ReadyFile,
  type SelectedFile,
} from "../../view_model/attachments";
import { Button, joinClasses, Spinner, VisuallyHidden } from "../kit";
import { DraftFileIcon, PaperclipIcon } from "../kit/icons";

// A change of the use's state; the use's state may carry more than the composer knows of.
export type ComposerChange = <S extends ComposerState>(state: S) => S;

export interface ComposerContentApi {
  // The error paragraph's id, for the inputs' descriptions.
  errorId: string;
  invalid: () => boolean;
  // For the content's text area: Enter sends the form where the keyboard rule says so.
  onKeyDown: (event: KeyboardEvent) => void;
}

export interface ComposerProps {
  idPrefix: string;
  label: string;
  submitLabel: string;
  busyLabel: string;
  // The label shows next to the glyph; otherwise it is the button's name alone.
  showSubmitLabel?: boolean;
  messages: ComposerMessages;
  state: ComposerState;
  // Applies a change to the use's state. Taken once per file selection, so that files still
  // being read land where they were picked even if the use moves on meanwhile.
  update: (change: ComposerChange) => void;
  view: ComposerView;
  budget: number;
  // The intake's refusal is forgotten when this changes (another Question, for instance).
  identity?: string;
  content: (api: ComposerContentApi) => JSX.Element;
  footer?: JSX.Element;
  onSubmit: (text: string, ready: readonly ReadyFile[]) => void;
  class?: string;
}

function selectedFiles(list: FileList | null): { files: File[]; selection: SelectedFile[] } {
  const files = list === null ? [] : Array.from(list);
  return { files, selection: files.map((file) => ({ name: file.name, mediaType: file.type, sizeBytes: file.size })) };
}

export function Composer(props: ComposerProps): JSX.Element {
  let form: HTMLFormElement | undefined;
  let input: HTMLInputElement | undefined;
  const [intakeError, setIntakeError] = createSignal<string | null>(null);
  createEffect(on(() => props.identity, () => setIntakeError(null), { defer: true }));

  const errorId = () => `${props.idPrefix}-composer-error`;
  const helpId = () => `${props.idPrefix}-attachment-help`;
  const error = createMemo(() => composerError(props.view, intakeError(), props.state.submitAttempted, props.messages));
  const items = createMemo(() => attachmentItems(props.state));

  function readFile(file: File, clientId: string, update: (change: ComposerChange) => void): void {
    let reader: FileReader;
    try {
      reader = new FileReader();
    } catch {
      update((state) => failFile(state, clientId, kUnopenableText));
      return;
    }
    reader.onloadend = () => update((state) => finishRead(state, clientId, reader.result));
    try {
      reader.readAsDataURL(file);
    } catch {
      update((state) => failFile(state, clientId, kUnopenableText));
    }
  }

  function intake(list: FileList | null): void {
    const { files, selection } = selectedFiles(list);
    if (files.length === 0) return;
    const update = props.update;
    const budget = props.budget;
    let clientIds: (string | null)[] = [];
    let refusal: string | null = null;
    update((state) => {
      const result = acceptSelection(state, selection, budget);
      clientIds = result.clientIds;
      refusal = result.error;
      return result.state;
    });
    setIntakeError(refusal);
    files.forEach((file, index) => {
      const clientId = clientIds[index];
      if (clientId !== null && clientId !== undefined) readFile(file, clientId, update);
    });
  }

  function onFormSubmit(event: SubmitEvent): void {
    event.preventDefault();
    const step = submissionStep(props.view);
    if (step === "ignore") return;
    props.update((state) => (state.submitAttempted ? state : { ...state, submitAttempted: true }));
    if (step !== "send") return;
    setIntakeError(null);
    props.onSubmit(props.state.text, props.state.ready);
  }

  function onKeyDown(event: KeyboardEvent): void {
    const submits = enterSubmits({
      key: event.key,
      shiftKey: event.shiftKey,
      isComposing: event.isComposing,
      keyCode: event.keyCode,
      width: window.innerWidth,
    });
    if (!submits) return;
    event.preventDefault();
    form?.requestSubmit();
  }

  function remove(clientId: string): void {
    props.update((state) => removeFile(state, clientId));
    setIntakeError(null);
  }

  return (
    <form
      ref={(element) => (form = element)}
      data-slot="composer"
      tabindex="-1"
      aria-label={props.label}
      noValidate
      onSubmit={onFormSubmit}
      class={joinClasses(
        "rounded-xl border border-border bg-card text-card-foreground shadow-sm focus:outline-none focus-visible:ring-1 focus-visible:ring-ring",
        props.class,
      )}
    >
      <div class="px-3 pt-3">{props.content({ errorId: errorId(), invalid: () => error() !== null, onKeyDown })}</div>

      <Show when={items().length > 0}>
        <div id={`${props.idPrefix}-attachments`} data-slot="composer-attachments" class="px-3 pt-3">
          <ul aria-label="Attached files" data-slot="attachment-group" class="flex flex-wrap gap-2">
            <For each={items()}>
              {(item) => (
                <li
                  role="listitem"
                  data-slot="attachment"
                  data-state={item.kind}
                  class={joinClasses(
                    "flex min-w-0 max-w-full items-center gap-2 rounded-lg border bg-background-3 py-1.5 pl-2 pr-1 sm:max-w-72",
                    item.kind === "failed" ? "border-warning" : "border-border",
                  )}
                >
                  <DraftFileIcon />
                  <span class="flex min-w-0 flex-1 flex-col">
                    <span data-slot="attachment-name" class="truncate text-sm">
                      {item.name}
                    </span>
                    <span
                      data-slot="attachment-detail"
                      class={joinClasses("truncate text-xs", item.kind === "failed" ? "text-warning" : "text-muted-foreground")}
                    >
                      {item.detail}
                    </span>
                  </span>
                  <Button
                    variant="ghost"
                    size="small"
                    class="h-7 px-2"
                    aria-label={removeLabel(item.name)}
                    onClick={() => remove(item.clientId)}
                  >
                    Remove file
                  </Button>
                </li>
              )}
            </For>
          </ul>
        </div>
      </Show>

      <p id={helpId()} data-slot="attachment-help" class="px-3 pt-2 text-xs text-muted-foreground">
        {kAttachmentHelpText}
      </p>

      <div data-slot="composer-footer" class="flex flex-wrap items-center gap-2 px-3 pb-3 pt-2">
        <div class="flex min-w-0 flex-1 flex-wrap items-center gap-2">{props.footer}</div>
        <Button
          variant="ghost"
          size="icon"
          data-slot="composer-attach"
          aria-label="Attach files"
          aria-describedby={helpId()}
          disabled={props.view.busy}
          onClick={() => {
            if (props.view.disabled || props.view.busy) return;
            input?.click();
          }}
        >
          <PaperclipIcon />
        </Button>
        <input
          ref={(element) => (input = element)}
          type="file"
          multiple
          hidden
          tabindex="-1"
          data-slot="composer-file-input"
          disabled={props.view.busy}
          onChange={(event) => {
            const target = event.currentTarget;
            intake(target.files);
            // The same file picked again must report a change.
            target.value = "";
          }}
        />
        <Button
          type="submit"
          size={props.showSubmitLabel ? "regular" : "icon"}
          data-slot="composer-submit"
          aria-label={props.view.busy ? props.busyLabel : props.submitLabel}
          aria-busy={props.view.busy ? "true" : undefined}
          disabled={submitDisabled(props.view)}
          class={props.showSubmitLabel ? undefined : "rounded-full"}
        >
          <Show when={props.view.busy} fallback={<span aria-hidden="true">↑</span>}>
            <Spinner />
          </Show>
          <Show when={props.showSubmitLabel}>
            <span aria-hidden="true">{props.view.busy ? props.busyLabel : props.submitLabel}</span>
          </Show>
        </Button>
      </div>

      <Show when={error()}>
        {(text) => (
          <div class="px-3 pb-3">
            <p id={errorId()} role="alert" class="pt-2 text-xs text-warning">
              {text()}
            </p>
          </div>
        )}
      </Show>
      <VisuallyHidden>
        <span aria-live="polite" data-slot="composer-status">
          {composerStatus(props.state.pending, error())}
        </span>
      </VisuallyHidden>
    </form>
  );
}
