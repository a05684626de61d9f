// The Answer composer of the open Question Thread's current Question, and the saved draft that
// takes its place once the Question closed before the Answer was sent.

import { createMemo, For, Index, Show, type JSX } from "solid-js";
import type { QuestionDto, QuestionPresentationDto } from "../../contract.gen";
import {
  activateOption,
  answerComposerView,
  choiceDescription,
  emptyAnswerText,
  emptyDraft,
  kAnswerOverBudgetStatus,
  kAnswerOverBudgetText,
  kSavedDraftHeading,
  kSavedDraftNote,
  questionKeyId,
  readyFilesFit,
  remainingAttachmentBudget,
  routeText,
  savedDraftOf,
  submitAnswerAction,
  typeAnswer,
  typeCustomAnswer,
  type AnswerDraft,
  type ChoicePresentation,
  type QuestionKey,
} from "../../view_model/answer_drafts";
import { attachmentItems, enterSubmits } from "../../view_model/attachments";
import { choiceKey } from "../../view_model/kit_rules";
import type { QuestionRef } from "../../view_model/transcript";
import type { GrillingRecord } from "../../view_model/policy";
import { useWorkspace } from "../../view_model/workspace_store";
import { Button, joinClasses } from "../kit";
import { TickIcon } from "../kit/icons";
import { Composer, type ComposerChange } from "./composer";
import { useComposerStores } from "./composer_store";

const kFreeText: QuestionPresentationDto = { kind: "free_text" };
const kEmptyDraft = emptyDraft();
const kContextId = "grilling-answer-context";
const kChoiceDescriptionId = "grilling-answer-choice-description";

function questionOf(grilling: GrillingRecord, ref: QuestionRef): QuestionDto | null {
  const thread = grilling.threads.find((candidate) => candidate.id === ref.threadId);
  const matches = thread?.questions.filter((question) => question.turn === ref.turn) ?? [];
  return matches.find((question) => !question.superseded) ?? matches[0] ?? null;
}

function keyOf(grilling: GrillingRecord, ref: QuestionRef): QuestionKey {
  return { storeConnectionId: grilling.storeConnectionId, grillingId: grilling.id, threadId: ref.threadId, turn: ref.turn };
}

function ChoiceFields(props: {
  presentation: ChoicePresentation;
  draft: AnswerDraft;
  disabled: boolean;
  errorId: string;
  onActivate: (optionId: string) => void;
  onCustom: (text: string) => void;
  onCustomKeyDown: (event: KeyboardEvent) => void;
}): JSX.Element {
  const single = () => props.presentation.selection_mode === "single";
  const describedBy = () => `${kChoiceDescriptionId} ${kContextId} ${props.errorId}`;
  const chosen = (id: string) => props.draft.selectedOptionIds.includes(id);
  const inputs = new Map<string, HTMLInputElement>();
  // The draft is the truth: the native controls are put back to it after every event.
  const resync = () =>
    queueMicrotask(() => {
      for (const [id, input] of inputs) input.checked = chosen(id);
    });

  return (
    <div data-slot="answer-choice-fields">
      <fieldset class="flex min-w-0 flex-col gap-2">
        <legend class="sr-only">Choose an Answer</legend>
        <p id={kChoiceDescriptionId} class="text-xs text-muted-foreground">
          {choiceDescription(props.presentation)}
        </p>
        <div class="flex flex-col gap-1">
          <Index each={props.presentation.options}>
            {(option) => {
              const id = () => `grilling-answer-option-${option().id}`;
              const selected = () => chosen(option().id);
              return (
                <label
                  for={id()}
                  data-slot="answer-choice-option"
                  data-state={props.disabled ? "disabled" : selected() ? "selected" : "normal"}
                  class={joinClasses(
                    "flex items-start gap-3 rounded-md border px-3 py-2 text-sm",
                    props.disabled
                      ? "cursor-not-allowed border-border opacity-50"
                      : selected()
                        ? "cursor-pointer border-primary/40 bg-primary/10"
                        : "cursor-pointer border-border hover:bg-accent",
                  )}
                >
                  <span class="relative flex size-5 shrink-0">
                    <input
                      ref={(element) => inputs.set(option().id, element)}
                      id={id()}
                      type={single() ? "radio" : "checkbox"}
                      name={single() ? "grilling-answer-choice" : undefined}
                      value={option().id}
                      checked={selected()}
                      disabled={props.disabled}
                      aria-describedby={describedBy()}
                      class="peer absolute inset-0 m-0 size-5 cursor-pointer opacity-0 disabled:cursor-not-allowed"
                      onKeyDown={(event) => {
                        const outcome = choiceKey({
                          key: event.key,
                          repeat: event.repeat,
                          checked: selected(),
                          disabled: props.disabled,
                        });
                        if (outcome === "native") return;
                        event.preventDefault();
                        event.stopPropagation();
                        if (outcome !== "hold") props.onActivate(option().id);
                        resync();
                      }}
                      onClick={() => {
                        // A click on the chosen radio changes nothing natively; here it clears it.
                        // Cancelling the click would make the browser restore the mark afterwards.
                        if (single() && selected()) {
                          props.onActivate(option().id);
                          resync();
                        }
                      }}
                      onChange={(event) => {
                        const checked = event.currentTarget.checked;
                        if (checked !== selected()) props.onActivate(option().id);
                        resync();
                      }}
                    />
                    <span
                      aria-hidden="true"
                      class={joinClasses(
                        "pointer-events-none flex size-5 items-center justify-center border border-input",
                        "peer-focus-visible:ring-[3px] peer-focus-visible:ring-ring/50",
                        single() ? "rounded-full" : "rounded-[4px]",
                        !single() && selected() && "border-primary bg-primary text-primary-foreground",
                      )}
                    >
                      <Show when={selected()}>
                        {single() ? (
                          <span class="size-2.5 rounded-full bg-primary" />
                        ) : (
                          <TickIcon plain />
                        )}
                      </Show>
                    </span>
                  </span>
                  <span class="min-w-0 leading-5">{option().label}</span>
                </label>
              );
            }}
          </Index>
        </div>
        <Show when={props.presentation.allow_custom_response}>
          <div class="flex flex-col gap-1 pt-1">
            <span aria-hidden="true" class="text-xs text-muted-foreground">
              Another answer
            </span>
            <label for="grilling-answer-custom" class="sr-only">
              Custom Answer
            </label>
            <input
              id="grilling-answer-custom"
              type="text"
              placeholder="Type a custom Answer…"
              aria-describedby={describedBy()}
              disabled={props.disabled}
              value={props.draft.text}
              onInput={(event) => props.onCustom(event.currentTarget.value)}
              onKeyDown={props.onCustomKeyDown}
              class="h-9 w-full rounded-md border border-input bg-transparent px-3 text-sm placeholder:text-muted-foreground focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-ring disabled:cursor-not-allowed disabled:opacity-50"
            />
          </div>
        </Show>
      </fieldset>
    </div>
  );
}

