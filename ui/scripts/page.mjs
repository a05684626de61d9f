// Names, integrity attributes and the page of a built interface. Pure functions over bytes, so
// the build and the tests share them.

import { createHash } from "node:crypto";

export const kPackageName = "tarnwick-ui";
export const kFontPath = "/assets/InterVariable.woff2";
export const kModuleMediaType = "text/javascript";
// Written beside the assets for the embedder; not one of the served files.
export const kMetadataFile = ".tarnwick-build.json";
export const kLoaderGlobal = "tarnwickLoader";
export const kStartedEvent = "tarnwick-started";

const digest = (algorithm, bytes) => createHash(algorithm).update(bytes);

export function contentHash16(bytes) {
  return digest("sha256", bytes).digest("hex").slice(0, 16);
}

// One hash for the loader and the module: both names change whenever either file does.
export function buildHash(loader, module) {
  const hash = createHash("sha256");
  for (const part of [loader, module]) {
    const length = Buffer.alloc(8);
    length.writeBigUInt64BE(BigInt(Buffer.byteLength(part)));
    hash.update(length).update(part);
  }
  return hash.digest("hex").slice(0, 16);
}

export function integrity(bytes) {
  return `sha384-${digest("sha384", bytes).digest("base64")}`;
}

// The CSP source expression for an inline script, over its exact text.
export function scriptHash(text) {
  return `'sha256-${digest("sha256", Buffer.from(text, "utf8")).digest("base64")}'`;
}

export function assetPaths({ loader, module, styles }) {
  const build = buildHash(loader, module);
  return {
    loader: `/${kPackageName}-${build}.js`,
    module: `/${kPackageName}-${build}_app.js`,
    styles: `/styles-${contentHash16(styles)}.css`,
    font: kFontPath,
  };
}

export function startupScript(paths) {
  return [
    `import start, * as loader from ${JSON.stringify(paths.loader)};`,
    `const app = await start(${JSON.stringify(paths.module)});`,
    `window.${kLoaderGlobal} = loader;`,
    `dispatchEvent(new CustomEvent(${JSON.stringify(kStartedEvent)}, { detail: app }));`,
  ].join("\n");
}

const attribute = (value) => value.replaceAll("&", "&amp;").replaceAll('"', "&quot;");

export function renderPage({ paths, integrities, script }) {
  return [
    "<!DOCTYPE html>",
    '<html lang="en" data-theme="dark">',
    "<head>",
    '<meta charset="UTF-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1.0">',
    "<title>Tarnwick</title>",
    `<link rel="stylesheet" href="${attribute(paths.styles)}" integrity="${attribute(integrities.styles)}">`,
    `<script type="module">${script}</script>`,
    `<link rel="modulepreload" href="${attribute(paths.loader)}" crossorigin="anonymous" integrity="${attribute(integrities.loader)}">`,
    `<link rel="preload" href="${attribute(paths.module)}" as="fetch" type="${kModuleMediaType}" crossorigin="anonymous" integrity="${attribute(integrities.module)}">`,
    "</head>",
    '<body class="bg-background text-foreground"></body>',
    "</html>",
    "",
  ].join("\n");
}

// Turns the bundler's output into the served files (request path without its leading "/" to
// bytes) and the metadata the embedder reads.
export function assemble({ loader, module, styles, font }) {
  const paths = assetPaths({ loader, module, styles });
  const integrities = { loader: integrity(loader), module: integrity(module), styles: integrity(styles) };
  const script = startupScript(paths);
  const page = renderPage({ paths, integrities, script });
  const files = new Map([
    ["index.html", Buffer.from(page, "utf8")],
    [paths.loader.slice(1), Buffer.from(loader)],
    [paths.module.slice(1), Buffer.from(module)],
    [paths.styles.slice(1), Buffer.from(styles)],
    [paths.font.slice(1), Buffer.from(font)],
  ]);
  const metadata = {
    index: "/index.html",
    loader: paths.loader,
    module: paths.module,
    styles: paths.styles,
    font: paths.font,
    indexScriptHashes: [scriptHash(script)],
  };
  return { files, metadata };
}
