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

// Builds the pages of this folder into a scratch folder and opens a browser that serves them, to
// show the page `<name>.page.tsx`.
export async function openHarness(name: string) {
  const out = mkdtempSync(join(tmpdir(), "kelvarin-harness-"));
  await build({
    configFile: false,
    root: kHere,
    logLevel: "warn",
    plugins: [react()],
    // One file for the whole page: it is loaded from memory, never downloaded.
    build: { outDir: out, emptyOutDir: true, chunkSizeWarningLimit: 4096, rollupOptions: { input: join(kHere, "harness.html") } },
  });
  const browser = await openBrowser();
  await browser.page.route(`${kOrigin}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    route.fulfill({ body: readFileSync(join(out, path)), contentType: kTypes[extname(path)] ?? "application/octet-stream" });
  });
  // The page's clock is the test's: it stands still from the moment the page is open until the
  // test runs it on (`page.clock.runFor`), so what the page would do on a timer or a later frame
  // happens only when the test says.
  await browser.page.clock.install();
  return {
    page: browser.page,
    // The page anew, its clock stopped, with `query` ("&first=none") for it to read.
    async open(query = "") {
      await browser.page.goto(`${kOrigin}/harness.html?page=${name}${query}`);
      await browser.page.clock.pauseAt((await browser.page.evaluate(() => Date.now())) + 1_000);
    },
    async close() {
      await browser.close();
      rmSync(out, { recursive: true, force: true });
    },
  };
}