// The Answer composer of the open Question Thread's current Question.
export function AnswerComposer(props: { grilling: GrillingRecord; question: QuestionRef; answerAcceptedNow: boolean }): JSX.Element {
  const workspace = useWorkspace();
  const stores = useComposerStores();
  const key = createMemo(() => keyOf(props.grilling, props.question), undefined, {
    equals: (a, b) => questionKeyId(a) === questionKeyId(b),
  });
  const question = createMemo(() => questionOf(props.grilling, props.question));
  const presentation = () => question()?.presentation ?? kFreeText;
  const choicePresentation = createMemo(() => {
    const current = presentation();
    return current.kind === "multiple_choice" ? current : null;
  });
  const draft = createMemo(() => stores.draftOf(key()) ?? kEmptyDraft);
  const remaining = () => remainingAttachmentBudget(props.grilling.attachmentBytesUsed);
  const busy = () => stores.answerSending(key());
  const disabled = () => !props.answerAcceptedNow;
  const view = createMemo(() => answerComposerView(draft(), remaining(), { disabled: disabled(), busy: busy() }));
  const overBudget = () => !readyFilesFit(draft().ready, remaining());

  const edit = (change: (draft: AnswerDraft) => AnswerDraft) => stores.editDraft(key(), change);
  // Bound to the Question of the moment, so that files picked here finish in its draft.
  const update = () => {
    const target = key();
    return (change: ComposerChange) => stores.editDraft(target, change);
  };

  const submit = () => {
    const action = submitAnswerAction(key(), draft(), presentation());
    void workspace.dispatch(action);
  };

  return (
    <div data-slot="answer-composer" class="sticky bottom-0 bg-background/95 px-3 py-3 backdrop-blur sm:px-4 sm:py-4">
      <Composer
        idPrefix="grilling-answer"
        label="Submit a human Answer"
        submitLabel="Submit Answer"
        busyLabel="Submitting Answer"
        messages={{ emptyContent: emptyAnswerText(presentation()), blocked: kAnswerOverBudgetText }}
        state={draft()}
        update={update()}
        view={view()}
        budget={remaining()}
        identity={questionKeyId(key())}
        onSubmit={submit}
        content={(api) => (
          <div class="flex flex-col gap-2">
            <p id={kContextId} data-slot="answer-context" class="w-fit rounded-full border border-border bg-background-3 px-2 py-0.5 text-xs text-muted-foreground">
              {routeText(question()?.routedTo ?? null)}
            </p>
            <Show
              when={choicePresentation()}
              fallback={
                <>
                  <label for="grilling-answer-input" class="sr-only">
                    Human Answer
                  </label>
                  <textarea
                    id="grilling-answer-input"
                    rows={2}
                    placeholder="Write a human Answer…"
                    aria-describedby={`${kContextId} ${api.errorId}`}
                    aria-invalid={api.invalid() ? "true" : undefined}
                    disabled={disabled()}
                    value={draft().text}
                    onInput={(event) => {
                      const text = event.currentTarget.value;
                      edit((current) => typeAnswer(current, text));
                    }}
                    onKeyDown={api.onKeyDown}
                    class="block max-h-[10rem] min-h-[52px] w-full resize-none overflow-y-auto bg-transparent text-sm text-foreground placeholder:text-muted-foreground focus-visible:outline-none disabled:cursor-not-allowed disabled:opacity-50"
                  />
                </>
              }
            >
              {(choice) => (
                <ChoiceFields
                  presentation={choice()}
                  draft={draft()}
                  disabled={disabled()}
                  errorId={api.errorId}
                  onActivate={(optionId) => edit((current) => activateOption(current, choice(), optionId))}
                  onCustom={(text) => edit((current) => typeCustomAnswer(current, choice(), text))}
                  onCustomKeyDown={(event) => {
                    if (event.key !== "Enter") return;
                    api.onKeyDown(event);
                    // A one-line field would submit at any width; it follows the text area's rule.
                    // An Enter that ends text composition belongs to the input method.
                    if (!event.isComposing && event.keyCode !== 229) event.preventDefault();
                  }}
                />
              )}
            </Show>
          </div>
        )}
        footer={
          <Show when={overBudget()}>
            <p role="status" class="min-w-0 text-xs text-warning">
              {kAnswerOverBudgetStatus}
            </p>
          </Show>
        }
      />
    </div>
  );
}

