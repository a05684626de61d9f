// The posts of the Questions panel after the Brief: Questions, Outcomes, the pending Outcome and
// legacy Resolved Understandings. Each row is made once per post object; only its open, current
// and openable flags follow the selection.

import { For, Show, type Accessor, type JSX } from "solid-js";
import type {
  LegacyUnderstandingPost,
  OutcomePost,
  PendingOutcomePost,
  QuestionPost,
} from "../../view_model/posts";
import {
  kOutcomeOpenLabel,
  legacyUnderstandingLabel,
  longStateLabel,
  outcomeNote,
  pendingOutcomeOpenLabel,
  postSurface,
  questionPostView,
  type PostSurface,
  type PostTone,
} from "../../view_model/questions_view";
import { kThreadPanelId } from "../../view_model/selection";
import { Badge, joinClasses } from "../kit";
import { ConversationMarkdown } from "../markdown";
import { AiMark } from "../kit/icons";

const kSurfaceClasses: Record<PostSurface, string> = {
  open: "border-l-primary bg-primary/5",
  muted: "border-l-transparent bg-muted-foreground/5",
  interactive: "border-l-transparent hover:bg-accent/40",
  current: "border-l-primary",
  plain: "border-l-transparent",
};

const kToneClasses: Record<PostTone, string> = {
  primary: "bg-primary/10 text-primary border-primary/20",
  green: "bg-green/10 text-green border-green/20",
  red: "bg-red/10 text-red border-red/20",
  warning: "bg-warning/10 text-warning border-warning/20",
  link: "bg-link/10 text-link border-link/20",
  muted: "bg-muted-foreground/10 text-muted-foreground border-muted-foreground/20",
};

// What every row gets from the panel.
export interface PostRowProps<P> {
  post: P;
  openable: Accessor<boolean>;
  open: Accessor<boolean>;
  current: Accessor<boolean>;
  onOpen: () => void;
}

interface FrameProps {
  slot: string;
  id: string;
  openable: boolean;
  open: boolean;
  surface: PostSurface;
  openLabel: string;
  onOpen: () => void;
  // Drawn at 60 % opacity.
  faded?: boolean;
  children: JSX.Element;
}

// A post row: an openable post lies under a transparent button as large as the post, and links
// inside its Markdown stay clickable above that button.
function PostFrame(props: FrameProps): JSX.Element {
  return (
    <li
      data-slot={props.slot}
      data-post-id={props.id}
      data-state={props.open ? "open" : "closed"}
      data-surface={props.surface}
      // No content-visibility: WebKitGTK keeps an auto row's contents skipped after the window
      // is resized, even when the row is on screen, and the post shows as an empty box.
      class={joinClasses(
        "relative border-b border-l-2 border-b-border px-4 py-3 transition-colors motion-reduce:transition-none",
        kSurfaceClasses[props.surface],
        props.faded && "opacity-60",
      )}
    >
      <Show when={props.openable}>
        <button
          type="button"
          data-slot="post-open"
          aria-label={props.openLabel}
          aria-controls={kThreadPanelId}
          aria-current={props.open ? "true" : undefined}
          class="absolute inset-0 cursor-pointer focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-ring focus-visible:ring-inset"
          onClick={() => props.onOpen()}
        />
      </Show>
      <div class="pointer-events-none relative flex min-w-0 gap-3 [&_a]:pointer-events-auto">{props.children}</div>
    </li>
  );
}

function surfaceOf(props: PostRowProps<unknown>, muted: boolean): PostSurface {
  return postSurface({ openable: props.openable(), open: props.open(), muted, current: props.current() });
}

function NumberBadge(props: { text: string; tone: PostTone }): JSX.Element {
  return (
    <span
      data-slot="question-number"
      data-tone={props.tone}
      class={joinClasses(
        "mt-0.5 inline-flex h-5 min-w-5 shrink-0 items-center justify-center rounded-full border px-1 text-2xs leading-none font-bold",
        kToneClasses[props.tone],
      )}
    >
      {props.text}
    </span>
  );
}

