// Rendered Markdown on the page, and the takeover of clicks on its links: a link never
// navigates the window; an http, https or mailto link goes to the system browser or mail client.

import { createContext, createMemo, useContext, type JSX } from "solid-js";
import { hasHost, type HostFunctions } from "../host";
import {
  decideLinkClick,
  externalLinkFeatures,
  kExternalLinkTarget,
  kMarkdownClass,
  kSpecPreviewSlot,
  renderConversationMarkdown,
  renderSpecPreviewMarkdown,
} from "../view_model/markdown";
import { joinClasses, listen } from "./kit/util";

export type OpenWindow = HostFunctions["openWindow"];

// The opener when no root provides the host functions' own (the fixture pages of the tests). In
// the desktop host the window's guard hands the new window to the system browser.
function pageOpenWindow(url: string, target: string, features: string): Window | null {
  const open = (globalThis as { open?: Window["open"] }).open;
  return typeof open === "function" ? (open.call(globalThis, url, target, features) ?? null) : null;
}

export const LinkOpenerContext = createContext<OpenWindow>(pageOpenWindow);

function takeOverLinkClicks(container: HTMLElement, open: OpenWindow): void {
  listen(container, "click", (event) => {
    const target = event.target;
    const link = target instanceof Element ? target.closest("a[href]") : null;
    const decision = decideLinkClick(link !== null && container.contains(link) ? link.getAttribute("href") : null);
    if (decision.kind === "pass") return;
    event.preventDefault();
    event.stopPropagation();
    if (decision.kind !== "open") return;
    try {
      open(decision.url, kExternalLinkTarget, externalLinkFeatures(hasHost()));
    } catch {
      // A page that may not open windows leaves the click without effect.
    }
  });
}

export interface MarkdownProps {
  text: string;
  class?: string;
  id?: string;
}

function RenderedMarkdown(props: MarkdownProps & { html: (text: string) => string; slot?: string }): JSX.Element {
  const open = useContext(LinkOpenerContext);
  const html = createMemo(() => props.html(props.text));
  return (
    <div
      ref={(element) => takeOverLinkClicks(element, open)}
      id={props.id}
      class={joinClasses(kMarkdownClass, props.class)}
      data-slot={props.slot}
      // Safe: the renderer escapes all text and raw HTML and lets only checked destinations through.
      innerHTML={html()}
    />
  );
}

// For the Brief, Questions, Answers, Resolved Understandings and the Outcome.
export function ConversationMarkdown(props: MarkdownProps): JSX.Element {
  return <RenderedMarkdown {...props} html={renderConversationMarkdown} />;
}

// For the spec reader: images are shown as their alt text.
export function SpecPreviewMarkdown(props: MarkdownProps): JSX.Element {
  return <RenderedMarkdown {...props} html={renderSpecPreviewMarkdown} slot={kSpecPreviewSlot} />;
}
