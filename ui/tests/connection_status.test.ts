import { describe, expect, it } from "vitest";
import type { HarnessAccountStatusDto, ProviderConnectionDto } from "../src/contract.gen";
import { providerConnectionStatus } from "../src/view_model/connection_status";

const connection = (over: Partial<ProviderConnectionDto>): ProviderConnectionDto => ({
  id: "p",
  name: "Personal",
  harness: "claude",
  provider: "anthropic",
  kind: "anthropic_api_key",
  credentialStatus: "present",
  runtimeAvailable: false,
  ...over,
});

const account = (harnessId: string, state: HarnessAccountStatusDto["state"]): HarnessAccountStatusDto => ({
  harnessId,
  state,
  identity: null,
  plan: null,
  cliVersion: null,
  signInCommand: null,
});

describe("AI Connection status", () => {
  it.each([
    ["API key, runtime available", connection({ runtimeAvailable: true, credentialStatus: "missing" }), [], "Ready", "green"],
    ["API key, key missing", connection({ credentialStatus: "missing" }), [], "Needs key", "warning"],
    ["API key, key held but no runtime", connection({}), [], "Unavailable", "red"],
    ["subscription, no account yet", connection({ kind: "anthropic_subscription" }), [], "Checking…", "muted"],
    [
      "subscription, another harness's account only",
      connection({ kind: "openai_subscription", harness: "codex" }),
      [account("claude", "connected")],
      "Checking…",
      "muted",
    ],
    ["subscription, connected", connection({ kind: "anthropic_subscription" }), [account("claude", "connected")], "Connected", "green"],
    ["subscription, signed out", connection({ kind: "anthropic_subscription" }), [account("claude", "signed_out")], "Signed out", "warning"],
    ["subscription, no CLI", connection({ kind: "openai_subscription", harness: "codex" }), [account("codex", "not_installed")], "CLI not found", "warning"],
    ["subscription, unreadable", connection({ kind: "anthropic_subscription" }), [account("claude", "unavailable")], "Unavailable", "red"],
  ])("%s", (_name, c, accounts, text, tone) => {
    expect(providerConnectionStatus(c, accounts)).toEqual({ text, tone });
  });
});