export function QuestionPostRow(props: PostRowProps<QuestionPost>): JSX.Element {
  const post = props.post;
  const view = questionPostView(post);
  return (
    <PostFrame
      slot="question-post"
      id={post.id}
      openable={props.openable()}
      open={props.open()}
      surface={surfaceOf(props, post.superseded)}
      openLabel={view.openLabel}
      onOpen={props.onOpen}
    >
      <NumberBadge text={view.badge} tone={view.tone} />
      <div class="flex min-w-0 flex-1 flex-col gap-1" data-question-state={post.state}>
        <h3 data-slot="question-heading" class="truncate text-sm font-bold text-foreground">
          {post.title}
        </h3>
        <div data-slot="question-body">
          <ConversationMarkdown text={post.body} />
        </div>
        <p data-slot="question-footer" class="flex min-w-0 items-center gap-1.5 overflow-hidden text-xs text-muted-foreground">
          <span class="shrink-0">{view.stateLabel}</span>
          <span> · </span>
          <span class="shrink-0">{view.answerSummary}</span>
          <Show when={view.usageText}>
            {(usage) => (
              <>
                <span> · </span>
                <span data-slot="post-usage" class="max-w-full min-w-0 truncate">
                  {usage()}
                </span>
              </>
            )}
          </Show>
        </p>
        <For each={view.notes}>
          {(note) => (
            <div
              role="note"
              data-slot="resolved-understanding-preview"
              data-state={note.state}
              aria-label={note.accessibleText}
              class={joinClasses(
                "flex min-w-0 items-center gap-2 rounded-md bg-background-3 px-2 py-1 text-xs",
                note.state === "superseded" && "opacity-60",
              )}
            >
              <AiMark />
              <span class="shrink-0 font-medium text-foreground">{note.label}</span>
              <span class="min-w-0 truncate text-muted-foreground">{note.text}</span>
            </div>
          )}
        </For>
      </div>
    </PostFrame>
  );
}

export function OutcomePostRow(props: PostRowProps<OutcomePost>): JSX.Element {
  const post = props.post;
  const note = outcomeNote(post.text);
  return (
    <PostFrame
      slot="outcome-post"
      id={post.id}
      openable={props.openable()}
      open={props.open()}
      surface={surfaceOf(props, post.superseded)}
      openLabel={kOutcomeOpenLabel}
      onOpen={props.onOpen}
      faded={post.superseded && !props.openable()}
    >
      <AiMark />
      <div class="flex min-w-0 flex-1 flex-col gap-1">
        <h3 data-slot="outcome-heading" class="text-sm font-bold text-foreground">
          Grilling Outcome
        </h3>
        <div role="note" data-slot="outcome-preview" aria-label={note.accessibleText} class="truncate text-xs text-muted-foreground">
          {note.text}
        </div>
      </div>
    </PostFrame>
  );
}

export function PendingOutcomePostRow(props: PostRowProps<PendingOutcomePost>): JSX.Element {
  const post = props.post;
  return (
    <PostFrame
      slot="pending-outcome-post"
      id={post.id}
      openable={props.openable()}
      open={props.open()}
      surface={surfaceOf(props, false)}
      openLabel={pendingOutcomeOpenLabel(post)}
      onOpen={props.onOpen}
    >
      <div class="flex min-w-0 flex-1 flex-col gap-1">
        <div class="flex items-center justify-between gap-2">
          <h3 class="text-sm font-bold text-foreground">Grilling Outcome</h3>
          <Badge tone={post.state === "needsAttention" ? "red" : "link"}>{longStateLabel(post.state, null)}</Badge>
        </div>
        <div data-slot="pending-outcome-body">
          <ConversationMarkdown text={post.text} />
        </div>
      </div>
    </PostFrame>
  );
}

export function LegacyUnderstandingPostRow(props: PostRowProps<LegacyUnderstandingPost>): JSX.Element {
  const post = props.post;
  const label = legacyUnderstandingLabel(post.superseded);
  return (
    <PostFrame
      slot="legacy-understanding-post"
      id={post.id}
      openable={false}
      open={false}
      // A current legacy understanding stands out like the open post; a superseded one fades.
      surface={post.superseded ? "plain" : "open"}
      openLabel={label}
      onOpen={props.onOpen}
      faded={post.superseded}
    >
      <AiMark />
      <div class="flex min-w-0 flex-1 flex-col gap-1">
        <p class="text-xs font-medium text-foreground">{label}</p>
        <ConversationMarkdown text={post.text} />
      </div>
    </PostFrame>
  );
}
