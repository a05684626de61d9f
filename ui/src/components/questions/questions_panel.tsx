// The selected Grilling's Questions panel: the Brief post (with the Move Store form when asked
// for), the first Drive's area until a Question exists, then the posts in their order.

import {
  createEffect,
  createMemo,
  createSelector,
  createSignal,
  For,
  onCleanup,
  Show,
  type JSX,
} from "solid-js";
import { prepareMarkdownParsers } from "../../view_model/markdown";
import { grillingActionsMenu, type GrillingRecord } from "../../view_model/policy";
import { postsOfRecord, type Post } from "../../view_model/posts";
import {
  currentPostId,
  nextRenderLimit,
  openPostId,
  postOpenable,
  reusePosts,
} from "../../view_model/questions_view";
import type { FocusTarget } from "../../view_model/selection";
import { useWorkspace } from "../../view_model/workspace_store";
import { createShownGrilling } from "../shown_grilling";
import { BriefPost } from "./brief_post";
import { InitialDrive } from "./initial_drive";
import { MoveStorePanel } from "./move_store_panel";
import { LegacyUnderstandingPostRow, OutcomePostRow, PendingOutcomePostRow, QuestionPostRow } from "./posts";

// A long Grilling is put on the page a slice at a time, one task each, so the page keeps
// answering while its later posts are still being added.
const kFirstSlice = 8;
const kSlice = 24;

function sameIds(a: ReadonlySet<string>, b: ReadonlySet<string>): boolean {
  if (a.size !== b.size) return false;
  for (const id of a) if (!b.has(id)) return false;
  return true;
}

function GrillingQuestions(props: { record: () => GrillingRecord; focusPost: () => FocusTarget | null }): JSX.Element {
  const workspace = useWorkspace();
  const record = props.record;
  // Unchanged post objects are carried over, so their rows are left as they are.
  const posts = createMemo<readonly Post[]>((previous) => reusePosts(previous, postsOfRecord(record())), []);
  const threadIds = createMemo(() => new Set(record().threads.map((thread) => thread.id)), new Set<string>(), {
    equals: sameIds,
  });
  const isOpen = createSelector(createMemo(() => openPostId(posts(), props.focusPost())));
  const isCurrent = createSelector(createMemo(() => currentPostId(posts())));

  const [limit, setLimit] = createSignal(kFirstSlice);
  createEffect(() => {
    const total = posts().length;
    if (limit() >= total) return;
    const timer = setTimeout(() => setLimit((shown) => nextRenderLimit(shown, total, kSlice)), 0);
    onCleanup(() => clearTimeout(timer));
  });
  const shownPosts = createMemo(() => {
    const all = posts();
    return limit() >= all.length ? all : all.slice(0, limit());
  });

  const menu = createMemo(() => {
    const snapshot = workspace.state().snapshot;
    return snapshot === null ? null : grillingActionsMenu(record(), snapshot);
  });
  const [moving, setMoving] = createSignal(false);
  // A move that stops being offered (the Grilling started a Drive, say) closes its form.
  createEffect(() => {
    if (menu() === null) setMoving(false);
  });

  const grillingId = record().id;
  const openThread = (threadId: string) => workspace.openQuestionThread(grillingId, threadId);
  const openOutcome = () => workspace.focusOutcome(grillingId);

  const row = (post: Post): JSX.Element => {
    const flags = {
      openable: () => postOpenable(post, threadIds()),
      open: () => isOpen(post.id),
      current: () => isCurrent(post.id),
    };
    switch (post.kind) {
      case "question":
        return <QuestionPostRow post={post} {...flags} onOpen={() => openThread(post.threadId)} />;
      case "outcome":
        return <OutcomePostRow post={post} {...flags} onOpen={openOutcome} />;
      case "pendingOutcome":
        return <PendingOutcomePostRow post={post} {...flags} onOpen={openOutcome} />;
      case "legacyUnderstanding":
        return <LegacyUnderstandingPostRow post={post} {...flags} onOpen={() => undefined} />;
    }
  };

  return (
    <ul
      role="list"
      aria-label="Questions in this Grilling"
      data-slot="questions-list"
      class="h-full min-h-0 overflow-y-auto overscroll-contain max-panel:max-h-[80vh]"
    >
      <BriefPost
        grillingId={grillingId}
        author={record().author}
        brief={record().brief}
        attachments={record().briefAttachments}
        menu={menu()}
        onMenuAction={(action) => {
          if (action === "move_store") setMoving(true);
        }}
      />
      <Show when={moving() && menu() !== null && workspace.state().snapshot}>
        {(snapshot) => (
          <MoveStorePanel grilling={record()} stores={snapshot().storeConnections} onClose={() => setMoving(false)} />
        )}
      </Show>
      <InitialDrive grilling={record()} />
      <For each={shownPosts()}>{row}</For>
    </ul>
  );
}

export function QuestionsPanelContent(): JSX.Element {
  // Ahead of the tasks that catch up with the selection and render the first Markdown.
  prepareMarkdownParsers();
  const shown = createShownGrilling(useWorkspace());
  // Keyed by the Grilling's id: another Grilling starts with a fresh panel, while a new record of
  // the same Grilling only updates the rows that changed.
  return (
    <Show when={shown.id()} keyed>
      {(_id) => <Show when={shown.record()}>{(record) => <GrillingQuestions record={record} focusPost={shown.focusPost} />}</Show>}
    </Show>
  );
}