// The draft of a Question that closed before its Answer was sent, with "Discard draft". Nothing
// while the Question is open or has no draft.
export function SavedAnswerDraft(props: { grilling: GrillingRecord; question: QuestionRef }): JSX.Element {
  const workspace = useWorkspace();
  const stores = useComposerStores();
  const key = () => keyOf(props.grilling, props.question);
  const saved = createMemo(() => savedDraftOf(stores.drafts(), workspace.state().snapshot, key()));
  const headingId = "historical-answer-draft-heading";

  const chosenLabels = (draft: AnswerDraft): string[] => {
    const presentation = questionOf(props.grilling, props.question)?.presentation ?? kFreeText;
    const options = presentation.kind === "multiple_choice" ? presentation.options : [];
    return draft.selectedOptionIds.map((id) => options.find((option) => option.id === id)?.label ?? id);
  };

  return (
    <Show when={saved()}>
      {(draft) => (
        <section
          data-slot="historical-answer-draft"
          aria-labelledby={headingId}
          class="sticky bottom-0 border-t border-border bg-background/95 px-3 py-3 backdrop-blur sm:px-4 sm:py-4"
        >
          <div class="flex flex-col gap-2 rounded-xl border border-warning/40 bg-warning/10 p-3 text-sm">
            <div class="flex items-start justify-between gap-3">
              <h3 id={headingId} class="font-semibold text-foreground">
                {kSavedDraftHeading}
              </h3>
              <Button variant="outline" size="small" onClick={() => stores.discardDraft(key())}>
                Discard draft
              </Button>
            </div>
            <p class="text-xs text-muted-foreground">{kSavedDraftNote}</p>
            <Show when={draft().selectedOptionIds.length > 0}>
              <div data-slot="historical-answer-choices">
                <h4 class="text-xs font-medium text-muted-foreground">Saved Answer choices</h4>
                <ul class="flex flex-col">
                  <For each={chosenLabels(draft())}>{(label) => <li>{label}</li>}</For>
                </ul>
              </div>
            </Show>
            <Show when={draft().text.trim() !== ""}>
              <div data-slot="historical-answer-text">
                <h4 class="text-xs font-medium text-muted-foreground">Saved Answer text</h4>
                <p class="max-h-40 select-text overflow-y-auto whitespace-pre-wrap break-words">{draft().text}</p>
              </div>
            </Show>
            <Show when={draft().ready.length + draft().pending.length > 0}>
              <div data-slot="historical-answer-files">
                <h4 class="text-xs font-medium text-muted-foreground">Saved files</h4>
                <ul class="flex flex-col">
                  <For each={attachmentItems(draft())}>
                    {(item) => (
                      <li class="truncate">
                        {item.name} <span class="text-xs text-muted-foreground">{item.detail}</span>
                      </li>
                    )}
                  </For>
                </ul>
              </div>
            </Show>
          </div>
        </section>
      )}
    </Show>
  );
}
