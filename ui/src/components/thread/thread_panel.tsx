// The Question Thread panel: the conversation of the Question the open Grilling shows, the
// status of the Drive working on it, and the actions a user takes on its thread.

import { createMemo, createSignal, Show, type Accessor, type JSX } from "solid-js";
import { AnswerComposer } from "../composer/answer_composer";
import { inFlightKey, type Action } from "../../view_model/actions";
import { markdownPlainText, prepareMarkdownParsers } from "../../view_model/markdown";
import { postsOfRecord, shownQuestion } from "../../view_model/posts";
import { questionActionKey, questionActions, questionControls } from "../../view_model/question_actions";
import { kThreadHeadingId, kThreadPanelId, type FocusTarget } from "../../view_model/selection";
import {
  actionFocusPlan,
  buildConversation,
  conversationMatches,
  driveAgainConfirmation,
  driveDisplay,
  hasOutcome,
  keepUnchangedMessages,
  kNoQuestionText,
  kPreparingThreadsHeading,
  kReturningText,
  reopenAccessibleLabel,
  reopenConfirmation,
  threadHeader,
  type Conversation,
  type ConversationMessage,
  type ThreadAction,
} from "../../view_model/thread_view";
import { sameQuestionRef, type QuestionRef } from "../../view_model/transcript";
import type { GrillingRecord } from "../../view_model/policy";
import { useWorkspace } from "../../view_model/workspace_store";
import { AlertDialog, Button, StatusDot, VisuallyHidden } from "../kit";
import { focusIfPossible } from "../kit/util";
import { OutcomeOrThread } from "../outcome/outcome_slot";
import { createShownGrilling } from "../shown_grilling";
import { DriveDisplayView } from "./thread_drive";
import { ThreadMessageList } from "./thread_messages";

// After a thread action, one turn of the event loop later: the control the action hands the
// focus to, else the Answer composer, else the first panel that takes the focus.
function focusAfterAction(action: ThreadAction): void {
  setTimeout(() => {
    const plan = actionFocusPlan(action);
    const panel = document.getElementById(kThreadPanelId);
    for (const selector of plan.selectors) {
      if (focusIfPossible(panel?.querySelector(selector))) return;
    }
    for (const id of plan.panelIds) {
      if (focusIfPossible(document.getElementById(id))) return;
    }
  }, 0);
}

const kHeadingClass =
  "min-w-0 truncate rounded-sm text-base font-semibold text-foreground focus:outline-none focus-visible:ring-1 focus-visible:ring-ring";

// Where the Answer composer stands while the open thread is open and its current Question is
// shown. It takes the policy's verdict whether an Answer is accepted now.
export function AnswerComposerSlot(props: {
  grilling: GrillingRecord;
  question: QuestionRef;
  answerAcceptedNow: boolean;
}): JSX.Element {
  return <AnswerComposer grilling={props.grilling} question={props.question} answerAcceptedNow={props.answerAcceptedNow} />;
}

