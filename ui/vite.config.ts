import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import solid from "vite-plugin-solid";
import tailwindcss from "@tailwindcss/vite";

const kFontPath = "assets/InterVariable.woff2";
const fontFile = createRequire(import.meta.url).resolve("inter-ui/variable/InterVariable.woff2");

// The typeface comes from its npm package rather than a checked-in copy; it keeps a fixed path
// because the style sheet names it.
function interFont(): Plugin {
  return {
    name: "tarnwick-inter-font",
    configureServer(server) {
      server.middlewares.use(`/${kFontPath}`, (_request, response) => {
        response.setHeader("Content-Type", "font/woff2");
        response.end(readFileSync(fontFile));
      });
    },
    generateBundle() {
      this.emitFile({ type: "asset", fileName: kFontPath, source: readFileSync(fontFile) });
    },
  };
}

// The build proper is driven by scripts/build.mjs, which passes the output folder and renames
// and links the results; this file holds what the dev server and the tests share with it.
export default defineConfig({
  plugins: [solid(), tailwindcss(), interFont()],
  publicDir: false,
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    target: "es2022",
    // WebKitGTK 2.50 and Debian's Chromium: new enough that :dir() and nesting stay as written.
    cssTarget: ["chrome120", "safari17"],
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    // The embedded interface is one module by design (the page names it with its integrity and
    // the executable serves it from memory), so passing Vite's default of 500 kB is no cause to
    // split it; warn only when it has grown to twice what it is now.
    chunkSizeWarningLimit: 1024,
    rolldownOptions: {
      input: "src/main.tsx",
      // A build on a busy machine is slow for reasons of its own; its plugin timings are noise.
      checks: { bundlerTimings: false },
      // Emitted by the plugin above; the style sheet's absolute URL to it stays as written.
      external: [`/${kFontPath}`],
      // The module's exports are its start entry; an app build would otherwise drop them.
      preserveEntrySignatures: "strict",
      output: {
        format: "es",
        codeSplitting: false,
        entryFileNames: "app.js",
        assetFileNames: (asset) => (asset.names.some((name) => name.endsWith(".css")) ? "styles.css" : "[name][extname]"),
      },
    },
  },
  test: {
    include: ["tests/**/*.test.ts"],
    environment: "node",
  },
});
