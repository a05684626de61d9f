// The messages of the shown Question: grouped by author, the agent's with their provenance, each
// body rendered as conversation Markdown, with its usage line and, where offered, "Use this
// Answer".

import { For, Show, type JSX } from "solid-js";
import type { RuntimeSelectionDto } from "../../contract.gen";
import type { ConversationMessage } from "../../view_model/thread_view";
import { Avatar, Badge, Button, joinClasses } from "../kit";
import { ConversationMarkdown } from "../markdown";
import { AttachmentChips } from "../questions/brief_post";
import { HarnessMark } from "../questions/marks";

// Blank ids name the harness and provider as unknown.
const kUnknownRuntime: RuntimeSelectionDto = { harness: "", provider: "", providerConnectionId: "", model: "", reasoningLevel: "" };

export interface UseAnswerState {
  // The Grilling's answer selection is in flight.
  busy: boolean;
  // The Answer whose selection the user started.
  selectingId: string | null;
  onUse(message: ConversationMessage): void;
}

function MessageView(props: { message: ConversationMessage; useAnswer: UseAnswerState }): JSX.Element {
  const message = () => props.message;
  const continues = () => message().continuesPrevious;
  return (
    <article
      data-slot="thread-message"
      data-message-kind={message().kind}
      data-continues={continues() ? "true" : "false"}
      data-superseded={message().superseded ? "true" : "false"}
      class={joinClasses(
        "flex gap-3",
        continues() ? "mt-1" : "mt-4 first:mt-0",
        message().superseded && "opacity-60",
        message().highlighted && "rounded-r-md border-l-2 border-primary bg-primary/5 py-2 pr-2 pl-3",
      )}
    >
      <Show
        when={!continues()}
        fallback={<span data-slot="message-avatar-space" aria-hidden="true" class="w-8 shrink-0" />}
      >
        <Show
          when={message().provenance}
          fallback={
            <span aria-hidden="true" class="shrink-0">
              <Avatar text={message().avatarText} />
            </span>
          }
        >
          {(provenance) => (
            // The message names its provenance in text; the mark is decoration here.
            <span data-slot="ai-avatar" aria-hidden="true" class="shrink-0">
              <HarnessMark runtime={provenance().runtime ?? kUnknownRuntime} />
            </span>
          )}
        </Show>
      </Show>
      <div class="min-w-0 flex-1">
        <Show when={!continues()}>
          <div data-slot="message-header" class="flex min-w-0 flex-wrap items-center gap-x-2 gap-y-1">
            <span data-slot="message-author" class="truncate text-sm font-medium text-foreground">
              {message().authorName}
            </span>
            <span data-slot="message-label" class="text-xs text-muted-foreground">
              {message().label}
            </span>
            <Show when={message().provenance}>
              {(provenance) => (
                <span data-slot="message-harness" class="text-xs text-muted-foreground">
                  {provenance().harness.label}
                </span>
              )}
            </Show>
            <Show when={message().selected}>
              <Badge tone="green">Selected</Badge>
            </Show>
            <Show when={message().superseded}>
              <Badge tone="muted">Superseded</Badge>
            </Show>
          </div>
        </Show>
        <Show when={message().provenance}>
          {(provenance) => (
            <span data-slot="ai-provenance" class="sr-only">
              {provenance().text}
            </span>
          )}
        </Show>
        <div data-slot="message-body" class={joinClasses("min-w-0", !continues() && "mt-1")}>
          <ConversationMarkdown text={message().body} />
        </div>
        <AttachmentChips attachments={message().attachments} />
        <Show when={message().usage}>
          {(usage) => (
            <p data-slot="message-usage" class="mt-1 truncate text-xs text-muted-foreground">
              {usage()}
            </p>
          )}
        </Show>
        <Show when={message().attachmentRejectionWarning}>
          {(warning) => (
            <p data-slot="attachment-rejection-warning" class="mt-1 text-xs text-warning">
              {warning()}
            </p>
          )}
        </Show>
        <Show when={message().selectTarget !== null}>
          <Button
            variant="outline"
            size="small"
            class="mt-2"
            data-slot="use-answer"
            disabled={props.useAnswer.busy}
            onClick={() => props.useAnswer.onUse(message())}
          >
            {props.useAnswer.busy && props.useAnswer.selectingId === message().entryId ? "Selecting…" : "Use this Answer"}
          </Button>
        </Show>
      </div>
    </article>
  );
}

export function ThreadMessageList(props: { messages: ConversationMessage[]; useAnswer: UseAnswerState }): JSX.Element {
  return (
    <div data-slot="thread-messages">
      <For each={props.messages}>{(message) => <MessageView message={message} useAnswer={props.useAnswer} />}</For>
    </div>
  );
}
