// What the Question Thread panel shows for a Grilling: the spec reader while one is open for its
// current Outcome, the Outcome pane while the Outcome post is the focus, else the Question Thread.

import { createEffect, createMemo, on, Match, Switch, type Accessor, type JSX } from "solid-js";
import { buildSpecSection, sameRevision } from "../../view_model/outcome_pane";
import type { FocusTarget } from "../../view_model/selection";
import type { GrillingRecord } from "../../view_model/policy";
import { useWorkspace } from "../../view_model/workspace_store";
import { OutcomePane } from "./outcome_pane";
import { closeSpecReader, openedSpec } from "./spec_links";
import { SpecReader } from "./spec_reader";

export function OutcomeOrThread(props: {
  grilling: Accessor<GrillingRecord>;
  focusPost: Accessor<FocusTarget | null>;
  thread: () => JSX.Element;
}): JSX.Element {
  const workspace = useWorkspace();
  // Another Grilling closes the reader.
  createEffect(on(() => props.grilling().id, () => {
    const opened = openedSpec();
    if (opened !== null && opened.revision.grillingId !== props.grilling().id) closeSpecReader();
  }));
  const readerSection = createMemo(() => {
    const opened = openedSpec();
    if (opened === null || opened.openedAt !== workspace.state().focusPost) return null;
    const section = buildSpecSection(props.grilling(), workspace.state().snapshot?.specDrafts ?? []);
    return section !== null && sameRevision(section.revision, opened.revision) ? section : null;
  });
  return (
    <Switch fallback={props.thread()}>
      <Match when={readerSection()}>{(section) => <SpecReader section={section} />}</Match>
      <Match when={props.focusPost()?.kind === "outcome"}>
        <OutcomePane grilling={props.grilling} />
      </Match>
    </Switch>
  );
}
