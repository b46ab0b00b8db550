// A page of the front end's own components, built by Vite as the program's page is and shown in
// Debian's Chromium, for tests of what a component does in a real browser (focus, typing, frames)
// without the program behind it.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import react from "@vitejs/plugin-react";
import { build } from "vite";
import { openBrowser } from "../../e2e/support/browser.mjs";

const kHere = new URL(".", import.meta.url).pathname;
const kOrigin = "http://harness.test";
const kTypes: Record<string, string> = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

// Builds `<name>.html` of this folder into a scratch folder and opens a browser that serves it.
export async function openHarness(name: string) {
  const out = mkdtempSync(join(tmpdir(), "kelvarin-harness-"));
  await build({
    configFile: false,
    root: kHere,
    logLevel: "warn",
    plugins: [react()],
    // One file for the whole page: it is loaded from memory, never downloaded.
    build: { outDir: out, emptyOutDir: true, chunkSizeWarningLimit: 4096, rollupOptions: { input: join(kHere, `${name}.html`) } },
  });
  const browser = await openBrowser();
  await browser.page.route(`${kOrigin}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    route.fulfill({ body: readFileSync(join(out, path)), contentType: kTypes[extname(path)] ?? "application/octet-stream" });
  });
  return {
    page: browser.page,
    // The page anew, with `query` ("?first=none") for the harness to read.
    open: (query = "") => browser.page.goto(`${kOrigin}/${name}.html${query}`),
    async close() {
      await browser.close();
      rmSync(out, { recursive: true, force: true });
    },
  };
}
