// Runs the browser suites against one build of the interface: the build is made once here and
// handed to every suite through TARNWICK_TEST_DIST, instead of each suite building its own.
//
//   node scripts/test-e2e.mjs [node --test arguments...]

import { spawn } from "node:child_process";
import { mkdtemp, readdir, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { buildInterface } from "./build.mjs";

const kRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

const folder = await mkdtemp(path.join(tmpdir(), "tarnwick-e2e-"));
let status = 1;
try {
  const dist = path.join(folder, "dist");
  await buildInterface(dist);
  // The suites are named one by one: from Node.js 22 on, `node --test` takes its arguments as
  // glob patterns and no longer walks a folder it is given.
  const args = process.argv.slice(2);
  const suites = (await readdir(path.join(kRoot, "e2e"))).filter((name) => name.endsWith(".test.mjs")).sort();
  const child = spawn(process.execPath, ["--test", ...(args.length > 0 ? args : suites.map((name) => `e2e/${name}`))], {
    cwd: kRoot,
    stdio: "inherit",
    env: { ...process.env, TARNWICK_TEST_DIST: dist },
  });
  status = await new Promise((resolve) => child.on("exit", (code, signal) => resolve(code ?? (signal ? 1 : 0))));
} finally {
  await rm(folder, { recursive: true, force: true });
}
process.exit(status);
