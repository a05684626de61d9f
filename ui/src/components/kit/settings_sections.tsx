import { For, Show, type JSX } from "solid-js";
import { sectionKey, sectionPanelId, sectionTabId } from "../../view_model/kit_rules";
import { joinClasses, listen } from "./util";

export interface SettingsSection {
  id: string;
  label: JSX.Element;
}

export interface SettingsSectionsProps {
  // Tab ids are the prefix, "-", the section id and "-tab".
  idPrefix: string;
  sections: readonly SettingsSection[];
  selected: string;
  onSelect: (id: string) => void;
  // The selected section's panel content.
  children: (sectionId: string) => JSX.Element;
  label?: string;
  class?: string;
}

export function SettingsSections(props: SettingsSectionsProps): JSX.Element {
  const tab = (section: SettingsSection): JSX.Element => {
    const selected = (): boolean => props.selected === section.id;
    const wire = (button: HTMLButtonElement): void =>
      listen(button, "keydown", (event) => {
        const index = props.sections.findIndex((candidate) => candidate.id === section.id);
        const next = sectionKey(event.key, index, props.sections.length);
        if (next === undefined) return;
        event.preventDefault();
        const target = props.sections[next];
        if (target === undefined) return;
        props.onSelect(target.id);
        document.getElementById(sectionTabId(props.idPrefix, target.id))?.focus();
      });
    return (
      <button
        ref={wire}
        type="button"
        role="tab"
        id={sectionTabId(props.idPrefix, section.id)}
        aria-selected={selected()}
        aria-controls={selected() ? sectionPanelId(props.idPrefix, section.id) : undefined}
        tabindex={selected() ? 0 : -1}
        data-slot="settings-section-tab"
        data-state={selected() ? "active" : "inactive"}
        class={joinClasses(
          "flex min-h-11 w-full items-center rounded-md px-3 text-left text-sm transition-colors motion-reduce:transition-none",
          "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring/50",
          selected()
            ? "bg-accent font-medium text-accent-foreground"
            : "text-muted-foreground hover:bg-accent/50 hover:text-foreground",
        )}
        onClick={() => props.onSelect(section.id)}
      >
        {section.label}
      </button>
    );
  };

  return (
    <div
      data-slot="settings-section-layout"
      class={joinClasses("mt-6 grid grid-cols-1 gap-4 md:grid-cols-[12rem_minmax(0,1fr)] md:gap-6", props.class)}
    >
      <div
        role="tablist"
        aria-orientation="vertical"
        aria-label={props.label}
        data-slot="settings-section-nav"
        class={joinClasses(
          "grid gap-1 rounded-lg border bg-background-3 p-1",
          "md:sticky md:top-0 md:flex md:flex-col md:self-start md:rounded-none md:border-0 md:border-r md:bg-transparent md:p-0 md:pr-3",
        )}
      >
        <For each={props.sections}>{tab}</For>
      </div>
      <Show when={props.sections.find((section) => section.id === props.selected)?.id} keyed>
        {(id) => (
          <div
            role="tabpanel"
            id={sectionPanelId(props.idPrefix, id)}
            aria-labelledby={sectionTabId(props.idPrefix, id)}
            data-slot="settings-section-panel"
            class="min-w-0"
          >
            {props.children(id)}
          </div>
        )}
      </Show>
    </div>
  );
}
