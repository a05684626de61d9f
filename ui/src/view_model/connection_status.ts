// The status word and tone of an AI Connection, as the header chip and the connection settings
// show it. Subscription connections take the state of the coding agent's own account; API-key
// connections judge by their runtime and the key they hold.

import type { HarnessAccountStatusDto, ProviderConnectionDto } from "../contract.gen";

export type Tone = "primary" | "green" | "red" | "warning" | "link" | "muted";

export interface ConnectionStatus {
  text: string;
  tone: Tone;
}

export function isSubscription(connection: ProviderConnectionDto): boolean {
  return connection.kind === "openai_subscription" || connection.kind === "anthropic_subscription";
}

export function providerConnectionStatus(
  connection: ProviderConnectionDto,
  accounts: readonly HarnessAccountStatusDto[],
): ConnectionStatus {
  if (!isSubscription(connection)) {
    if (connection.runtimeAvailable) return { text: "Ready", tone: "green" };
    if (connection.credentialStatus === "missing") return { text: "Needs key", tone: "warning" };
    return { text: "Unavailable", tone: "red" };
  }
  const account = accounts.find((a) => a.harnessId === connection.harness);
  switch (account?.state) {
    case undefined:
      return { text: "Checking…", tone: "muted" };
    case "connected":
      return { text: "Connected", tone: "green" };
    case "signed_out":
      return { text: "Signed out", tone: "warning" };
    case "not_installed":
      return { text: "CLI not found", tone: "warning" };
    case "unavailable":
      return { text: "Unavailable", tone: "red" };
  }
}
