// The first post of the Questions panel: who opened the Grilling, its Brief and attached files,
// and the Grilling's actions menu.

import { For, Show, type JSX } from "solid-js";
import type { AttachmentMetadataDto } from "../../contract.gen";
import type { RowMenu } from "../../view_model/policy";
import { attachmentDetail } from "../../view_model/questions_view";
import { ContextMenu, kOpenerShownOnHover } from "../kit";
import { ConversationMarkdown } from "../markdown";
import { FileIcon } from "../kit/icons";

export function AttachmentChips(props: { attachments: readonly AttachmentMetadataDto[] }): JSX.Element {
  return (
    <Show when={props.attachments.length > 0}>
      <ul role="list" aria-label="Attached files" data-slot="attachment-group" class="mt-3 flex flex-wrap gap-2">
        <For each={props.attachments}>
          {(attachment) => (
            <li
              data-slot="attachment"
              class="flex max-w-full min-w-0 items-center gap-2 rounded-md border border-border bg-background-3 px-2.5 py-1.5 text-muted-foreground"
            >
              <FileIcon />
              <span class="flex min-w-0 flex-col">
                <span class="truncate text-xs text-foreground">{attachment.name}</span>
                <span class="truncate text-2xs">{attachmentDetail(attachment)}</span>
              </span>
            </li>
          )}
        </For>
      </ul>
    </Show>
  );
}

export interface BriefPostProps {
  grillingId: string;
  author: string;
  brief: string;
  attachments: readonly AttachmentMetadataDto[];
  // Null when nothing is offered: there is then no button at all.
  menu: (RowMenu & { id: string }) | null;
  onMenuAction: (action: string) => void;
}

export function BriefPost(props: BriefPostProps): JSX.Element {
  return (
    <li data-slot="brief-post" class="group relative border-b border-border px-4 py-4">
      <p class="pr-10 text-xs text-muted-foreground">
        <span class="font-medium text-foreground/80">{props.author}</span> opened this Grilling
      </p>
      <ConversationMarkdown text={props.brief} class="mt-2" />
      <AttachmentChips attachments={props.attachments} />
      <Show when={props.menu}>
        {(menu) => (
          <div class="absolute top-3 right-3">
            <ContextMenu
              openerLabel="Grilling options"
              openerId={`grilling-options-${props.grillingId}`}
              openerClass={kOpenerShownOnHover}
              menuId={menu().id}
              menuLabel={menu().label}
              groups={menu().groups.map((group) => ({
                label: group.label,
                items: group.items.map((item) => ({ action: item.action, label: item.label, destructive: item.destructive })),
              }))}
              onAction={props.onMenuAction}
            />
          </div>
        )}
      </Show>
    </li>
  );
}
