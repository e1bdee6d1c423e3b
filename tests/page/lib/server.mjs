// A tiny static server on 127.0.0.1 for the page: WebUI/ at the root and the
// framework's interop library under juce/, the way the plug-in serves them.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, sep } from "node:path";
import { juceJsDir, webRoot } from "./paths.mjs";

const MIME = {
  ".html": "text/html", ".css": "text/css", ".js": "text/javascript", ".png": "image/png",
  ".jpg": "image/jpeg", ".svg": "image/svg+xml", ".ttf": "font/ttf", ".mp4": "video/mp4",
  ".json": "application/json",
};

function resolveInside(root, relative) {
  const file = normalize(join(root, relative));
  return file.startsWith(root + sep) ? file : null;
}

export async function startServer({ root = webRoot, interopDir = juceJsDir() } = {}) {
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
    if (path === "/favicon.ico") {
      // Browsers ask for it by themselves; the page has none.
      response.writeHead(204);
      response.end();
      return;
    }
    const relative = path === "/" ? "index.html" : path.slice(1);
    const file = relative.startsWith("juce/")
      ? resolveInside(interopDir, relative.slice("juce/".length))
      : resolveInside(root, relative);
    try {
      if (!file) throw new Error("outside");
      const body = await readFile(file);
      response.writeHead(200, { "content-type": MIME[extname(file).toLowerCase()] ?? "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(404, { "content-type": "text/plain" });
      response.end("not found");
    }
  });
  await new Promise((ready) => server.listen(0, "127.0.0.1", ready));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((done) => { server.closeAllConnections?.(); server.close(() => done()); }),
  };
}
