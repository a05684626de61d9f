// A loopback static server for a built interface, sending the page with the application's
// security policy, so the browser tests see what the window sees.

import { readFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import path from "node:path";

const kMediaTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
};

// The application's own policy file: one directive per line, "#" starts a comment, and the page's
// script hashes join script-src.
const kPolicyFile = new URL("../security_policy.txt", import.meta.url);

export function securityPolicy(scriptHashes) {
  return readFileSync(kPolicyFile, "utf8")
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "" && !line.startsWith("#"))
    .map((directive) => (directive.startsWith("script-src") ? [directive, ...scriptHashes].join(" ") : directive))
    .join("; ");
}

export async function serve(dist, scriptHashes) {
  const policy = securityPolicy(scriptHashes);
  const server = createServer(async (request, response) => {
    let name = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
    if (name === "/" || name === "") name = "/index.html";
    const file = path.join(dist, path.normalize(name));
    if (!file.startsWith(dist + path.sep) || path.basename(file).startsWith(".")) {
      response.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      const extension = path.extname(file);
      const headers = { "Content-Type": kMediaTypes[extension] ?? "application/octet-stream" };
      if (extension === ".html") headers["Content-Security-Policy"] = policy;
      response.writeHead(200, headers).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}
