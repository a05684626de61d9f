import { describe, expect, expectTypeOf, it } from "vitest";
import {
  Commands,
  ContractError,
  errorCodes,
  invokeCommand,
  type BeginGrillingResponse,
  type CommandName,
  type CommandRequest,
  type CommandResponse,
  type StoreConnectionDto,
} from "../src/contract.gen";
import { goldens } from "./goldens";

const sample = (type: string): unknown => JSON.parse(goldens.find((g) => g.type === type)!.text);

const names = Object.keys(Commands) as CommandName[];
const store = sample("StoreConnectionDto");
const picked = sample("WorkingFolderPickerSelectionDto");

describe("the command map", () => {
  it("names every code a command answers among the error codes", () => {
    const known = new Set<string>(errorCodes);
    for (const name of names) {
      for (const code of Commands[name].errors) expect(known.has(code), `${name}: ${code}`).toBe(true);
    }
  });

  // Commands answering a record of their own read its golden sample, and refuse it with an
  // unknown member.
  it("reads each record answer strictly", () => {
    const byRecord = names.filter((name) => {
      const type = Commands[name].response.name.replace(/^read/, "");
      return goldens.some((golden) => golden.type === type);
    });
    expect(byRecord.length).toBeGreaterThan(30);
    for (const name of byRecord) {
      const value = sample(Commands[name].response.name.replace(/^read/, "")) as object;
      expect(Commands[name].response(value), name).toEqual(value);
      expect(() => Commands[name].response({ ...value, stray: 1 }), name).toThrow(ContractError);
    }
  });

  const cases: { name: CommandName; good: unknown[]; bad: unknown[] }[] = [
    { name: "pin_grilling", good: [null], bad: [{}, 0, "null"] },
    { name: "list_store_connections", good: [[], [store]], bad: [store, [null], null] },
    { name: "pick_grilling_context_root", good: [null, picked], bad: [[picked], {}] },
    { name: "check_for_tarnwick_update", good: [null], bad: [{ commit: "a" }] },
  ];
  it.each(cases)("reads the answer of $name", ({ name, good, bad }) => {
    for (const value of good) expect(Commands[name].response(value)).toEqual(value);
    for (const value of bad) expect(() => Commands[name].response(value)).toThrow(ContractError);
  });
});

describe("invokeCommand", () => {
  const host = (answer: unknown) => {
    const calls: unknown[][] = [];
    const invoke = async (...call: unknown[]) => {
      calls.push(call);
      return answer;
    };
    return { calls, invoke };
  };

  it("puts the argument where the command reads it", async () => {
    const request: CommandRequest<"store_connection_status"> = { storeConnectionId: "local" };
    const status = host(store);
    await expect(invokeCommand(status.invoke, "store_connection_status", request)).resolves.toEqual(
      store,
    );
    const login = host(null);
    await invokeCommand(login.invoke, "open_login_url", "https://example.com/");
    const accounts = host([]);
    await invokeCommand(accounts.invoke, "get_harness_accounts");

    expect(status.calls).toEqual([["store_connection_status", { request }]]);
    expect(login.calls).toEqual([["open_login_url", { url: "https://example.com/" }]]);
    expect(accounts.calls).toEqual([["get_harness_accounts"]]);
  });

  it("refuses an answer that does not read", async () => {
    await expect(invokeCommand(host({}).invoke, "get_harness_accounts")).rejects.toThrow(
      ContractError,
    );
  });

  it("types requests and answers per command", () => {
    expectTypeOf<CommandResponse<"begin_grilling">>().toEqualTypeOf<BeginGrillingResponse>();
    expectTypeOf<CommandResponse<"list_store_connections">>().toEqualTypeOf<
      StoreConnectionDto[]
    >();
    expectTypeOf<CommandResponse<"pin_grilling">>().toEqualTypeOf<null>();
    expectTypeOf<CommandRequest<"open_login_url">>().toEqualTypeOf<string>();
    expectTypeOf<CommandRequest<"get_grilling_workspace">>().toEqualTypeOf<undefined>();
    const invoke = async () => null;
    // @ts-expect-error a command without an argument takes none
    void invokeCommand(invoke, "get_grilling_workspace", {}).catch(() => {});
    // @ts-expect-error a request command needs its record
    void invokeCommand(invoke, "pin_grilling").catch(() => {});
  });
});
