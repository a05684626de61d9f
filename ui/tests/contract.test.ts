import { describe, expect, it } from "vitest";
import {
  ContractError,
  contractReaders,
  eventReaders,
  readDriveDto,
  readGrillingWorkspaceDto,
  readStrictSpecAutoPublicationAuthorityStatusDto,
  writeRuntimeSelectionDto,
  writeStrictSetSpecAutoPublicationRequest,
  writeUpdateRuntimeRequest,
  type Reader,
} from "../src/contract.gen";
import { goldens } from "./goldens";


const readers = contractReaders as Record<string, Reader<unknown>>;
const writers: Record<string, (value: never) => unknown> = {
  RuntimeSelectionDto: writeRuntimeSelectionDto,
  UpdateRuntimeRequest: writeUpdateRuntimeRequest,
  StrictSetSpecAutoPublicationRequest: writeStrictSetSpecAutoPublicationRequest,
};

const received = goldens.filter((golden) => golden.type in readers);
const sent = goldens.filter((golden) => golden.type in writers);
const golden = (name: string) => goldens.find((entry) => entry.name === name)!;

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

// Every object in a parsed value, with a function that changes that object in a copy.
function objectsOf(value: Json, path = "$"): { path: string; change: (f: (o: Record<string, Json>) => void) => Json }[] {
  const out: { path: string; change: (f: (o: Record<string, Json>) => void) => Json }[] = [];
  const visit = (node: Json, where: string, locate: (root: Json) => Json) => {
    if (Array.isArray(node)) {
      node.forEach((item, index) => visit(item, `${where}[${index}]`, (root) => (locate(root) as Json[])[index]));
    } else if (node !== null && typeof node === "object") {
      out.push({
        path: where,
        change: (f) => {
          const copy = structuredClone(value);
          f(locate(copy) as Record<string, Json>);
          return copy;
        },
      });
      for (const [key, child] of Object.entries(node)) {
        visit(child, `${where}.${key}`, (root) => (locate(root) as Record<string, Json>)[key]);
      }
    }
  };
  visit(value, path, (root) => root);
  return out;
}

// The multiple-choice presentation keeps its snake_case keys; a camelCase spelling is refused.
function camelCasePresentation(workspace: any): unknown {
  const copy = structuredClone(workspace);
  const presentation = copy.archivedGrillings[0].threads[0].questions[1].presentation;
  presentation.allowCustomResponse = presentation.allow_custom_response;
  delete presentation.allow_custom_response;
  return copy;
}

function refusal(read: Reader<unknown>, value: unknown): ContractError {
  try {
    read(value);
  } catch (error) {
    if (error instanceof ContractError) return error;
    throw error;
  }
  throw new Error(`accepted ${JSON.stringify(value)}`);
}

