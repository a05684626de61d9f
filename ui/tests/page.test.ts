import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { assemble, buildHash, kMetadataFile, scriptHash } from "../scripts/page.mjs";

const bytes = (text: string) => Buffer.from(text, "utf8");

const bundle = {
  loader: bytes("export default async function start(path) { await import(path); }\n"),
  module: bytes("export async function start(host) {}\n"),
  styles: bytes("body { margin: 0 }\n"),
  font: Buffer.from([0x77, 0x4f, 0x46, 0x32, 0, 1, 2, 3]),
};

function page(files: Map<string, Buffer>): string {
  return files.get("index.html")!.toString("utf8");
}

function inlineScripts(html: string): string[] {
  return [...html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)].map((match) => match[1]);
}

function tags(html: string): { name: string; attributes: Record<string, string> }[] {
  return [...html.matchAll(/<([a-z]+)((?:\s+[a-z-]+(?:="[^"]*")?)*)\s*>/g)].map((match) => ({
    name: match[1],
    attributes: Object.fromEntries(
      [...match[2].matchAll(/([a-z-]+)(?:="([^"]*)")?/g)].map((attribute) => [attribute[1], attribute[2] ?? ""]),
    ),
  }));
}

describe("script hash", () => {
  it("matches the CSP source expression of a known script", () => {
    // The worked example of the Content Security Policy standard (W3C CSP Level 3).
    expect(scriptHash("alert('Hello, world.');")).toBe("'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='");
  });

  it("covers exactly the text between the start-up script's tags", () => {
    const { files, metadata } = assemble(bundle);
    const scripts = inlineScripts(page(files));
    expect(scripts).toHaveLength(1);
    expect(metadata.indexScriptHashes).toEqual([scriptHash(scripts[0])]);
    expect(metadata.indexScriptHashes).not.toEqual([scriptHash(`${scripts[0]}\n`)]);
  });
});

describe("assembled files", () => {
  it("are exactly the five assets with one build hash for the loader and the module", () => {
    const { files, metadata } = assemble(bundle);
    const names = [...files.keys()].sort();
    expect(names).toHaveLength(5);
    const loader = names.find((name) => /^tarnwick-ui-[0-9a-f]{16}\.js$/.test(name))!;
    const module = names.find((name) => /^tarnwick-ui-[0-9a-f]{16}_app\.js$/.test(name))!;
    const styles = names.find((name) => /^styles-[0-9a-f]{16}\.css$/.test(name))!;
    expect(names).toEqual([loader, "assets/InterVariable.woff2", "index.html", module, styles].sort());
    expect(loader.slice(12, 28)).toBe(module.slice(12, 28));
    expect(styles.slice(7, 23)).toBe(createHash("sha256").update(bundle.styles).digest("hex").slice(0, 16));
    expect(files.get(loader)).toEqual(bundle.loader);
    expect(files.get(module)).toEqual(bundle.module);
    expect(files.get(styles)).toEqual(bundle.styles);
    expect(files.get("assets/InterVariable.woff2")).toEqual(bundle.font);
    expect(metadata).toMatchObject({ loader: `/${loader}`, module: `/${module}`, styles: `/${styles}` });
    expect(kMetadataFile.startsWith(".")).toBe(true);
  });

  it.each([
    ["loader", { loader: bytes("// changed\n") }, true, false],
    ["module", { module: bytes("// changed\n") }, true, false],
    ["styles", { styles: bytes("body { margin: 1px }\n") }, false, true],
    ["font", { font: Buffer.from([9]) }, false, false],
  ])("a change of the %s renames only what depends on it", (_what, change, scripts, sheet) => {
    const before = assemble(bundle).metadata;
    const after = assemble({ ...bundle, ...change }).metadata;
    expect(after.loader !== before.loader).toBe(scripts);
    expect(after.module !== before.module).toBe(scripts);
    expect(after.styles !== before.styles).toBe(sheet);
    expect(after.font).toBe("/assets/InterVariable.woff2");
  });

  it("keeps the build hash apart for different splits of the same bytes", () => {
    expect(buildHash(bytes("ab"), bytes("c"))).not.toBe(buildHash(bytes("a"), bytes("bc")));
  });
});

describe("page", () => {
  const { files, metadata } = assemble(bundle);
  const html = page(files);
  const all = tags(html);

  it("links every asset with the SHA-384 integrity of its own bytes", () => {
    const links = all.filter((tag) => tag.name === "link");
    expect(links.map((link) => link.attributes.href)).toEqual([metadata.styles, metadata.loader, metadata.module]);
    for (const link of links) {
      const served = files.get(link.attributes.href.slice(1))!;
      expect(link.attributes.integrity).toBe(`sha384-${createHash("sha384").update(served).digest("base64")}`);
    }
  });

  it("follows the document order of the page", () => {
    expect(html.startsWith("<!DOCTYPE html>\n")).toBe(true);
    const shape = all.map((tag) => {
      const { integrity: _integrity, href: _href, ...rest } = tag.attributes;
      return [tag.name, rest];
    });
    expect(shape).toEqual([
      ["html", { lang: "en", "data-theme": "dark" }],
      ["head", {}],
      ["meta", { charset: "UTF-8" }],
      ["meta", { name: "viewport", content: "width=device-width, initial-scale=1.0" }],
      ["title", {}],
      ["link", { rel: "stylesheet" }],
      ["script", { type: "module" }],
      ["link", { rel: "modulepreload", crossorigin: "anonymous" }],
      ["link", { rel: "preload", as: "fetch", type: "text/javascript", crossorigin: "anonymous" }],
      ["body", { class: "bg-background text-foreground" }],
    ]);
    expect(html).toContain("<title>Tarnwick</title>");
    expect(html).toContain('<body class="bg-background text-foreground"></body>');
  });

  it("starts the module through the loader and announces the start", () => {
    const [script] = inlineScripts(html);
    expect(script).toContain(`import start, * as loader from "${metadata.loader}";`);
    expect(script).toContain(`await start("${metadata.module}");`);
    expect(script).toMatch(/window\.\w+ = loader;/);
    expect(script).toMatch(/dispatchEvent\(new CustomEvent\("[\w-]+", \{ detail: app \}\)\);/);
  });
});
