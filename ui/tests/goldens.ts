import { readFileSync } from "node:fs";

// The texts the back end's writer produced for the golden records (contract/tests).
export interface Golden {
  name: string;
  type: string;
  text: string;
}

export const goldens: Golden[] = JSON.parse(
  readFileSync(new URL("./fixtures/contract-golden.json", import.meta.url), "utf8"),
);
