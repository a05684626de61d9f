// The application module. The loader imports it and calls `start` with the host functions.

import { render } from "solid-js/web";
import type { HostFunctions } from "./host";
import { Root } from "./components/root";
import "./styles.css";

// The host functions handed over at start are how the command bridge reaches the host.
export async function start(functions: HostFunctions): Promise<void> {
  render(() => <Root host={functions} />, document.body);
}