function ShownThread(props: { grilling: Accessor<GrillingRecord>; shown: Accessor<QuestionRef> }): JSX.Element {
  const workspace = useWorkspace();
  const grilling = props.grilling;
  const shown = props.shown;
  const held = (action: Action): boolean => {
    const key = inFlightKey(action);
    return key !== null && workspace.state().inFlight.held.includes(key);
  };
  const where = () => ({ storeConnectionId: grilling().storeConnectionId, grillingId: grilling().id });

  const header = createMemo(() => threadHeader(grilling(), shown()));
  const key = createMemo(() => questionActionKey(grilling(), shown()), undefined, { equals: sameQuestionRef });
  const actions = createMemo(() => questionActions(grilling(), key()));
  const controls = createMemo(() => questionControls(grilling(), key(), actions(), workspace.state().inFlight.held));
  const threadEntry = () => grilling().threadEntries.find((entry) => entry.id === shown().threadId) ?? null;
  const showsCurrent = () => sameQuestionRef(threadEntry()?.currentQuestionRef ?? null, shown());

  const conversation = createMemo<Conversation>((previous) => {
    const next = buildConversation(grilling(), shown());
    if (previous === undefined || !conversationMatches(previous, next.grillingId, next.question)) return next;
    const messages = keepUnchangedMessages(previous.messages, next.messages);
    return messages === previous.messages ? previous : { ...next, messages };
  });
  const display = createMemo(() => driveDisplay(grilling(), shown()));
  const latest = () => {
    const current = display();
    if (current.kind !== "running" || current.driveId === null) return null;
    return workspace.progressOf({ ...where(), driveId: current.driveId })?.latest ?? null;
  };
  const [progressOpen, setProgressOpen] = createSignal(true);

  async function run(action: Action, focus: ThreadAction): Promise<void> {
    await workspace.dispatch(action);
    focusAfterAction(focus);
  }

  const [selectingId, setSelectingId] = createSignal<string | null>(null);
  const selecting = () => held({ kind: "selectAnswer", ...where(), answerId: "", threadId: "", turn: 0 });
  const useAnswer = {
    get busy() {
      return selecting();
    },
    get selectingId() {
      return selectingId();
    },
    onUse(message: ConversationMessage) {
      const target = message.selectTarget;
      if (target === null) return;
      setSelectingId(message.entryId);
      const question = shown();
      void run(
        { kind: "selectAnswer", ...where(), answerId: target.answerId, threadId: question.threadId, turn: question.turn },
        "selectAnswer",
      );
    },
  };

  const retrying = () => {
    const current = display();
    return current.kind === "status" && current.driveId !== null && held({ kind: "retryDrive", ...where(), driveId: current.driveId });
  };
  const stopping = () => {
    const current = display();
    return current.kind === "running" && current.driveId !== null && held({ kind: "cancelDrive", ...where(), driveId: current.driveId });
  };

  const [driveAgainOpen, setDriveAgainOpen] = createSignal(false);
  const driveAgainText = createMemo(() =>
    driveAgainConfirmation(grilling(), controls().driveAgainTarget, actions().driveAgainQueues, markdownPlainText),
  );
  const driving = () => {
    const target = controls().driveAgainTarget;
    return target !== null && held({ kind: "driveAgain", ...where(), ...target });
  };
  const confirmDriveAgain = () => {
    setDriveAgainOpen(false);
    const target = controls().driveAgainTarget;
    if (target === null) return;
    void run({ kind: "driveAgain", ...where(), threadId: target.threadId, turn: target.turn }, "driveAgain");
  };

  const [reopenOpen, setReopenOpen] = createSignal(false);
  const reopenTitle = () => threadEntry()?.title ?? null;
  const reopenText = createMemo(() => reopenConfirmation(reopenTitle(), hasOutcome(grilling())));
  const reopening = () => held({ kind: "reopenThread", ...where(), threadId: shown().threadId });
  const confirmReopen = () => {
    setReopenOpen(false);
    void run({ kind: "reopenThread", ...where(), threadId: shown().threadId }, "reopenThread");
  };

  return (
    <>
      <header data-slot="question-thread-header" class="flex shrink-0 items-start gap-3 border-b border-border px-4 py-3">
        <div class="min-w-0 flex-1">
          <div class="flex min-w-0 items-center gap-2">
            <StatusDot tone={header().tone} />
            <Show when={header().number}>
              {(number) => (
                <span data-slot="question-thread-number" class="shrink-0 text-sm font-semibold text-muted-foreground">
                  #{number()}
                </span>
              )}
            </Show>
            <h2 id={kThreadHeadingId} data-slot="question-thread-heading" tabindex="-1" class={kHeadingClass}>
              {header().title}
            </h2>
          </div>
          <p data-slot="question-thread-state" class="mt-0.5 truncate text-xs text-muted-foreground">
            {header().detail}
          </p>
          <Show when={header().usage}>
            {(usage) => (
              <p data-slot="question-thread-usage" class="mt-0.5 truncate text-xs text-muted-foreground">
                <VisuallyHidden>Question usage: </VisuallyHidden>
                {usage()}
              </p>
            )}
          </Show>
        </div>
        <Show when={controls().claim}>
          <Button
            variant="outline"
            size="small"
            data-slot="claim-thread"
            onClick={() => void run({ kind: "claimThread", ...where(), threadId: shown().threadId }, "claimThread")}
          >
            Claim
          </Button>
        </Show>
      </header>

      <div data-slot="message-scroller" class="min-h-0 flex-1 overflow-y-auto px-4 py-4">
        <Show
          when={conversationMatches(conversation(), grilling().id, shown()) ? conversation() : null}
          fallback={
            <p role="status" class="text-xs text-muted-foreground">
              {kReturningText}
            </p>
          }
        >
          {(current) => (
            <div data-slot="conversation-content">
              <ThreadMessageList messages={current().messages} useAnswer={useAnswer} />
              <DriveDisplayView
                display={display()}
                latest={latest()}
                disclosure={{ open: progressOpen, setOpen: setProgressOpen }}
                retrying={retrying()}
                onRetry={(driveId) => void run({ kind: "retryDrive", ...where(), driveId }, "retryDrive")}
                stopping={stopping()}
                onStop={(driveId) => void run({ kind: "cancelDrive", ...where(), driveId }, "cancelDrive")}
              />
              <Show when={controls().driveAgain || controls().reopen}>
                <div data-slot="thread-actions" class="mt-4 flex flex-wrap items-center gap-2">
                  <Show when={controls().driveAgain}>
                    <Button
                      variant="outline"
                      size="small"
                      data-slot="drive-again-trigger"
                      aria-haspopup="dialog"
                      aria-label={controls().driveAgainAccessibleLabel}
                      disabled={controls().driveAgainDisabled}
                      onClick={() => setDriveAgainOpen(true)}
                    >
                      {controls().driveAgainLabel}
                    </Button>
                  </Show>
                  <Show when={controls().reopen}>
                    <Button
                      variant="outline"
                      size="small"
                      data-slot="reopen-trigger"
                      aria-haspopup="dialog"
                      aria-label={reopenAccessibleLabel(controls().reopenLabel, reopenTitle())}
                      disabled={reopening()}
                      onClick={() => setReopenOpen(true)}
                    >
                      {controls().reopenLabel}
                    </Button>
                  </Show>
                </div>
              </Show>
            </div>
          )}
        </Show>
      </div>

      <Show when={actions().open && showsCurrent()}>
        <AnswerComposerSlot grilling={grilling()} question={shown()} answerAcceptedNow={actions().answerAcceptedNow} />
      </Show>

      <AlertDialog
        id="drive-again-confirmation"
        open={driveAgainOpen}
        title={driveAgainText().title}
        description={driveAgainText().description}
        confirmLabel={driveAgainText().confirmLabel}
        busy={driving()}
        fallbackFocusIds={[kThreadHeadingId]}
        onConfirm={confirmDriveAgain}
        onCancel={() => setDriveAgainOpen(false)}
      />
      <AlertDialog
        id="reopen-confirmation"
        open={reopenOpen}
        title={reopenText().title}
        description={reopenText().description}
        confirmLabel={reopenText().confirmLabel}
        confirmVariant="destructive"
        busy={reopening()}
        fallbackFocusIds={[kThreadHeadingId]}
        onConfirm={confirmReopen}
        onCancel={() => setReopenOpen(false)}
      />
    </>
  );
}

