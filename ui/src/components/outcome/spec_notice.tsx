// The notice line under a spec's status: automatic-publication blocks and conflicting history.

import type { JSX } from "solid-js";
import { noticeDataTone, type SpecNotice } from "../../view_model/outcome_pane";
import { joinClasses } from "../kit";

export function SpecNoticeLine(props: { notice: SpecNotice; slot: string; class?: string }): JSX.Element {
  const tone = () => noticeDataTone(props.notice);
  return (
    <p
      data-slot={props.slot}
      data-tone={tone()}
      class={joinClasses("text-xs leading-relaxed", tone() === "warning" ? "text-warning" : "text-red", props.class)}
    >
      {props.notice.text}
    </p>
  );
}
