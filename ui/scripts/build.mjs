// Builds the interface: bundles the application module (with its style sheet and typeface) and
// the loader, then names, links and writes the five served files.
//
//   node scripts/build.mjs [--out-dir DIR]     (default: ui/dist)
//
// The result replaces DIR by a rename, so several builds may run at once and a reader never sees
// a half-written folder.

import { mkdir, mkdtemp, readFile, rename, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { build } from "vite";
import { assemble, kMetadataFile } from "./page.mjs";

const kRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

async function bundle(stage) {
  const appDir = path.join(stage, "app");
  const loaderDir = path.join(stage, "loader");
  await build({
    root: kRoot,
    configFile: path.join(kRoot, "vite.config.ts"),
    logLevel: "warn",
    build: { outDir: appDir, emptyOutDir: true },
  });
  await build({
    root: kRoot,
    configFile: false,
    publicDir: false,
    logLevel: "warn",
    build: {
      outDir: loaderDir,
      emptyOutDir: true,
      target: "es2022",
      modulePreload: false,
      reportCompressedSize: false,
      lib: { entry: path.join(kRoot, "src/loader.ts"), formats: ["es"], fileName: () => "loader.js" },
    },
  });
  const read = (...parts) => readFile(path.join(...parts));
  return {
    loader: await read(loaderDir, "loader.js"),
    module: await read(appDir, "app.js"),
    styles: await read(appDir, "styles.css"),
    font: await read(appDir, "assets", "InterVariable.woff2"),
  };
}

async function publish(folder, outDir) {
  // Another build may publish between our two renames; move its result aside and try again.
  for (let attempt = 0; attempt < 20; attempt += 1) {
    try {
      await rename(folder, outDir);
      return;
    } catch (error) {
      if (error.code !== "ENOTEMPTY" && error.code !== "EEXIST") throw error;
    }
    const old = `${outDir}.old-${process.pid}-${attempt}`;
    try {
      await rename(outDir, old);
    } catch (error) {
      if (error.code !== "ENOENT") throw error;
      continue;
    }
    await rm(old, { recursive: true, force: true });
  }
  throw new Error(`could not replace ${outDir}`);
}

export async function buildInterface(outDir) {
  const parent = path.dirname(outDir);
  await mkdir(parent, { recursive: true });
  const stage = await mkdtemp(path.join(parent, `.${path.basename(outDir)}-stage-`));
  try {
    const { files, metadata } = assemble(await bundle(stage));
    const result = path.join(stage, "result");
    for (const [name, bytes] of files) {
      await mkdir(path.dirname(path.join(result, name)), { recursive: true });
      await writeFile(path.join(result, name), bytes);
    }
    await writeFile(path.join(result, kMetadataFile), `${JSON.stringify(metadata, null, 2)}\n`);
    await publish(result, outDir);
    return metadata;
  } finally {
    await rm(stage, { recursive: true, force: true });
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { values } = parseArgs({ options: { "out-dir": { type: "string" } } });
  const outDir = path.resolve(values["out-dir"] ?? path.join(kRoot, "dist"));
  try {
    const metadata = await buildInterface(outDir);
    console.log(`interface built into ${outDir}: ${metadata.loader}, ${metadata.module}, ${metadata.styles}`);
  } catch (error) {
    console.error(`interface build failed: ${error?.stack ?? error}`);
    process.exit(1);
  }
}
