// The application module. The loader imports it and calls `start` with the host functions.

import { render } from "solid-js/web";
import type { HostFunctions } from "./host";
import { Root } from "./components/root";
import "./styles.css";

let installed: HostFunctions | undefined;

// The host functions handed over at start; the command bridge reaches the host through them.
export function host(): HostFunctions {
  if (installed === undefined) {
    throw new Error("the interface has not been started");
  }
  return installed;
}

export async function start(functions: HostFunctions): Promise<void> {
  installed = functions;
  render(() => <Root host={functions} />, document.body);
}