function NoQuestion(): JSX.Element {
  return <p class="px-4 py-4 text-sm text-muted-foreground">{kNoQuestionText}</p>;
}

function GrillingThread(props: { grilling: Accessor<GrillingRecord>; focusPost: Accessor<FocusTarget | null> }): JSX.Element {
  const posts = createMemo(() => postsOfRecord(props.grilling()));
  const focusQuestion = () => {
    const target = props.focusPost();
    return target !== null && target.kind === "question" ? target.question : null;
  };
  const shown = createMemo(() => shownQuestion(posts(), focusQuestion()), undefined, { equals: sameQuestionRef });
  return (
    <Show
      when={props.grilling().threads.length > 0}
      fallback={
        <>
          <header data-slot="question-thread-header" class="shrink-0 border-b border-border px-4 py-3">
            <h2 id={kThreadHeadingId} data-slot="question-thread-heading" tabindex="-1" class={kHeadingClass}>
              {kPreparingThreadsHeading}
            </h2>
          </header>
          <NoQuestion />
        </>
      }
    >
      <Show when={shown()} fallback={<NoQuestion />}>
        {(question) => <ShownThread grilling={props.grilling} shown={question} />}
      </Show>
    </Show>
  );
}

// The selected Grilling's Question Thread panel content.
export function QuestionThreadContent(): JSX.Element {
  prepareMarkdownParsers();
  const shown = createShownGrilling(useWorkspace());
  return (
    <div data-slot="question-thread" class="flex h-full min-h-0 flex-col">
      <Show when={shown.record()}>
        {(grilling) => (
          <OutcomeOrThread
            grilling={grilling}
            focusPost={shown.focusPost}
            thread={() => <GrillingThread grilling={grilling} focusPost={shown.focusPost} />}
          />
        )}
      </Show>
    </div>
  );
}