describe("generated contract readers", () => {
  it("has a reader or a writer for every golden record", () => {
    expect(goldens.length).toBeGreaterThan(50);
    for (const entry of goldens) {
      expect(entry.type in readers || entry.type in writers, entry.type).toBe(true);
    }
  });

  it.each(received.map((entry) => [entry.name, entry] as const))("accepts %s as written", (_name, entry) => {
    const parsed = JSON.parse(entry.text);
    const read = readers[entry.type](parsed);
    // Every member is kept, in the order written.
    expect(JSON.stringify(read)).toBe(JSON.stringify(parsed));
  });

  it("reads the largest unsigned 64-bit value the writer produces", () => {
    const read = eventReaders["grilling-drive-progress"](
      JSON.parse(golden("progress at the end of a stream, largest sequence").text),
    );
    expect(read.sequence).toBe(2 ** 64);
    expect(read.summary).toBeNull();
  });

  it("refuses a missing or unknown member at every level of a record", () => {
    for (const entry of received.filter((e) => ["workspace with every list", "drive with every member"].includes(e.name))) {
      const parsed = JSON.parse(entry.text) as Json;
      for (const { path, change } of objectsOf(parsed)) {
        const added = refusal(readers[entry.type], change((o) => (o.unexpected = 1)));
        expect(added.problem).toBe('unknown member "unexpected"');
        expect(added.path).toBe(path);
        const dropped = refusal(
          readers[entry.type],
          change((o) => {
            delete o[Object.keys(o).at(-1)!];
          }),
        );
        expect(dropped.problem).toMatch(/^missing member "/);
        expect(dropped.path).toBe(path);
      }
    }
  });

  it("refuses the root when it is not an object", () => {
    for (const entry of received) {
      for (const value of [null, [], "text", 1, true, undefined]) {
        expect(() => readers[entry.type](value), `${entry.type} ${String(value)}`).toThrow(ContractError);
      }
    }
  });

  const drive = JSON.parse(golden("drive with every member").text);
  const workspace = JSON.parse(golden("workspace with every list").text);
  const malformed: [string, Reader<unknown>, unknown, string, string][] = [
    ["unknown enumeration name", readDriveDto, { ...drive, status: "Failed" }, "$.status", "expected one of"],
    ["snake_case name in camelCase form", readDriveDto, { ...drive, execution: { ...drive.execution, usage: { ...drive.execution.usage, scope: "harness_conversation_total" } } }, "$.execution.usage.scope", "expected one of"],
    ["unknown tag", readDriveDto, { ...drive, result: { ...drive.result, kind: "QuestionDrive" } }, "$.result.kind", "expected one of"],
    ["missing tag", readDriveDto, { ...drive, result: { questions: [] } }, "$.result", 'missing member "kind"'],
    ["member of another variant", readDriveDto, { ...drive, result: { kind: "grillingOutcome", body: "x", threadId: "t" } }, "$.result", 'unknown member "threadId"'],
    ["negative count", readDriveDto, { ...drive, turn: -1 }, "$.turn", "unsigned 32-bit"],
    ["fractional count", readDriveDto, { ...drive, turn: 1.5 }, "$.turn", "unsigned 32-bit"],
    ["32-bit overflow", readDriveDto, { ...drive, turn: 4294967296 }, "$.turn", "unsigned 32-bit"],
    ["number as text", readDriveDto, { ...drive, turn: "2" }, "$.turn", "found a string"],
    ["null for a required text", readDriveDto, { ...drive, id: null }, "$.id", "expected a string, found null"],
    ["null for a boolean", readDriveDto, { ...drive, superseded: null }, "$.superseded", "expected a boolean"],
    ["null for a list", readGrillingWorkspaceDto, { ...workspace, grillings: null }, "$.grillings", "expected an array"],
    ["null for a record that is always present", readGrillingWorkspaceDto, { ...workspace, runtime: null }, "$.runtime", "expected an object"],
    ["16-bit overflow", readGrillingWorkspaceDto, { ...workspace, storeConnections: [{ ...workspace.storeConnections[1], deletion: { ...workspace.storeConnections[1].deletion, retentionDays: 65536 } }] }, "$.storeConnections[0].deletion.retentionDays", "unsigned 16-bit"],
    ["text in a list of texts", readGrillingWorkspaceDto, { ...workspace, pinnedGrillingIds: ["g-1", 2] }, "$.pinnedGrillingIds[1]", "expected a string"],
    ["camelCase key in the snake_case record", readGrillingWorkspaceDto, camelCasePresentation(workspace), "$.archivedGrillings[0].threads[0].questions[1].presentation", 'unknown member "allowCustomResponse"'],
  ];

  it.each(malformed)("refuses %s", (_name, read, value, path, problem) => {
    const error = refusal(read, value);
    expect(error.path).toBe(path);
    expect(error.problem).toContain(problem);
    expect(error.message).toBe(`${error.problem} at ${path}`);
  });

  it("reads the authority status under its strict name", () => {
    expect(readStrictSpecAutoPublicationAuthorityStatusDto({ state: "blocked", reason: "accountMismatch" })).toEqual({
      state: "blocked",
      reason: "accountMismatch",
    });
    expect(() => readStrictSpecAutoPublicationAuthorityStatusDto({ state: "healthy", reason: "accountMismatch" })).toThrow(
      'unknown member "reason"',
    );
  });
});

describe("generated contract writers", () => {
  it.each(sent.map((entry) => [entry.name, entry] as const))("writes %s as the back end does", (_name, entry) => {
    const value = JSON.parse(entry.text);
    // Shuffled members come out in declaration order.
    const shuffled = Object.fromEntries(Object.entries(value).reverse());
    expect(JSON.stringify(writers[entry.type](shuffled as never))).toBe(entry.text);
  });
});
