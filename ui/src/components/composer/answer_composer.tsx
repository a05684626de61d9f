import type { JSX } from "solid-js";
import type { QuestionRef } from "../../view_model/transcript";
import type { GrillingRecord } from "../../view_model/workspace";

// The Answer composer of the open Question Thread's current Question.
export function AnswerComposer(_props: { grilling: GrillingRecord; question: QuestionRef; answerAcceptedNow: boolean }): JSX.Element {
  return null;
}
